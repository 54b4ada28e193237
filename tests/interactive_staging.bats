#!/usr/bin/env bats
# The interactive staging program, as add -p, checkout -p, reset -p, add -i
# and commit --interactive start it: scripted sessions piped into it, the
# index then checked through ls-files -s (and diff --cached), the work tree
# by its files. What each session should leave is written out here with
# seq and sed, line by line, not taken from vok.

load test_helper

# numbered LENGTH [LINE...]: the lines 1 to LENGTH, the listed ones with
# " changed" after their number.
numbered() {
    local length=$1 script='' line
    shift
    for line in "$@"; do
        script+="${line}s/\$/ changed/;"
    done
    seq 1 "$length" | sed -e "$script"
}

# answers WORD...: the words as lines of answers; "_" is an empty line.
answers() {
    [ $# -eq 0 ] || printf '%s\n' "$@" | sed 's/^_$//'
}

# staged PATH: the content of the path's index entry.
staged() {
    vok cat-file blob "$(vok ls-files -s "$1" | cut -d' ' -f2)"
}

# same FILE CONTENT: the file holds the content (and a last newline).
same() {
    diff <(printf '%s\n' "$2") "$1"
}

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Ines Farrow" VOK_AUTHOR_EMAIL="ines@farrow.example"
    export VOK_COMMITTER_NAME="Ines Farrow" VOK_COMMITTER_EMAIL="ines@farrow.example"
    vok init -q repo
    cd repo
    # f: three hunks far apart; g: one hunk whose three changes two or
    # three unchanged lines part.
    numbered 30 >f
    numbered 12 >g
    vok add f g
    vok commit -q -m base
    numbered 30 2 15 27 >f
    numbered 12 2 6 9 >g
}

@test "add -p stages the hunks a session takes and nothing else" {
    # One session a line: the answers, then the changed lines the index
    # holds afterwards for f and for g. f's hunks come first, then g's.
    local cases='y n y s y n y|2 27|2 9
a d|2 15 27|
n y q|15|
d s n y n||6
y|2|
? x _ y n n d|2|
s n a|15 27|' failed=0 row words want_f want_g
    while IFS= read -r row; do
        IFS='|' read -r words want_f want_g <<<"$row"
        vok read-tree HEAD
        # shellcheck disable=SC2086
        if ! answers $words | vok add -p >/dev/null 2>&1; then
            echo "'$words': failed"; failed=1
        fi
        # shellcheck disable=SC2086
        same <(staged f) "$(numbered 30 $want_f)" >/dev/null || { echo "'$words': f differs"; failed=1; }
        # shellcheck disable=SC2086
        same <(staged g) "$(numbered 12 $want_g)" >/dev/null || { echo "'$words': g differs"; failed=1; }
    done <<<"$cases"
    [ "$failed" = 0 ]
    # The work tree keeps every change.
    same f "$(numbered 30 2 15 27)"
    same g "$(numbered 12 2 6 9)"
}

@test "add -p shows each hunk with its header, a prompt, and help on ?" {
    run --separate-stderr bash -c "printf 'd\n?\ns\nq\n' | \"\$VOK_BIN\" add -p"
    assert_success
    [[ "$output" == *"diff --vok a/g b/g"* ]]
    [[ "$output" == *"@@ -1,12 +1,12 @@"* ]]
    [[ "$output" == *"(1/1) Stage this hunk [y,n,q,a,d,s,e,?]? "* ]]
    [[ "$output" == *"s - split this hunk"* ]]
    [[ "$output" == *"Split into 3 hunks."* ]]
    [[ "$output" == *"(1/3) Stage this hunk [y,n,q,a,d,e,?]? "* ]]
    [ -z "$stderr" ]
    [ -z "$(vok diff --cached)" ]
}

@test "add -p edits a hunk in the editor and checks that the edited hunk still applies" {
    # One case a line: the editor's step, the answers (g's hunk split,
    # its middle piece edited), what g's index entry holds afterwards, and
    # what standard error says.
    local cases='replace +6 +SIX|d s n e n|1-5 SIX-changed 7-12|
empty|d s y e n|1 2-changed 3-12|no changes left
replace -6 -VI|d s n e n n n|1-12|it does not apply
replace -6 -VI|d s n e y n|1-12|it does not apply'
    local failed=0 row step words want message
    while IFS= read -r row; do
        IFS='|' read -r step words want message <<<"$row"
        stub_program "$TEST_ROOT/editor" "$step"
        vok read-tree HEAD
        # shellcheck disable=SC2086
        run --separate-stderr env VOK_EDITOR="$TEST_ROOT/editor" bash -c \
            "printf '%s\n' $words | \"\$VOK_BIN\" add -p"
        [ "$status" = 0 ] || { echo "'$step': status $status"; failed=1; }
        [[ "$output$stderr" == *"$message"* ]] || { echo "'$step': no '$message'"; failed=1; }
        # The wanted lines: ranges of numbers and words, '-' for a blank.
        local expected=''
        for part in $want; do
            if [[ $part == [0-9]*-[0-9]* ]]; then
                expected+=$(seq "${part%-*}" "${part#*-}")$'\n'
            else
                expected+=${part//-/ }$'\n'
            fi
        done
        same <(staged g) "${expected%$'\n'}" >/dev/null || { echo "'$step' '$words': g differs"; staged g; failed=1; }
        [ ! -e .vok/EDIT_HUNK.diff ] || { echo "'$step': edit file left"; failed=1; }
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "a file changed while the session ran is left as it is, and the status says so" {
    # The editor leaves the hunk as it is but rewrites g, whose hunk, shown
    # before, then no longer fits it.
    stub_program "$TEST_ROOT/editor" "out $PWD/g" "echo clobbered"
    run --separate-stderr env VOK_EDITOR="$TEST_ROOT/editor" bash -c \
        "printf 'e\nn\nn\ny\n' | \"\$VOK_BIN\" checkout -p"
    assert_failure 1
    [[ "$stderr" == *"The chosen changes of 'g' do not apply"* ]]
    same f "$(numbered 30 15 27)"
    same g clobbered
    [ ! -e .vok/index.lock ]
}

@test "add -p on new, deleted and binary files" {
    printf 'x\0y' >bin
    printf 'gone\n' >gone
    vok add bin gone
    vok commit -q -m more
    vok checkout -q -- f g
    printf 'x\0z' >bin
    rm gone
    printf 'new\n' >n
    vok add -N n
    local bin_id
    bin_id=$(vok ls-files -s bin)
    # One case a line: the answers for gone and n, then whether gone is
    # still in the index and what n's entry holds.
    local cases='y y||new
n n|gone|
y n||
n y|gone|new' failed=0 row words want_gone want_n
    while IFS= read -r row; do
        IFS='|' read -r words want_gone want_n <<<"$row"
        vok read-tree HEAD
        vok add -N n
        # shellcheck disable=SC2086
        run --separate-stderr bash -c "printf '%s\n' $words | \"\$VOK_BIN\" add -p"
        [ "$status" = 0 ] || { echo "'$words': status $status"; failed=1; }
        [[ "$stderr" == *"Skipping binary file 'bin'"* ]] || { echo "'$words': bin not skipped"; failed=1; }
        [[ "$output" == *"Stage deletion [y,n,q,a,d,?]? "* ]] || { echo "'$words': no deletion prompt"; failed=1; }
        [ "$(vok ls-files gone)" = "$want_gone" ] || { echo "'$words': gone"; failed=1; }
        [ "$(staged n)" = "$want_n" ] || { echo "'$words': n"; failed=1; }
        [ "$(vok ls-files -s bin)" = "$bin_id" ] || { echo "'$words': bin staged"; failed=1; }
    done <<<"$cases"
    [ "$failed" = 0 ]
    [ -e n ] && [ ! -e gone ]
}

@test "add -p offers a mode change apart from the hunks" {
    skip_on_windows "the file system keeps no executable bit"
    vok checkout -q -- g
    chmod +x f
    local cases='y n n n|100755|
n y n n|100644|2
y a|100755|2 15 27' failed=0 row words want_mode want_lines
    while IFS= read -r row; do
        IFS='|' read -r words want_mode want_lines <<<"$row"
        vok read-tree HEAD
        # shellcheck disable=SC2086
        run --separate-stderr bash -c "printf '%s\n' $words | \"\$VOK_BIN\" add -p"
        [[ "$output" == *"(1/4) Stage mode change [y,n,q,a,d,?]? "* ]] || { echo "'$words': no mode prompt"; failed=1; }
        [ "$(vok ls-files -s f | cut -d' ' -f1)" = "$want_mode" ] || { echo "'$words': mode"; failed=1; }
        # shellcheck disable=SC2086
        same <(staged f) "$(numbered 30 $want_lines)" >/dev/null || { echo "'$words': f"; failed=1; }
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "the hunks are coloured as the diff settings say" {
    vok checkout -q -- f
    # The same settings colour the diff command's lines of meta data and
    # of removed lines the same way; without them nothing is coloured.
    local settings
    for settings in "color.diff=always" "color.ui=always" "color.diff=always color.diff.old=blue"; do
        local options=()
        for setting in $settings; do options+=(-c "$setting"); done
        run --separate-stderr bash -c "printf 'q\n' | \"\$VOK_BIN\" $(printf '%q ' "${options[@]}") add -p"
        assert_success
        local removed meta
        removed=$(vok "${options[@]}" diff | grep -a -e '-2' | grep -v -e changed -e '@@' | head -1)
        meta=$(vok "${options[@]}" diff | grep -a -- 'diff --vok' | head -1)
        [[ "$removed" == *$'\e['* ]]
        [[ "$output" == *"$removed"* ]]
        [[ "$output" == *"$meta"* ]]
    done
    run --separate-stderr bash -c "printf 'q\n' | \"\$VOK_BIN\" add -p"
    [[ "$output" != *$'\e['* ]]
}

@test "checkout -p takes chosen hunks out of the work tree, from the index or from a revision" {
    # One case a line: what is staged first (changed lines of f), the
    # revision (- for none), the answers, then the changed lines of f in
    # the work tree and in the index afterwards.
    local cases='|-|y n y|15|
|-|d|2 15 27|
|-|a||
2 15 27|HEAD|n y n|2 27|2 27
2 15 27|HEAD|a||
2|HEAD|y|15 27|' failed=0 row stage revision words want_tree want_index
    while IFS= read -r row; do
        IFS='|' read -r stage revision words want_tree want_index <<<"$row"
        # shellcheck disable=SC2086
        numbered 30 $stage >f
        vok add f
        numbered 30 2 15 27 >f
        local revision_words=()
        [ "$revision" = - ] || revision_words=("$revision")
        # shellcheck disable=SC2086
        run --separate-stderr bash -c "printf '%s\n' $words | \"\$VOK_BIN\" checkout -p ${revision_words[*]} -- f"
        [ "$status" = 0 ] || { echo "'$row': status $status"; failed=1; }
        # shellcheck disable=SC2086
        same f "$(numbered 30 $want_tree)" >/dev/null || { echo "'$row': work tree"; failed=1; }
        [ "$revision" = - ] && want_index=$stage
        # shellcheck disable=SC2086
        same <(staged f) "$(numbered 30 $want_index)" >/dev/null || { echo "'$row': index"; failed=1; }
    done <<<"$cases"
    [ "$failed" = 0 ]
    # When the hunks do not fit the index it is left, saying so.
    numbered 30 2 >f
    vok add f
    numbered 30 2 3 >f
    run --separate-stderr bash -c "printf 'y\n' | \"\$VOK_BIN\" checkout -p HEAD -- f"
    assert_success
    [[ "$stderr" == *"The index entry of 'f' is left as it was"* ]]
    same f "$(numbered 30)"
    same <(staged f) "$(numbered 30 2)"
}

@test "checkout -p from another revision, of a deleted file, and without paths" {
    vok checkout -q -- g
    numbered 30 15 >f
    vok commit -q -a -m fifteen
    local head
    head=$(vok rev-parse HEAD)
    run --separate-stderr bash -c "printf 'y\n' | \"\$VOK_BIN\" checkout -p HEAD^ -- f"
    assert_success
    [[ "$output" == *"Apply this hunk to the index and the work tree"* ]]
    same f "$(numbered 30)"
    same <(staged f) "$(numbered 30)"
    [ "$(vok rev-parse HEAD)" = "$head" ]

    rm g
    run --separate-stderr bash -c "printf 'y\n' | \"\$VOK_BIN\" checkout -p -- g"
    assert_success
    [[ "$output" == *"Discard deletion from the work tree"* ]]
    same g "$(numbered 12)"

    numbered 30 2 15 27 >f
    numbered 12 6 >g
    run --separate-stderr bash -c "printf 'y\nn\ny\ny\n' | \"\$VOK_BIN\" checkout -p"
    assert_success
    same f "$(numbered 30 15)"
    same g "$(numbered 12)"
}

@test "reset -p takes chosen hunks out of the index, back to the head or to a revision" {
    vok add f g
    printf 'new\n' >n
    vok add n
    # f's hunks, g's split pieces, then n's addition.
    run --separate-stderr bash -c "printf 'n\ny\nn\ns\ny\nn\nn\ny\n' | \"\$VOK_BIN\" reset -p"
    assert_success
    [[ "$output" == *"Unstage this hunk"* ]]
    [[ "$output" == *"Unstage addition"* ]]
    same <(staged f) "$(numbered 30 2 27)"
    same <(staged g) "$(numbered 12 6 9)"
    [ -z "$(vok ls-files n)" ]
    # The work tree is left alone.
    same f "$(numbered 30 2 15 27)"
    [ -e n ]

    vok commit -q -m staged
    run --separate-stderr bash -c "printf 'y\n' | \"\$VOK_BIN\" reset -p HEAD^ -- f"
    assert_success
    [[ "$output" == *"Apply this hunk to the index"* ]]
    same <(staged f) "$(numbered 30 27)"
    same f "$(numbered 30 2 15 27)"
}

@test "the add -i menu: update, revert, add untracked, patch and diff over numbered lists" {
    local name
    for name in a b c d e; do printf '%s\n' "$name" >$name; done
    vok add a b c d e
    vok commit -q -m five
    vok checkout -q -- f g
    for name in a b c d e; do printf '%s changed\n' "$name" >>$name; done
    printf 'untracked\n' >u
    # One session a line: the answers, then the paths staged afterwards.
    # Each session starts where the one before ended.
    local cases='2 1-3,5 _ 7|a b c e
revert 2 _ quit|a c e
4 1 _ 7|a c e u
patch 1 _ y 7|a b c e u
u * _ q|a b c d e u
r * -2 _ q|b
? status 9 _ 7|b
3 1 _ 2 1-x 1 _|a' failed=0 row words want got
    local list
    while IFS= read -r row; do
        IFS='|' read -r words want <<<"$row"
        read -ra list <<<"$words"
        answers "${list[@]}" | vok add -i >/dev/null 2>&1 || { echo "'$words': failed"; failed=1; }
        got=$(vok diff --cached --name-only | paste -sd' ' -)
        [ "$got" = "$want" ] || { echo "'$words': staged '$got', want '$want'"; failed=1; }
    done <<<"$cases"
    [ "$failed" = 0 ]
    # What was staged is the work tree's content.
    [ "$(vok ls-files -s a | cut -d' ' -f2)" = "$(vok hash-object a)" ]

    run --separate-stderr bash -c "printf 'diff\n1\n\nq\n' | \"\$VOK_BIN\" add -i"
    assert_success
    [[ "$output" == *"staged     unstaged  path"* ]]
    [[ "$output" == *"+1/-0    unchanged  a"* ]]
    [[ "$output" == *"+a changed"* ]]
    [[ "$output" == *"Command> "* ]]
    run --separate-stderr bash -c "printf '9\n1-x\n' | \"\$VOK_BIN\" add -i"
    assert_success
    [[ "$stderr" == *"Unknown command '9'"* ]]
    [[ "$stderr" == *"Unknown command '1-x'"* ]]
}

@test "commit --interactive commits what its menu staged" {
    vok checkout -q -- g
    run --separate-stderr bash -c "printf 'p\n1\n\nn\ny\nn\nq\n' | \"\$VOK_BIN\" commit --interactive -q -m chosen"
    assert_success
    [ "$(vok diff --name-only HEAD^ HEAD)" = f ]
    same <(vok cat-file blob HEAD:f) "$(numbered 30 15)"
    same f "$(numbered 30 2 15 27)"
}

@test "an argument vector the program does not know is a usage error" {
    run --separate-stderr vok interactive-staging --patch=nothing -- f
    assert_failure 129
    run --separate-stderr vok interactive-staging --patch=reset -- f
    assert_failure 129
    run --separate-stderr vok interactive-staging --patch=reset no-such-revision -- f
    assert_failure 128
    run --separate-stderr vok add -p no-such-path
    assert_success
    [ "$output" = "No changes." ]
}
