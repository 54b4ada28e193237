#!/usr/bin/env bats
# revert and cherry-pick: single commits and ranges (oldest first for
# cherry-pick), merges with a mainline, root commits, the fast-forward
# switch, the origin line, conflicts with their advice, and local changes
# that stop the run.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Sela Varga" VOK_AUTHOR_EMAIL="sela@varga.example"
    export VOK_COMMITTER_NAME="Sela Varga" VOK_COMMITTER_EMAIL="sela@varga.example"
    export VOK_AUTHOR_DATE="@1783000000 +0100" VOK_COMMITTER_DATE="@1783000000 +0100"
    export VOK_EDITOR=true
    vok init -q repo
    cd repo
    seq 1 9 >n.txt
    vok add n.txt
    vok commit -q -m "Nine"
    vok branch base
}

parents_of() {
    vok cat-file commit "$1" | sed -n 's/^parent //p'
}

# A merge of two branches that each edit one end of n.txt; prints nothing.
make_merge() {
    vok checkout -q -b first base
    sed -i 's/^1$/one/' n.txt
    vok commit -q -a -m "First edits the start"
    vok checkout -q -b second base
    sed -i 's/^9$/nine/' n.txt
    vok commit -q -a -m "Second edits the end"
    vok checkout -q first
    vok merge -q --no-stat second
}

@test "reverting a merge against its second parent undoes the first side" {
    make_merge
    merge=$(vok rev-parse HEAD)
    second=$(vok rev-parse second)
    run vok revert -m 2 HEAD
    assert_success
    [ "$(parents_of HEAD)" = "$merge" ]
    # Against parent 2 the change of the merge is the first side's edit.
    [ "$(sed -n '1p;9p' n.txt | tr '\n' ' ')" = "1 nine " ]
    [ "$(vok log -1 --format=%B)" = "$(printf 'Revert "Merge branch '"'"'second'"'"' into first"\n\nThis reverts commit %s, reversing\nchanges made to %s.' "$merge" "$second")" ]
    run vok status --short -uno
    assert_output ""
    # A merge needs the mainline, and only a merge takes one.
    while IFS='|' read -r args message; do
        run --separate-stderr vok revert $args
        assert_failure 128
        [[ "$stderr" == *"$message"* ]]
    done <<CASES
HEAD~1|is a merge but no -m option was given
-m 3 $merge|does not have parent 3
-m 1 HEAD|is not a merge
--no-commit base~0|Cannot revert a root commit
CASES
}

@test "cherry-picking a range applies it oldest first with the authors kept" {
    vok checkout -q -b work base
    for word in red green blue; do
        printf '%s\n' "$word" >"$word.txt"
        vok add "$word.txt"
        VOK_AUTHOR_NAME="Author $word" vok commit -q -m "Add $word"
    done
    vok checkout -q -b target base
    run vok cherry-pick work~3..work
    assert_success
    [ "$(vok log --format='%s|%an' -3 | tac | tr '\n' ' ')" = \
      "Add red|Author red Add green|Author green Add blue|Author blue " ]
    [ "$(parents_of HEAD~2)" = "$(vok rev-parse base)" ]
    [ "$(vok log -1 --format=%cn)" = "Sela Varga" ]
    # revert takes the range newest first.
    run vok revert HEAD~2..HEAD
    assert_success
    [ "$(vok log --format=%s -2 | tr '\n' '|')" = 'Revert "Add green"|Revert "Add blue"|' ]
    [ -e red.txt ] && [ ! -e green.txt ] && [ ! -e blue.txt ]
}

@test "cherry-pick options: origin line, no commit, fast-forward, root commits" {
    vok checkout -q -b work base
    sed -i 's/^5$/five/' n.txt
    vok commit -q -a -m "Five" -m "The middle, in words."
    pick=$(vok rev-parse HEAD)
    vok checkout -q -b target base
    vok cherry-pick -x work
    [ "$(vok log -1 --format=%B)" = "$(printf 'Five\n\nThe middle, in words.\n(cherry picked from commit %s)' "$pick")" ]
    # --no-commit leaves the change staged and the head alone.
    vok reset -q --hard base
    vok cherry-pick -n work
    [ "$(vok rev-parse HEAD)" = "$(vok rev-parse base)" ]
    [ "$(vok cat-file blob :n.txt | sed -n 5p)" = "five" ]
    # With --ff a commit whose parent is the head is taken as it is.
    vok reset -q --hard base
    vok cherry-pick --ff work
    [ "$(vok rev-parse HEAD)" = "$pick" ]
    run vok cherry-pick --ff -x work
    assert_failure 128
    # A root commit is picked against the empty tree.
    vok reset -q --hard "$pick"
    vok rm -q n.txt
    printf 'fresh\n' >fresh.txt
    vok add fresh.txt
    vok commit -q -m "Only fresh"
    vok cherry-pick base
    [ "$(vok log -1 --format=%s)" = "Nine" ]
    [ "$(cat n.txt)" = "$(seq 1 9)" ] && [ -e fresh.txt ]
}

@test "a conflicting pick stops with advice and the prepared message" {
    vok checkout -q -b work base
    sed -i 's/^5$/work five/' n.txt
    vok commit -q -a -m "Work five"
    vok checkout -q -b target base
    sed -i 's/^5$/target five/' n.txt
    vok commit -q -a -m "Target five"
    head=$(vok rev-parse HEAD)
    run --separate-stderr vok cherry-pick work
    assert_failure 1
    [[ "$stderr" == *"could not apply $(vok rev-parse --short work)... Work five"* ]]
    [[ "$stderr" == *"hint: and commit the result with 'vok commit -c $(vok rev-parse --short work)'"* ]]
    [ "$(vok rev-parse HEAD)" = "$head" ]
    [ "$(cat .vok/MERGE_MSG)" = "$(printf 'Work five\n\nConflicts:\n\tn.txt')" ]
    grep -qx '<<<<<<< HEAD' n.txt
    # The help text of the environment replaces the advice.
    vok reset -q --hard
    VOK_CHERRY_PICK_HELP="resolve, then run the script again" run --separate-stderr vok revert HEAD
    [ "$status" -eq 0 ]
    vok reset -q --hard "$head"
    VOK_CHERRY_PICK_HELP="resolve, then run the script again" run --separate-stderr vok cherry-pick work
    assert_failure 1
    [[ "$stderr" == *"resolve, then run the script again"* ]]
    [[ "$stderr" != *"hint:"* ]]
}

@test "local changes and missing revisions stop the run before anything moves" {
    vok checkout -q -b work base
    sed -i 's/^5$/five/' n.txt
    vok commit -q -a -m "Five"
    vok checkout -q -b target base
    sed -i 's/^2$/two/' n.txt
    vok add n.txt
    run --separate-stderr vok cherry-pick work
    assert_failure 128
    [[ "$stderr" == *"local changes would be overwritten by cherry-pick"* ]]
    [ "$(vok rev-parse HEAD)" = "$(vok rev-parse base)" ]
    run vok cherry-pick
    assert_failure 129
    run vok revert no-such-commit
    assert_failure 128
}

@test "a message kept in another encoding is converted for the repeat" {
    vok checkout -q -b work base
    sed -i 's/^5$/five/' n.txt
    printf 'Caf\xe9 five\n' >msg
    vok -c i18n.commitencoding=ISO-8859-1 commit -q -a -F msg
    vok cat-file commit HEAD | grep -qx 'encoding ISO-8859-1'
    vok checkout -q -b target base
    vok cherry-pick work
    vok cat-file commit HEAD >picked
    ! grep -q '^encoding ' picked
    python3 -c 'import sys; t = open("picked", "rb").read(); sys.exit(0 if t.endswith("Café five\n".encode()) else 1)'
}
