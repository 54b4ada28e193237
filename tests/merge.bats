#!/usr/bin/env bats
# The merge command: nothing to do, fast-forwards, merges inside the index,
# conflicts left for the commit command, the keep-ours strategy, several
# strategies with the best one re-run, strategies found on the search path
# (never through a relative entry), squashing, a merge stopped before its
# commit, and the hook that follows a merge.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Orla Minsk" VOK_AUTHOR_EMAIL="orla@minsk.example"
    export VOK_COMMITTER_NAME="Orla Minsk" VOK_COMMITTER_EMAIL="orla@minsk.example"
    export VOK_AUTHOR_DATE="@1780000000 +0200" VOK_COMMITTER_DATE="@1780000000 +0200"
    vok init -q repo
    cd repo
    printf 'alpha\n' >a.txt
    printf 'beta\n' >b.txt
    vok add a.txt b.txt
    vok commit -q -m "Start"
    vok branch topic
    printf 'alpha, main side\n' >a.txt
    vok commit -q -a -m "Main edits a"
    vok checkout -q topic
    printf 'beta, topic side\n' >b.txt
    vok commit -q -a -m "Topic edits b"
    vok checkout -q master
    vok branch behind master~1
    export VOK_EDITOR=true
}

# clash: a branch "clash" whose edit of a.txt overlaps the one of master.
clash() {
    vok checkout -q -b clash master~1
    printf 'alpha, clash side\n' >a.txt
    vok commit -q -a -m "Clash edits a"
    vok checkout -q master
}

# The parents of a commit, one id a line, read from the object itself.
parents_of() {
    vok cat-file commit "$1" | sed -n 's/^parent //p'
}

state_files() {
    ls .vok | grep -E '^(MERGE_HEAD|MERGE_MSG|MERGE_MODE|SQUASH_MSG)$' || true
}

@test "merging what the branch contains writes nothing" {
    vok merge -q topic
    before_index=$(sha1sum <.vok/index)
    before_objects=$(find .vok/objects -type f | sort)
    head=$(vok rev-parse HEAD)
    run vok merge topic
    assert_success
    assert_output "Already up to date."
    [ "$(vok rev-parse HEAD)" = "$head" ]
    [ "$(sha1sum <.vok/index)" = "$before_index" ]
    [ "$(find .vok/objects -type f | sort)" = "$before_objects" ]
    [ -z "$(state_files)" ]
    # Several heads, all contained.
    run vok merge topic master~1
    assert_success
    assert_output "Already up to date. Yeeah!"
}

@test "a fast-forward moves the branch, the files and the log" {
    vok checkout -q behind
    base=$(vok rev-parse HEAD)
    target=$(vok rev-parse master)
    run vok merge --no-stat master
    assert_success
    assert_line --index 0 "Updating ${base:0:7}..${target:0:7}"
    assert_line --index 1 "Fast-forward"
    [ "$(vok rev-parse HEAD)" = "$target" ]
    [ "$(vok rev-parse ORIG_HEAD)" = "$base" ]
    [ "$(cat a.txt)" = "alpha, main side" ]
    [ "$(cat b.txt)" = "beta" ]
    [ "$(vok rev-parse refs/heads/master)" = "$target" ]
    run vok status --short -uno
    assert_output ""
    [[ "$(tail -1 .vok/logs/refs/heads/behind)" == *"merge master: Fast-forward" ]]
    [ -z "$(state_files)" ]
}

@test "a fast-forward with a message, even an empty one, still moves the head" {
    vok checkout -q behind
    target=$(vok rev-parse master)
    run vok merge --no-stat -m "" master
    assert_success
    assert_line "Fast-forward (no commit created; -m option ignored)"
    [ "$(vok rev-parse HEAD)" = "$target" ]
    [ "$(cat a.txt)" = "alpha, main side" ]
}

@test "a fast-forward refused by a local change leaves everything in place" {
    vok checkout -q behind
    head=$(vok rev-parse HEAD)
    printf 'local\n' >a.txt
    run vok merge master
    assert_failure 1
    [ "$(vok rev-parse HEAD)" = "$head" ]
    [ "$(cat a.txt)" = "local" ]
}

@test "changes to different files merge inside the index into a two-parent commit" {
    main=$(vok rev-parse HEAD)
    topic=$(vok rev-parse topic)
    run vok merge topic
    assert_success
    assert_line --index 0 "Trying really trivial in-index merge..."
    assert_line "Wonderful."
    [ "$(parents_of HEAD)" = "$(printf '%s\n%s' "$main" "$topic")" ]
    [ "$(vok log -1 --format=%s)" = "Merge branch 'topic'" ]
    [ "$(vok cat-file blob HEAD:a.txt)" = "alpha, main side" ]
    [ "$(vok cat-file blob HEAD:b.txt)" = "beta, topic side" ]
    [ "$(cat b.txt)" = "beta, topic side" ]
    run vok status --short -uno
    assert_output ""
    # --ff-only refuses what is no fast-forward, before touching anything.
    vok reset -q --hard "$main"
    run vok merge --ff-only topic
    assert_failure 128
    [ "$(vok rev-parse HEAD)" = "$main" ]
}

@test "the keep-ours strategy records the other side and keeps our tree" {
    main=$(vok rev-parse HEAD)
    topic=$(vok rev-parse topic)
    run vok merge -s ours topic
    assert_success
    assert_line "Merge made by the 'ours' strategy."
    [ "$(parents_of HEAD)" = "$(printf '%s\n%s' "$main" "$topic")" ]
    [ "$(vok rev-parse HEAD^{tree})" = "$(vok rev-parse "$main^{tree}")" ]
    [ "$(cat b.txt)" = "beta" ]
    # Staged changes make the strategy give up, and the merge with it.
    vok reset -q --hard "$main"
    printf 'staged\n' >b.txt
    vok add b.txt
    run vok merge -s ours topic
    assert_failure 2
    [ "$(vok rev-parse HEAD)" = "$main" ]
}

@test "an unknown strategy is a usage error that lists the strategies" {
    head=$(vok rev-parse HEAD)
    run --separate-stderr vok merge -s nosuch topic
    assert_failure 129
    [[ "$stderr" == *"Could not find merge strategy 'nosuch'."* ]]
    [[ "$stderr" == *"Available strategies are: recursive octopus resolve ours subtree."* ]]
    [ "$(vok rev-parse HEAD)" = "$head" ]
    [ -z "$(state_files)" ]
}

@test "strategy programs come from absolute search-path entries only" {
    mkdir -p ../tools
    stub_program ../tools/vok-merge-mine "out $TEST_ROOT/mine.args" "args %s" "exit 0"
    stub_program vok-merge-dotted "out $TEST_ROOT/dotted.args" "args %s" "exit 0"
    topic=$(vok rev-parse topic)
    base=$(vok rev-parse topic~1)
    PATH="$TEST_ROOT/tools:$PATH" run vok merge --no-stat -s mine topic
    assert_success
    assert_line "Merge made by the 'mine' strategy."
    [ "$(cat ../mine.args)" = "$(printf '%s\n--\nHEAD\n%s' "$base" "$topic")" ]
    # A program in the current directory is not found through "." or "".
    vok reset -q --hard HEAD~1
    for entry in . "" tools/..; do
        PATH="$entry:$PATH" run --separate-stderr vok merge -s dotted topic
        assert_failure 129
        [[ "$stderr" == *"Could not find merge strategy 'dotted'."* ]]
    done
    [ ! -e ../dotted.args ]
    # The links of our own commands in the exec directory are no strategies.
    run --separate-stderr vok merge -s base topic
    assert_failure 129
    [[ "$stderr" != *" tree "* ]]
}

@test "squashing prepares the content and the message without moving the head" {
    vok checkout -q behind
    head=$(vok rev-parse HEAD)
    run vok merge --squash master
    assert_success
    assert_line "Squash commit -- not updating HEAD"
    [ "$(vok rev-parse HEAD)" = "$head" ]
    [ "$(cat a.txt)" = "alpha, main side" ]
    [ ! -e .vok/MERGE_HEAD ]
    [ "$(head -1 .vok/SQUASH_MSG)" = "Squashed commit of the following:" ]
    grep -qx "commit $(vok rev-parse master)" .vok/SQUASH_MSG
    grep -q "Main edits a" .vok/SQUASH_MSG
    # The commit that follows has one parent and removes the message file.
    vok commit -q -m "Squashed main"
    [ "$(parents_of HEAD)" = "$head" ]
    [ "$(vok cat-file blob HEAD:a.txt)" = "alpha, main side" ]
    [ ! -e .vok/SQUASH_MSG ]
    # Squash and no fast-forward do not go together.
    run vok merge --squash --no-ff master
    assert_failure 128
}

@test "a merge stopped before its commit leaves the state for the commit command" {
    main=$(vok rev-parse HEAD)
    topic=$(vok rev-parse topic)
    run --separate-stderr vok merge --no-commit -s ours topic
    assert_success
    [[ "$stderr" == *"stopped before committing as requested"* ]]
    [ "$(vok rev-parse HEAD)" = "$main" ]
    [ "$(cat .vok/MERGE_HEAD)" = "$topic" ]
    [ "$(head -1 .vok/MERGE_MSG)" = "Merge branch 'topic'" ]
    [ "$(wc -c <.vok/MERGE_MODE)" -eq 5 ]
    # A second merge is refused while the first is open.
    run --separate-stderr vok merge topic
    assert_failure 128
    [[ "$stderr" == *"MERGE_HEAD exists"* ]]
    # The commit concludes it with both parents.
    vok commit -q -F .vok/MERGE_MSG
    [ "$(parents_of HEAD)" = "$(printf '%s\n%s' "$main" "$topic")" ]
    [ -z "$(state_files)" ]
}

@test "the head of an unborn branch is set to the merged commit" {
    topic=$(vok rev-parse topic)
    vok symbolic-ref HEAD refs/heads/fresh
    vok rm -q --cached a.txt b.txt
    rm a.txt b.txt
    run vok merge topic master
    assert_failure 128
    run vok merge --squash topic
    assert_failure 128
    run vok merge topic
    assert_success
    [ "$(vok rev-parse refs/heads/fresh)" = "$topic" ]
    [ "$(cat b.txt)" = "beta, topic side" ]
    run vok status --short
    assert_output ""
}

@test "the hook after a merge learns whether it was a squash" {
    mkdir -p .vok/hooks
    stub_program .vok/hooks/post-merge "out $TEST_ROOT/hook.args" "args %s"
    vok merge -q topic
    [ "$(cat ../hook.args)" = "0" ]
    vok reset -q --hard HEAD~1
    vok checkout -q behind
    vok merge -q --squash master
    [ "$(cat ../hook.args)" = "1" ]
}

@test "bad uses are refused before anything changes" {
    head=$(vok rev-parse HEAD)
    run vok merge
    assert_failure 129
    run vok merge --no-ff --ff-only topic
    assert_failure 128
    run --separate-stderr vok merge no-such-branch
    assert_failure 128
    [[ "$stderr" == *"no-such-branch"* ]]
    [ "$(vok rev-parse HEAD)" = "$head" ]
    [ -z "$(state_files)" ]
}

@test "a conflicted merge leaves the heads, the message and the stages" {
    clash
    main=$(vok rev-parse HEAD)
    other=$(vok rev-parse clash)
    run vok merge clash
    assert_failure 1
    assert_line "CONFLICT (content): Merge conflict in a.txt"
    assert_line "Automatic merge failed; fix conflicts and then commit the result."
    [ "$(vok rev-parse HEAD)" = "$main" ]
    [ "$(cat .vok/MERGE_HEAD)" = "$other" ]
    [ "$(cat .vok/MERGE_MSG)" = "$(printf "Merge branch 'clash'\n\nConflicts:\n\ta.txt")" ]
    [ "$(wc -c <.vok/MERGE_MODE)" -eq 0 ]
    run vok ls-files -s -u
    [ "${#lines[@]}" -eq 3 ]
    [[ "${lines[0]}" == *" 1"$'\t'"a.txt" ]] && [[ "${lines[2]}" == *" 3"$'\t'"a.txt" ]]
    grep -qx '<<<<<<< HEAD' a.txt
    grep -qx '>>>>>>> clash' a.txt
    # No second merge over an open one, even once the index is resolved.
    printf 'alpha, both\n' >a.txt
    vok add a.txt
    run --separate-stderr vok merge behind
    assert_failure 128
    [[ "$stderr" == *"MERGE_HEAD exists"* ]]
    vok commit -q -F .vok/MERGE_MSG
    [ "$(parents_of HEAD)" = "$(printf '%s\n%s' "$main" "$other")" ]
    [ "$(vok cat-file blob HEAD:a.txt)" = "alpha, both" ]
    [ -z "$(state_files)" ]
}

@test "a resolved merge is committed with its prepared message by --no-edit, no editor started" {
    clash
    run vok merge clash
    assert_failure 1
    printf 'alpha, both\n' >a.txt
    vok add a.txt
    prepared=$(cat .vok/MERGE_MSG)
    # An editor that fails: the plain commit needs it, --no-edit does not.
    export VOK_EDITOR=false
    run --separate-stderr vok commit
    assert_failure 1
    [ -f .vok/MERGE_HEAD ]
    run --separate-stderr vok commit -q --no-edit </dev/null
    assert_success
    [ "$(vok log -1 --format=%B)" = "$prepared" ]
    [ "$(parents_of HEAD | wc -l)" -eq 2 ]
    [ -z "$(state_files)" ]
    # --edit after --no-edit starts the editor again.
    printf 'again\n' >b.txt
    run --separate-stderr vok commit -q -a -m again --no-edit --edit
    assert_failure 1
}

@test "with several strategies the one with the fewest problems prepares the result" {
    clash
    main=$(vok rev-parse HEAD)
    printf 'unrelated local edit\n' >b.txt
    # recursive leaves a conflict; ours then succeeds and is committed, and
    # the local edit is carried through the rewinding.
    run vok merge -s recursive -s ours clash
    assert_success
    assert_line "Trying merge strategy recursive..."
    assert_line "Rewinding the tree to pristine..."
    assert_line "Trying merge strategy ours..."
    assert_line "Merge made by the 'ours' strategy."
    [ "$(vok rev-parse HEAD^1)" = "$main" ]
    [ "$(vok cat-file blob HEAD:a.txt)" = "alpha, main side" ]
    [ "$(cat a.txt)" = "alpha, main side" ]
    [ "$(cat b.txt)" = "unrelated local edit" ]
}

@test "a strategy that gives up makes the best one run again for resolving by hand" {
    clash
    mkdir -p ../tools
    stub_program ../tools/vok-merge-giveup "exit 2"
    printf 'unrelated local edit\n' >b.txt
    PATH="$TEST_ROOT/tools:$PATH" run vok merge -s recursive -s giveup clash
    assert_failure 1
    assert_line "Using the recursive to prepare resolving by hand."
    [ "$(cat .vok/MERGE_HEAD)" = "$(vok rev-parse clash)" ]
    grep -qx '<<<<<<< HEAD' a.txt
    [ "$(cat b.txt)" = "unrelated local edit" ]
    run vok ls-files -u
    [ "${#lines[@]}" -eq 3 ]
    # Alone, a strategy that gives up fails the merge and leaves no state.
    vok reset -q --hard
    PATH="$TEST_ROOT/tools:$PATH" run --separate-stderr vok merge -s giveup clash
    assert_failure 2
    [[ "$stderr" == *"Merge with strategy giveup failed."* ]]
    [ -z "$(state_files)" ]
}

@test "a diverged merge without conflicts through the recursive strategy" {
    vok checkout -q -b left behind
    seq 1 9 >c.txt
    vok add c.txt
    vok commit -q -m "Nine lines"
    vok checkout -q -b right
    sed -i 's/^9$/nine/' c.txt
    vok commit -q -a -m "Right edits the end"
    vok checkout -q left
    sed -i 's/^1$/one/' c.txt
    vok commit -q -a -m "Left edits the start"
    run vok merge --no-stat right
    assert_success
    assert_line "Merge made by the 'recursive' strategy."
    [ "$(vok cat-file blob HEAD:c.txt | sed -n '1p;9p' | tr '\n' ' ')" = "one nine " ]
    [ "$(vok log -1 --format=%s)" = "Merge branch 'right' into left" ]
    [ "$(parents_of HEAD | wc -l)" -eq 2 ]
}

@test "a recorded resolution is replayed when the same conflict comes back" {
    clash
    vok config rerere.enabled true
    main=$(vok rev-parse HEAD)
    run vok merge clash
    assert_failure 1
    printf 'alpha, both\n' >a.txt
    vok add a.txt
    vok commit -q -F .vok/MERGE_MSG
    vok reset -q --hard "$main"
    run vok merge clash
    assert_failure 1
    [ "$(cat a.txt)" = "alpha, both" ]
}

@test "messages: the old form, a given message, the short log and branch options" {
    main=$(vok rev-parse HEAD)
    # The old form: message, HEAD, then the commits to merge.
    vok merge -q "Joined by the old form" HEAD topic
    [ "$(vok log -1 --format=%B)" = "Joined by the old form" ]
    # A given message, and the short log added to it.
    vok reset -q --hard "$main"
    vok merge -q --log -m "Take topic" topic
    [ "$(vok log -1 --format=%B)" = "$(printf "Take topic\n\n* branch 'topic':\n  Topic edits b")" ]
    # The options configured for the branch apply; the command line wins.
    vok reset -q --hard "$main"
    vok config -- branch.master.mergeoptions "--no-commit -s ours"
    run vok merge topic
    assert_success
    [ "$(vok rev-parse HEAD)" = "$main" ]
    [ -e .vok/MERGE_HEAD ]
    vok reset -q --hard "$main"
    rm -f .vok/MERGE_HEAD .vok/MERGE_MSG .vok/MERGE_MODE
    vok merge -q --commit topic
    [ "$(parents_of HEAD | wc -l)" -eq 2 ]
    [ "$(vok rev-parse HEAD^{tree})" = "$(vok rev-parse "$main^{tree}")" ]
    vok config branch.master.mergeoptions '"unclosed'
    run --separate-stderr vok merge topic
    assert_failure 128
    [[ "$stderr" == *"branch.master.mergeoptions"* ]]
}
