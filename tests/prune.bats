#!/usr/bin/env bats
# Pruning unreachable loose objects: what counts as reachable, the expiry,
# dry runs, stale temporary files and packed duplicates.

load test_helper

support() {
    python3 "$VOK_SOURCE_DIR/tests/support/$@"
}

loose_path() {
    echo ".vok/objects/${1:0:2}/${1:2}"
}

# A blob stored loose with its file dated days ago.
aged_blob() {
    local id
    id=$(printf '%s\n' "$1" | vok hash-object -w --stdin)
    touch -d "$2 days ago" "$(loose_path "$id")"
    echo "$id"
}

setup_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    support make_history.py .vok/objects --commits 4 --files 10 --head "$TEST_ROOT/head"
    vok update-ref refs/heads/master "$(cat "$TEST_ROOT/head")"
    reachable=$(vok rev-list --objects --all | cut -c1-40)
}

@test "unreachable objects older than the expiry go; reachable and newer ones stay" {
    setup_repo
    old=$(aged_blob "old and unreachable" 30)
    young=$(aged_blob "young and unreachable" 1)
    in_log=$(aged_blob "only in a log" 30)
    named=$(aged_blob "named on the command line" 30)
    staged=$(aged_blob "only in the index" 30)
    printf 'staged\n' >staged.txt
    vok update-index --add --cacheinfo 100644 "$staged" staged.txt
    tree=$(printf '100644 blob %s\tf\n' "$in_log" | vok mktree)
    commit=$(echo logged | vok commit-tree "$tree")
    touch -d '30 days ago' "$(loose_path "$tree")" "$(loose_path "$commit")"
    vok update-ref -m keep refs/heads/side "$commit"
    vok update-ref -m away refs/heads/side "$(cat "$TEST_ROOT/head")"

    run --separate-stderr vok prune -n --expire=2.weeks.ago "$named"
    assert_success
    assert_output "$old blob"
    [ -e "$(loose_path "$old")" ]

    run --separate-stderr vok prune -v --expire=2.weeks.ago "$named"
    assert_success
    assert_output "$old blob"
    [ ! -e "$(loose_path "$old")" ]
    for id in $young $in_log $named $staged $reachable; do
        [ "$(vok cat-file -t "$id")" ] || { echo "lost $id"; false; }
    done
    # Without an expiry every unreachable object qualifies.
    run --separate-stderr vok prune
    assert_output ""
    [ ! -e "$(loose_path "$young")" ]
    [ ! -e "$(loose_path "$named")" ]
    [ -e "$(loose_path "$in_log")" ] && [ -e "$(loose_path "$staged")" ]
    run vok fsck
    assert_success
}

@test "stale temporary files and packed duplicates go; stray names are reported and passed" {
    setup_repo
    old=$(aged_blob "old and unreachable" 30)
    # Temporary objects in every directory that holds them, temporary packs
    # and indexes in the pack directory.
    temp_files=(.vok/objects/tmp_obj_ .vok/objects/${old:0:2}/tmp_obj_ .vok/objects/pack/tmp_obj_
                .vok/objects/pack/tmp_pack_ .vok/objects/pack/tmp_idx_)
    for temp in "${temp_files[@]}"; do
        touch -d '30 days ago' "${temp}stale"
        touch "${temp}fresh"
    done
    # Before the unreachable object in listing order or after it.
    touch ".vok/objects/${old:0:2}/$(printf 'z%.0s' $(seq 1 38))"
    echo "$reachable" | vok pack-objects .vok/objects/pack/pack >/dev/null
    run --separate-stderr vok prune --expire=2.weeks.ago
    assert_success
    [[ "$stderr" =~ "bad sha1 file: .vok/objects/${old:0:2}/zzzz" ]]
    [ ! -e "$(loose_path "$old")" ]
    for temp in "${temp_files[@]}"; do
        [ ! -e "${temp}stale" ] || { echo "${temp}stale stayed"; false; }
        [ -e "${temp}fresh" ]
    done
    [ "$(find .vok/objects -path '*/objects/??/*' -type f ! -name 'tmp_obj_*' ! -name 'zzz*' | wc -l)" -eq 0 ]
    for id in $reachable; do vok cat-file -e "$id"; done
    # A fresh temporary file may be a writer's at work: it stays whatever
    # the expiry.
    vok prune
    vok prune --expire=now
    for temp in "${temp_files[@]}"; do
        [ -e "${temp}fresh" ] || { echo "${temp}fresh went"; false; }
    done
}

@test "arguments that name nothing are fatal" {
    setup_repo
    run --separate-stderr vok prune no-such-thing
    assert_failure 128
    run vok prune --bogus
    assert_failure 129
}
