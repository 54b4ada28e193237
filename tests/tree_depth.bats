#!/usr/bin/env bats
# Trees nested deeper than the readers go (a directory more than 1024
# levels down, or with a path, '/' included, longer than 4095 bytes): every
# command that descends into subtrees refuses them with one message and
# exit status 128, leaves no lock and no half-made clone behind, and fsck
# reports them; trees exactly at both limits work. The trees are chains of
# directories written by python (support/deep_tree.py), never by vok.

load test_helper

# make_deep DIR LEVELS:NAME...: a repository at DIR with a commit on
# master, and on the branch deep a commit of the chains of directories
# (deep_tree.py). Sets top and commit to the ids of the commit's tree and
# of the commit, and inner to the innermost tree of the first chain.
make_deep() {
    local dir=$1
    shift
    vok init -q "$dir"
    (
        cd "$dir" || exit 1
        printf 'plain\n' >plain.txt
        vok add plain.txt && vok commit -q -m plain
    ) >/dev/null
    local ids
    ids=$(python3 "$BATS_TEST_DIRNAME/support/deep_tree.py" "$dir/.vok/objects" "$@")
    { read -r top; read -r commit; read -r inner; } <<<"$ids"
    (cd "$dir" && vok update-ref refs/heads/deep "$commit")
}

# repeat TEXT COUNT: TEXT COUNT times.
repeat() {
    local out="" i
    for ((i = 0; i < $2; i++)); do out+=$1; done
    printf '%s' "$out"
}

# The repositories of the boundaries: at (a chain 1024 levels deep beside
# one whose deepest path is 4095 bytes: 2098 + 1 + 2 * 998), depth (1025
# levels) and path (4096 bytes). Sets the ids of each as <name>_top and
# <name>_inner, and the start of each refused directory's holder, as the
# message shows it (60 bytes), as <name>_shown.
make_boundaries() {
    make_deep at "1024:a" "999:$(repeat b 2098)"
    at_top=$top
    make_deep depth "1025:d"
    depth_top=$top depth_inner=$inner depth_shown=$(repeat d/ 30)
    make_deep path "999:$(repeat b 2099)"
    path_top=$top path_inner=$inner path_shown=$(repeat b 60)
}

# no_locks: nothing in the repository directory is left locked.
no_locks() {
    local locks
    locks=$(find .vok -name '*.lock')
    [ -z "$locks" ] || { echo "left behind: $locks"; return 1; }
}

@test "a tree nested 10000 deep: read-tree, checkout and clone refuse it, leaving nothing behind" {
    make_deep src "10000:d"
    cd src
    for words in "read-tree $top" "checkout -f deep"; do
        run --separate-stderr vok $words
        [ "$status" = 128 ] || { echo "$words: status $status: ${stderr:0:300}"; false; }
        [[ "$stderr" == "fatal: tree "*" nests too deeply below d/d/d/"* ]] ||
            { echo "$words: ${stderr:0:300}"; false; }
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

@test "every reader refuses a tree one level or one byte too deep and reads one at the limits" {
    make_boundaries
    empty=4b825dc642cb6eb9a060e54bf8d69288fbee4904
    # command (TOP: the commit's tree) | status when refused | run at the
    # limits too (no: the files there have longer paths than file systems
    # take)
    local cases="
read-tree TOP|128|yes
read-tree -m $empty TOP|128|yes
checkout -f deep|128|no
diff --cached TOP|128|yes
ls-tree -r TOP|128|yes
archive -o ../out.tar TOP|128|yes
diff-tree -r $empty TOP|128|yes
diff-tree -r TOP $empty|128|yes
merge-tree $empty TOP $empty|128|yes
grep deep TOP|128|yes
rev-list --objects deep|128|yes
reflog expire --stale-fix --all|128|yes
prune|128|yes
fsck|1|yes
"
    local failed=0 words want at_limits repo top inner shown expected
    while IFS='|' read -r words want at_limits; do
        [ -n "$words" ] || continue
        for repo in depth path; do
            cd "$TEST_ROOT/$repo"
            eval "top=\$${repo}_top inner=\$${repo}_inner shown=\$${repo}_shown"
            run --separate-stderr vok ${words//TOP/$top} <<<deep
            if [ "$want" = 1 ]; then
                expected="error in tree $top: nests too deeply"
            else
                expected="tree $inner nests too deeply below $shown"
            fi
            if [ "$status" != "$want" ] || [[ "$stderr" != *"$expected"* ]] || ! no_locks; then
                echo "$words ($repo): status $status: ${stderr:0:300}"
                failed=1
            fi
        done
        [ "$at_limits" = yes ] || continue
        cd "$TEST_ROOT/at"
        run --separate-stderr vok ${words//TOP/$at_top} <<<deep
        if [ "$status" != 0 ] || [[ "$stderr" == *"nests too deeply"* ]] || ! no_locks; then
            echo "$words at the limits: status $status: ${stderr:0:300}"
            failed=1
        fi
    done <<<"$cases"
    [ "$failed" = 0 ]
    # What was read at the limits is the whole of both chains.
    cd "$TEST_ROOT/at"
    [ "$(vok ls-tree -r --name-only "$at_top")" = "a/$(repeat d/ 1023)f
$(repeat b 2098)/$(repeat d/ 998)f" ]
}

@test "pack creation refuses a tree too deep and packs one at the limits; so does a clone served from it" {
    skip_on_windows "pack creation looks up the attributes of every directory of paths a thousand levels deep, which Wine resolves one component at a time, for minutes"
    make_boundaries
    for words in "pack-objects --revs ../pack" "repack -a -d"; do
        for repo in depth path; do
            cd "$TEST_ROOT/$repo"
            run --separate-stderr vok $words <<<deep
            [ "$status" = 128 ] || { echo "$words ($repo): status $status: ${stderr:0:300}"; false; }
            [[ "$stderr" == *" nests too deeply below "* ]]
            no_locks
        done
        cd "$TEST_ROOT/at"
        vok $words <<<deep >/dev/null
        no_locks
    done
    # Served by upload-pack, whose pack creation walks the trees.
    cd "$TEST_ROOT"
    for repo in depth path; do
        run --separate-stderr vok clone -n "file://$(host_path "$TEST_ROOT/$repo")" copy
        assert_failure 128
        [[ "$stderr" == *" nests too deeply below "* ]]
        [ ! -e copy ]
    done
    run --separate-stderr vok clone -n "file://$(host_path "$TEST_ROOT/at")" copy
    assert_success
    cd copy
    [ "$(vok rev-parse refs/remotes/origin/deep)" = "$(cd ../at && vok rev-parse deep)" ]
    vok fsck
}

@test "fsck reports the tree at the top of a too-deep chain, loose and packed" {
    make_deep over "1025:d"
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
