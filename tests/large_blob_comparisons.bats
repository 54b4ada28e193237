#!/usr/bin/env bats
# Large blobs (16 MiB and more) compared without being held whole: a search
# of a revision counts the matches GNU grep counts, rename detection scores
# a large file from its content read in pieces, and a merge settles a large
# binary file from its first bytes, from loose objects and from packs.

load test_helper
load large_blob_fixture

@test "grep of a revision counts the matches in a large blob, loose and packed" {
    make_repo
    # Lines starting 12345, and the last line: counted by GNU grep.
    expected=$(grep -c -e '^12345' -e '^last line$' ../text.orig)
    [ "$expected" -eq 112 ]
    for kind in loose packed; do
        if [ "$kind" = packed ]; then
            vok repack -a -d -q
        fi
        # Searched by worker threads, and (-p keeps it on one) by the
        # program's own thread.
        for how in "" -p; do
            run --separate-stderr vok grep -c $how -e '^12345' -e '^last line$' HEAD -- text
            assert_success
            assert_output "HEAD:text:$expected"
        done
    done
}

# Lines of 64 bytes, one chunk each for rename scoring: numbers from $1
# to $2 (not included), with the prefix $3 when given (so that the line
# is another one of the same length).
numbered_lines() {
    awk -v from="$1" -v to="$2" -v tag="${3:-}" \
        'BEGIN { f = "%s%0" (63 - length(tag)) "d\n"; for (k = from; k < to; k++) printf f, tag, k }'
}

@test "rename detection scores a large file read in pieces, loose, packed and in the work tree" {
    vok init -q repo 2>/dev/null
    cd repo
    # 280,000 lines, a little above the size from which blobs are read in
    # pieces; an edit of the last tenth keeps 90% of the bytes, of the last
    # fifth 80%.
    numbered_lines 0 280000 >big
    size=$(wc -c <big)
    vok add big
    vok commit -q -m big
    vok mv big big2
    { numbered_lines 0 252000; numbered_lines 252000 280000 x; } >big2
    vok add big2
    run --separate-stderr vok status
    assert_success
    assert_line --regexp "^#	renamed: +big -> big2$"
    run --separate-stderr vok diff -M --cached --name-status
    assert_output "R090	big	big2"
    # The work-tree file is read in pieces too.
    { numbered_lines 0 224000; numbered_lines 224000 280000 y; } >big2
    run --separate-stderr vok diff -M HEAD --name-status
    assert_output "R080	big	big2"
    vok add big2
    vok commit -q -m moved
    for kind in loose packed; do
        [ "$kind" = loose ] || vok repack -a -d -q
        run --separate-stderr vok diff -M HEAD~ HEAD --name-status
        assert_output "R080	big	big2"
        run --separate-stderr vok log -M --name-status --format=%s -1
        assert_output "$(printf 'moved\n\nR080\tbig\tbig2')"
    done
    # A large file that shares nothing with the removed one is no rename.
    vok rm -q big2
    head -c "$size" /dev/urandom >other
    vok add other
    vok commit -q -m replaced
    run --separate-stderr vok diff -M HEAD~ HEAD --name-status
    assert_output "$(printf 'D\tbig2\nA\tother')"
    on_windows && return
    # Scored from signatures alone: memory stays well below the file's
    # size beyond what the same diff takes without renames.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    for how in -M --no-renames; do
        /usr/bin/time -f %M -o ../peak$how "$VOK_BIN" diff $how HEAD~2 HEAD~ --name-status >../out$how
    done
    grep -q "^R080" ../out-M
    peak=$(tail -n 1 ../peak-M) base=$(tail -n 1 ../peak--no-renames)
    [ $((peak - base)) -lt $((size / 2048)) ] ||
        { echo "peak $peak KiB (no renames: $base) for a file of $((size / 1024)) KiB"; false; }
}

# From make_repo's commit and a small file: branch side changes the large
# binary file near its start and the small file at its end; with "both",
# the current branch then changes the large file a little further on. The
# bytes of each version are kept beside the repository (base, ours, theirs).
make_merge() {
    make_repo
    printf 'one\ntwo\n' >small
    vok add small
    vok commit -q -m small
    cp binary ../base
    main=$(vok rev-parse --abbrev-ref HEAD)
    vok checkout -q -b side
    printf y | dd of=binary bs=1 seek=5000 conv=notrunc status=none
    printf 'one\ntwo\nside\n' >small
    vok commit -q -a -m side
    cp binary ../theirs
    vok checkout -q "$main"
    if [ "$1" = both ]; then
        printf x | dd of=binary bs=1 seek=1000 conv=notrunc status=none
        vok commit -q -a -m ours
    fi
    cp binary ../ours
}

@test "a merge of a large binary file changed on both sides keeps ours, conflicted, not read whole" {
    make_merge both
    stages=$(printf '100644 %s %d\tbinary\n' "$(expected_id ../base)" 1 \
        "$(expected_id ../ours)" 2 "$(expected_id ../theirs)" 3)
    printf 'one\ntwo\nside\n' >../small.merged
    small_id=$(expected_id ../small.merged)
    # attributes of the binary file | the warning ("-": none)
    while IFS='|' read -r attributes warning; do
        printf 'binary %s\n' "$attributes" >.vok/info/attributes
        run --separate-stderr vok merge side
        [ "$status" -eq 1 ] || { echo "$attributes: status $status"; false; }
        assert_line "CONFLICT (content): Merge conflict in binary"
        if [ "$warning" = - ]; then
            [[ "$stderr" != *"cannot merge"* ]] || { echo "$attributes: $stderr"; false; }
        else
            [[ "$stderr" == *"warning: cannot merge binary files: binary $warning"* ]] ||
                { echo "$attributes: $stderr"; false; }
        fi
        [ "$(vok ls-files -s binary)" = "$stages" ]
        [ "$(sum_of binary)" = "$(sum_of ../ours)" ]
        [ "$(vok ls-files -s small)" = "$(printf '100644 %s 0\tsmall' "$small_id")" ]
        [ "$(sum_of small)" = "$(sum_of ../small.merged)" ]
        vok reset -q --hard
    done <<'EOF'
-diff|(HEAD vs. side)
binary|-
merge=union|( vs. )
merge=binary|-
EOF
    on_windows && return
    # Judged from the first bytes: memory stays well below the file's size.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    rm .vok/info/attributes
    size_kib=$(($(wc -c <binary) / 1024))
    /usr/bin/time -f %M -o ../peak.base "$VOK_BIN" status --porcelain >/dev/null
    /usr/bin/time -f %M -o ../peak.merge "$VOK_BIN" merge side >/dev/null 2>&1 || true
    peak=$(tail -n 1 ../peak.merge) base=$(tail -n 1 ../peak.base)
    [ $((peak - base)) -lt $((size_kib / 2)) ] ||
        { echo "merge: peak $peak KiB (status: $base) for a file of $size_kib KiB"; false; }
    [ "$(vok ls-files -s binary)" = "$stages" ]
    [ "$(sum_of binary)" = "$(sum_of ../ours)" ]
}

@test "a merge takes a large binary file changed on one side only, without a conflict" {
    make_merge one
    run --separate-stderr vok merge side
    assert_success
    [ "$(vok ls-files -s binary)" = "$(printf '100644 %s 0\tbinary' "$(expected_id ../theirs)")" ]
    [ "$(sum_of binary)" = "$(sum_of ../theirs)" ]
    [ "$(cat small)" = "$(printf 'one\ntwo\nside')" ]
    run --separate-stderr vok status --porcelain
    assert_output ""
}

@test "a criss-cross merge of a large binary file keeps the common version in the merged ancestor" {
    make_repo
    main=$(vok rev-parse --abbrev-ref HEAD)
    vok checkout -q -b a
    printf a | dd of=binary bs=1 seek=1000 conv=notrunc status=none
    vok commit -q -a -m a
    a=$(vok rev-parse HEAD)
    vok checkout -q -b c "$main"
    printf c | dd of=binary bs=1 seek=5000 conv=notrunc status=none
    vok commit -q -a -m c
    c=$(vok rev-parse HEAD)
    # Each side merges the other's first commit, resolved with a change of
    # its own.
    for merge in "c $a" "a $c"; do
        set -- $merge
        vok checkout -q "$1"
        run --separate-stderr vok merge "$2"
        [ "$status" -eq 1 ]
        printf '%s' "$1" >>binary
        vok commit -q -a -m "merged into $1"
    done
    cp binary ../theirs
    vok checkout -q c
    cp binary ../ours
    run --separate-stderr vok merge a
    [ "$status" -eq 1 ]
    inner="binary (Temporary merge branch 1 vs. Temporary merge branch 2)"
    [[ "$stderr" == *"warning: cannot merge binary files: $inner"* ]]
    assert_line "CONFLICT (content): Merge conflict in binary"
    [ "$(vok ls-files -s binary)" = "$(printf '100644 %s %d\tbinary\n' \
        "$(expected_id ../binary.orig)" 1 "$(expected_id ../ours)" 2 "$(expected_id ../theirs)" 3)" ]
    [ "$(sum_of binary)" = "$(sum_of ../ours)" ]
}
