#!/usr/bin/env bats
# Fetching, listing and pushing through rsync: a real rsync daemon on a
# free port of 127.0.0.1 serves the test's bare repositories (a writable
# module and a read-only one over the same directory). Listing reads loose
# and packed references and leaves out what is not a reference; fetching
# brings the history with its tags and nothing but object files, fails
# cleanly when the other side borrows objects from elsewhere or holds a
# damaged pack; pushing creates, fast-forwards, refuses a non-fast-forward
# unless forced, and reports as failures what it could not write. URLs
# that would hand options to rsync or to its remote shell are refused.

load test_helper
load exchange_fixture

setup() {
    common_setup
    mkdir -p pub
    vok init -q --bare pub/peer.vok
    (cd pub/peer.vok && make_chain refs/heads/master 1 3) >/dev/null
}

teardown() {
    if [ -n "${DAEMON_PID:-}" ]; then
        kill -- "-$DAEMON_PID" 2>/dev/null || true
        wait "$DAEMON_PID" 2>/dev/null || true
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_daemon: rsync serving pub/ as the modules "pub" (writable) and
# "ro"; RSYNC_URL is the writable module's URL. A port taken in the
# meantime is replaced by another.
start_daemon() {
    skip_on_windows "vok.exe cannot start the Linux rsync"
    cat >rsyncd.conf <<CONF
use chroot = no
uid = $(id -u)
gid = $(id -g)
pid file = $TEST_ROOT/rsyncd.pid
log file = $TEST_ROOT/rsyncd.log
[pub]
    path = $TEST_ROOT/pub
    read only = no
[ro]
    path = $TEST_ROOT/pub
    read only = yes
CONF
    local attempt
    for attempt in 1 2 3 4 5; do
        PORT=$(free_port)
        rm -f rsyncd.pid
        setsid rsync --daemon --no-detach --config="$TEST_ROOT/rsyncd.conf" \
            --address=127.0.0.1 --port="$PORT" >/dev/null 2>&1 3>&- &
        DAEMON_PID=$!
        for _ in $(seq 50); do
            if timeout 5 rsync "rsync://127.0.0.1:$PORT/" >/dev/null 2>&1; then
                RSYNC_URL="rsync://127.0.0.1:$PORT/pub"
                RO_URL="rsync://127.0.0.1:$PORT/ro"
                return 0
            fi
            kill -0 "$DAEMON_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -- "-$DAEMON_PID" 2>/dev/null || true
        wait "$DAEMON_PID" 2>/dev/null || true
        DAEMON_PID=
    done
    echo "the rsync daemon did not start" >&2
    return 1
}

tvok() {
    timeout 60 "$VOK_BIN" "$@"
}

sorted_history() {
    vok --vok-dir="$1" rev-list "$2" | sort
}

@test "ls-remote lists loose and packed references, the loose file winning; what is no reference is left out" {
    start_daemon
    (
        cd pub/peer.vok || exit 1
        vok update-ref refs/heads/old "$(id_of 1)"
        vok tag light "$(id_of 1)"
        vok pack-refs --all
        # A loose file beside its packed twin is the newer value.
        vok update-ref refs/heads/old "$(id_of 2)"
        printf 'abc\n' >refs/heads/short
        id_of 3 >'refs/heads/bad..name'
        id_of 3 >'refs/heads/with space'
        printf '%s\n' "$(id_of 1)" "$(id_of 2)" >refs/heads/two-lines
        ln -s "$TEST_ROOT/ids/1" refs/heads/link
    )
    grep -q 'refs/heads/old$' pub/peer.vok/packed-refs
    export TMPDIR="$TEST_ROOT/tmp"
    mkdir "$TMPDIR"
    run --separate-stderr tvok ls-remote "$RSYNC_URL/peer.vok"
    assert_success
    assert_output "$(printf '%s\tHEAD\n%s\trefs/heads/master\n%s\trefs/heads/old\n%s\trefs/tags/light' \
        "$(id_of 3)" "$(id_of 3)" "$(id_of 2)" "$(id_of 1)")"
    [[ $stderr == *"bad name from the other side: 'refs/heads/bad..name'"* ]]
    [[ $stderr == *"'refs/heads/with space'"* ]]
    # The scratch copies are gone, wherever they were made.
    [ -z "$(ls "$TMPDIR")" ]
}

@test "fetch brings the history and its tags, again after new commits, and only object files" {
    start_daemon
    (
        cd pub/peer.vok || exit 1
        vok tag -a -m "cut one" v1 "$(id_of 2)"
        vok update-server-info
        printf 'stray\n' >objects/stray.txt
        mkdir -p objects/zz && printf 'x\n' >objects/zz/file
        ln -s "$TEST_ROOT/outside" objects/pack/pack-0000000000000000000000000000000000000000.pack
    )
    mkdir outside
    for url in "$RSYNC_URL/peer.vok" "rsync:$TEST_ROOT/pub/peer.vok"; do
        rm -rf here && vok init -q here
        cd here
        run tvok fetch "$url" 'refs/heads/*:refs/remotes/o/*'
        assert_success
        [ "$(vok rev-parse refs/remotes/o/master)" = "$(id_of 3)" ]
        [ "$(vok rev-parse refs/tags/v1^{commit})" = "$(id_of 2)" ]
        diff <(sorted_history .vok refs/remotes/o/master) <(sorted_history ../pub/peer.vok master)
        vok fsck --full --strict
        # The other side's info area and everything else that is no object
        # file stayed there.
        [ ! -e .vok/objects/info/packs ]
        [ ! -e .vok/objects/stray.txt ]
        [ ! -e .vok/objects/zz ]
        [ -z "$(ls .vok/objects/pack)" ]

        (cd ../pub/peer.vok && make_chain refs/heads/master 4 5 "$(id_of 3)") >/dev/null
        run tvok fetch "$url" 'refs/heads/*:refs/remotes/o/*'
        assert_success
        [ "$(vok rev-parse refs/remotes/o/master)" = "$(id_of 5)" ]
        diff <(sorted_history .vok refs/remotes/o/master) <(sorted_history ../pub/peer.vok master)
        vok fsck --full --strict
        cd ..
        vok --vok-dir=pub/peer.vok update-ref refs/heads/master "$(id_of 3)"
    done
    [ -z "$(ls outside)" ]
}

@test "clone through rsync checks out the branch the other side's head names" {
    start_daemon
    vok --vok-dir=pub/peer.vok update-ref refs/heads/side "$(id_of 2)"
    vok --vok-dir=pub/peer.vok symbolic-ref HEAD refs/heads/side
    run tvok clone -q "$RSYNC_URL/peer.vok" copy
    assert_success
    cd copy
    [ "$(vok symbolic-ref HEAD)" = refs/heads/side ]
    [ "$(vok rev-parse HEAD)" = "$(id_of 2)" ]
    [ "$(cat step.txt)" = "step 2" ]
    [ "$(vok rev-parse refs/remotes/origin/master)" = "$(id_of 3)" ]
    vok fsck --full --strict
}

@test "a peer that borrows objects: nothing borrowed comes in; the fetch fails cleanly, or succeeds once the history is here" {
    start_daemon
    vok init -q --bare pub/borrower.vok
    printf '%s\n' "$TEST_ROOT/pub/peer.vok/objects" >pub/borrower.vok/objects/info/alternates
    (cd pub/borrower.vok && make_chain refs/heads/master 4 5 "$(id_of 3)") >/dev/null
    vok init -q here
    cd here
    run tvok fetch "$RSYNC_URL/borrower.vok" 'refs/heads/*:refs/remotes/o/*'
    assert_failure
    assert_output --partial "do not hold the whole history"
    run vok rev-parse -q --verify refs/remotes/o/master
    assert_failure
    [ ! -e .vok/objects/info/alternates ]
    vok fsck --full

    run tvok fetch "$RSYNC_URL/peer.vok" 'refs/heads/master:refs/remotes/lender/master'
    assert_success
    run tvok fetch "$RSYNC_URL/borrower.vok" 'refs/heads/*:refs/remotes/o/*'
    assert_success
    [ "$(vok rev-parse refs/remotes/o/master)" = "$(id_of 5)" ]
    [ ! -e .vok/objects/info/alternates ]
    vok fsck --full --strict
}

@test "a damaged pack on the peer fails the fetch; no reference moves and the pack is not kept" {
    start_daemon
    (cd pub/peer.vok && vok repack -a -d -q && vok prune-packed)
    flip() {
        python3 -c 'import sys
path, offset = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
data[offset] ^= 0x40
open(path, "wb").write(data)' "$@"
    }
    # file (pack or idx) | byte changed: the pack trailer, an object's
    # data, the index's name table
    while IFS='|' read -r suffix offset; do
        rm -rf pub/damaged.vok here
        cp -r pub/peer.vok pub/damaged.vok
        chmod -R u+w pub/damaged.vok
        flip pub/damaged.vok/objects/pack/pack-*."$suffix" "$offset"
        vok init -q here
        cd here
        make_chain refs/remotes/o/master 1 1 >/dev/null
        run tvok fetch "$RSYNC_URL/damaged.vok" 'refs/heads/*:refs/remotes/o/*'
        assert_failure
        assert_output --partial "damaged"
        run vok rev-parse refs/remotes/o/master
        assert_output "$(id_of 1)" || { echo "case $suffix $offset" >&2; false; }
        [ -z "$(ls .vok/objects/pack)" ] || { echo "case $suffix $offset kept a pack" >&2; false; }
        cd ..
    done <<'CASES'
pack|-1
pack|40
idx|1100
CASES
}

@test "push creates, fast-forwards, is up to date, refuses a non-fast-forward unless forced" {
    start_daemon
    vok init -q --bare pub/empty.vok
    vok init -q src
    cd src
    make_chain refs/heads/master 1 3 >/dev/null
    make_chain refs/heads/next 4 4 "$(id_of 3)" >/dev/null
    make_chain refs/heads/other 5 5 "$(id_of 3)" >/dev/null
    url="$RSYNC_URL/empty.vok"
    # local master | push arguments | exit | status line | the peer's master
    while IFS='|' read -r tip args code line after; do
        vok update-ref refs/heads/master "$(id_of "$tip")"
        # shellcheck disable=SC2086
        run tvok push "$url" $args
        if [ "$code" = 0 ]; then assert_success; else assert_failure "$code"; fi
        assert_output --regexp "$line"
        run vok --vok-dir=../pub/empty.vok rev-parse refs/heads/master
        assert_output "$(id_of "$after")"
        vok --vok-dir=../pub/empty.vok fsck --full --strict
    done <<'CASES'
3|master|0|\* \[new branch\] +master -> master|3
4|master|0|[0-9a-f]{7}\.\.[0-9a-f]{7} +master -> master|4
4|master|0|Everything up-to-date|4
5|master|1|! \[rejected\] +master -> master \(non-fast-forward\)|4
5|+master|0|\+ [0-9a-f]{7}\.\.\.[0-9a-f]{7} +master -> master \(forced update\)|5
4|--force master|0|\+ [0-9a-f]{7}\.\.\.[0-9a-f]{7} +master -> master \(forced update\)|4
CASES
}

@test "push refuses deletions and mirroring, and reports what the other side does not hold as failures" {
    start_daemon
    (
        cd pub/peer.vok || exit 1
        vok update-ref refs/heads/side "$(id_of 2)"
        vok update-ref refs/heads/blocked/inner "$(id_of 1)"
    )
    vok init -q src
    cd src
    make_chain refs/heads/master 1 4 >/dev/null
    before=$(cd ../pub/peer.vok && vok show-ref)
    # push arguments | URL | what the error output says
    while IFS='|' read -r args which says; do
        url="$RSYNC_URL/peer.vok"
        [ "$which" = ro ] && url="$RO_URL/peer.vok"
        # shellcheck disable=SC2086
        run tvok push "$url" $args
        assert_failure
        assert_output --regexp "$says"
        refute_output --partial "Everything up-to-date"
        diff <(cd ../pub/peer.vok && vok show-ref) <(printf '%s\n' "$before")
        vok --vok-dir=../pub/peer.vok fsck --full --strict
    done <<'CASES'
:refs/heads/side|pub|! \[rejected\] +side \(the other side does not allow deletions\)
--mirror|pub|cannot mirror
master:refs/heads/fresh|ro|! \[remote rejected\] +master -> fresh \(the objects could not be copied\)
master:refs/heads/blocked|pub|! \[remote rejected\] +master -> blocked \(the other side does not hold the new value\)
CASES
    # The failures above left the remote-tracking references alone.
    run vok show-ref
    refute_output --partial refs/remotes
}

@test "URLs that would give rsync or its remote shell an option are refused" {
    # The refusal comes before rsync is started, on every platform.
    vok init -q here
    cd here
    while read -r url; do
        for command in ls-remote "push --force" fetch; do
            # shellcheck disable=SC2086
            run timeout 60 "$VOK_BIN" $command "$url" master
            assert_failure 128
            assert_output --partial "refusing the URL"
        done
    done <<'CASES'
rsync:-e touch pwned
rsync:--rsh=touch pwned:repo
rsync:me@-oProxyCommand=touch pwned:repo
rsync:me@-oProxyCommand=touch pwned::module/repo
rsync://-oProxyCommand=touch pwned/module/repo
rsync://me@-x/module/repo
CASES
    [ ! -e pwned ] && [ ! -e ../pwned ]
}

@test "a reference that moves on the other side while the objects are copied is left as it now is" {
    start_daemon
    vok init -q src
    cd src
    make_chain refs/heads/master 1 4 >/dev/null
    (cd ../pub/peer.vok && make_chain refs/heads/rival 5 5 "$(id_of 3)") >/dev/null
    # An rsync that lets another pusher move master first, whenever our
    # objects are copied to the other side.
    mkdir -p "$TEST_ROOT/bin"
    cat >"$TEST_ROOT/bin/rsync" <<SCRIPT
#!/bin/bash
for last; do :; done
case "\$last" in
*/objects/) "$VOK_BIN" --vok-dir="$TEST_ROOT/pub/peer.vok" update-ref refs/heads/master "$(id_of 5)" ;;
esac
exec "$(command -v rsync)" "\$@"
SCRIPT
    chmod +x "$TEST_ROOT/bin/rsync"
    PATH="$TEST_ROOT/bin:$PATH" run tvok push "$RSYNC_URL/peer.vok" master
    assert_failure 1
    assert_output --regexp '! \[remote rejected\] +master -> master \(changed on the other side during the push\)'
    run vok --vok-dir=../pub/peer.vok rev-parse refs/heads/master
    assert_output "$(id_of 5)"
}

@test "an interrupted listing leaves no scratch directory behind" {
    skip_on_windows "vok.exe cannot start the Linux rsync"
    vok init -q here
    cd here
    # An rsync that never finishes; it tells when it has started.
    mkdir -p "$TEST_ROOT/bin"
    cat >"$TEST_ROOT/bin/rsync" <<SCRIPT
#!/bin/bash
echo \$\$ >"$TEST_ROOT/rsync.pid"
exec sleep 60
SCRIPT
    chmod +x "$TEST_ROOT/bin/rsync"
    PATH="$TEST_ROOT/bin:$PATH" "$VOK_BIN" ls-remote "rsync:$TEST_ROOT/pub/peer.vok" 2>/dev/null &
    pid=$!
    for _ in $(seq 100); do
        [ -s "$TEST_ROOT/rsync.pid" ] && break
        sleep 0.1
    done
    ls -d .vok/rsync-scratch-*
    kill -TERM "$pid"
    wait "$pid" || true
    kill "$(cat "$TEST_ROOT/rsync.pid")" 2>/dev/null || true
    run ls -d .vok/rsync-scratch-*
    assert_failure
}

@test "a push from a repository that borrows objects takes the borrowed ones along" {
    start_daemon
    vok init -q --bare pub/empty.vok
    vok init -q src
    printf '%s\n' "$TEST_ROOT/pub/peer.vok/objects" >src/.vok/objects/info/alternates
    cd src
    make_chain refs/heads/master 4 5 "$(id_of 3)" >/dev/null
    run tvok push "$RSYNC_URL/empty.vok" master
    assert_success
    run vok --vok-dir=../pub/empty.vok rev-parse refs/heads/master
    assert_output "$(id_of 5)"
    [ ! -e ../pub/empty.vok/objects/info/alternates ] || [ ! -s ../pub/empty.vok/objects/info/alternates ]
    vok --vok-dir=../pub/empty.vok fsck --full --strict
}
