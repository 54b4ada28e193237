#!/usr/bin/env bats
# Rename, copy and rewrite detection, content search and order files in the
# diff of two directories.

load test_helper

setup() {
    common_setup
}

# rows TAG FROM TO: lines of ten bytes, "TAG" and a two-digit number padded
# with dots, so that shares of lines are shares of bytes.
rows() {
    local k
    for ((k = $2; k < $3; k++)); do printf '%s%02d......\n' "$1" "$k"; done
}

# fresh: empty old/ and new/ directories.
fresh() {
    rm -rf old new && mkdir old new
}

@test "renames, copies and rewrites are found with their scores" {
    # Each case: set-up commands, diff options, expected --name-status output.
    local failed=0
    check() {
        local what=$1 options=$2 expected=$3 out
        out=$("$VOK_BIN" diff $options --name-status old new 2>&1) || true
        if [ "$out" != "$expected" ]; then
            printf '%s (%s):\n--- expected\n%s\n--- got\n%s\n' "$what" "$options" "$expected" "$out"
            failed=1
        fi
    }
    fresh; rows a 0 10 >old/one; rows a 0 10 >new/moved
    check "an exact move" -M $'R100\told/one\tnew/moved'
    check "without detection" "" $'A\tnew/moved\nD\told/one'

    fresh; rows a 0 10 >old/one; { rows a 0 6; rows c 6 10; } >new/moved
    check "a move with 60 % kept" -M $'R060\told/one\tnew/moved'
    check "a threshold above it" -M61% $'A\tnew/moved\nD\told/one'

    fresh; rows a 0 10 >old/src; rows a 0 10 >new/c1; rows a 0 10 >new/c2
    check "two copies of one source: the last is the rename" -M \
        $'C100\told/src\tnew/c1\nR100\told/src\tnew/c2'

    fresh; rows a 0 10 >old/kept; { rows a 0 9; rows c 9 10; } >new/kept; rows a 0 10 >new/copy
    check "a copy of a file that stays" -C $'C100\told/kept\tnew/copy\nM\told/kept'
    check "renames alone leave it added" -M $'A\tnew/copy\nM\told/kept'

    fresh; rows a 0 10 >old/one; { rows a 0 5; rows c 5 10; } >new/moved
    for score in 50 50% 0.5; do
        check "the threshold written as $score" "-M$score" $'R050\told/one\tnew/moved'
    done
    for score in 51 51% 0.51; do
        check "the threshold written as $score" "-M$score" $'A\tnew/moved\nD\told/one'
    done

    fresh; rows a 0 10 >old/f; rows z 0 10 >new/f; rows b 0 10 >old/g
    { rows b 0 8; rows y 8 10; } >new/g
    check "a rewrite keeps its dissimilarity" -B $'M100\told/f\nM\told/g'
    check "the filter B takes rewrites alone" "-B --diff-filter=B" $'M100\told/f'
    check "the filter * keeps all when one matches" "-B --diff-filter=*B" $'M100\told/f\nM\told/g'
    check "the filter * keeps none when none matches" "-B --diff-filter=*AD" ""

    fresh; rows a 0 10 >old/f; rows z 0 10 >new/f; rows z 0 10 >old/g
    check "a file moved over a rewritten one" "-B -M" $'D\told/f\nR100\told/g\tnew/f'
    [ "$failed" -eq 0 ]
}

@test "the patch of a rename or rewrite says so in its header" {
    fresh
    rows a 0 10 >old/one
    { rows a 0 6; rows c 6 10; } >new/moved
    run "$VOK_BIN" diff -M old new
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "similarity index 60%" ]
    [ "${lines[2]}" = "rename from old/one" ]
    [ "${lines[3]}" = "rename to new/moved" ]
    [[ "$output" == *$'\n-a06......\n'* && "$output" == *$'\n+c06......\n'* ]]

    fresh
    rows a 0 10 >old/f
    rows z 0 10 >new/f
    run "$VOK_BIN" diff -B old new
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "dissimilarity index 100%" ]
    [ "${lines[-1]}" = "+z09......" ]
    # Without -B the same pair is an ordinary change.
    run "$VOK_BIN" diff old new
    [[ "$output" != *dissimilarity* ]]
}

@test "the rename limit stops inexact detection with a warning, not exact renames" {
    fresh
    rows e 0 10 >old/exact
    rows e 0 10 >new/exact-moved
    rows a 0 10 >old/a
    rows b 0 10 >old/b
    { rows a 0 9; rows c 9 10; } >new/a2
    { rows b 0 9; rows c 9 10; } >new/b2
    run --separate-stderr "$VOK_BIN" diff -M -l2 --name-status old new
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"warning: only exact renames were detected"*"rename limit of 2"* ]]
    [ "$output" = $'D\told/a\nA\tnew/a2\nD\told/b\nA\tnew/b2\nR100\told/exact\tnew/exact-moved' ]
    run --separate-stderr "$VOK_BIN" diff -M -l3 --name-status old new
    [ -z "$stderr" ]
    [ "$output" = $'R090\told/a\tnew/a2\nR090\told/b\tnew/b2\nR100\told/exact\tnew/exact-moved' ]
}

@test "content search keeps the pairs that add or remove the text" {
    fresh
    printf 'x\n' >old/adds;                 printf 'x\nneedle\n' >new/adds
    printf 'needle\nx\n' >old/moves;        printf 'x\nneedle\n' >new/moves
    printf 'needle needle\n' >old/removes;  printf 'needle\n' >new/removes
    printf 'a\n' >old/other;                printf 'b\n' >new/other
    run "$VOK_BIN" diff -Sneedle --name-only old new
    [ "$output" = $'new/adds\nnew/removes' ]
    run "$VOK_BIN" diff -Sne+dle --name-only old new
    [ -z "$output" ]
    run "$VOK_BIN" diff -S'^ne+dle$' --pickaxe-ere --name-only old new
    [ "$output" = $'new/adds\nnew/removes' ]
    run "$VOK_BIN" diff -Sneedle --pickaxe-whole --name-only old new
    [ "$output" = $'new/adds\nnew/moves\nnew/other\nnew/removes' ]
    run "$VOK_BIN" diff -Sabsent --pickaxe-whole --name-only old new
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    run --separate-stderr "$VOK_BIN" diff -S'(' --pickaxe-ere old new
    [ "$status" -eq 128 ]
    [[ "$stderr" == *"invalid regular expression '('"* ]]
}

@test "an order file puts pairs in the order of the first pattern they match" {
    fresh
    mkdir old/doc new/doc old/src new/src
    for f in README doc/guide src/main.c src/main.h; do
        printf 'one\n' >"old/$f"
        printf 'two\n' >"new/$f"
    done
    printf '# headers, then sources\n*.h\r\nnew/src\n\n' >order
    run "$VOK_BIN" diff -Oorder --name-only old new
    [ "$output" = $'new/src/main.h\nnew/src/main.c\nnew/README\nnew/doc/guide' ]
    run --separate-stderr "$VOK_BIN" diff -Omissing-order old new
    [ "$status" -eq 128 ]
    [[ "$stderr" == *"could not read the order file missing-order"* ]]
}

@test "history follows a renamed file and tree comparisons name the rename" {
    export VOK_AUTHOR_NAME="Mirela Stanciu" VOK_AUTHOR_EMAIL="mirela@stanciu.example"
    export VOK_COMMITTER_NAME="$VOK_AUTHOR_NAME" VOK_COMMITTER_EMAIL="$VOK_AUTHOR_EMAIL"
    "$VOK_BIN" init -q repo
    cd repo
    local first second third t1 t2 t3 c1 c2 c3
    first=$(rows a 0 20 | "$VOK_BIN" hash-object -w --stdin)
    second=$( { rows a 0 20; rows b 0 1; } | "$VOK_BIN" hash-object -w --stdin)
    third=$(printf 'other\n' | "$VOK_BIN" hash-object -w --stdin)
    # Trees with a subdirectory are written bottom up.
    t1=$(printf '040000 tree %s\tsrc\n' "$(printf '100644 blob %s\told.txt\n' "$first" | "$VOK_BIN" mktree)" |
        "$VOK_BIN" mktree)
    t2=$(printf '100644 blob %s\tnew.txt\n' "$second" | "$VOK_BIN" mktree)
    t3=$(printf '100644 blob %s\tnew.txt\n100644 blob %s\tunrelated\n' "$second" "$third" |
        "$VOK_BIN" mktree)
    c1=$(echo one | "$VOK_BIN" commit-tree "$t1")
    c2=$(echo two | "$VOK_BIN" commit-tree "$t2" -p "$c1")
    c3=$(echo three | "$VOK_BIN" commit-tree "$t3" -p "$c2")
    "$VOK_BIN" update-ref refs/heads/master "$c3"

    run "$VOK_BIN" diff-tree -r -M --name-status "$c1" "$c2"
    [ "$output" = $'R095\tsrc/old.txt\tnew.txt' ]
    run "$VOK_BIN" log --format=%s -- new.txt
    [ "$output" = "two" ]
    run "$VOK_BIN" log --format=%s --follow -- new.txt
    [ "$output" = $'two\none' ]
}
