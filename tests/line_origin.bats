#!/usr/bin/env bats
# Line-origin annotation: blame, annotate and pickaxe over a history with
# an edit, a move within the file, copies from other files, a merge and
# uncommitted lines; each detection level's origin per line, the content
# column against the file (cmp) and the machine-readable layout read by an
# independent checker (tests/support/check_line_origin_records.py).

load test_helper

# The history (dates are offsets from 1760000000, +0200):
#   A  100      main.c (head, one middle line, a three-line block, four
#              tail lines), util.c and lib.c with three lines each
#   B  200  A   main.c: the middle line edited
#   C  300  B   main.c: the block moved below the tail
#   S  350  C   main.c: the first tail line changed (side branch)
#   D  400  C   main.c: util.c's lines and lib.c's lines copied in below
#              the head; util.c gains a line, lib.c stays as it is; new.c
#              made of lib.c's lines and one of its own
#   M  500  D S the merge, built with commit-tree; main and HEAD
# and then, uncommitted, the second tail line changed in the working tree.
setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
    export HOME="$BATS_FILE_TMPDIR/home"
    mkdir -p "$HOME"
    export VOK_AUTHOR_NAME="Ysolde Karrin" VOK_AUTHOR_EMAIL="ysolde@karrin.example"
    export VOK_COMMITTER_NAME="Ysolde Karrin" VOK_COMMITTER_EMAIL="ysolde@karrin.example"
    cd "$BATS_FILE_TMPDIR" || return 1
    "$VOK_BIN" init -q repo >/dev/null
    cd repo || return 1
    "$VOK_BIN" symbolic-ref HEAD refs/heads/main
    snap() {
        local offset=$1 message=$2 parents=() p
        shift 2
        for p in "$@"; do parents+=(-p "$p"); done
        "$VOK_BIN" update-index --add ./*.c >/dev/null
        VOK_AUTHOR_DATE="@$((1760000000 + offset)) +0200" \
            VOK_COMMITTER_DATE="@$((1760000000 + offset)) +0200" \
            "$VOK_BIN" commit-tree "$("$VOK_BIN" write-tree)" "${parents[@]}" <<<"$message"
    }
    head='int head_of_the_program_with_words = 1;'
    middle='int middle_value_before_the_edit = 2;'
    middle_edited='int middle_value_after_an_edit_in_b = 22;'
    block=('block_line_one_moves_down_below_the_tail(1);'
           'block_line_two_moves_down_below_the_tail(2);'
           'block_line_three_moves_down_below_the_tail(3);')
    tail=('tail_first_closing_statement_here(10);'
          'tail_second_closing_statement_here(20);'
          'tail_third_closing_statement_here(30);'
          'tail_fourth_closing_statement_here(40);')
    tail_side='tail_first_closing_statement_changed_on_side(11);'
    tail_dirty='tail_second_closing_statement_not_committed(21);'
    util=('util_copied_routine_computes_the_grand_total(a, b);'
          'util_copied_routine_returns_the_accumulated_value(c);'
          'util_copied_routine_finishes_with_the_cleanup(d);')
    lib=('lib_copied_helper_opens_the_configuration_file(e);'
         'lib_copied_helper_reads_every_setting_inside(f);'
         'lib_copied_helper_closes_the_configuration_file(g);')
    printf '%s\n' "${util[@]}" >util.c
    printf '%s\n' "${lib[@]}" >lib.c

    printf '%s\n' "$head" "$middle" "${block[@]}" "${tail[@]}" >main.c
    A=$(snap 100 'start the program')
    printf '%s\n' "$head" "$middle_edited" "${block[@]}" "${tail[@]}" >main.c
    B=$(snap 200 'edit the middle' "$A")
    printf '%s\n' "$head" "$middle_edited" "${tail[@]}" "${block[@]}" >main.c
    C=$(snap 300 'move the block down' "$B")
    printf '%s\n' "$head" "$middle_edited" "$tail_side" "${tail[@]:1}" "${block[@]}" >main.c
    S=$(snap 350 'change the first tail line' "$C")
    printf '%s\n' "${util[@]}" 'util_gains_one_more_line(h);' >util.c
    printf '%s\n' "$head" "${util[@]}" "${lib[@]}" "$middle_edited" "${tail[@]}" "${block[@]}" \
        >main.c
    printf '%s\n' "${lib[@]}" 'new_file_line_of_its_own(i);' >new.c
    D=$(snap 400 'copy the helpers in' "$C")
    printf '%s\n' "$head" "${util[@]}" "${lib[@]}" "$middle_edited" "$tail_side" "${tail[@]:1}" \
        "${block[@]}" >main.c
    M=$(snap 500 'merge the side branch' "$D" "$S")
    "$VOK_BIN" update-ref refs/heads/main "$M"
    "$VOK_BIN" update-ref refs/heads/side "$S"
    printf '%s\n' "$head" "${util[@]}" "${lib[@]}" "$middle_edited" "$tail_side" "$tail_dirty" \
        "${tail[@]:2}" "${block[@]}" >main.c
    printf 'A %s\nB %s\nC %s\nS %s\nD %s\nM %s\n' "$A" "$B" "$C" "$S" "$D" "$M" >../ids
    cp -r "$BATS_FILE_TMPDIR/repo" "$BATS_FILE_TMPDIR/pristine"
}

setup() {
    common_setup
    cd "$BATS_FILE_TMPDIR/repo" || return 1
    export VOK_CONFIG_NOSYSTEM=1 HOME="$BATS_FILE_TMPDIR/home"
}

# The commit of every line, by fixture names, from the machine-readable
# layout of the arguments (checked on the way against main.c or FILE).
origins_by_name() {
    local file=$1
    shift
    vok blame -p "$@" >"$BATS_TEST_TMPDIR/records" || return 1
    python3 "$BATS_TEST_DIRNAME/support/check_line_origin_records.py" \
        "$BATS_TEST_TMPDIR/records" "$file" >"$BATS_TEST_TMPDIR/owners" || return 1
    local n id name
    while read -r n id; do
        name=$(awk -v id="$id" '$2 == id { print $1 }' ../ids)
        [ "$id" = 0000000000000000000000000000000000000000 ] && name=W
        printf '%s' "${name:-?}"
    done <"$BATS_TEST_TMPDIR/owners"
    echo
}

@test "each detection level gives every line its origin commit" {
    # Lines of the working-tree main.c:
    #   1 head  2-4 util copies  5-7 lib copies  8 middle  9 side's tail
    #   10 uncommitted tail  11-12 tails  13-15 the moved block
    # W is the working tree; without -M the block is C's, with -M A's; the
    # util lines (util.c changed in D) need -C, the lib lines (lib.c
    # unchanged in D) need -C -C -C.
    local cases=(
        'none|ADDDDDDBSWAACCC'
        '-M|ADDDDDDBSWAAAAA'
        '-C|AAAADDDBSWAAAAA'
        '-C -C|AAAADDDBSWAAAAA'
        '-C -C -C|AAAAAAABSWAAAAA'
    )
    local row options expected got
    for row in "${cases[@]}"; do
        options=${row%%|*} expected=${row#*|}
        [ "$options" = none ] && options=
        # shellcheck disable=SC2086
        got=$(origins_by_name main.c $options main.c)
        [ "$got" = "$expected" ] || { echo "$options: $got, expected $expected"; return 1; }
    done
    # new.c is new in D: -C -C already offers the files D left alone.
    cases=('none|DDDD' '-C|DDDD' '-C -C|AAAD' '-C -C -C|AAAD')
    for row in "${cases[@]}"; do
        options=${row%%|*} expected=${row#*|}
        [ "$options" = none ] && options=
        # shellcheck disable=SC2086
        got=$(origins_by_name new.c $options main -- new.c)
        [ "$got" = "$expected" ] || { echo "new.c $options: $got, expected $expected"; return 1; }
    done
    # A named revision: the committed file, without the working-tree line.
    got=$(origins_by_name <(vok cat-file blob "$(awk '$1=="M"{print $2}' ../ids):main.c") \
        -C -C -C main -- main.c)
    [ "$got" = AAAAAAABSAAAAAA ] || { echo "$got"; return 1; }
}

@test "the content column of every layout is the file byte for byte" {
    vok blame main.c | sed 's/^[^)]*) //' >"$BATS_TEST_TMPDIR/plain"
    cmp "$BATS_TEST_TMPDIR/plain" main.c
    vok blame -C -C -f -n -l -t -e --score-debug main.c | sed 's/^[^)]*) //' \
        >"$BATS_TEST_TMPDIR/wide"
    cmp "$BATS_TEST_TMPDIR/wide" main.c
    vok annotate main.c | sed 's/^[^)]*)//' >"$BATS_TEST_TMPDIR/compat"
    cmp "$BATS_TEST_TMPDIR/compat" main.c
    vok pickaxe -p main.c | sed -n 's/^\t//p' >"$BATS_TEST_TMPDIR/machine"
    cmp "$BATS_TEST_TMPDIR/machine" main.c
    # A file without a final newline gets one after its last line.
    printf 'no newline at the end' >tail.txt
    vok blame -s tail.txt >"$BATS_TEST_TMPDIR/tail"
    rm tail.txt
    printf '00000000 1) no newline at the end\n' | cmp - "$BATS_TEST_TMPDIR/tail"
    # An empty file gives no output in any layout.
    : >empty.txt
    local layout
    for layout in -s -p --incremental -c; do
        [ -z "$(vok blame "$layout" empty.txt)" ] || { echo "$layout"; rm empty.txt; return 1; }
    done
    rm empty.txt
}

@test "default layout: boundary marks, blank boundary, long ids, names, numbers, e-mail" {
    local A C
    A=$(awk '$1=="A"{print $2}' ../ids) C=$(awk '$1=="C"{print $2}' ../ids)
    run vok blame -L 1,1 main -- main.c
    assert_success
    assert_output "^${A:0:7} (Ysolde Karrin Thu Oct 9 10:55:00 2025 +0200  1) int head_of_the_program_with_words = 1;"
    run vok blame -b -L 1,1 main -- main.c
    assert_output "         (Ysolde Karrin Thu Oct 9 10:55:00 2025 +0200  1) int head_of_the_program_with_words = 1;"
    run vok blame --root -l -t -L 13,13 main -- main.c
    assert_output "$C (Ysolde Karrin 1760000300 +0200 13) block_line_one_moves_down_below_the_tail(1);"
    run vok blame -e -s -L 1,1 main -- main.c
    assert_output "^${A:0:7} 1) int head_of_the_program_with_words = 1;"
    run vok blame -e -L 1,1 main -- main.c
    assert_output "^${A:0:7} (<ysolde@karrin.example> Thu Oct 9 10:55:00 2025 +0200  1) int head_of_the_program_with_words = 1;"
    # Lines from another path switch the path column on for every line;
    # -n adds the line number in the origin's text.
    run vok blame -C -C -C -n -s -L 1,7 main -- main.c
    assert_line --index 0 "^${A:0:7} main.c 1 1) int head_of_the_program_with_words = 1;"
    assert_line --index 1 "^${A:0:7} util.c 1 2) util_copied_routine_computes_the_grand_total(a, b);"
    assert_line --index 4 "^${A:0:7} lib.c  1 5) lib_copied_helper_opens_the_configuration_file(e);"
    run vok annotate -L 1,1 main -- main.c
    assert_output "${A:0:8}	(Ysolde Karrin	2025-10-09 10:55:00 +0200	1)int head_of_the_program_with_words = 1;"
    run vok blame --date=short -L 8,8 main -- main.c
    assert_output --regexp '^[0-9a-f]{8} \(Ysolde Karrin 2025-10-09 +8\) int middle_value_after'
}

@test "uncommitted lines come from the all-zero commit, also for --contents and standard input" {
    run vok blame -s -L 10,10 main.c
    assert_output "00000000 10) tail_second_closing_statement_not_committed(21);"
    vok blame -p -L 10,10 main.c >"$BATS_TEST_TMPDIR/out"
    grep -qx 'author Uncommitted Lines' "$BATS_TEST_TMPDIR/out"
    grep -qx 'summary Version of main.c from main.c' "$BATS_TEST_TMPDIR/out"
    grep -qx "previous $(awk '$1=="M"{print $2}' ../ids) main.c" "$BATS_TEST_TMPDIR/out"
    printf 'first line from elsewhere\n' >"$BATS_TEST_TMPDIR/other"
    run vok blame -s --contents "$(host_path "$BATS_TEST_TMPDIR/other")" main.c
    assert_output "00000000 1) first line from elsewhere"
    # From a subdirectory the contents file and the path are both relative
    # to it.
    mkdir -p sub
    printf 'from a subdirectory\n' >sub/c.txt
    cd sub
    run vok blame -s --contents c.txt ../main.c
    cd ..
    rm -r sub
    assert_output "00000000 1) from a subdirectory"
    run vok blame -s --contents - main.c <<<'int head_of_the_program_with_words = 1;'
    assert_output --regexp '^\^[0-9a-f]{7} 1\) int head_of_the_program_with_words = 1;$'
    vok blame -p --contents - main.c <<<'x' | grep -qx 'summary Version of main.c from standard input'
    # A long path does not cut the working-tree commit's text.
    local long
    long=$(printf 'd%.0s' $(seq 1 150))/$(printf 'e%.0s' $(seq 1 150))/$(printf 'n%.0s' $(seq 1 150)).txt
    mkdir -p "${long%/*}"
    printf 'one\n' >"$long"
    vok update-index --add "$long"
    vok blame -p "$long" >"$BATS_TEST_TMPDIR/long"
    vok update-index --force-remove "$long"
    rm -r "${long%%/*}"
    grep -qxF "summary Version of $long from $long" "$BATS_TEST_TMPDIR/long"
    # The index file is left as it was.
    run vok diff-index --cached --name-only main
    assert_output ""
}

@test "line ranges: numbers, offsets, regular expressions and their errors" {
    local cases=(
        '2,4|2 3 4'
        '4,2|2 3 4'
        '5,+3|5 6 7'
        '7,-3|5 6 7'
        '/lib_copied/,+2|5 6'
        '/tail_/,/closing_statement_here(40)/|9 10 11 12'
        '14|14 15'
    )
    local row got
    for row in "${cases[@]}"; do
        vok blame -s -n -L "${row%%|*}" main -- main.c >"$BATS_TEST_TMPDIR/range"
        got=$(awk '{ sub(/\).*/, ""); print $NF }' "$BATS_TEST_TMPDIR/range" | tr '\n' ' ')
        [ "$got" = "${row#*|} " ] || { echo "${row%%|*}: $got"; return 1; }
    done
    run vok blame -L 20,30 main -- main.c
    assert_failure 128
    assert_output --partial 'has only 15 lines'
    run vok blame -L '/no such text/' main -- main.c
    assert_failure 128
    run vok blame -L 1,2x main -- main.c
    assert_failure 129
    run vok blame -L 1,2 -L 3,4 main -- main.c
    assert_failure 128
}

@test "the machine-readable and streaming layouts" {
    local S
    S=$(awk '$1=="S"{print $2}' ../ids)
    # Every commit's details once, before its first line.
    origins_by_name main.c -C -C -C main.c >/dev/null
    vok blame --incremental main -- main.c >"$BATS_TEST_TMPDIR/inc"
    python3 - "$BATS_TEST_TMPDIR/inc" "$S" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().split("\n")[:-1]
covered, details, i = [], set(), 0
while i < len(lines):
    m = re.match(r"^([0-9a-f]{40}) (\d+) (\d+) (\d+)$", lines[i])
    assert m, lines[i]
    commit, final, count = m.group(1), int(m.group(3)), int(m.group(4))
    i += 1
    if commit not in details:
        assert lines[i].startswith("author "), lines[i]
        details.add(commit)
    while not lines[i].startswith("filename "):
        assert not re.match(r"^[0-9a-f]{40} ", lines[i])
        i += 1
    assert lines[i] == "filename main.c", lines[i]
    i += 1
    covered += range(final, final + count)
assert sorted(covered) == list(range(1, 16)), covered
assert sys.argv[2] in details
PY
}

@test "reverse annotation names the last commit that still had each line" {
    local A B C M
    A=$(awk '$1=="A"{print $2}' ../ids) B=$(awk '$1=="B"{print $2}' ../ids)
    C=$(awk '$1=="C"{print $2}' ../ids) M=$(awk '$1=="M"{print $2}' ../ids)
    # From A to main: the head lives on to the end, A's middle line was last
    # there in A itself, and the block (moved in C, which without -M is a
    # removal) was last whole in B.
    vok blame -s --reverse "$A..main" -- main.c >"$BATS_TEST_TMPDIR/rev"
    run awk '{ sub(/^\^/, ""); print substr($1, 1, 7) }' "$BATS_TEST_TMPDIR/rev"
    assert_line --index 0 "${M:0:7}"
    assert_line --index 1 "${A:0:7}"
    assert_line --index 2 "${B:0:7}"
    run vok blame --reverse main.c
    assert_failure 128
    run vok blame --reverse --contents - "$A..main" -- main.c </dev/null
    assert_failure 128
}

@test "argument forms and failures" {
    run vok blame main main.c
    assert_success
    run vok blame main.c main
    assert_success
    run vok blame -- main.c
    assert_success
    run vok blame
    assert_failure 129
    run vok blame no-such-file
    assert_failure 128
    run vok blame main -- no-such-file
    assert_failure 128
    assert_output --partial 'no such path no-such-file'
    run vok blame main side -- main.c
    assert_failure 128
    run vok blame --contents main.c main -- main.c
    assert_failure 128
    # An ancestry file cuts the history at C: what is older is C's, as a
    # boundary.
    local C
    C=$(awk '$1=="C"{print $2}' ../ids)
    printf '%s\n' "$C" >"$BATS_TEST_TMPDIR/grafts"
    run vok blame -s -S "$(host_path "$BATS_TEST_TMPDIR/grafts")" -L 1,1 main -- main.c
    assert_output "^${C:0:7} 1) int head_of_the_program_with_words = 1;"
    run vok blame -S "$(host_path "$BATS_TEST_TMPDIR/no-such-file")" main -- main.c
    assert_failure 128
    run vok blame --show-stats main -- main.c
    assert_success
    assert_output --regexp 'num commits: [0-9]+'
}
