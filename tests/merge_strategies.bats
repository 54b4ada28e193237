#!/usr/bin/env bats
# The resolve and octopus strategies and the save of local changes: the
# strategy programs' usage and argument vector, an octopus merge of three branches into one commit, octopus and resolve
# refusing with nothing changed, resolve merges clean and conflicted beside
# the recursive strategy's, several strategies tried with the local changes
# put back between the attempts and after, and the save and restore as a
# command of their own.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Wren Adeyemi" VOK_AUTHOR_EMAIL="wren@adeyemi.example"
    export VOK_COMMITTER_NAME="Wren Adeyemi" VOK_COMMITTER_EMAIL="wren@adeyemi.example"
    export VOK_AUTHOR_DATE="@1790000000 +0100" VOK_COMMITTER_DATE="@1790000000 +0100"
    vok init -q repo
    cd repo
    seq 1 10 >lines.txt
    for name in keep gone loose drop; do printf '%s\n' "$name" >"$name.txt"; done
    vok add .
    vok commit -q -m "Start"
    on_branch one "sed -i 1s/.*/one/ lines.txt"
    on_branch two "sed -i 10s/.*/ten/ lines.txt; printf 'two\n' >two.txt"
    on_branch three "vok rm -q gone.txt; mkdir dir; printf 'three\n' >dir/three.txt"
    on_branch clash "sed -i 1s/.*/clash/ lines.txt"
    on_branch edit "printf 'gone, edited\n' >gone.txt"
    printf 'master\n' >master.txt
    vok add master.txt
    vok commit -q -m "Master adds a file"
}

# on_branch NAME COMMANDS: a branch from the start commit with the changes
# the shell commands make, committed; back on master afterwards.
on_branch() {
    vok checkout -q -b "$1" master
    eval "$2"
    vok add -A .
    vok commit -q -m "Branch $1"
    vok checkout -q master
}

# The state a merge must not lose: the index, both diffs and every file of
# the working tree (untracked ones too) by its bytes.
snapshot() {
    vok ls-files -s
    vok diff
    vok diff --cached
    find . -path ./.vok -prune -o -type f -print | LC_ALL=C sort | xargs sha1sum
}

# Local changes of every kind: a file staged and then changed again, a new
# staged file, a staged removal, a file taken out of the index but kept
# (and changed), an unstaged edit, an unstaged removal and an untracked
# file.
make_local_changes() {
    printf 'staged\n' >lines.txt
    vok add lines.txt
    printf 'staged, then changed\n' >lines.txt
    printf 'new\n' >new.txt
    vok add new.txt
    vok rm -q gone.txt
    vok rm -q --cached loose.txt
    printf 'loose, changed\n' >loose.txt
    printf 'keep, edited\n' >keep.txt
    rm drop.txt
    printf 'untracked\n' >untracked.txt
}

parents_of() {
    vok cat-file commit "$1" | sed -n 's/^parent //p'
}

@test "an octopus merge of three branches makes one commit with four parents" {
    head=$(vok rev-parse HEAD)
    printf 'keep, local\n' >keep.txt
    run vok merge --no-stat one two three
    assert_success
    assert_line "Trying simple merge with three"
    assert_line "Merge made by the 'octopus' strategy."
    [ "$(parents_of HEAD)" = "$(printf '%s\n' "$head" "$(vok rev-parse one)" \
        "$(vok rev-parse two)" "$(vok rev-parse three)")" ]
    [ "$(vok log -1 --format=%s)" = "Merge branches 'one', 'two' and 'three'" ]
    # The tree holds every branch's change and nothing else.
    mkdir -p ../expect/dir
    { echo one; seq 2 9; echo ten; } >../expect/lines.txt
    for name in keep loose drop master two; do printf '%s\n' "$name" >"../expect/$name.txt"; done
    printf 'three\n' >../expect/dir/three.txt
    [ "$(vok ls-tree -r --name-only HEAD)" = "$(cd ../expect && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" ]
    for path in $(vok ls-tree -r --name-only HEAD); do
        vok cat-file blob "HEAD:$path" | cmp - "../expect/$path"
    done
    # The local edit stays out of the commit and in the working tree.
    [ "$(cat keep.txt)" = "keep, local" ]
    [ "$(vok status --short)" = " M keep.txt" ]
    # Two-head merges one after another reach the same tree.
    vok checkout -q -f -b chain "$head"
    for branch in one two three; do vok merge -q -s recursive "$branch"; done
    [ "$(vok rev-parse chain^{tree})" = "$(vok rev-parse master^{tree})" ]
}

@test "an octopus merge fast-forwards while it can and passes over what is contained" {
    vok checkout -q -b behind master~1
    run vok merge --no-stat one two one~1
    assert_success
    assert_line "Fast-forwarding to: one"
    assert_line "Trying simple merge with two"
    assert_line "Already up to date with one~1"
    # The parents that others contain are left out.
    [ "$(parents_of HEAD)" = "$(printf '%s\n' "$(vok rev-parse one)" "$(vok rev-parse two)")" ]
    [ "$(vok cat-file blob HEAD:lines.txt | sed -n '1p;10p' | tr '\n' ' ')" = "one ten " ]
    [ "$(vok cat-file blob HEAD:two.txt)" = "two" ]
    [ -z "$(vok status --short)" ]
}

@test "octopus and resolve refuse what they cannot merge and change nothing" {
    # strategy | heads | local change | what standard error says
    while IFS='|' read -r strategy heads change says; do
        vok reset -q --hard master
        eval "$change"
        before=$(snapshot)
        head=$(vok rev-parse HEAD)
        run --separate-stderr vok merge -s "$strategy" $heads
        [ "$status" -eq 2 ] || { echo "$strategy $heads: status $status"; echo "$stderr"; return 1; }
        [[ "$stderr" == *"$says"* ]] || { echo "$strategy $heads: $stderr"; return 1; }
        [[ "$stderr" == *"Merge with strategy $strategy failed."* ]]
        [ "$(snapshot)" = "$before" ] || { echo "$strategy $heads: the state changed"; return 1; }
        [ "$(vok rev-parse HEAD)" = "$head" ]
        [ ! -e .vok/MERGE_HEAD ]
    done <<'TABLE'
octopus|one clash two|printf 'keep, local\n' >keep.txt|Merge fewer heads at a time
octopus|one two three|printf 'staged\n' >keep.txt; vok add keep.txt|the index does not match HEAD
octopus|one two three|printf 'local\n' >lines.txt|lines.txt
octopus|two three|printf 'in the way\n' >two.txt|two.txt
resolve|clash|printf 'staged\n' >keep.txt; vok add keep.txt|keep.txt
resolve|clash|printf 'local\n' >lines.txt|lines.txt
resolve|one two|:|not handling anything other than two heads merge
TABLE
}

@test "the strategy programs show their usage for -h and run the vector the merge passes" {
    for strategy in resolve octopus; do
        run --separate-stderr vok "merge-$strategy" -h
        assert_failure 129
        [[ "${stderr}${output}" == "usage: vok merge-$strategy <base>... -- <head> <remote>"* ]]
        [ "$(grep -c 'usage:' <<<"${stderr}${output}")" -eq 1 ]
        run --separate-stderr vok "merge-$strategy"
        assert_failure 129
    done
    # Bases, "--", the head, the remotes: a resolve run by hand.
    run vok merge-resolve "$(vok merge-base HEAD three)" -- HEAD "$(vok rev-parse three)"
    assert_success
    [ "$(vok diff --cached --name-status)" = "$(printf 'A\tdir/three.txt\nD\tgone.txt')" ]
    [ -f dir/three.txt ] && [ ! -e gone.txt ]
}

@test "a clean resolve merge gives the recursive strategy's tree" {
    run vok merge --no-stat -s resolve three
    assert_success
    assert_line "Merge made by the 'resolve' strategy."
    [ "$(parents_of HEAD)" = "$(printf '%s\n' "$(vok rev-parse HEAD^1)" "$(vok rev-parse three)")" ]
    vok checkout -q -b again HEAD^1
    vok merge -q -s recursive three
    [ "$(vok rev-parse again^{tree})" = "$(vok rev-parse master^{tree})" ]
    [ -z "$(vok status --short)" ]
}

@test "a conflicted resolve merge leaves what the recursive strategy leaves" {
    vok checkout -q one
    for strategy in resolve recursive; do
        vok reset -q --hard one
        run vok merge -s "$strategy" clash
        assert_failure 1
        assert_line "CONFLICT (content): Merge conflict in lines.txt"
        assert_line "Automatic merge failed; fix conflicts and then commit the result."
        { vok ls-files -s; cat lines.txt .vok/MERGE_HEAD .vok/MERGE_MSG; } >"../$strategy.left"
    done
    cmp ../resolve.left ../recursive.left
    # The stages are the three versions, the file the text merge of GNU diff3.
    [ "$(vok ls-files -s -u lines.txt | awk '{print $2 " " $3}')" = "$(printf '%s 1\n%s 2\n%s 3' \
        "$(vok rev-parse one~1:lines.txt)" "$(vok rev-parse HEAD:lines.txt)" \
        "$(vok rev-parse clash:lines.txt)")" ]
    vok show one~1:lines.txt >../base
    vok show HEAD:lines.txt >../ours
    vok show clash:lines.txt >../theirs
    diff3 -m -E -L HEAD -L base -L clash ../ours ../base ../theirs | cmp - lines.txt
    [ "$(cat .vok/MERGE_HEAD)" = "$(vok rev-parse clash)" ]
}

@test "a merge trying two strategies rewinds to the local changes between them" {
    vok checkout -q -b moved master
    vok mv gone.txt moved.txt
    vok commit -q -m "Move gone.txt"
    moved=$(vok rev-parse HEAD)
    # Without renames the move and the edit clash; the recursive strategy
    # follows the move. Run on a clean tree, then with local changes that
    # the rewinding must put back.
    for local in clean changed; do
        vok reset -q --hard "$moved"
        if [ "$local" = changed ]; then
            printf 'keep, edited\n' >keep.txt
            rm drop.txt
            printf 'untracked\n' >untracked.txt
        fi
        before=$(snapshot)
        run vok merge --no-stat -s resolve -s recursive edit
        assert_success
        assert_line "Trying merge strategy resolve..."
        assert_line "Rewinding the tree to pristine..."
        assert_line "Merge made by the 'recursive' strategy."
        [ "$(vok cat-file blob HEAD:moved.txt)" = "gone, edited" ]
        [ "$(vok rev-parse HEAD^2)" = "$(vok rev-parse edit)" ]
        # The local changes are as they were, the merged file aside.
        [ "$(snapshot | grep -v moved.txt)" = "$(printf '%s\n' "$before" | grep -v moved.txt)" ]
        [ ! -e gone.txt ]
    done
    [ "$(cat keep.txt)" = "keep, edited" ]
    [ ! -e drop.txt ]
    [ "$(cat untracked.txt)" = "untracked" ]
}

@test "staged and unstaged changes are back byte for byte before every attempt and after" {
    skip_on_windows "a strategy program that runs vok is a shell script here"
    mkdir -p ../tools
    # A strategy that records the state it finds, then leaves damage that
    # only a rewind undoes: on its first run every change staged and one
    # file changed, on its second (as probe2) every tracked file removed, which
    # leaves more problems; the first is then run again to prepare the
    # result and changes nothing.
    cat >../tools/vok-merge-probe <<EOF
#!/bin/bash
VOK=$(printf %q "$VOK_BIN")
vok() { "\$VOK" "\$@"; }
$(declare -f snapshot)
n=\$((\$(cat ../runs 2>/dev/null || echo 0) + 1))
echo \$n >../runs
snapshot >../state.\$n
case \$n in
1) vok add -u && echo more >>keep.txt ;;
2) vok ls-files -z | xargs -0 rm -f ;;
esac
exit 1
EOF
    chmod +x ../tools/vok-merge-probe
    cp ../tools/vok-merge-probe ../tools/vok-merge-probe2
    make_local_changes
    before=$(snapshot)
    PATH="$TEST_ROOT/tools:$PATH" run vok merge -s probe -s probe2 clash
    assert_failure 1
    assert_line "Using the probe to prepare resolving by hand."
    [ "$(cat ../runs)" = 3 ]
    for n in 1 2 3; do
        diff <(printf '%s\n' "$before") "../state.$n"
    done
    diff <(printf '%s\n' "$before") <(snapshot)
    [ "$(cat .vok/MERGE_HEAD)" = "$(vok rev-parse clash)" ]
}

@test "the save of local changes records them and the restore puts them back" {
    # Nothing to record: no output.
    run --separate-stderr vok local-changes save
    assert_success
    [ -z "$output" ]
    make_local_changes
    index_tree=$(vok write-tree)
    before=$(snapshot)
    run --separate-stderr vok local-changes save
    assert_success
    record=$output
    [[ "$record" =~ ^[0-9a-f]{40}$ ]]
    [ "$(snapshot)" = "$before" ]
    # The record: a commit of the working tree on the head and a commit of
    # the index.
    [ "$(parents_of "$record" | head -1)" = "$(vok rev-parse HEAD)" ]
    [ "$(vok rev-parse "$record^2^{tree}")" = "$index_tree" ]
    [ "$(vok rev-parse "$record^2^")" = "$(vok rev-parse HEAD)" ]
    [ "$(vok ls-tree -r --name-only "$record")" = "$(printf '%s\n' keep.txt lines.txt loose.txt master.txt new.txt)" ]
    [ "$(vok cat-file blob "$record:lines.txt")" = "staged, then changed" ]
    [ "$(vok cat-file blob "$record:loose.txt")" = "loose, changed" ]
    # A hard reset loses them; the restore brings every byte back.
    vok reset -q --hard
    [ "$(cat loose.txt)" = "loose" ]
    run vok local-changes restore "$record"
    assert_success
    [ "$(snapshot)" = "$before" ]
    # Refusals, each leaving the state as it is: staged changes would be
    # replaced, the head is another, the commit is no record, a local edit
    # collides with the recorded one.
    while IFS='|' read -r prepare name says; do
        vok reset -q --hard master
        eval "$prepare"
        state=$(snapshot)
        run --separate-stderr vok local-changes restore "$name"
        [ "$status" -eq 128 ] && [[ "$stderr" == *"$says"* ]] || { echo "$prepare: $status $stderr"; return 1; }
        [ "$(snapshot)" = "$state" ]
    done <<TABLE
printf 'staged\n' >keep.txt; vok add keep.txt|$record|staged changes
vok checkout -q one^0|$record|not on the head
:|master|no record of local changes
printf 'mine\n' >keep.txt|$record|cannot put back
TABLE
    vok checkout -q master
    run vok local-changes
    assert_failure 129
    run vok local-changes restore
    assert_failure 129
}
