#!/usr/bin/env bats
# Trees nested deeper than the readers go (a directory path, with its '/',
# longer than 4095 bytes): every command that descends into subtrees
# refuses them with one message and exit status 128, leaves no lock and no
# half-made clone behind, and fsck reports them; a tree exactly at the limit
# works. The trees are chains of directories written by python
# (support/deep_tree.py), never by vok.

load test_helper

# make_deep DIR LEVELS TOP: a repository at DIR with a commit on master, and
# on the branch deep a commit of a chain of LEVELS directories, the
# outermost named TOP (deep_tree.py). Sets top, commit and inner to the
# ids of the outermost tree, the deep commit and the innermost tree.
make_deep() {
    vok init -q "$1"
    (
        cd "$1" || exit 1
        printf 'plain\n' >plain.txt
        vok add plain.txt && vok commit -q -m plain
    ) >/dev/null
    local ids
    ids=$(python3 "$BATS_TEST_DIRNAME/support/deep_tree.py" "$1/.vok/objects" "$2" "$3")
    { read -r top; read -r commit; read -r inner; } <<<"$ids"
    (cd "$1" && vok update-ref refs/heads/deep "$commit")
}

# no_locks: nothing in the repository directory is left locked.
no_locks() {
    local locks
    locks=$(find .vok -name '*.lock')
    [ -z "$locks" ] || { echo "left behind: $locks"; return 1; }
}

@test "a tree nested 10000 deep: read-tree, checkout and clone refuse it, leaving nothing behind" {
    make_deep src 10000 d
    cd src
    for words in "read-tree $top" "checkout -f deep"; do
        run --separate-stderr vok $words
        [ "$status" = 128 ] || { echo "$words: status $status: ${stderr:0:300}"; false; }
        [[ "$stderr" == "fatal: tree "*" nests too deeply below d/d/d/"* ]] ||
            { echo "$words: $stderr"; false; }
        no_locks
    done
    [ "$(vok symbolic-ref HEAD)" = refs/heads/master ]
    [ "$(vok ls-files)" = plain.txt ]
    [ "$(ls)" = plain.txt ]
    vok symbolic-ref HEAD refs/heads/deep
    cd "$TEST_ROOT"
    run --separate-stderr vok clone src copy
    assert_failure 128
    [[ "$stderr" == *"fatal: tree "*" nests too deeply below d/d/d/"* ]]
    [ ! -e copy ]
}

@test "every reader refuses a tree one byte deeper than the limit and reads one at the limit" {
    # The deepest directory's path with its '/': 4 + 2 * 2046 = 4096 bytes
    # below ddd, 4095 below dd.
    make_deep over 2047 ddd
    over_top=$top over_inner=$inner
    make_deep at 2047 dd
    at_top=$top
    empty=4b825dc642cb6eb9a060e54bf8d69288fbee4904
    # command (TOP: the deep tree) | status when refused | run at the limit
    # too (no: its files are longer paths than file systems take)
    local cases="
read-tree TOP|128|yes
read-tree -m $empty TOP|128|yes
checkout -f deep|128|no
diff --cached TOP|128|yes
ls-tree -r TOP|128|yes
archive -o ../out.tar TOP|128|yes
diff-tree -r $empty TOP|128|yes
diff-tree -r TOP $empty|128|yes
log -p deep|128|yes
merge-tree $empty TOP $empty|128|yes
grep deep TOP|128|yes
rev-list --objects deep|128|yes
pack-objects --revs ../pack|128|yes
reflog expire --stale-fix --all|128|yes
prune|128|yes
repack -a -d|128|yes
fsck|1|yes
"
    local failed=0 words want at_limit
    while IFS='|' read -r words want at_limit; do
        [ -n "$words" ] || continue
        cd "$TEST_ROOT/over"
        run --separate-stderr vok ${words//TOP/$over_top} <<<deep
        if [ "$want" = 1 ]; then
            local expected="error in tree $over_top: nests too deeply"
        else
            local expected="tree $over_inner nests too deeply below ddd/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"
        fi
        if [ "$status" != "$want" ] || [[ "$stderr" != *"$expected"* ]] || ! no_locks; then
            echo "$words: status $status: ${stderr:0:300}"
            failed=1
        fi
        [ "$at_limit" = yes ] || continue
        cd "$TEST_ROOT/at"
        run --separate-stderr vok ${words//TOP/$at_top} <<<deep
        if [ "$status" != 0 ] || [[ "$stderr" == *"nests too deeply"* ]] || ! no_locks; then
            echo "$words at the limit: status $status: ${stderr:0:300}"
            failed=1
        fi
    done <<<"$cases"
    [ "$failed" = 0 ]
    # What was read at the limit is the whole chain.
    cd "$TEST_ROOT/at"
    [ "$(vok ls-tree -r --name-only "$at_top")" = "dd/$(printf 'd/%.0s' {1..2046})f" ]
}

@test "a clone served from a source repository with a tree too deep fails and leaves nothing" {
    make_deep over 2047 ddd
    make_deep at 2047 dd
    local url_over url_at
    url_over="file://$(host_path "$TEST_ROOT/over")"
    url_at="file://$(host_path "$TEST_ROOT/at")"
    run --separate-stderr vok clone -n "$url_over" copy
    assert_failure 128
    [[ "$stderr" == *"nests too deeply below ddd/d/d/"* ]]
    [ ! -e copy ]
    run --separate-stderr vok clone -n "$url_at" copy
    assert_success
    cd copy
    [ "$(vok rev-parse refs/remotes/origin/deep)" = "$commit" ]
    vok fsck
}

@test "fsck reports the tree at the top of a too-deep chain, loose and packed" {
    make_deep over 2047 ddd
    cd over
    run --separate-stderr vok fsck
    assert_failure 1
    # One report: the trees below the top are held by it.
    [ "$stderr" = "error in tree $top: nests too deeply" ]
    # Packed by the id list (which walks no tree), the trees are checked
    # from the pack.
    find .vok/objects -type f | sed -E 's#.*/(..)/(.{38})$#\1\2#' | grep -E '^[0-9a-f]{40}$' |
        vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    [ -z "$(find .vok/objects -path '*/pack' -prune -o -type f -print)" ]
    run --separate-stderr vok fsck
    assert_failure 1
    [ "$stderr" = "error in tree $top: nests too deeply" ]
}
