#!/usr/bin/env bats
# The receiving side of a push, driven by hand: a python client speaks the
# packet lines to receive-pack and sends packs that our pack-objects made.
# Every case checks the receiver's references, the status report and the
# receiver's integrity afterwards; hooks log their standard input and
# arguments.

load test_helper
load exchange_fixture

SUPPORT="$VOK_SOURCE_DIR/tests/support"
ZERO=0000000000000000000000000000000000000000

setup() {
    common_setup
    SRC="$TEST_ROOT/src"
    vok init -q "$SRC"
    (
        cd "$SRC" || exit 1
        make_chain refs/heads/main 1 3
        # A line that leaves main after commit 1.
        side=$(chain_commit "$(id_of 1)" 10)
        echo "$side" >"$TEST_ROOT/ids/10"
        vok update-ref refs/heads/side "$side"
    )
    DST="$TEST_ROOT/dst"
    vok init -q --bare "$DST"
    push_to "$DST" "" "$(id_of 3)" "zero $(id_of 1) refs/heads/main" "zero $(id_of 3) refs/heads/tip"
    assert_line "report ok refs/heads/main"
    assert_line "report ok refs/heads/tip"
    LOG="$TEST_ROOT/hook.log"
}

# push_to REPO CAPS REVS CMD...: sends the commands (with the capability
# words CAPS beside the status report) and a pack of REVS (pack-objects
# --revs input lines separated by blanks; "-" for no pack) to receive-pack
# on REPO, under a time limit; the client's transcript is in $output.
push_to() {
    local repo=$1 caps=$2 revs=$3
    shift 3
    local args=(--caps "status-report${caps:+ $caps}")
    if [ "$revs" != - ]; then
        # shellcheck disable=SC2086
        (cd "$SRC" && printf '%s\n' $revs | vok pack-objects --revs --stdout -q) \
            >"$TEST_ROOT/push.pack"
        args+=(--pack "$TEST_ROOT/push.pack")
    fi
    local command
    for command; do
        args+=(--cmd "$command")
    done
    run timeout 60 python3 "$SUPPORT/push_drive.py" "${args[@]}" -- \
        "$VOK_BIN" receive-pack "$(host_path "$repo")"
}

ref_of() {
    (cd "$1" && vok rev-parse --verify -q "$2") || echo none
}

# fsck_ok REPO: the receiver passes the integrity check.
fsck_ok() {
    run bash -c "cd '$1' && timeout 60 '$VOK_BIN' fsck --full 2>&1"
    assert_success
    refute_output --partial "missing"
    refute_output --partial "error"
    refute_output --partial "broken"
}

# hook REPO NAME EXIT: a hook logging its name, arguments and standard
# input to $LOG, then exiting with EXIT.
hook() {
    mkdir -p "$1/hooks"
    stub_program "$1/hooks/$2" "log $LOG" "echo $2 \$*" "cat $2 < " "exit $3"
}

@test "an empty repository advertises one line that carries the capabilities" {
    vok init -q --bare "$TEST_ROOT/empty"
    run timeout 60 python3 "$SUPPORT/push_drive.py" -- "$VOK_BIN" receive-pack \
        "$(host_path "$TEST_ROOT/empty")"
    assert_success
    assert_output "caps status-report ref-deletes band-64k-wide off-delta
adv $ZERO no-refs^{}
exit 0"
    # Offset deltas are advertised only when the setting allows them.
    (cd "$TEST_ROOT/empty" && vok config repack.usedeltabaseoffset false)
    run timeout 60 python3 "$SUPPORT/push_drive.py" -- "$VOK_BIN" receive-pack \
        "$(host_path "$TEST_ROOT/empty")"
    assert_line "caps status-report ref-deletes band-64k-wide"
    run timeout 60 python3 "$SUPPORT/push_drive.py" -- "$VOK_BIN" receive-pack \
        "$(host_path "$DST")"
    assert_line "adv $(id_of 1) refs/heads/main"
    # A repository borrowing objects advertises what its lender's
    # references hold as extra ids, not as references.
    vok init -q --bare "$TEST_ROOT/borrower"
    host_path "$DST/objects" >"$TEST_ROOT/borrower/objects/info/alternates"
    run timeout 60 python3 "$SUPPORT/push_drive.py" -- "$VOK_BIN" receive-pack \
        "$(host_path "$TEST_ROOT/borrower")"
    assert_output "caps status-report ref-deletes band-64k-wide off-delta
adv $(id_of 1) .have
adv $(id_of 3) .have
exit 0"
}

@test "updates: create, fast-forward, non-fast-forward, deletion and their denials" {
    # name|config|revs|command|expected report line|expected value of the reference
    cases=(
        "create||$(id_of 3) ^$(id_of 1)|zero $(id_of 3) refs/heads/new|ok refs/heads/new|$(id_of 3)"
        "fast-forward||$(id_of 3) ^$(id_of 1)|$(id_of 1) $(id_of 3) refs/heads/main|ok refs/heads/main|$(id_of 3)"
        "forced||$(id_of 10) ^$(id_of 3)|$(id_of 3) $(id_of 10) refs/heads/tip|ok refs/heads/tip|$(id_of 10)"
        "non-fast-forward|receive.denynonfastforwards|$(id_of 10) ^$(id_of 3)|$(id_of 3) $(id_of 10) refs/heads/tip|no refs/heads/tip non-fast-forward|$(id_of 3)"
        "fast-forward denial|receive.denynonfastforwards|$(id_of 10) ^$(id_of 1)|$(id_of 1) $(id_of 10) refs/heads/main|ok refs/heads/main|$(id_of 10)"
        "stale old id||$(id_of 3) ^$(id_of 1)|$(id_of 2) $(id_of 3) refs/heads/main|no refs/heads/main failed to lock|$(id_of 1)"
        "create over existing||$(id_of 3) ^$(id_of 1)|zero $(id_of 3) refs/heads/main|no refs/heads/main failed to lock|$(id_of 1)"
        "delete||-|$(id_of 1) zero refs/heads/main|ok refs/heads/main|none"
        "delete denied|receive.denydeletes|-|$(id_of 1) zero refs/heads/main|no refs/heads/main deletion prohibited|$(id_of 1)"
    )
    for band in "" band-64k-wide; do
        for entry in "${cases[@]}"; do
            IFS='|' read -r name setting revs command expected value <<<"$entry"
            rm -rf "$TEST_ROOT/r"
            cp -r "$DST" "$TEST_ROOT/r"
            if [ -n "$setting" ]; then
                (cd "$TEST_ROOT/r" && vok config "$setting" true)
            fi
            push_to "$TEST_ROOT/r" "$band" "$revs" "$command"
            assert_success
            assert_line "report unpack ok" || { echo "case: $name $band"; return 1; }
            assert_line "report $expected" || { echo "case: $name $band"; return 1; }
            assert_line "exit 0"
            ref=${command##* }
            [ "$(ref_of "$TEST_ROOT/r" "$ref")" = "$value" ] || {
                echo "case: $name $band: $ref is $(ref_of "$TEST_ROOT/r" "$ref")"
                return 1
            }
            fsck_ok "$TEST_ROOT/r"
        done
    done
}

@test "a denied branch deletion still lets tags go, and one push mixes results" {
    (cd "$DST" && vok config receive.denydeletes true && vok update-ref refs/tags/t1 "$(id_of 1)")
    push_to "$DST" band-64k-wide "$(id_of 3) ^$(id_of 1)" \
        "$(id_of 1) zero refs/tags/t1" \
        "$(id_of 1) zero refs/heads/main" \
        "zero $(id_of 3) refs/heads/more"
    assert_success
    assert_line "report ok refs/tags/t1"
    assert_line "report no refs/heads/main deletion prohibited"
    assert_line "report ok refs/heads/more"
    assert_line "msg error: denying ref deletion for refs/heads/main"
    [ "$(ref_of "$DST" refs/tags/t1)" = none ]
    [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 1)" ]
    [ "$(ref_of "$DST" refs/heads/more)" = "$(id_of 3)" ]
    fsck_ok "$DST"
}

@test "hooks see the commands on standard input and the names as arguments" {
    for name in pre-receive update post-receive post-update; do
        hook "$DST" "$name" 0
    done
    push_to "$DST" "" "$(id_of 3) $(id_of 10) ^$(id_of 1)" \
        "$(id_of 1) $(id_of 3) refs/heads/main" "zero $(id_of 10) refs/heads/side"
    assert_line "report ok refs/heads/main"
    assert_line "report ok refs/heads/side"
    run cat "$LOG"
    assert_output "pre-receive 
pre-receive < $(id_of 1) $(id_of 3) refs/heads/main
pre-receive < $ZERO $(id_of 10) refs/heads/side
update refs/heads/main $(id_of 1) $(id_of 3)
update refs/heads/side $ZERO $(id_of 10)
post-receive 
post-receive < $(id_of 1) $(id_of 3) refs/heads/main
post-receive < $ZERO $(id_of 10) refs/heads/side
post-update refs/heads/main refs/heads/side"
    fsck_ok "$DST"
}

@test "a refusing hook refuses: before the push all commands, per reference only its own" {
    hook "$DST" pre-receive 1
    hook "$DST" post-receive 0
    push_to "$DST" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report no refs/heads/main pre-receive hook declined"
    [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 1)" ]
    # The after-push hook hears of no command that failed.
    run grep -c "post-receive" "$LOG"
    assert_output 0

    rm -f "$DST/hooks/pre-receive" "$LOG"
    stub_program "$DST/hooks/update" 'echo refusing $1 here' '?1=refs/heads/main exit 1'
    for band in "" band-64k-wide; do
        push_to "$DST" "$band" "$(id_of 3) $(id_of 10) ^$(id_of 1)" \
            "$(id_of 1) $(id_of 3) refs/heads/main" "zero $(id_of 10) refs/heads/side$band"
        assert_line "report no refs/heads/main hook declined"
        assert_line "report ok refs/heads/side$band"
        [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 1)" ]
        if [ -n "$band" ]; then
            # With the side band the hook's messages reach the client there.
            assert_line "msg refusing refs/heads/main here"
            assert_line "msg error: hook declined to update refs/heads/main"
        fi
    done
    run cat "$LOG"
    assert_line "post-receive < $ZERO $(id_of 10) refs/heads/side"
    refute_line --partial "post-receive < $(id_of 1)"
    fsck_ok "$DST"
}

@test "a hook without execute permission does not run" {
    skip_on_windows "execute bits"
    hook "$DST" pre-receive 1
    chmod -x "$DST/hooks/pre-receive"
    push_to "$DST" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report ok refs/heads/main"
    [ ! -e "$LOG" ]
}

@test "a pack whose history lacks a parent is refused and no reference moves" {
    # A receiver with commit 1 only, sent commit 3 without commit 2.
    DST="$TEST_ROOT/lean"
    vok init -q --bare "$DST"
    push_to "$DST" "" "$(id_of 1)" "zero $(id_of 1) refs/heads/main"
    assert_line "report ok refs/heads/main"
    hook "$DST" pre-receive 0
    for strict in true false; do
        for limit in 1 1000; do
            (cd "$DST" && vok config receive.fsckobjects $strict && vok config receive.unpacklimit $limit)
            push_to "$DST" "" "$(id_of 3) ^$(id_of 2)" \
                "$(id_of 1) $(id_of 3) refs/heads/main" "zero $(id_of 3) refs/heads/other"
            assert_success
            assert_line "exit 0"
            if [ "$strict" = true ]; then
                # The object check of the unpacking finds the missing link.
                assert_line "report no refs/heads/main unpacker error"
            else
                assert_line "report no refs/heads/main missing necessary objects"
                assert_line "report no refs/heads/other missing necessary objects"
            fi
            refute_line --partial "report ok"
            [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 1)" ]
            [ "$(ref_of "$DST" refs/heads/other)" = none ]
            fsck_ok "$DST"
        done
    done
    # No hook was shown the incomplete commands.
    [ ! -e "$LOG" ]
}

@test "reference names are checked as the commands are read" {
    hook "$DST" pre-receive 0
    names=(
        'refs/heads/a\nrefs/heads/main'
        'refs/heads/../../config'
        'refs/../config'
        'HEAD'
        'config'
        'refs/heads/x.lock'
        'refs/heads/sp ace'
    )
    for name in "${names[@]}"; do
        run timeout 60 python3 "$SUPPORT/push_drive.py" \
            --raw-cmd "$(id_of 1) $(id_of 3) $name\\0status-report" -- \
            "$VOK_BIN" receive-pack "$(host_path "$DST")"
        assert_line "exit 128" || { echo "name: $name"; return 1; }
        assert_output --partial "bad reference name"
        [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 1)" ]
    done
    # Malformed command lines: too short, a bad id, no blank after an id.
    for line in "$(id_of 1) $(id_of 3) " "$(id_of 1) x$(id_of 3 | cut -c2-) refs/heads/main" \
        "$(id_of 1)-$(id_of 3) refs/heads/main"; do
        run timeout 60 python3 "$SUPPORT/push_drive.py" --raw-cmd "$line" -- \
            "$VOK_BIN" receive-pack "$(host_path "$DST")"
        assert_line "exit 128"
        assert_output --partial "protocol error"
    done
    [ ! -e "$LOG" ]
    [ ! -e "$TEST_ROOT/config" ]
    fsck_ok "$DST"
}

@test "received trees with entry names no work tree may hold are refused" {
    (
        cd "$SRC" || exit 1
        blob=$(echo hostile | vok hash-object -w --stdin)
        for entry in .. .vok; do
            tree=$(python3 - "$blob" "$entry" <<'PY'
import hashlib, os, sys, zlib
content = b"100644 " + sys.argv[2].encode() + b"\0" + bytes.fromhex(sys.argv[1])
raw = b"tree %d\0" % len(content) + content
hex_id = hashlib.sha1(raw).hexdigest()
os.makedirs(".vok/objects/" + hex_id[:2], exist_ok=True)
with open(".vok/objects/%s/%s" % (hex_id[:2], hex_id[2:]), "wb") as out:
    out.write(zlib.compress(raw))
print(hex_id)
PY
)
            vok commit-tree "$tree" -p "$(id_of 1)" <<<"hostile $entry" >"$TEST_ROOT/ids/bad$entry"
        done
    )
    for entry in .. .vok; do
        for limit in 1 1000; do
            (cd "$DST" && vok config receive.unpacklimit $limit)
            push_to "$DST" "" "$(id_of "bad$entry") ^$(id_of 1)" \
                "$(id_of 1) $(id_of "bad$entry") refs/heads/main"
            refute_line "report unpack ok"
            assert_line "report no refs/heads/main unpacker error"
            [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 1)" ]
            fsck_ok "$DST"
        done
    done
}

@test "a large pack is kept as a pack and its lock file goes" {
    (cd "$DST" && vok config receive.unpacklimit 2)
    push_to "$DST" band-64k-wide "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report ok refs/heads/main"
    [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 3)" ]
    run bash -c "ls '$DST'/objects/pack/"
    assert_output --partial ".pack"
    refute_output --partial ".keep"
    fsck_ok "$DST"
}

@test "the checked-out branch of a work tree: refused, ignored, detached or brought along" {
    WT="$TEST_ROOT/wt"
    fresh_work_tree() {
        rm -rf "$WT"
        vok init -q "$WT"
        push_to "$WT" "" "$(id_of 1)" "zero $(id_of 1) refs/heads/main"
        (cd "$WT" && vok symbolic-ref HEAD refs/heads/main && vok read-tree -u -m HEAD)
        [ "$(cat "$WT/step.txt")" = "step 1" ]
        if [ -n "$1" ]; then
            (cd "$WT" && vok config receive.denycurrentbranch "$1")
        fi
    }

    fresh_work_tree ""
    push_to "$WT" band-64k-wide "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report no refs/heads/main branch is currently checked out"
    assert_line "msg error: refusing to update checked out branch: refs/heads/main"
    assert_line --partial "msg error: You can set receive.denyCurrentBranch"
    [ "$(ref_of "$WT" refs/heads/main)" = "$(id_of 1)" ]

    fresh_work_tree refuse
    push_to "$WT" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report no refs/heads/main branch is currently checked out"
    refute_output --partial "You can set"

    fresh_work_tree ignore
    push_to "$WT" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report ok refs/heads/main"
    [ "$(ref_of "$WT" refs/heads/main)" = "$(id_of 3)" ]
    fsck_ok "$WT"

    fresh_work_tree detach
    push_to "$WT" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report ok refs/heads/main"
    [ "$(ref_of "$WT" refs/heads/main)" = "$(id_of 3)" ]
    run bash -c "cd '$WT' && '$VOK_BIN' symbolic-ref -q HEAD"
    assert_failure
    [ "$(ref_of "$WT" HEAD)" = "$(id_of 1)" ]
    fsck_ok "$WT"

    fresh_work_tree update-worktree
    push_to "$WT" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report ok refs/heads/main"
    [ "$(ref_of "$WT" refs/heads/main)" = "$(id_of 3)" ]
    [ "$(cat "$WT/step.txt")" = "step 3" ]
    run bash -c "cd '$WT' && '$VOK_BIN' diff-index --quiet HEAD"
    assert_success
    fsck_ok "$WT"

    # A refusal after the deny check leaves the work tree alone.
    fresh_work_tree update-worktree
    hook "$WT/.vok" update 1
    push_to "$WT" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report no refs/heads/main hook declined"
    [ "$(ref_of "$WT" refs/heads/main)" = "$(id_of 1)" ]
    [ "$(cat "$WT/step.txt")" = "step 1" ]
    rm "$WT/.vok/hooks/update"

    # Local changes in the work tree make the update that command's error.
    echo "my own change" >"$WT/step.txt"
    push_to "$WT" "" "$(id_of 3) ^$(id_of 1)" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report no refs/heads/main could not update the work tree"
    [ "$(ref_of "$WT" refs/heads/main)" = "$(id_of 1)" ]
    [ "$(cat "$WT/step.txt")" = "my own change" ]
    fsck_ok "$WT"

    # Deleting the checked-out branch: refused with advice, unless allowed.
    fresh_work_tree ""
    push_to "$WT" "" - "$(id_of 1) zero refs/heads/main"
    assert_line "report no refs/heads/main deletion of the current branch prohibited"
    [ "$(ref_of "$WT" refs/heads/main)" = "$(id_of 1)" ]
    (cd "$WT" && vok config receive.denydeletecurrent warn)
    push_to "$WT" "" - "$(id_of 1) zero refs/heads/main"
    assert_line "report ok refs/heads/main"
    [ "$(ref_of "$WT" refs/heads/main)" = none ]
}

@test "a symbolic reference pushed beside its target: one update, or both refused" {
    (cd "$DST" && vok symbolic-ref refs/heads/alias refs/heads/main)
    push_to "$DST" "" "$(id_of 3) ^$(id_of 1)" \
        "$(id_of 1) $(id_of 3) refs/heads/alias" "$(id_of 1) $(id_of 3) refs/heads/main"
    assert_line "report ok refs/heads/alias"
    assert_line "report ok refs/heads/main"
    [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 3)" ]
    run bash -c "cd '$DST' && '$VOK_BIN' symbolic-ref refs/heads/alias"
    assert_output refs/heads/main

    push_to "$DST" "" "$(id_of 10) ^$(id_of 3)" \
        "$(id_of 3) $(id_of 10) refs/heads/alias" "$(id_of 3) $(id_of 1) refs/heads/main"
    assert_line "report no refs/heads/alias inconsistent aliased update"
    assert_line "report no refs/heads/main inconsistent aliased update"
    assert_output --partial "refusing inconsistent update between symref 'refs/heads/alias'"
    [ "$(ref_of "$DST" refs/heads/main)" = "$(id_of 3)" ]
    fsck_ok "$DST"
}

@test "the command's words: options, '--' before the directory, usage errors" {
    run timeout 60 python3 "$SUPPORT/push_drive.py" -- "$VOK_BIN" receive-pack -- "$(host_path "$DST")"
    assert_line "adv $(id_of 1) refs/heads/main"
    run timeout 60 "$VOK_BIN" receive-pack --advertise-refs "$(host_path "$DST")"
    assert_success
    assert_output --partial "refs/heads/tip"
    assert_output --partial "0000"
    for words in "--bogus $DST" "$DST $DST" ""; do
        # shellcheck disable=SC2086
        run timeout 60 "$VOK_BIN" receive-pack $words </dev/null
        assert_failure 129
    done
    run timeout 60 "$VOK_BIN" receive-pack "$TEST_ROOT/nowhere" </dev/null
    assert_failure 128
}
