# Small histories for the exchange tests, built with plumbing commands only,
# and the TCP service run for a test.

export VOK_AUTHOR_NAME="Oriel Vantassel" VOK_AUTHOR_EMAIL="oriel@pinecrest.invalid"
export VOK_COMMITTER_NAME="Oriel Vantassel" VOK_COMMITTER_EMAIL="oriel@pinecrest.invalid"

# chain_commit PARENT-OR-EMPTY N: a commit whose tree holds n.txt = N and
# step.txt = N, dated by N; prints its id.
chain_commit() {
    local parent=$1 n=$2 blob tree
    blob=$(printf 'step %s\n' "$n" | vok hash-object -w --stdin)
    tree=$(printf '100644 blob %s\tn.txt\n100644 blob %s\tstep.txt\n' "$blob" "$blob" | vok mktree)
    VOK_AUTHOR_DATE="$((1700000000 + n * 60)) +0000" VOK_COMMITTER_DATE="$((1700000000 + n * 60)) +0000" \
        vok commit-tree "$tree" ${parent:+-p "$parent"} <<<"step $n"
}

# make_chain REF FROM TO [PARENT]: commits FROM..TO on top of PARENT, REF set to
# the last; the ids go to ids/N.
make_chain() {
    local ref=$1 from=$2 to=$3 parent=${4:-} n
    mkdir -p "$TEST_ROOT/ids"
    for ((n = from; n <= to; n++)); do
        parent=$(chain_commit "$parent" "$n")
        echo "$parent" >"$TEST_ROOT/ids/$n"
    done
    vok update-ref "$ref" "$parent"
}

id_of() {
    cat "$TEST_ROOT/ids/$1"
}

# start_service BASE OPTION...: the TCP service of the build under test for
# the repositories below BASE, on a free port of 127.0.0.1; PORT is set from
# what it prints, which is in $TEST_ROOT/serve.out, its log in
# $TEST_ROOT/serve.log. A test that starts it calls stop_service in its
# teardown.
start_service() {
    local base=$1
    shift
    setsid "$VOK_BIN" serve --base="$(host_path "$base")" --port=0 "$@" \
        >"$TEST_ROOT/serve.out" 2>"$TEST_ROOT/serve.log" 3>&- &
    SERVICE_PID=$!
    for _ in $(seq 100); do
        grep -q '^listening on' "$TEST_ROOT/serve.out" 2>/dev/null && break
        sleep 0.1
    done
    PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$TEST_ROOT/serve.out")
    [ -n "$PORT" ]
}

# The service runs in a process group of its own: vok, vok-serve and the
# upload programs it started end together.
stop_service() {
    if [ -n "${SERVICE_PID:-}" ]; then
        kill -- "-$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
        SERVICE_PID=
    fi
}
