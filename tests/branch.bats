#!/usr/bin/env bats
# branch: creation with its reference log and upstream settings (also of
# the branches that checkout makes), listing (verbose with upstream
# distances, remote-tracking, merged and contains filters, a detached
# head), deletion with its merge checks, and renaming with the head, the
# log and the settings following.

load test_helper
load ref_fixtures

# master: C1 <- C2 <- C4; side: C1 <- C3 (not merged into master); the
# remote "origin" fetches its branches into refs/remotes/origin/, where
# master is C1 and topic C3, and its head names its master.
branch_repo() {
    ref_repo
    C1=$(make_commit first 1600000000)
    C2=$(make_commit second 1600000100 "$C1")
    C3=$(make_commit third 1600000200 "$C1")
    C4=$(make_commit fourth 1600000300 "$C2")
    vok update-ref refs/heads/master "$C4"
    vok update-ref refs/heads/side "$C3"
    vok update-ref refs/remotes/origin/master "$C1"
    vok update-ref refs/remotes/origin/topic "$C3"
    vok symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/master
    vok config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
}

ident_line="Tamsin Okoro <tamsin.okoro@example.net> 1600000100 -0300"

# vok_status WANTED WORDS...: runs vok and checks its exit status.
vok_status() {
    local wanted=$1
    shift
    run --separate-stderr vok "$@"
    [ "$status" -eq "$wanted" ] ||
        { echo "vok $*: status $status, wanted $wanted: $output $stderr" >&2; return 1; }
}

# The value of a setting, or "-" when it is not set.
setting() {
    vok config --get "$1" 2>/dev/null || echo -
}

# The value of a branch file, or "-".
branch_value() {
    cat ".vok/refs/heads/$1" 2>/dev/null || echo -
}

@test "creation: values, refusals and the log line of each new or reset branch" {
    branch_repo
    tree=$(vok write-tree)
    # status | words | branch | value afterwards ("-": none) | message part
    while IFS='|' read -r wanted words name value message; do
        vok_status "$wanted" branch $words
        [ "$(branch_value "$name")" = "$value" ] || { echo "$words: $(branch_value "$name")" >&2; return 1; }
        [[ "$stderr" == *"$message"* ]] || { echo "$words: $stderr" >&2; return 1; }
    done <<CASES
0|new|new|$C4|
0|from-side side|from-side|$C3|
128|new side|new|$C4|exists already
0|-f new side|new|$C3|
128|-f master side|master|$C4|cannot be replaced
128|bad..name|bad..name|-|not a valid branch name
128|from-tree $EMPTY_TREE|from-tree|-|not a valid branch point
128|from-nothing nosuch|from-nothing|-|not a valid object name
CASES
    # Creation and reset are both logged, naming the start point as typed.
    expected="$ZERO $C4 $ident_line	branch: created from master
$C4 $C3 $ident_line	branch: reset to side"
    [ "$(cat .vok/logs/refs/heads/new)" = "$expected" ]
    [ "$(cat .vok/logs/refs/heads/from-side)" = "$ZERO $C3 $ident_line	branch: created from side" ]
}

@test "creation peels a tag to its commit" {
    branch_repo
    tag=$(make_tag_object v1 "$C2" commit 1600000400 "release")
    vok update-ref refs/tags/v1 "$tag"
    vok branch from-tag v1
    [ "$(branch_value from-tag)" = "$C2" ]
}

@test "upstream settings of branch and checkout follow the track mode, the remotes' mappings and the rebase mode" {
    branch_repo
    cp -r . ../pristine
    # configuration (or -) | command words | new branch | status | remote | merge | rebase | output
    while IFS='|' read -r config words name wanted remote merge rebase printed; do
        cd .. && rm -rf repo && cp -r pristine repo && cd repo
        [ "$config" = - ] || vok config $config
        vok_status "$wanted" $words
        got="$(setting "branch.$name.remote")|$(setting "branch.$name.merge")|$(setting "branch.$name.rebase")"
        [ "$got" = "$remote|$merge|$rebase" ] || { echo "$words: $got" >&2; return 1; }
        [[ "$output" == *"$printed"* ]] || { echo "$words: $output" >&2; return 1; }
        [ -z "$printed" ] || [ -n "$output" ]
    done <<CASES
-|branch follow origin/topic|follow|0|origin|refs/heads/topic|-|Branch 'follow' follows branch 'topic' of remote 'origin'.
-|branch plain master|plain|0|-|-|-|
-|branch --track local master|local|0|.|refs/heads/master|-|Branch 'local' follows local branch 'master'.
branch.autosetupmerge always|branch always master|always|0|.|refs/heads/master|-|
branch.autosetupmerge false|branch never origin/topic|never|0|-|-|-|
-|branch --track byid $C1|byid|128|-|-|-|
-|branch byid $C1|byid|0|-|-|-|
-|branch --track fromhead HEAD|fromhead|128|-|-|-|
branch.autosetuprebase local|branch --track rl master|rl|0|.|refs/heads/master|true|by rebasing
branch.autosetuprebase local|branch rr origin/topic|rr|0|origin|refs/heads/topic|-|
branch.autosetuprebase remote|branch rr origin/topic|rr|0|origin|refs/heads/topic|true|by rebasing
-|checkout -t -b mine origin/topic|mine|0|origin|refs/heads/topic|-|Branch 'mine' follows branch 'topic' of remote 'origin'.
-|checkout -b two --track origin/topic|two|0|origin|refs/heads/topic|-|Branch 'two' follows
-|checkout -t origin/topic|topic|0|origin|refs/heads/topic|-|Branch 'topic' follows
-|checkout -b b2 origin/topic|b2|0|origin|refs/heads/topic|-|Branch 'b2' follows
-|checkout topic|topic|0|origin|refs/heads/topic|-|Branch 'topic' follows
-|checkout -b plain2 master|plain2|0|-|-|-|
branch.autosetupmerge always|checkout -b always2 master|always2|0|.|refs/heads/master|-|
branch.autosetupmerge false|checkout -b never2 origin/topic|never2|0|-|-|-|
-|checkout -t -b byid2 $C1|byid2|128|-|-|-|
branch.autosetuprebase remote|checkout -b rr2 origin/topic|rr2|0|origin|refs/heads/topic|true|by rebasing
CASES
    # Two remotes that store into the same reference: an error, and the
    # branch is made without an upstream.
    cd .. && rm -rf repo && cp -r pristine repo && cd repo
    vok config remote.mirror.fetch '+refs/heads/*:refs/remotes/origin/*'
    vok_status 0 branch twice origin/topic
    [[ "$stderr" == *"several remotes"* ]]
    [ "$(branch_value twice)" = "$C3" ]
    [ "$(setting branch.twice.remote)" = - ]
}

@test "--set-upstream records the upstream of an existing branch and leaves its value" {
    branch_repo
    vok_status 0 branch --set-upstream side origin/topic
    [ "$(branch_value side)" = "$C3" ]
    [ "$(setting branch.side.remote)|$(setting branch.side.merge)" = "origin|refs/heads/topic" ]
    [ ! -e .vok/logs/refs/heads/side ] || [ "$(wc -l <.vok/logs/refs/heads/side)" -eq 1 ]
    # A branch is never its own upstream: only a warning.
    vok_status 0 branch --set-upstream master master
    [[ "$stderr" == *"not setting branch 'master' as its own upstream"* ]]
    [ "$(setting branch.master.merge)" = - ]
}

@test "listing: plain, verbose with upstream distances, remote-tracking and all" {
    branch_repo
    vok branch --track ahead master
    vok update-ref refs/heads/ahead "$C3"
    vok config branch.side.remote origin
    vok config branch.side.merge refs/heads/topic
    vok config branch.master.remote origin
    vok config branch.master.merge refs/heads/master

    vok_status 0 branch
    assert_output "$(printf '%s\n' '  ahead' '* master' '  side')"

    # master is two commits ahead of origin/master; ahead has its own C3
    # against master's C2 and C4; side equals origin/topic.
    vok_status 0 branch -v
    assert_output "$(printf '%s\n' \
        "  ahead  ${C3:0:7} [ahead 1, behind 2] third" \
        "* master ${C4:0:7} [ahead 2] fourth" \
        "  side   ${C3:0:7} third")"
    vok_status 0 branch -vv --abbrev=10
    assert_output "$(printf '%s\n' \
        "  ahead  ${C3:0:10} [master: ahead 1, behind 2] third" \
        "* master ${C4:0:10} [origin/master: ahead 2] fourth" \
        "  side   ${C3:0:10} [origin/topic] third")"

    # Colours: the current branch, local and remote-tracking names, from
    # the built-in slots and from the settings.
    vok_status 0 branch --color=always -a
    [ "${lines[1]}" = $'* \e[32mmaster\e[m' ] && [ "${lines[0]}" = $'  ahead\e[m' ]
    [ "${lines[4]}" = $'  \e[31mremotes/origin/master\e[m' ]
    vok config color.branch.current yellow
    vok config color.branch.local blue
    vok_status 0 branch --color=always
    [ "${lines[1]}" = $'* \e[33mmaster\e[m' ] && [ "${lines[0]}" = $'  \e[34mahead\e[m' ]
    vok_status 0 branch --color=never
    [ "${lines[1]}" = '* master' ]

    vok_status 0 branch -r
    assert_output "$(printf '%s\n' '  origin/HEAD -> origin/master' '  origin/master' '  origin/topic')"
    # With both kinds the remote-tracking names carry their prefix, and the
    # widths of verbose lines count it.
    vok_status 0 branch -a
    assert_output "$(printf '%s\n' '  ahead' '* master' '  side' \
        '  remotes/origin/HEAD -> origin/master' '  remotes/origin/master' '  remotes/origin/topic')"
    vok_status 0 branch -a -v
    [ "${lines[1]}" = "* master                ${C4:0:7} [ahead 2] fourth" ]
    [ "${lines[4]}" = "  remotes/origin/master ${C1:0:7} first" ]
}

@test "listing filters: merged, not merged, contains, and a detached head" {
    branch_repo
    vok update-ref refs/heads/old "$C1"
    # cases: options | branches listed
    while IFS='|' read -r words listed; do
        vok_status 0 branch $words
        [ "$(echo $output)" = "$listed" ] || { echo "$words: $output" >&2; return 1; }
    done <<CASES
--merged|* master old
--no-merged|side
--merged=side|old side
--no-merged=side|* master
--contains=$C2|* master
--contains=$C1|* master old side
-r --merged|origin/HEAD -> origin/master origin/master
-r --no-merged|origin/topic
CASES

    vok update-ref --no-deref HEAD "$C3"
    vok_status 0 branch
    assert_output "$(printf '%s\n' '* (no branch)' '  master' '  old' '  side')"
    vok_status 0 branch --contains="$C2"
    assert_output '  master'
}

@test "a branch that does not point at a commit is reported after the listing" {
    branch_repo
    echo "$EMPTY_TREE" >.vok/refs/heads/treeish
    vok_status 1 branch -v
    [[ "$stderr" == *"branch 'treeish' does not point at a commit"* ]]
    [ "${#lines[@]}" -eq 2 ]
}

@test "deletion: merge checks against the head and the upstream" {
    branch_repo
    vok update-ref refs/heads/old "$C1"
    vok update-ref refs/heads/inupstream "$C3"
    vok config branch.inupstream.remote origin
    vok config branch.inupstream.merge refs/heads/topic
    vok update-ref refs/heads/inhead "$C2"
    vok config branch.inhead.remote origin
    vok config branch.inhead.merge refs/heads/master
    # status | words | branch | still there (1/0) | message part
    while IFS='|' read -r wanted words name stays message; do
        vok_status "$wanted" branch $words
        [ "$([ "$(branch_value "$name")" != - ] && echo 1 || echo 0)" = "$stays" ] ||
            { echo "$words: $name" >&2; return 1; }
        [[ "$output$stderr" == *"$message"* ]] || { echo "$words: $output $stderr" >&2; return 1; }
    done <<CASES
1|-d master|master|1|it is the current branch
1|-d side|side|1|not fully merged
0|-d old|old|0|Deleted branch old (it was ${C1:0:7}).
0|-d inupstream|inupstream|0|merged into its upstream but not into the head
1|-d inhead|inhead|1|merged into the head but not into its upstream
0|-D side|side|0|Deleted branch side
1|-d nosuch|nosuch|0|branch 'nosuch' not found
CASES
}

@test "deletion removes the log and the settings; a symbolic branch goes itself" {
    branch_repo
    vok branch --track gone master
    vok branch -l logged
    [ -e .vok/logs/refs/heads/gone ] && [ -e .vok/logs/refs/heads/logged ]
    vok_status 0 branch -d gone logged
    [ ! -e .vok/refs/heads/gone ] && [ ! -e .vok/logs/refs/heads/gone ]
    [ ! -e .vok/logs/refs/heads/logged ]
    [ "$(setting branch.gone.merge)" = - ]
    ! grep -q 'branch "gone"' .vok/config

    # The alias is deleted; the branch it names and its log stay.
    vok symbolic-ref refs/heads/alias refs/heads/side
    log_before=$(cat .vok/logs/refs/heads/side 2>/dev/null || true)
    vok_status 0 branch -D alias
    [ ! -e .vok/refs/heads/alias ]
    [ "$(branch_value side)" = "$C3" ]
    [ "$(cat .vok/logs/refs/heads/side 2>/dev/null || true)" = "$log_before" ]

    # Remote-tracking branches are deleted with -r, packed ones too.
    vok pack-refs --all
    vok_status 0 branch -r -D origin/topic
    assert_output "Deleted remote-tracking branch origin/topic (it was ${C3:0:7})."
    ! grep -q refs/remotes/origin/topic .vok/packed-refs
    [ -z "$(vok show-ref refs/remotes/origin/topic)" ]
    vok_status 128 branch -a -d side
}

@test "renaming moves the log, the settings and the head" {
    branch_repo
    vok config branch.master.remote origin
    vok config branch.master.merge refs/heads/master
    vok branch -l keep
    vok_status 0 branch -m trunk
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/trunk" ]
    [ "$(branch_value trunk)" = "$C4" ] && [ "$(branch_value master)" = - ]
    [ "$(setting branch.trunk.merge)|$(setting branch.master.merge)" = "refs/heads/master|-" ]
    [ "$(tail -n 1 .vok/logs/refs/heads/trunk)" = "$C4 $C4 $ident_line	branch: renamed refs/heads/master to refs/heads/trunk" ]
    [ ! -e .vok/logs/refs/heads/master ]

    # status | words | value of the old name afterwards | value of the new name | message
    while IFS='|' read -r wanted words old new message; do
        set -- $words
        shift $(($# - 2))
        vok_status "$wanted" branch $words
        [ "$(branch_value "$1")|$(branch_value "$2")" = "$old|$new" ] ||
            { echo "$words: $(branch_value "$1")|$(branch_value "$2")" >&2; return 1; }
        [[ "$stderr" == *"$message"* ]] || { echo "$words: $stderr" >&2; return 1; }
    done <<CASES
128|-m side keep|$C3|$C4|exists already
0|-M side keep|-|$C3|
128|-m keep bad..name|$C3|-|not a valid branch name
128|-m nosuch other|-|-|not found
128|-M keep trunk|$C3|$C4|cannot be replaced
CASES
    vok_status 129 branch -m a b c
    # A detached head has no branch to rename, but named branches move.
    vok update-ref --no-deref HEAD "$C1"
    vok_status 128 branch -m detached
    [[ "$stderr" == *"no current branch"* ]]
    vok_status 0 branch -m keep kept
    [ "$(branch_value kept)" = "$C3" ] && [ "$(cat .vok/HEAD)" = "$C1" ]
}

@test "conflicting actions are usage errors" {
    branch_repo
    for words in "-d -m side x" "-D -f side" "-m -f a b"; do
        vok_status 129 branch $words
    done
}
