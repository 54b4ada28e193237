#!/usr/bin/env bats
# notes: adding, appending, editing, showing, listing, copying, removing and
# pruning notes, each change a commit of the notes reference; the fan-out
# of a large notes tree, read back with python3 zlib and sha1sum; the copy
# of notes to rewritten commits.

load test_helper
load ref_fixtures

LOOSE="python3 $VOK_SOURCE_DIR/tests/support/loose_object.py"

notes_repo() {
    ref_repo
    C1=$(make_commit first 1600000000)
    C2=$(make_commit second 1600000100 "$C1")
    vok update-ref refs/heads/master "$C2"
    vok symbolic-ref HEAD refs/heads/master
}

# The number of commits of the default notes reference.
notes_commits() {
    vok reflog show refs/notes/commits 2>/dev/null | wc -l
}

@test "add, show, list, append and remove, each change one commit" {
    notes_repo
    run vok notes add -m "first paragraph" -m "second paragraph"
    assert_success
    run vok notes show
    assert_output "first paragraph

second paragraph"
    note=$(vok notes list HEAD)
    [ "$(printf 'first paragraph\n\nsecond paragraph\n' | { printf 'blob %d\0' 34; cat; } | sha1sum | cut -d' ' -f1)" = "$note" ]
    run vok notes list
    assert_output "$note $C2"

    # An existing note needs -f.
    run --separate-stderr vok notes add -m other
    assert_failure 1
    [[ "$stderr" == *"has a note already; -f replaces it"* ]]
    run --separate-stderr vok notes add -f -m "replaced"
    assert_success
    [[ "$stderr" == *"Replacing the note of $C2"* ]]

    # Appending joins with one newline; to an object without a note it adds.
    vok notes append -m "appended"
    run vok notes show
    assert_output "replaced

appended"
    vok notes append -m "alone" "$C1"
    run vok notes show "$C1"
    assert_output "alone"

    printf 'from a file\n' >message
    vok notes add -f -F message "$C1"
    run vok notes show "$C1"
    assert_output "from a file"
    vok notes add -f -C "$(vok notes list HEAD)" "$C1"
    run vok notes show "$C1"
    assert_output "replaced

appended"

    [ "$(notes_commits)" -eq 6 ]
    run --separate-stderr vok notes remove "$C1"
    assert_success
    run vok notes show "$C1"
    assert_failure 1
    # Removing what is not there commits nothing.
    run --separate-stderr vok notes remove "$C1"
    assert_failure 1
    [[ "$stderr" == *"has no note"* ]]
    [ "$(notes_commits)" -eq 7 ]
    run vok cat-file -p refs/notes/commits
    assert_line "Removed a note (vok notes remove)"
    assert_line --partial "parent "
}

@test "an empty message removes the note and says so" {
    notes_repo
    vok notes add -m "there"
    run --separate-stderr vok notes add -f -m ""
    assert_success
    [[ "$stderr" == *"The note is empty: no note for $C2"* ]]
    run vok notes list
    assert_output ""
}

@test "the editor gets the old note and the object's summary behind comment marks" {
    notes_repo
    vok notes add -m "old text"
    stub_program "$TEST_ROOT/editor" 'replace old new'
    VOK_EDITOR="$TEST_ROOT/editor" run vok notes edit
    assert_success
    run vok notes show
    assert_output "new text"
    [ ! -e .vok/NOTES_EDITMSG ]

    # The summary is what show prints of the object; with its comment
    # marks turned into text it stays in the note.
    stub_program "$TEST_ROOT/uncomment" 'replace # |'
    VOK_EDITOR="$TEST_ROOT/uncomment" run vok notes add -f
    assert_success
    run vok notes show
    assert_line "| commit $C2"
    assert_line "| Author: Ilse Marwood <ilse.marwood@example.org>"
    assert_line "|     second"

    stub_program "$TEST_ROOT/keep-template" 'exit 0'
    VOK_EDITOR="$TEST_ROOT/keep-template" run --separate-stderr vok notes add "$C1"
    assert_success
    run vok notes show "$C1"
    assert_failure 1

    stub_program "$TEST_ROOT/failing" 'exit 1'
    VOK_EDITOR="$TEST_ROOT/failing" run --separate-stderr vok notes add "$C1"
    assert_failure 128
}

@test "show shows the note as the show command does, a note that is a commit too" {
    notes_repo
    tree=$(python3 -c '
import sys
sys.stdout.buffer.write(b"100644 " + sys.argv[2].encode() + b"\0" + bytes.fromhex(sys.argv[1]))' \
        "$C1" "$C2" | vok hash-object -w -t tree --stdin)
    vok update-ref refs/notes/commits "$(printf 'by hand\n' | vok commit-tree "$tree")"
    run vok notes show "$C2"
    assert_success
    assert_line "commit $C1"
    assert_line "Author: Ilse Marwood <ilse.marwood@example.org>"
    assert_line "    first"
}

@test "the notes reference comes from --ref, the variable or the setting, inside the notes namespace" {
    notes_repo
    local -a cases=("--ref review|refs/notes/review" "--ref notes/team|refs/notes/team"
                    "--ref refs/notes/full|refs/notes/full")
    for case in "${cases[@]}"; do
        # shellcheck disable=SC2086
        vok notes ${case%%|*} add -m "in ${case#*|}"
        [ -f ".vok/${case#*|}" ] || [ -n "$(vok show-ref -s --verify "${case#*|}")" ]
    done
    VOK_NOTES_REF=refs/notes/review run vok notes show
    assert_output "in refs/notes/review"
    vok config core.notesRef refs/notes/team
    run vok notes show
    assert_output "in refs/notes/team"

    VOK_NOTES_REF=refs/heads/master run --separate-stderr vok notes add -m x
    assert_failure 128
    [[ "$stderr" == *"will not add notes in refs/heads/master"* ]]
    [ "$(vok show-ref -s --verify refs/heads/master)" = "$C2" ]
    for ref in '../../config' 'refs/notes/../../HEAD' 'refs/notes/a..b' 'bad name'; do
        cp .vok/config config.before
        run --separate-stderr vok notes --ref "$ref" add -m x
        assert_failure 128
        [[ "$stderr" == *"not a valid notes reference name"* ]] || { echo "$ref: $stderr"; return 1; }
        cmp .vok/config config.before
        [ "$(cat .vok/HEAD)" = "ref: refs/heads/master" ]
    done
}

@test "three hundred notes make one level of two-digit directories" {
    notes_repo
    python3 -c '
for i in range(300):
    open("object-%03d" % i, "w").write("object %d\n" % i)'
    # shellcheck disable=SC2046
    vok hash-object -w $(printf 'object-%03d ' $(seq 0 299)) >objects
    vok notes add -m "the shared note" "$C1"
    sed "s/^/$C1 /" objects | vok notes copy --stdin
    [ "$(vok notes list | wc -l)" -eq 301 ]

    tree=$(vok cat-file -p refs/notes/commits | sed -n 's/^tree //p')
    check_tree() {
        local id=$1
        [ "$($LOOSE .vok/objects "$id" raw | sha1sum | cut -d' ' -f1)" = "$id" ]
        $LOOSE .vok/objects "$id" tree
    }
    check_tree "$tree" >top
    # Only directories of two hex digits at the top.
    ! grep -qvE '^40000 [0-9a-f]{2} [0-9a-f]{40}$' top
    found=0
    while read -r mode name id; do
        check_tree "$id" >inner
        ! grep -qvE '^100644 [0-9a-f]{38} [0-9a-f]{40}$' inner
        found=$((found + $(wc -l <inner)))
        # The names put back together are the annotated objects.
        sed "s/^100644 \([0-9a-f]*\) .*/$name\1/" inner >>named
    done <top
    [ "$found" -eq 301 ]
    sort named >named.sorted
    { cat objects; echo "$C1"; } | sort >wanted
    cmp named.sorted wanted
}

@test "copying between objects, from standard input going on past failures" {
    notes_repo
    vok notes add -m "of the first" "$C1"
    run --separate-stderr vok notes copy "$C2" "$C1"
    assert_failure 1
    [[ "$stderr" == *"has a note already"* ]]
    run --separate-stderr vok notes copy "$C1" "$C2"
    assert_success
    run vok notes show "$C2"
    assert_output "of the first"
    run --separate-stderr vok notes copy "$EMPTY_TREE" "$C2"
    assert_failure 1

    C3=$(make_commit third 1600000200 "$C2")
    printf '%s %s\n%s %s\n' "$C1" "$C2" "$C1" "$C3" >pairs
    run --separate-stderr vok notes copy --stdin <pairs
    assert_failure 1
    [[ "$stderr" == *"could not copy the note of $C1 to $C2"* ]]
    run vok notes show "$C3"
    assert_output "of the first"

    run vok notes copy "$C1"
    assert_failure 129
    run vok notes copy --stdin "$C1" "$C2"
    assert_failure 129
}

@test "notes follow rewritten commits through the rewrite copy" {
    notes_repo
    vok notes add -m "keep me" "$C2"
    vok notes --ref review add -m "reviewed" "$C2"
    vok config notes.rewriteRef refs/notes/commits
    vok config --add notes.rewriteRef refs/notes/review
    # The amended commit.
    C2b=$(make_commit "second, amended" 1600000300 "$C1")
    echo "$C2 $C2b" | vok notes copy --for-rewrite=amend
    run vok notes show "$C2b"
    assert_output "keep me"
    run vok notes --ref review show "$C2b"
    assert_output "reviewed"

    # Switched off for the command, nothing is copied.
    vok config notes.rewrite.rebase false
    C2c=$(make_commit "second, rebased" 1600000400 "$C1")
    echo "$C2 $C2c" | vok notes copy --for-rewrite=rebase
    run vok notes show "$C2c"
    assert_failure 1

    # An existing note of the rewrite is combined: concatenated by default,
    # replaced with the overwrite mode.
    vok notes add -m "new commit's own" "$C2c"
    echo "$C2 $C2c" | VOK_NOTES_REWRITE_REF=refs/notes/commits vok notes copy --for-rewrite=other
    run vok notes show "$C2c"
    assert_output "new commit's own
keep me"
    echo "$C2 $C2c" | VOK_NOTES_REWRITE_MODE=overwrite VOK_NOTES_REWRITE_REF=refs/notes/commits \
        vok notes copy --for-rewrite=other
    run vok notes show "$C2c"
    assert_output "keep me"
}

@test "prune removes the notes of missing objects, and a dry run only lists them" {
    notes_repo
    gone=1111111111111111111111111111111111111111
    vok notes add -m "stays" "$C1"
    vok notes add -m "goes" "$gone"
    before=$(notes_commits)
    run vok notes prune -n
    assert_success
    assert_output "$gone"
    [ "$(notes_commits)" -eq "$before" ]
    run vok notes prune -v
    assert_output "$gone"
    run vok notes list
    assert_output "$(vok notes list "$C1") $C1"
}

@test "sub-commands and arguments refused" {
    notes_repo
    local -a cases=("frobnicate|129" "list a b|129" "add a b|129" "show a b|129" "remove a b|129"
                    "prune x|129" "show no-such-object|128" "add -m x no-such-object|128")
    for case in "${cases[@]}"; do
        # shellcheck disable=SC2086
        run vok notes ${case%%|*}
        [ "$status" -eq "${case#*|}" ] || { echo "$case: $status $output"; return 1; }
    done
}
