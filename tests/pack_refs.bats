#!/usr/bin/env bats
# The pack-refs command: what goes into the packed-references file, what
# loose files and directories go, and what stays.

load test_helper

setup_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    tree=$(printf '' | vok mktree)
    commit=$(echo one | vok commit-tree "$tree")
    printf 'object %s\ntype commit\ntag v1\ntagger Ines Ruiz <ines@ruiz.example> 1700000000 +0000\n\nv1\n' \
        "$commit" >tagtext
    tag=$(vok mktag <tagtext)
    vok update-ref refs/heads/master "$commit"
    vok update-ref refs/heads/topic/deep/one "$commit"
    vok update-ref refs/tags/v1 "$tag"
    vok update-ref refs/tags/light "$commit"
    vok update-ref refs/remotes/origin/main "$commit"
    vok symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main
    header="# vok packed refs peeled "
}

loose_refs() {
    (cd .vok && find refs -type f | sort)
}

@test "tags are packed with their peeled values and pruned; branches stay loose" {
    setup_repo
    vok pack-refs
    assert_equal "$(cat .vok/packed-refs)" "$header
$commit refs/tags/light
$tag refs/tags/v1
^$commit"
    assert_equal "$(loose_refs)" "refs/heads/master
refs/heads/topic/deep/one
refs/remotes/origin/HEAD
refs/remotes/origin/main"
    [ "$(vok cat-file -t refs/tags/v1)" = tag ]
    # Packing again changes nothing.
    cp .vok/packed-refs first
    vok pack-refs
    cmp first .vok/packed-refs
}

@test "--all packs everything but symbolic references; emptied directories go below the second level" {
    setup_repo
    vok pack-refs --all --no-prune
    [ "$(loose_refs | wc -l)" -eq 6 ]
    grep -q " refs/heads/topic/deep/one$" .vok/packed-refs
    ! grep -q "origin/HEAD" .vok/packed-refs
    vok pack-refs --all
    assert_equal "$(loose_refs)" "refs/remotes/origin/HEAD"
    [ ! -d .vok/refs/heads/topic ]
    [ -d .vok/refs/heads ] && [ -d .vok/refs/tags ]
    [ "$(vok cat-file -t refs/heads/topic/deep/one)" = commit ]
    # A branch that is packed already is written again whatever the flags.
    vok update-ref refs/tags/later "$commit"
    vok pack-refs
    grep -q " refs/heads/master$" .vok/packed-refs
    grep -q " refs/tags/later$" .vok/packed-refs
}

@test "a reference of three components keeps its directories" {
    setup_repo
    vok update-ref refs/tags/only "$commit"
    vok pack-refs --all
    [ -d .vok/refs/tags ] && [ -d .vok/refs/heads ]
}

@test "a held lock, extra arguments and unknown options are refused" {
    setup_repo
    : >.vok/packed-refs.lock
    run --separate-stderr vok pack-refs
    assert_failure 128
    [ -e .vok/refs/tags/v1 ]
    rm .vok/packed-refs.lock
    run vok pack-refs extra
    assert_failure 129
    run vok pack-refs --bogus
    assert_failure 129
}

@test "a reference another process holds keeps its loose file; the packing and gc go on" {
    setup_repo
    : >.vok/refs/tags/light.lock
    run --separate-stderr vok pack-refs --all
    assert_success
    [[ "$stderr" == *"'refs/tags/light' is locked by another process; its loose file stays"* ]]
    [ -e .vok/refs/tags/light ] && [ ! -e .vok/refs/tags/v1 ] && [ ! -e .vok/refs/heads/master ]
    grep -q " refs/tags/light$" .vok/packed-refs
    [ "$(vok rev-parse light)" = "$commit" ]
    run --separate-stderr vok gc -q
    assert_success
    [ -e .vok/refs/tags/light.lock ]
}
