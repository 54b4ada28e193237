#!/usr/bin/env bats
# Fetching over native connections: a local path (with blanks and quotes in
# it), a remote shell (a logging stand-in that runs the command it is
# given), TCP to the TCP service and, natively, TCP through a proxy
# command, each for new commits, a depth of 1 then a deeper fetch, tag
# following and pruning, checked by the commit sets that rev-list gives on
# both sides and by fsck. Then what the
# negotiation sends, hostile remote-shell hosts, the serving side's error
# line, received packs with names no working tree may hold, and the serving
# program driven by hand.

load test_helper
load exchange_fixture

SUPPORT="$VOK_SOURCE_DIR/tests/support"

setup() {
    common_setup
    SRC="$TEST_ROOT/up stream \"quoted\" 'single'"
    # Windows file names cannot hold a double quote.
    if on_windows; then
        SRC="$TEST_ROOT/up stream 'single' quoted"
    fi
    vok init -q "$SRC"
    (
        cd "$SRC" || exit 1
        make_chain refs/heads/master 1 6
        vok update-ref refs/heads/side "$(id_of 3)"
        vok tag -a -m "release two" two "$(id_of 2)"
    )
    # The remote shell: logs its words, one a line, and runs the command
    # (its last word) here.
    mkdir -p "$TEST_ROOT/bin"
    export SSH_LOG="$TEST_ROOT/ssh.log" PROXY_LOG="$TEST_ROOT/proxy.log"
    stub_program "$TEST_ROOT/bin/ssh" "log $SSH_LOG" 'args %s' 'echo --end--' run-last
    # The TCP service serves the source.
    touch "$SRC/.vok/vok-serve-ok"
    export VOK_SSH="$TEST_ROOT/bin/ssh"
    cat >"$TEST_ROOT/bin/proxy" <<SCRIPT
#!/bin/sh
exec python3 "$SUPPORT/tcp_proxy.py" "\$@"
SCRIPT
    chmod +x "$TEST_ROOT/bin/proxy"
}

# url_for KIND: the URL of the source repository for one way of reaching it.
url_for() {
    case $1 in
    local) host_path "$SRC" ;;
    shell) printf 'peer:%s' "$SRC" ;;
    shell-url) printf 'ssh://peer:2222%s' "$SRC" ;;
    proxy) printf 'vok://peer.test:7070%s' "$SRC" ;;
    tcp) printf 'vok://127.0.0.1:%s/%s' "$PORT" "$(basename "$SRC")" ;;
    esac
}

# The proxy here is a python program, which no Windows program can start.
KINDS=(local shell shell-url proxy tcp)
if on_windows; then
    KINDS=(local shell shell-url tcp)
fi

teardown() {
    stop_service
}

# new_clone KIND: an empty repository dst-KIND whose origin is the source
# reached that way; tracking branches under refs/remotes/origin.
new_clone() {
    rm -rf "$TEST_ROOT/dst-$1"
    vok init -q "$TEST_ROOT/dst-$1"
    if [ "$1" = tcp ] && [ -z "${SERVICE_PID:-}" ]; then
        start_service "$TEST_ROOT"
    fi
    (
        cd "$TEST_ROOT/dst-$1" || exit 1
        vok config remote.origin.url "$(url_for "$1")"
        vok config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
        [ "$1" != proxy ] || vok config core.vokproxy "$TEST_ROOT/bin/proxy"
    )
}

# in_dst KIND COMMAND...: runs vok there, under a time limit.
in_dst() {
    local kind=$1
    shift
    (cd "$TEST_ROOT/dst-$kind" && timeout 60 "$VOK_BIN" "$@")
}

# same_commits KIND SRC-REV DST-REV: rev-list gives one set on both sides.
same_commits() {
    local theirs ours
    theirs=$(cd "$SRC" && vok rev-list "$2" | sort)
    ours=$(in_dst "$1" rev-list "$3" | sort)
    [ -n "$theirs" ] && [ "$theirs" = "$ours" ] || {
        echo "$1: commit sets differ for $2 / $3"
        diff <(echo "$theirs") <(echo "$ours")
        return 1
    }
}

fsck_clean() {
    run in_dst "$1" fsck --full
    assert_success
    refute_output --partial missing
}

# request LINE...: the packet lines (tests/support/pkt_request.py) fed to
# the serving program run on the source by hand; its whole reply.
request() {
    local upload
    upload="$(dirname "$(program_under_test)")/../libexec/vok-core/vok-upload-pack$(exe_suffix)"
    if on_windows; then
        python3 "$SUPPORT/pkt_request.py" "$@" |
            VOK_TEST_PROGRAM=$upload timeout 60 "$VOK_BIN" "$(host_path "$SRC")"
    else
        python3 "$SUPPORT/pkt_request.py" "$@" | timeout 20 "$upload" "$SRC"
    fi
}

@test "new commits arrive over every transport, complete and with the same history" {
    for kind in "${KINDS[@]}"; do
        new_clone "$kind"
        run in_dst "$kind" fetch origin
        assert_success
        same_commits "$kind" master origin/master
        same_commits "$kind" side origin/side
        fsck_clean "$kind"
    done
    (cd "$SRC" && make_chain refs/heads/master 7 9 "$(id_of 6)")
    for kind in "${KINDS[@]}"; do
        run in_dst "$kind" fetch origin
        assert_success
        assert_output --partial "origin/master"
        same_commits "$kind" master origin/master
        fsck_clean "$kind"
    done
    # The remote shell was given the port and the end of its options
    # before the host; the proxy was given the host and the port.
    grep -qx -- '-p' "$SSH_LOG"
    grep -qx '2222' "$SSH_LOG"
    run grep -c -x -- '--' "$SSH_LOG"
    assert_output "$(grep -c -x -- '--end--' "$SSH_LOG")"
    on_windows && return 0
    grep -q "^args=peer.test 7070$" "$PROXY_LOG"
    grep -q "host=peer.test:7070" "$PROXY_LOG"
}

@test "depth 1 and then a deeper fetch: the shallow boundary moves and history fills in" {
    for kind in "${KINDS[@]}"; do
        new_clone "$kind"
        in_dst "$kind" config remote.origin.fetch '+refs/heads/master:refs/remotes/origin/master'
        run in_dst "$kind" fetch --depth 1 origin
        assert_success
        # The tip and its parent; the parent is the boundary.
        run in_dst "$kind" rev-list origin/master
        assert_output "$(printf '%s\n' "$(id_of 6)" "$(id_of 5)")"
        run cat "$TEST_ROOT/dst-$kind/.vok/shallow"
        assert_output "$(id_of 5)"
        fsck_clean "$kind"

        run in_dst "$kind" fetch --depth 3 origin
        assert_success
        # The commits below the old boundary are not here yet: the
        # negotiation passes over them without a word.
        refute_output --partial "error"
        run in_dst "$kind" rev-list origin/master
        assert_output "$(printf '%s\n' "$(id_of 6)" "$(id_of 5)" "$(id_of 4)" "$(id_of 3)")"
        run cat "$TEST_ROOT/dst-$kind/.vok/shallow"
        assert_output "$(id_of 3)"
        fsck_clean "$kind"
    done
    # A head sitting on another head's boundary keeps its parents.
    (cd "$SRC" && vok update-ref refs/heads/side "$(id_of 5)")
    new_clone local
    run in_dst local fetch --depth 1 origin
    assert_success
    run in_dst local rev-list origin/side
    assert_output "$(printf '%s\n' "$(id_of 5)" "$(id_of 4)")"
    run cat "$TEST_ROOT/dst-local/.vok/shallow"
    assert_output "$(id_of 4)"
    fsck_clean local
}

@test "tags pointing into fetched history follow; others stay behind" {
    (cd "$SRC" && vok update-ref refs/heads/lonely "$(chain_commit "" 50)" &&
        vok tag -a -m "lonely tag" alone lonely)
    for kind in "${KINDS[@]}"; do
        new_clone "$kind"
        in_dst "$kind" config remote.origin.fetch '+refs/heads/master:refs/remotes/origin/master'
        run in_dst "$kind" fetch origin
        assert_success
        run in_dst "$kind" rev-parse two
        assert_output "$(cd "$SRC" && vok rev-parse two)"
        run in_dst "$kind" rev-parse --verify -q alone
        assert_failure
        fsck_clean "$kind"
    done
}

@test "prune drops tracking branches whose branch is gone" {
    for kind in "${KINDS[@]}"; do
        new_clone "$kind"
        run in_dst "$kind" fetch origin
        assert_success
    done
    (cd "$SRC" && vok update-ref -d refs/heads/side)
    for kind in "${KINDS[@]}"; do
        run in_dst "$kind" fetch --prune origin
        assert_success
        run in_dst "$kind" rev-parse --verify -q origin/side
        assert_failure
        same_commits "$kind" master origin/master
        fsck_clean "$kind"
    done
}

@test "an incremental fetch sends only the new objects after a short negotiation" {
    (cd "$SRC" && make_chain refs/heads/master 7 120 "$(id_of 6)")
    new_clone local
    run in_dst local fetch origin
    assert_success
    (cd "$SRC" && make_chain refs/heads/master 121 130 "$(id_of 120)")
    in_dst local config transfer.unpacklimit 1
    before=$(ls "$TEST_ROOT"/dst-local/.vok/objects/pack/*.pack | sort)
    run in_dst local fetch-pack -v "$(host_path "$SRC")" refs/heads/master
    assert_success
    assert_line "$(id_of 130) refs/heads/master"
    haves=$(grep -c '^have ' <<<"$stderr$output" || true)
    [ "$haves" -gt 0 ] && [ "$haves" -lt 64 ]
    after=$(ls "$TEST_ROOT"/dst-local/.vok/objects/pack/*.pack | sort)
    new_pack=$(comm -13 <(echo "$before") <(echo "$after"))
    [ -n "$new_pack" ]
    # Ten commits, each with its own tree and blob.
    run python3 "$SUPPORT/pack_count.py" "$new_pack"
    assert_output 30
    in_dst local update-ref refs/remotes/origin/master "$(id_of 130)"
    fsck_clean local
}

# received_is_new KIND OLD: fetches origin in dst-KIND with the pack kept and
# the fetch traced; the pack as it arrived (its first objects, by the count
# its header carried; the indexer appends the local bases of a thin pack
# behind them) must hold exactly the objects that the source's master has
# beyond OLD.
received_is_new() {
    local kind=$1 old=$2 before after pack count listing
    in_dst "$kind" config transfer.unpacklimit 1
    before=$(ls "$TEST_ROOT/dst-$kind"/.vok/objects/pack/*.pack 2>/dev/null | sort)
    rm -f "$TEST_ROOT/trace"
    VOK_TRACE="$TEST_ROOT/trace" run in_dst "$kind" fetch origin
    assert_success
    refute_output --partial "no common commits"
    after=$(ls "$TEST_ROOT/dst-$kind"/.vok/objects/pack/*.pack | sort)
    pack=$(comm -13 <(echo "$before") <(echo "$after"))
    [ -n "$pack" ]
    # The trace names the indexer twice: when it is started and when it runs.
    count=$(sed -n "s/.*'index-pack' .*'--pack_header=2,\([0-9]*\)'.*/\1/p" "$TEST_ROOT/trace" |
        head -n 1)
    [ -n "$count" ]
    listing=$(python3 "$SUPPORT/read_pack.py" "$pack" --idx "${pack%.pack}.idx")
    diff <(cd "$SRC" && vok rev-list --objects master --not "$old" | cut -c1-40 | sort) \
        <(head -n "$count" <<<"$listing" | cut -d' ' -f1 | sort)
}

@test "an incremental fetch receives only what is new when the other side advertises what is here" {
    # The shapes: a branch that did not move, a tag at the fetched tip, and
    # local commits on top of a tagged base.
    for shape in unmoved-branch tag-at-tip local-work; do
        for kind in "${KINDS[@]:0:2}"; do
            (
                cd "$SRC" || exit 1
                vok update-ref refs/heads/master "$(id_of 6)"
                vok update-ref -d refs/heads/stable 2>/dev/null || true
                vok tag -d at-six >/dev/null 2>&1 || true
                case $shape in
                unmoved-branch) vok update-ref refs/heads/stable "$(id_of 6)" ;;
                *) vok tag -a -m "six" at-six "$(id_of 6)" ;;
                esac
            )
            new_clone "$kind"
            run in_dst "$kind" fetch origin
            assert_success
            if [ "$shape" = local-work ]; then
                (cd "$TEST_ROOT/dst-$kind" && make_chain refs/heads/work 201 220 "$(id_of 6)")
            fi
            (cd "$SRC" && make_chain refs/heads/master 7 9 "$(id_of 6)")
            received_is_new "$kind" "$(id_of 6)" || {
                echo "$shape over $kind: the pack was not what is new"
                return 1
            }
            same_commits "$kind" master origin/master
        done
    done
}

@test "a remote-shell host, user or port that looks like an option is refused" {
    new_clone shell
    for url in "-oProxyCommand=touch pwned:repo" "ssh://-oProxyCommand=touch pwned/repo" \
        "-lroot@peer:repo" "ssh://-user@peer/repo" "ssh://peer:-oProxyCommand=x/repo"; do
        printf '[remote "evil"]\n\turl = %s\n' "$url" >>"$TEST_ROOT/dst-shell/.vok/config"
        run in_dst shell ls-remote evil
        assert_failure 128
        assert_output --partial "refusing"
        sed -i '/^\[remote "evil"\]/,$d' "$TEST_ROOT/dst-shell/.vok/config"
    done
    [ ! -e "$TEST_ROOT/dst-shell/pwned" ]
    [ ! -e "$SSH_LOG" ]
}

@test "the serving side's error line reaches the user as its message" {
    new_clone local
    missing=$(host_path "$TEST_ROOT/no such repository")
    run in_dst local ls-remote "$missing"
    assert_failure 128
    assert_output "fatal: remote error: '$missing' does not appear to be a repository"
}

@test "a fetch that fails before it asks for anything gives its own message alone" {
    for kind in "${KINDS[@]:0:2}"; do
        new_clone "$kind"
        while IFS='|' read -r mapping message; do
            run in_dst "$kind" fetch origin "$mapping"
            assert_failure 128
            assert_output "fatal: $message"
        done <<'CASES'
master:master|refusing to fetch into current branch refs/heads/master of non-bare repository
nosuch|could not find remote reference nosuch
CASES
    done
}

@test "a received pack with a tree entry no working tree may hold moves no reference" {
    (
        cd "$SRC" || exit 1
        blob=$(echo evil | vok hash-object -w --stdin)
        tree=$(python3 - "$blob" <<'PY'
import hashlib, os, sys, zlib
blob = bytes.fromhex(sys.argv[1])
content = b"100644 ..\0" + blob
raw = b"tree %d\0" % len(content) + content
hex_id = hashlib.sha1(raw).hexdigest()
os.makedirs(".vok/objects/" + hex_id[:2], exist_ok=True)
with open(".vok/objects/%s/%s" % (hex_id[:2], hex_id[2:]), "wb") as out:
    out.write(zlib.compress(raw))
print(hex_id)
PY
)
        commit=$(vok commit-tree "$tree" <<<"hostile")
        vok update-ref refs/heads/hostile "$commit"
    )
    for limit in 1 1000; do
        new_clone local
        in_dst local config transfer.unpacklimit "$limit"
        run in_dst local fetch origin
        assert_failure
        run in_dst local for-each-ref refs/remotes
        assert_output ""
    done
}

@test "a received pack whose trailer does not match leaves no object and moves no reference" {
    skip_on_windows "the serving stand-in runs the Linux python, which Wine cannot wait for"
    cat >"$TEST_ROOT/bin/upload-flipped" <<SCRIPT
#!/bin/sh
exec python3 "$SUPPORT/band_strip.py" --flip-last-byte "$VOK_BIN" upload-pack "\$@"
SCRIPT
    chmod +x "$TEST_ROOT/bin/upload-flipped"
    # Unpacked into loose objects, or kept as a pack.
    for limit in 1000 1; do
        new_clone local
        in_dst local config transfer.unpacklimit "$limit"
        in_dst local config remote.origin.uploadpack "$TEST_ROOT/bin/upload-flipped"
        run in_dst local fetch origin
        assert_failure
        run in_dst local for-each-ref refs/remotes
        assert_output ""
        left=$(cd "$TEST_ROOT/dst-local/.vok/objects" && find . -type f)
        [ -z "$left" ] || { echo "unpack limit $limit left: $left"; false; }
    done
}

@test "the serving program refuses wants it did not advertise and malformed requests" {
    blob=$(cd "$SRC" && echo "not a ref" | vok hash-object -w --stdin)
    run request "want $blob" flush
    assert_failure
    assert_output --partial "ERR not our reference $blob"
    for bad in "want 12345" "want $(id_of 6)x" "deepen -1" "gimme $(id_of 6)"; do
        run request "$bad" flush
        assert_failure
        assert_output --partial "ERR protocol error"
    done
    # A client that wants nothing ends the exchange at once.
    run request flush
    assert_success
    assert_output --partial "$(id_of 6) refs/heads/master"
    # A well-formed request gets its pack.
    run request "want $(id_of 6) no-progress" flush done
    assert_success
    assert_output --partial "NAK"
    assert_output --partial "PACK"
}

@test "the serving program peels tags and serves every kind of object, packed or loose" {
    cd "$SRC"
    tree=$(vok rev-parse "$(id_of 6)^{tree}")
    blob=$(echo "named by a tag" | vok hash-object -w --stdin)
    vok update-ref refs/tags/tree "$tree"
    vok update-ref refs/tags/blob "$blob"
    vok tag -a -m "tag of a tag" outer two
    vok repack -q -a -d
    # Made after the repack: a loose tag object.
    vok tag -a -m "release four" four "$(id_of 4)"
    two=$(vok rev-parse refs/tags/two)
    outer=$(vok rev-parse refs/tags/outer)
    four=$(vok rev-parse refs/tags/four)
    run request flush
    assert_success
    # Each line: what the reference names, and for a tag what it peels to.
    for line in "$(id_of 6) refs/heads/master" "$(id_of 3) refs/heads/side" \
                "$tree refs/tags/tree" "$blob refs/tags/blob" \
                "$two refs/tags/two" "$(id_of 2) refs/tags/two^{}" \
                "$outer refs/tags/outer" "$(id_of 2) refs/tags/outer^{}" \
                "$four refs/tags/four" "$(id_of 4) refs/tags/four^{}"; do
        assert_output --partial "$line"
    done
    for name in master side tree blob; do
        refute_output --partial "refs/tags/$name^{}"
    done
    # Each advertised kind may be asked for; a packed commit also with a
    # depth, which reads its history.
    for want in "$tree" "$blob" "$four" "$(id_of 3)"; do
        run request "want $want no-progress" flush done
        assert_success
        assert_output --partial "PACK"
    done
    run request "want $(id_of 6) no-progress" "deepen 2" flush done
    assert_success
    assert_output --partial "shallow $(id_of 4)"
    assert_output --partial "PACK"
}

@test "fetch-pack reports a name the other side does not have" {
    new_clone local
    run in_dst local fetch-pack "$(host_path "$SRC")" refs/heads/master refs/heads/none refs/heads/master
    assert_failure 1
    assert_output --partial "no such remote ref refs/heads/none"
    assert_line "$(id_of 6) refs/heads/master"
    [ "$(grep -c 'refs/heads/master$' <<<"$output")" -eq 1 ]
}
