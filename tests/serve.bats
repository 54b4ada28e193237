#!/usr/bin/env bats
# The TCP service: what it serves (opted-in repositories below its base,
# fetches only), what it refuses and says so, its idle time-out and its
# connection limit, and its one log line per request. A python client
# speaks the request line, so the service is checked without vok's own
# client.

load test_helper
load exchange_fixture

probe() {
    timeout 30 python3 "$BATS_TEST_DIRNAME/support/tcp_probe.py" "$PORT" "$@"
}

setup() {
    common_setup
    mkdir -p pub outside
    vok init -q pub/open
    (cd pub/open && make_chain refs/heads/master 1 2 && vok tag light "$(id_of 1)") >/dev/null
    touch pub/open/.vok/vok-serve-ok
    vok init -q --bare pub/closed.vok
    vok init -q outside/secret
    touch outside/secret/.vok/vok-serve-ok
}

teardown() {
    stop_service
}

@test "serves the advertisement of an opted-in repository and logs the request" {
    start_service "$TEST_ROOT/pub"
    run probe vok-upload-pack /open
    assert_success
    expected=$(cd pub/open && vok show-ref)
    diff <(printf '%s\n' "$output" | grep ' refs/') <(printf '%s\n' "$expected")
    assert_line --regexp "^$(id_of 2) HEAD$"
    assert_line FLUSH
    run grep -c . serve.log
    assert_output 1
    grep -q "vok-upload-pack '/open' served from .*pub/open/.vok" serve.log
}

@test "refuses what it does not serve, with an error line for the client" {
    start_service "$TEST_ROOT/pub"
    while IFS='|' read -r program path message; do
        run probe "$program" "$path"
        assert_success
        assert_output --partial "ERR $message"
        refute_line FLUSH
    done <<'CASES'
vok-upload-pack|/closed|repository not found or not served
vok-upload-pack|/missing|repository not found or not served
vok-upload-pack|/../outside/secret|'..' is not allowed
vok-upload-pack|/open/../open|'..' is not allowed
vok-upload-pack|open|the path must be absolute
vok-upload-pack|~/open|home paths are not served
vok-receive-pack|/open|pushing is not offered
vok-archive-tool|/open|service not offered
CASES
    [ "$(grep -c ' refused' serve.log)" -eq 8 ]
    run grep -c 'served from' serve.log
    assert_output 0
}

@test "a link out of the base is refused; --serve-all serves repositories without the marker" {
    skip_on_windows "symbolic links"
    ln -s "$TEST_ROOT/outside/secret" pub/escape
    start_service "$TEST_ROOT/pub" --serve-all
    run probe vok-upload-pack /escape
    assert_output --partial "ERR repository not found or not served"
    run probe vok-upload-pack /closed
    assert_line FLUSH
}

@test "idle connections time out; connections beyond the limit are told so" {
    start_service "$TEST_ROOT/pub" --timeout=1 --max-connections=1
    run probe --idle
    assert_success
    [ "$output" -le 3 ]
    grep -q 'refused: no request' serve.log
    probe --hold 3 &
    holder=$!
    sleep 0.5
    run probe vok-upload-pack /open
    assert_output --partial "ERR too many connections"
    wait "$holder"
    run probe vok-upload-pack /open
    assert_line FLUSH
}

@test "the request line has a deadline of its own, however the client spreads its bytes" {
    start_service "$TEST_ROOT/pub" --timeout=10 --request-timeout=1
    # Well within the idle time-out: a client that never sends its request,
    # and one that sends a byte of it now and then.
    run probe --idle
    assert_success
    [ "$output" -le 3 ]
    run probe --trickle 0.3 vok-upload-pack /open
    assert_success
    [ "$output" != served ] && [ "$output" -le 3 ]
    [ "$(grep -c 'refused: .*(closed or timed out)' serve.log)" -eq 2 ]
    run probe vok-upload-pack /open
    assert_line FLUSH
    run vok serve --request-timeout=0
    assert_failure 129
}

@test "a client that goes silent in the middle of the exchange is cut; others are still served" {
    start_service "$TEST_ROOT/pub" --timeout=1
    want="want $(id_of 2) no-progress"
    # Where the client stops: after the advertisement, inside its wants,
    # after its wants, and in the negotiation after a round of haves.
    while IFS='|' read -r case lines; do
        IFS=',' read -r -a sent <<<"$lines"
        probe --stall vok-upload-pack /open "${sent[@]}" >stall.out &
        staller=$!
        sleep 0.3
        # While the silent client holds its connection, another is served.
        run probe vok-upload-pack /open
        assert_line FLUSH
        wait "$staller" || { echo "$case: the silent client was not cut" >&2; false; }
        [ "$(cat stall.out)" -le 3 ] || { echo "$case: cut after $(cat stall.out) s" >&2; false; }
    done <<EOF_CASES
advertisement|
wants|$want
flush|$want,flush
haves|$want,flush,have $(id_of 1),flush
EOF_CASES
    # Each cut is logged once the upload program has ended (the last one
    # just after its client saw the hang-up).
    for _ in $(seq 50); do
        [ "$(grep -c "'/open' cut: idle" serve.log)" -eq 4 ] && break
        sleep 0.1
    done
    [ "$(grep -c "'/open' cut: idle" serve.log)" -eq 4 ]
}

# listening: whether anything accepts connections on PORT.
listening() {
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)' \
        "$PORT" 2>/dev/null
}

@test "the service ends with the process that was started" {
    start_service "$TEST_ROOT/pub"
    listening
    kill "$SERVICE_PID"
    wait "$SERVICE_PID" || true
    # Natively the started process ends only after the service; on Windows
    # the system ends the service as the started process goes.
    for _ in $(seq 100); do
        listening || break
        sleep 0.1
    done
    ! listening
}

@test "the listening address is the user's choice, loopback by default; bad options are usage errors" {
    start_service "$TEST_ROOT/pub"
    grep -q '^listening on 127\.0\.0\.1:' serve.out
    run vok serve --max-connections=0
    assert_failure 129
    run vok serve --base=nowhere
    assert_failure 128
}

@test "clones over TCP: the same objects, a whole repository, and a shallow one" {
    vok init -q pub/long
    (cd pub/long && make_chain refs/heads/master 10 14) >/dev/null
    touch pub/long/.vok/vok-serve-ok
    start_service "$TEST_ROOT/pub"
    run timeout 60 "$VOK_BIN" clone "vok://127.0.0.1:$PORT/open" copy
    assert_success
    diff <(cd pub/open && vok rev-list --all --objects | sort) <(cd copy && vok rev-list --all --objects | sort)
    (cd copy && vok fsck)
    [ "$(cat copy/step.txt)" = "step 2" ]
    [ "$(cd copy && vok config remote.origin.url)" = "vok://127.0.0.1:$PORT/open" ]
    run timeout 60 "$VOK_BIN" clone -q --depth 1 "vok://127.0.0.1:$PORT/long" thin
    assert_success
    # Fewer commits than the source, all of them the source's, cut at the
    # recorded boundary.
    [ "$(cd thin && vok rev-list --all | head -1)" = "$(id_of 14)" ]
    [ "$(cd thin && vok rev-list --all | wc -l)" -lt 5 ]
    [ -s thin/.vok/shallow ]
    for id in $(cat thin/.vok/shallow); do grep -qx "$id" <(cd pub/long && vok rev-list --all); done
    (cd thin && vok fsck)
    run timeout 60 "$VOK_BIN" clone "vok://127.0.0.1:$PORT/closed.vok" refused
    assert_failure 128
    assert_output --partial "repository not found or not served"
    [ ! -e refused ]
    grep -q "'/long' served from" serve.log
}
