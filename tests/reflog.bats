#!/usr/bin/env bats
# reflog: showing logs, expiring back-dated entries by age and by
# reachability (from the reference, from every reference for the head),
# per-pattern settings, completeness, deleting single entries, and a side
# file that cannot be made.

load test_helper
load ref_fixtures

NOW=$(date +%s)
DAY=86400

ago() { echo $((NOW - $1 * DAY)); }

# One log line, with a message or without.
log_line() {
    local old=$1 new=$2 time=$3 message=$4
    if [ -n "$message" ]; then
        printf '%s %s Tamsin Okoro <tamsin.okoro@example.net> %s +0100\t%s\n' "$old" "$new" "$time" "$message"
    else
        printf '%s %s Tamsin Okoro <tamsin.okoro@example.net> %s +0100\n' "$old" "$new" "$time"
    fi
}

# C1 <- C2 <- C3 <- C4 on main, dated along the log; U is a commit of its
# own that no reference reaches. The log of main:
#   1. 100 days old, creation          (older than 90 days)
#   2.  60 days old, C1 -> C2          (reachable)
#   3.  50 days old, C2 -> U           (U unreachable)
#   4.  40 days old, U -> C3           (U unreachable)
#   5.   1 day old,  C3 -> C4
expire_repo() {
    ref_repo
    C1=$(make_commit one "$(ago 100)")
    C2=$(make_commit two "$(ago 60)" "$C1")
    U=$(make_commit lost "$(ago 50)" "$C2")
    C3=$(make_commit three "$(ago 40)" "$C2")
    C4=$(make_commit four "$(ago 1)" "$C3")
    vok update-ref refs/heads/main "$C4"
    mkdir -p .vok/logs/refs/heads
    {
        log_line "$ZERO" "$C1" "$(ago 100)" "created"
        log_line "$C1" "$C2" "$(ago 60)" "second"
        log_line "$C2" "$U" "$(ago 50)" "to the lost one"
        log_line "$U" "$C3" "$(ago 40)" "back"
        log_line "$C3" "$C4" "$(ago 1)" "latest"
    } >.vok/logs/refs/heads/main
    LOG=.vok/logs/refs/heads/main
}

@test "show lists the newest entry first with its selector" {
    expire_repo
    run vok reflog show main
    assert_success
    assert_output "${C4:0:7} main@{0}: latest
${C3:0:7} main@{1}: back
${U:0:7} main@{2}: to the lost one
${C2:0:7} main@{3}: second
${C1:0:7} main@{4}: created"
    run vok reflog -n 2 main
    assert_output "${C4:0:7} main@{0}: latest
${C3:0:7} main@{1}: back"
    # Showing is the history display of the log: a name that is no
    # revision is fatal.
    run vok reflog show no-such-branch
    assert_failure 128
}

# Every entry of the log, newest first, as show prints it: the short new id,
# the selector and the message.
expected_listing() {
    local name=$1 log=$2
    local -a lines
    mapfile -t lines <"$log"
    local n=${#lines[@]} i old new rest
    for ((i = n - 1; i >= 0; i--)); do
        read -r old new rest <<<"${lines[i]}"
        printf '%s %s@{%d}: %s\n' "${new:0:7}" "$name" $((n - 1 - i)) "${lines[i]#*$'\t'}"
    done
}

@test "show and log -g list every entry, also entries that set a reference to the value it had" {
    ref_repo
    C1=$(make_commit one "$(ago 5)")
    C2=$(make_commit two "$(ago 4)" "$C1")
    C3=$(make_commit three "$(ago 3)" "$C2")
    mkdir -p .vok/logs/refs/heads
    # Each row: the log's entries as old:new:message, oldest first, split by ';'.
    local rows=(
        "$ZERO:$C1:created;$C1:$C2:second;$C2:$C2:checkout-like;$C2:$C3:third"
        "$ZERO:$C1:created;$C1:$C1:same;$C1:$C1:same again;$C1:$C2:second"
        "$ZERO:$C1:created;$C1:$C2:second;$C2:$C1:back;$C1:$C1:reset in place;$C1:$C3:forward"
        "$ZERO:$C3:created;$C3:$C3:last is the same"
    )
    local row entry old new message time failed=0
    for row in "${rows[@]}"; do
        : >.vok/logs/refs/heads/main
        time=$(ago 5)
        IFS=';' read -r -a entries <<<"$row"
        for entry in "${entries[@]}"; do
            IFS=: read -r old new message <<<"$entry"
            log_line "$old" "$new" "$time" "$message" >>.vok/logs/refs/heads/main
            time=$((time + 60))
        done
        printf '%s\n' "$new" >.vok/refs/heads/main
        expected=$(expected_listing main .vok/logs/refs/heads/main)
        shown=$(vok reflog show main)
        [ "$shown" = "$expected" ] || { printf 'row %s\nshown:\n%s\nexpected:\n%s\n' "$row" "$shown" "$expected"; failed=1; }
        walked=$(vok log -g --format='%h %gd: %gs' main)
        [ "$walked" = "$expected" ] || { printf 'log -g for row %s:\n%s\n' "$row" "$walked"; failed=1; }
    done
    [ "$failed" = 0 ]
}

@test "expire drops what is too old or no longer reachable" {
    expire_repo
    run vok reflog expire main
    assert_success
    [ "$(cat "$LOG")" = "$(log_line "$C1" "$C2" "$(ago 60)" second
log_line "$C3" "$C4" "$(ago 1)" latest)" ]
    [ ! -e "$LOG.lock" ] && [ ! -e .vok/refs/heads/main.lock ]
    [ "$(cat .vok/refs/heads/main)" = "$C4" ]
}

@test "a dry run prints each decision and changes nothing" {
    expire_repo
    cp "$LOG" before
    run vok reflog expire --dry-run main
    assert_success
    assert_output "would prune created
would prune to the lost one
would prune back"
    cmp "$LOG" before
    run vok reflog expire --verbose main
    assert_output "prune created
keep second
prune to the lost one
prune back
keep latest"
}

@test "the head's entries count as reachable from any reference" {
    expire_repo
    vok update-ref refs/heads/keeper "$U"
    vok symbolic-ref HEAD refs/heads/main
    cp "$LOG" .vok/logs/HEAD
    run vok reflog expire HEAD main
    assert_success
    # U is reachable from keeper: the head's log keeps its entries; main's
    # own log judges by main alone.
    [ "$(wc -l <.vok/logs/HEAD)" -eq 4 ]
    [ "$(wc -l <"$LOG")" -eq 2 ]
}

@test "times from the command line, from settings by pattern, and the stash's default" {
    local -a cases=(
        # options | settings | lines kept of main's five
        "--expire=never --expire-unreachable=never||5"
        "--expire=now||0"
        "--expire-unreachable=now||2"
        "--expire=45.days.ago||1"
        "|gc.reflogexpire=never|3"
        "|gc.reflogexpireunreachable=never|4"
        "|gc.refs/heads/m*.reflogexpire=never|5"
        "|gc.refs/heads/m*.reflogexpire=200.days.ago|5"
        "--expire-unreachable=45.days.ago|gc.refs/heads/m*.reflogexpire=200.days.ago|4"
        "|gc.refs/heads/other.reflogexpire=never|2"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r options setting kept <<<"$case"
        rm -rf "$BATS_TEST_TMPDIR/root/repo"
        cd "$BATS_TEST_TMPDIR/root"
        expire_repo
        [ -z "$setting" ] || vok config "${setting%%=*}" "${setting#*=}"
        # shellcheck disable=SC2086
        run vok reflog expire $options main
        assert_success
        [ "$(wc -l <"$LOG")" -eq "$kept" ] || { echo "$case: $(cat "$LOG")"; return 1; }
    done

    rm -rf "$BATS_TEST_TMPDIR/root/repo"
    cd "$BATS_TEST_TMPDIR/root"
    expire_repo
    vok update-ref refs/stash "$C4"
    cp "$LOG" .vok/logs/refs/stash
    run vok reflog expire --all
    assert_success
    [ "$(wc -l <.vok/logs/refs/stash)" -eq 5 ]
    [ "$(wc -l <"$LOG")" -eq 2 ]
}

@test "a log whose entries are all kept comes back the same, each message behind a TAB" {
    expire_repo
    {
        log_line "$ZERO" "$C3" "$(ago 2)" ""
        log_line "$C3" "$C4" "$(ago 1)" "latest"
    } >"$LOG"
    vok reflog expire main
    [ "$(cat "$LOG")" = "$(log_line "$ZERO" "$C3" "$(ago 2)" "" | sed 's/$/\t/')
$(log_line "$C3" "$C4" "$(ago 1)" latest)" ]
}

# The object file of a loose object, removed.
remove_object() {
    rm ".vok/objects/${1:0:2}/${1:2}"
}

# A commit of the tree: commit_of TREE SUBJECT [PARENT].
commit_of() {
    local parent=()
    [ -z "${3:-}" ] || parent=(-p "$3")
    printf '%s\n' "$2" | vok commit-tree "$1" "${parent[@]}"
}

# A tree holding one new blob: tree_with TEXT.
tree_with() {
    printf '100644 blob %s\tf\n' "$(printf '%s\n' "$1" | vok hash-object -w --stdin)" | vok mktree
}

# The blob of such a tree.
blob_of() {
    vok rev-parse "$1:f"
}

@test "stale-fix drops entries whose objects are gone, and trusts what the references and the index hold" {
    expire_repo
    # entry | its commit | kept
    local cases="" name commit kept
    # Held by another reference, and by another log only.
    vok update-ref refs/heads/side "$(commit_of "$(tree_with side)" side "$C4")"
    cases+="side|$(vok rev-parse side)|yes
"
    other=$(commit_of "$(tree_with other)" other "$C1")
    vok update-ref -m "made" refs/heads/elsewhere "$other"
    vok update-ref -m "moved" refs/heads/elsewhere "$C4"
    cases+="other log|$other|yes
"
    # A tree that another reference, or the index, holds is not looked
    # into again, even when one of its blobs has gone.
    shared=$(tree_with shared)
    vok update-ref refs/heads/shares "$(commit_of "$shared" shares)"
    cases+="tree of a reference|$(commit_of "$shared" "same tree")|yes
"
    staged=$(tree_with staged)
    vok read-tree "$staged"
    cases+="tree of the index|$(commit_of "$staged" "staged tree")|yes
"
    # Held by nothing else: whatever has gone of it drops the entry.
    lone=$(tree_with lone)
    cases+="blob gone|$(commit_of "$lone" "lone")|no
"
    treeless=$(tree_with treeless)
    cases+="tree gone|$(commit_of "$treeless" "treeless")|no
"
    orphan_parent=$(commit_of "$(tree_with parent)" "parent")
    cases+="parent gone|$(commit_of "$(tree_with child)" "child" "$orphan_parent")|no
"
    cases+="commit gone|$U|no
"
    while IFS='|' read -r name commit kept; do
        [ -n "$name" ] && log_line "$ZERO" "$commit" "$(ago 1)" "$name"
    done <<<"$cases" >>"$LOG"
    remove_object "$(blob_of "$shared")"
    remove_object "$(blob_of "$staged")"
    remove_object "$(blob_of "$lone")"
    remove_object "$treeless"
    remove_object "$orphan_parent"
    remove_object "$U"

    run --separate-stderr vok reflog expire --stale-fix --expire=never --expire-unreachable=never main
    assert_success
    # The entries of the fixture that name U go too.
    local wanted="created
second
latest"
    while IFS='|' read -r name commit kept; do
        [ "$kept" != yes ] || wanted+="
$name"
    done <<<"$cases"
    [ "$(cut -f2 "$LOG")" = "$wanted" ] || { cut -f2 "$LOG"; false; }

    # A reference whose history has a gap stops the fix before any log
    # changes.
    lost=$(commit_of "$(tree_with lost)" lost)
    vok update-ref refs/heads/broken "$(commit_of "$(tree_with broken)" broken "$lost")"
    remove_object "$lost"
    log_line "$ZERO" "$U" "$(ago 1)" "again" >>"$LOG"
    cp "$LOG" ../before
    run --separate-stderr vok reflog expire --stale-fix --expire=never --expire-unreachable=never main
    assert_failure 128
    cmp "$LOG" ../before
}

@test "delete removes one entry by number or date, rewriting and moving the reference on request" {
    local -a cases=(
        # arguments | messages left | commit that main names afterwards
        "main@{0}|created second to-the-lost-one back|C4"
        "main@{4}|second to-the-lost-one back latest|C4"
        "--updateref main@{0}|created second to-the-lost-one back|C3"
        "--dry-run main@{0}|created second to-the-lost-one back latest|C4"
        "main@{45.days.ago}|created second back latest|C4"
        "main@{1} main@{1}|created second latest|C4"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r arguments left value <<<"$case"
        rm -rf "$BATS_TEST_TMPDIR/root/repo"
        cd "$BATS_TEST_TMPDIR/root"
        expire_repo
        sed -i 's/to the lost one/to-the-lost-one/' "$LOG"
        # shellcheck disable=SC2086
        run vok reflog delete $arguments
        assert_success
        [ "$(cut -f2 "$LOG" | tr '\n' ' ')" = "$left " ] || { echo "$case: $(cat "$LOG")"; return 1; }
        [ "$(cat .vok/refs/heads/main)" = "${!value}" ] || { echo "$case: $(cat .vok/refs/heads/main)"; return 1; }
    done

    # With --rewrite the entry after the deleted one takes its old value.
    rm -rf "$BATS_TEST_TMPDIR/root/repo"
    cd "$BATS_TEST_TMPDIR/root"
    expire_repo
    vok reflog delete --rewrite main@{1}
    [ "$(cut -d' ' -f1,2 "$LOG")" = "$ZERO $C1
$C1 $C2
$C2 $U
$U $C4" ]

    run --separate-stderr vok reflog delete main main@{9} nothing@{0}
    assert_failure 1
    [[ "$stderr" == *"not a reference log entry: main"* ]]
    [[ "$stderr" == *"main@{9} does not name an entry"* ]]
    [[ "$stderr" == *"no reference with a log matches 'nothing'"* ]]
    [ "$(wc -l <"$LOG")" -eq 4 ]
    run vok reflog delete
    assert_failure 1
}

@test "a side file that cannot be made fails the run and leaves the log alone" {
    expire_repo
    cp "$LOG" before
    : >"$LOG.lock"
    run --separate-stderr vok reflog expire main
    assert_failure 1
    [[ "$stderr" == *"logs/refs/heads/main.lock"* ]]
    cmp "$LOG" before
    [ ! -e .vok/refs/heads/main.lock ]
    run vok reflog delete main@{0}
    assert_failure 1
    cmp "$LOG" before
}

@test "sub-commands and options refused" {
    expire_repo
    for args in "frobnicate" "expire --bogus main" "delete --bogus main@{0}"; do
        # shellcheck disable=SC2086
        run vok reflog $args
        [ "$status" -eq 129 ] || { echo "$args: $status"; return 1; }
    done
    run vok reflog show --bogus
    assert_failure 128
    run vok reflog expire nothing-here
    assert_failure 1
}
