#!/usr/bin/env bats
# The combined diff of a merge, and of an unmerged path against its
# resolution in the work tree: every command that shows one finishes, a
# random table of merges and conflicts judged by the texts they were made
# of (tests/support/combined_table.py), and what it shows of binary
# contents and of a path the merge deleted.

load test_helper

TABLE="$VOK_SOURCE_DIR/tests/support/combined_table.py"

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Cleo Combes" VOK_AUTHOR_EMAIL="cleo@combes.example"
    export VOK_COMMITTER_NAME="Cleo Combes" VOK_COMMITTER_EMAIL="cleo@combes.example"
}

# listing ARGS...: vok ARGS under a time limit, its output in $output and
# in listing.out; fails unless it succeeds, and when it prints a NUL byte.
listing() {
    local status=0
    timeout 20 "$VOK_BIN" "$@" >listing.out 2>listing.err || status=$?
    if [ "$status" -ne 0 ]; then
        echo "vok $*: status $status"
        cat listing.err
        return 1
    fi
    if ! tr -d '\000' <listing.out | cmp -s - listing.out; then
        echo "vok $*: printed a NUL byte"
        return 1
    fi
    output=$(cat listing.out)
}

@test "a merge whose last change is a line one parent lost: each command that shows it combined finishes" {
    # The result took side's first line and lost its last: the run of
    # changes ends on the entry that holds only that lost line.
    vok init -q r && cd r
    : >f && echo x >g && vok add f g && vok commit -q -m base
    vok checkout -q -b side && printf '1\n3\n' >f && vok commit -q -a -m side
    vok checkout -q master && echo y >g && vok commit -q -a -m master
    vok merge --no-commit side >/dev/null
    printf '1\n' >f && vok add f && vok commit -q -m merge
    local hunk='@@@ -0,0 -1,2 +1,1 @@@
+ 1
 -3'
    for command in "show --format=" "show -c --format=" "log -p -c -1 --format=" \
        "log -p --cc -1 --format=" "diff-tree -p -c HEAD" "diff-tree --cc HEAD"; do
        # shellcheck disable=SC2086
        listing $command
        [[ $output == *"$hunk" ]] || { echo "$command:"; echo "$output"; false; }
    done

    # The same shape in a conflict: the work tree against both sides.
    cd .. && vok init -q c && cd c
    echo x >f && vok add f && vok commit -q -m base
    vok checkout -q -b side && printf '1\n3\n' >f && vok commit -q -a -m side
    vok checkout -q master && : >f && vok commit -q -a -m master
    run vok merge side
    [ "$status" -ne 0 ]
    printf '1\n' >f
    for command in "diff" "diff -c"; do
        # shellcheck disable=SC2086
        listing $command
        [[ $output == *"+++ b/f
$hunk" ]] || { echo "$command:"; echo "$output"; false; }
    done
}

@test "random merges: every combined listing finishes and agrees with the texts it was made of" {
    vok init -q table && cd table
    run python3 "$TABLE" merges 1 300
    [ "$status" -eq 0 ] || { echo "$output"; false; }
}

@test "random conflicts: the diff of unmerged paths against the work tree agrees with the texts" {
    vok init -q table && cd table
    run python3 "$TABLE" conflicts 1 120
    [ "$status" -eq 0 ] || { echo "$output"; false; }
}

@test "binary contents are said to differ, never shown; a path the merge deleted shows what it lost" {
    vok init -q r && cd r
    printf 'bin\0ary\nline\n' >data.bin
    printf 'one\ntwo\n' >plain.txt
    printf 'keep\n' >gone.txt
    vok add data.bin plain.txt gone.txt && vok commit -q -m base
    vok checkout -q -b side
    printf 'bin\0ary\nside\n' >data.bin
    printf 'one\nside\n' >plain.txt
    printf 'keep\nside\n' >gone.txt
    vok commit -q -a -m side
    vok checkout -q master
    printf 'bin\0ary\nmaster\n' >data.bin
    printf 'one\nmaster\n' >plain.txt
    printf 'keep\nmaster\n' >gone.txt
    vok commit -q -a -m master
    run vok merge side
    [ "$status" -ne 0 ]
    printf 'bin\0ary\nmerged\n' >data.bin
    printf 'one\nmerged\n' >plain.txt
    vok add data.bin plain.txt && vok rm -q -f gone.txt && vok commit -q -m merge
    # A file of that name in the work tree is not what the merge holds.
    printf 'not in the merge\n' >gone.txt

    local differ='Binary files a/data.bin and b/data.bin differ'
    for command in "show --format=" "show -c --format=" "diff-tree --cc HEAD"; do
        # shellcheck disable=SC2086
        listing $command
        [[ $output == *"$differ"$'\n'"diff --"*" gone.txt"* ]] ||
            { echo "$command:"; echo "$output"; false; }
        [[ $output != *"not in the merge"* ]] || { echo "$command read the work tree"; false; }
    done
    listing show --format=
    [[ $output == *"diff --cc gone.txt
index "*"..0000000
deleted file mode 100644,100644
--- a/gone.txt
+++ /dev/null
@@@ -1,2 -1,2 +0,0 @@@
--keep
- master
 -side"* ]] || { echo "$output"; false; }
    # Told to take every file as text (no context: the line with the NUL
    # byte stays out), or binary by the path's diff attribute.
    listing show --text -U0 --format= -- data.bin
    [[ $output == *$'\n- master\n -side\n++merged' ]] || { echo "$output"; false; }
    echo 'plain.txt -diff' >.vokattributes
    listing show --format= -- plain.txt
    [[ $output == *$'\nBinary files a/plain.txt and b/plain.txt differ' ]] || { echo "$output"; false; }
    rm .vokattributes gone.txt

    # In a conflict, against the file in the work tree.
    vok checkout -q -b again HEAD~1
    run vok merge side
    [ "$status" -ne 0 ]
    printf 'bin\0ary\nresolved\n' >data.bin
    for command in "diff -- data.bin" "diff -c -- data.bin"; do
        # shellcheck disable=SC2086
        listing $command
        [[ $output == *"..0000000"$'\n'"$differ" ]] || { echo "$command:"; echo "$output"; false; }
    done
}

@test "a merge of more parents than a machine word has bits keeps every parent's column apart" {
    # Parents 0 to 64 hold "a", parent 65 holds "b"; the merge holds both
    # lines: "a" is new only against parent 65, "b" against all the others.
    vok init -q r && cd r
    local parents=() i tree
    for i in $(seq 0 65); do
        if [ "$i" -lt 65 ]; then printf 'a\n' >f; else printf 'b\n' >f; fi
        vok add f
        tree=$(vok write-tree)
        parents+=(-p "$(echo "p$i" | vok commit-tree "$tree")")
    done
    printf 'a\nb\n' >f && vok add f
    local merge
    merge=$(echo merge | vok commit-tree "$(vok write-tree)" "${parents[@]}")
    local blanks plusses
    blanks=$(printf '%64s' '')
    plusses=$(printf '%65s' '' | tr ' ' '+')
    for dense in -c --cc; do
        listing diff-tree "$dense" -p "$merge"
        [[ $output == *$'\n'"$blanks +a"$'\n'"$plusses b"* ]] || { echo "$dense:"; echo "$output"; false; }
    done
}
