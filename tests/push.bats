#!/usr/bin/env bats
# Pushing over a local path and over a remote shell (a logging stand-in
# that runs the command it is given), with the side band and without it (a
# stand-in receiver whose offer lacks the side band): creating,
# fast-forwarding, a refused and then a forced non-fast-forward, deleting,
# mirroring and a dry run, each checked by the receiver's references, the
# status lines, the advice and the exit status, and the receiver checked by
# fsck after every case; a deletion the receiver refuses shows its reason.
# The hint after a refused non-fast-forward follows its advice key.
# After a push: automatic housekeeping and the server info files.
# A stateless send-pack carried request by request.
# Then the TCP service refused, a pack that cannot be made, mapping
# errors, upstream recording and the remote-tracking references.

load test_helper
load exchange_fixture

setup() {
    common_setup
    vok init -q src
    (
        cd src || exit 1
        make_chain refs/heads/master 1 3
        vok symbolic-ref HEAD refs/heads/master
    )
    mkdir -p "$TEST_ROOT/bin"
    export SSH_LOG="$TEST_ROOT/ssh.log"
    stub_program "$TEST_ROOT/bin/ssh" 'log $SSH_LOG' 'args %s' 'echo --end--' run-last
    export VOK_SSH="$TEST_ROOT/bin/ssh"
    # A receiver that does not offer the side band.
    cat >"$TEST_ROOT/bin/recv-noband" <<SCRIPT
#!/bin/sh
exec python3 "$VOK_SOURCE_DIR/tests/support/band_strip.py" "$VOK_BIN" receive-pack "\$@"
SCRIPT
    chmod +x "$TEST_ROOT/bin/recv-noband"
}

KINDS=(local shell)

url_for() {
    case $1 in
    local) host_path "$TEST_ROOT/dst-$1.vok" ;;
    shell) printf 'peer:%s' "$TEST_ROOT/dst-$1.vok" ;;
    esac
}

# in_src COMMAND...: runs vok in the source, under a time limit.
in_src() {
    (cd "$TEST_ROOT/src" && timeout 60 "$VOK_BIN" "$@")
}

# dst_refs KIND: the receiver's references, one "id name" a line.
dst_refs() {
    (cd "$TEST_ROOT/dst-$1.vok" && vok show-ref) || true
}

dst_fsck() {
    (cd "$TEST_ROOT/dst-$1.vok" && vok fsck --full --strict >/dev/null)
}

short() {
    cut -c1-7 <<<"$1"
}

# push_band MODE ARGS...: push in the source, with the side band (MODE on)
# or to the receiver that does not offer it (off).
push_band() {
    local mode=$1
    shift
    local program=()
    [ "$mode" = on ] || program=(--receive-pack="$TEST_ROOT/bin/recv-noband")
    (cd "$TEST_ROOT/src" && timeout 60 "$VOK_BIN" push "${program[@]}" "$@")
}

@test "the push matrix over a local path and a remote shell, side band on and off" {
    local bands=(on off)
    # The stand-in receiver is a python program, which vok.exe cannot start.
    on_windows && bands=(on)
    for band in "${bands[@]}"; do
    for kind in "${KINDS[@]}"; do
        rm -rf "dst-$kind.vok"
        vok init -q --bare "dst-$kind.vok"
        url=$(url_for "$kind")
        rm -f "$SSH_LOG"
        # Every push of this round goes through push_band.
        in_src() {
            if [ "$1" = push ]; then
                shift
                push_band "$band" "$@"
            else
                (cd "$TEST_ROOT/src" && timeout 60 "$VOK_BIN" "$@")
            fi
        }

        # create
        run --separate-stderr in_src push "$url" master
        assert_success
        assert_equal "$stderr" "$(printf 'To %s\n * [new branch]      master -> master' "$url")"
        assert_equal "$(dst_refs "$kind")" "$(id_of 3) refs/heads/master"
        dst_fsck "$kind"

        # fast-forward
        (cd src && make_chain refs/heads/master 4 5 "$(id_of 3)")
        run --separate-stderr in_src push "$url" master
        assert_success
        assert_equal "$stderr" "$(printf 'To %s\n   %s..%s  master -> master' "$url" \
            "$(short "$(id_of 3)")" "$(short "$(id_of 5)")")"
        assert_equal "$(dst_refs "$kind")" "$(id_of 5) refs/heads/master"
        dst_fsck "$kind"

        # non-fast-forward: refused with the reason and the advice
        (cd src && make_chain refs/heads/master 8 8 "$(id_of 3)")
        run --separate-stderr in_src push "$url" master
        assert_failure 1
        [[ "$stderr" == "To $url"* ]]
        [[ "$stderr" == *" ! [rejected]        master -> master (non-fast-forward)"* ]]
        [[ "$stderr" == *"error: failed to push some references to '$url'"* ]]
        [[ "$stderr" == *"hint: Updates were refused because a pushed branch tip is behind"* ]]
        assert_equal "$(dst_refs "$kind")" "$(id_of 5) refs/heads/master"
        dst_fsck "$kind"

        # ... and forced, with '+' and with --force
        for how in "+master" "--force master"; do
            old=$(dst_refs "$kind" | cut -c1-40)
            new=$(cd src && vok rev-parse master)
            # shellcheck disable=SC2086
            run --separate-stderr in_src push "$url" $how
            assert_success
            assert_equal "$stderr" "$(printf 'To %s\n + %s...%s master -> master (forced update)' \
                "$url" "$(short "$old")" "$(short "$new")")"
            assert_equal "$(dst_refs "$kind")" "$new refs/heads/master"
            dst_fsck "$kind"
            # the next round replaces this one
            (cd src && make_chain refs/heads/master 10 10 "$(id_of 5)")
        done
        (cd src && vok update-ref refs/heads/master "$(id_of 10)")

        # delete, after creating the branch to delete; first refused by
        # the receiver, then allowed
        run in_src push "$url" master:refs/heads/gone
        assert_success
        (cd "dst-$kind.vok" && vok config receive.denyDeletes true)
        run --separate-stderr in_src push --delete "$url" gone
        assert_failure 1
        [[ "$stderr" == *" ! [remote rejected] gone (deletion prohibited)"* ]] || fail "$stderr"
        [[ "$stderr" != *hint:* ]]
        # The receiver's own message: over the side band behind the remote
        # lead, else straight from its standard error.
        if [ "$band" = on ]; then
            [[ "$stderr" == *"remote: error: denying ref deletion for refs/heads/gone"* ]] || fail "$stderr"
        else
            [[ "$stderr" == *"error: denying ref deletion for refs/heads/gone"* ]] || fail "$stderr"
            [[ "$stderr" != *"remote: "* ]] || fail "$stderr"
        fi
        dst_refs "$kind" | grep -q " refs/heads/gone$"
        (cd "dst-$kind.vok" && vok config --unset receive.denyDeletes)
        run --separate-stderr in_src push --delete "$url" gone
        assert_success
        assert_equal "$stderr" "$(printf 'To %s\n - [deleted]         gone' "$url")"
        assert_equal "$(dst_refs "$kind")" "$(id_of 10) refs/heads/master"
        dst_fsck "$kind"

        # dry run: the statuses of what would happen, nothing moves
        run --separate-stderr in_src push -n "$url" master:dry
        assert_success
        assert_equal "$stderr" "$(printf 'To %s\n * [new branch]      master -> dry' "$url")"
        assert_equal "$(dst_refs "$kind")" "$(id_of 10) refs/heads/master"

        # mirror: the receiver ends up with exactly the local references
        (cd src && vok update-ref refs/heads/side "$(id_of 4)" && vok tag -a -m "one tag" rel "$(id_of 2)")
        run in_src push "$url" master:refs/heads/stale
        assert_success
        run --separate-stderr in_src push --mirror "$url"
        assert_success
        [[ "$stderr" == *" - [deleted]         stale"* ]]
        [[ "$stderr" == *" * [new branch]      side -> side"* ]]
        [[ "$stderr" == *" * [new tag]         rel -> rel"* ]]
        assert_equal "$(dst_refs "$kind")" "$(cd src && vok show-ref)"
        dst_fsck "$kind"

        # nothing left to do
        run --separate-stderr in_src push --mirror "$url"
        assert_success
        assert_equal "$stderr" "Everything up-to-date"

        if [ "$kind" = shell ]; then
            grep -qx peer "$SSH_LOG"
            if [ "$band" = on ]; then
                grep -q "vok-receive-pack '$TEST_ROOT/dst-shell.vok'" "$SSH_LOG"
            else
                grep -q "recv-noband '$TEST_ROOT/dst-shell.vok'" "$SSH_LOG"
            fi
        fi
        # back to the start for the next round
        (cd src && vok update-ref -d refs/heads/side && vok tag -d rel >/dev/null &&
            make_chain refs/heads/master 1 3)
    done
    done
}

@test "the porcelain form: full names, tab-separated, on standard output" {
    vok init -q --bare dst-local.vok
    run --separate-stderr in_src push --porcelain "$(url_for local)" master master:refs/heads/copy
    assert_success
    assert_equal "$output" "$(printf 'To %s\n*\trefs/heads/master:refs/heads/master\t[new branch]\n*\trefs/heads/master:refs/heads/copy\t[new branch]\nDone' \
        "$(url_for local)")"
}

@test "a push over the TCP service is refused before anything is sent" {
    run --separate-stderr in_src push vok://127.0.0.1:9/dst master
    assert_failure 128
    [[ "$stderr" == *"pushing over the TCP service is refused"* ]]
}

@test "a pack that cannot be made fails every reference, none shows as unmatched" {
    vok init -q --bare dst-local.vok
    run in_src push "$(url_for local)" master
    assert_success
    # A commit whose tree the store does not hold.
    broken=$(cd src && printf 'tree %s\nparent %s\nauthor Ola Berg <ola@example.net> 1700000000 +0000\ncommitter Ola Berg <ola@example.net> 1700000000 +0000\n\nbroken\n' \
        1111111111111111111111111111111111111111 "$(id_of 3)" | vok hash-object -t commit -w --stdin)
    (cd src && vok update-ref refs/heads/master "$broken" && vok update-ref refs/heads/more "$broken")
    run --separate-stderr in_src push "$(url_for local)" master more
    assert_failure 1
    [[ "$stderr" != *"[no match]"* ]]
    [[ "$stderr" == *" ! [remote rejected] master -> master (pack could not be made)"* ]]
    [[ "$stderr" == *" ! [remote rejected] more -> more (pack could not be made)"* ]]
    assert_equal "$(dst_refs local)" "$(id_of 3) refs/heads/master"
    dst_fsck local
}

@test "mapping errors stop the push before anything is sent" {
    vok init -q --bare dst-local.vok
    (cd src && vok update-ref refs/heads/two "$(id_of 2)" && vok update-ref refs/tags/two "$(id_of 1)")
    local url
    url=$(url_for local)
    local cases=(
        "nosuch|source reference 'nosuch' matches nothing|1"
        "two|source reference 'two' matches more than one|1"
        "$(id_of 2):bare-name|destination 'bare-name' is not a full reference name|1"
        "master:refs/heads/x master~1:refs/heads/x|'refs/heads/x' would receive from more than one source|1"
        "master:refs/heads/a..b|invalid reference mapping for a push|128"
        ":nosuch|cannot delete 'nosuch': the other side has no such reference|1"
        ":refs/heads/nosuch|cannot delete 'refs/heads/nosuch': the other side has no such reference|1"
    )
    for row in "${cases[@]}"; do
        IFS="|" read -r maps message want <<<"$row"
        # shellcheck disable=SC2086
        run --separate-stderr in_src push "$url" $maps
        [ "$status" -eq "$want" ] || fail "$maps: status $status"
        [[ "$stderr" == *"$message"* ]] || fail "$maps: $stderr"
    done
    assert_equal "$(dst_refs local)" ""
    run in_src push --delete "$url" a:b
    assert_failure 128
    run in_src push "$url" tag
    assert_failure 128
    run in_src push --all --mirror "$url"
    assert_failure 129
}

@test "a named remote: tracking references follow, upstream is recorded with -u" {
    vok init -q --bare dst-local.vok
    (
        cd src || exit 1
        vok config remote.up.url "$(url_for local)"
        vok config remote.up.fetch '+refs/heads/*:refs/remotes/up/*'
    )
    run in_src push -u up master
    assert_success
    assert_equal "$(cd src && vok rev-parse refs/remotes/up/master)" "$(id_of 3)"
    assert_equal "$(cd src && vok config branch.master.remote)" up
    assert_equal "$(cd src && vok config branch.master.merge)" refs/heads/master
    run in_src push up :master
    assert_success
    run in_src rev-parse --verify -q refs/remotes/up/master
    assert_failure
}

@test "every push URL is tried and reported, after one that cannot be reached or refuses" {
    vok init -q --bare dst-refusing.vok
    (cd dst-refusing.vok && vok update-ref refs/heads/master "$(chain_commit "" 50)")
    vok init -q --bare dst-taking.vok
    # Not there: a local path, and a path on the other side of the remote
    # shell.
    local urls=("$(host_path "$TEST_ROOT/dst-missing.vok")" "$(host_path "$TEST_ROOT/dst-refusing.vok")")
    on_windows || urls+=("peer:$TEST_ROOT/dst-missing.vok")
    urls+=("$(host_path "$TEST_ROOT/dst-taking.vok")")
    for url in "${urls[@]}"; do
        (cd src && vok config --add remote.many.pushurl "$url")
    done
    run --separate-stderr in_src push many master
    assert_failure 1
    for url in "${urls[@]::${#urls[@]}-1}"; do
        [[ "$stderr" == *"failed to push some references to '$url'"* ]] || fail "$url: $stderr"
    done
    [[ "$stderr" == *" ! [rejected]        master -> master (non-fast-forward)"* ]]
    [[ "$stderr" != *"failed to push some references to '${urls[-1]}'"* ]]
    assert_equal "$(dst_refs taking)" "$(id_of 3) refs/heads/master"
    dst_fsck taking
}

@test "send-pack: status lines for a calling program, and the status display" {
    vok init -q --bare dst-local.vok
    local url
    url=$(url_for local)
    run --separate-stderr in_src send-pack "$url" master
    assert_success
    assert_equal "$stderr" "$(printf 'To %s\n * [new branch]      master -> master' "$url")"
    (cd src && make_chain refs/heads/other 7 7 "$(id_of 1)")
    run --separate-stderr in_src send-pack --helper-status "$url" master other:master other:refs/heads/new
    assert_failure 1
    [[ "$stderr" == *"would receive from more than one source"* ]]
    run --separate-stderr in_src send-pack --helper-status "$url" master other:refs/heads/new
    assert_success
    assert_equal "$output" "$(printf 'ok refs/heads/master up to date\nok refs/heads/new')"
    run --separate-stderr in_src send-pack --helper-status "$url" other:master
    assert_failure 1
    assert_equal "$output" "error refs/heads/master non-fast-forward"
    run --separate-stderr in_src send-pack --helper-status --dry-run "$url" :new
    assert_success
    assert_equal "$output" "ok refs/heads/new"
    assert_equal "$(dst_refs local)" "$(printf '%s refs/heads/master\n%s refs/heads/new' "$(id_of 3)" "$(id_of 7)")"
    run in_src send-pack --all --mirror "$url"
    assert_failure 129
    run in_src send-pack vok://127.0.0.1:9/x master
    assert_failure 128
    dst_fsck local
}

@test "the hint after a refused non-fast-forward follows advice.pushNonFastForward" {
    vok init -q --bare dst-local.vok
    local url
    url=$(url_for local)
    run in_src push "$url" master
    assert_success
    (cd src && make_chain refs/heads/master 8 8 "$(id_of 2)")
    for value in unset true false; do
        (cd src && { vok config --unset advice.pushNonFastForward || true; })
        [ "$value" = unset ] || (cd src && vok config advice.pushNonFastForward "$value")
        run --separate-stderr in_src push "$url" master
        assert_failure 1
        [[ "$stderr" == *" ! [rejected]        master -> master (non-fast-forward)"* ]]
        [[ "$stderr" == *"error: failed to push some references to '$url'"* ]]
        if [ "$value" = false ]; then
            [[ "$stderr" != *"hint:"* ]] || fail "hint shown: $stderr"
        else
            [[ "$stderr" == *"hint: Updates were refused because a pushed branch tip is behind"* ]] ||
                fail "$value: $stderr"
        fi
    done
    # Other advice keys leave it alone.
    (cd src && vok config advice.pushNonFastForward true && vok config advice.statusHints false)
    run --separate-stderr in_src push "$url" master
    [[ "$stderr" == *"hint: Updates were refused"* ]]
    assert_equal "$(dst_refs local)" "$(id_of 3) refs/heads/master"
}

# peeled_refs REPO: what the references file of the server info should
# hold, from the references themselves: "id<TAB>name" and, for annotated
# tags, "peeled-id<TAB>name^{}".
peeled_refs() {
    (
        cd "$1" || exit 1
        vok for-each-ref --format='%(objectname) %(objecttype) %(refname)' |
            while read -r id type name; do
                printf '%s\t%s\n' "$id" "$name"
                if [ "$type" = tag ]; then
                    printf '%s\t%s^{}\n' "$(vok rev-parse "$name^{}")" "$name"
                fi
            done
    )
}

@test "after a push: automatic housekeeping and the server info files, on and off" {
    # Every push arrives as a kept pack; two packs are enough for the
    # automatic housekeeping to repack.
    for gc in true false; do
        rm -rf dst-local.vok
        vok init -q --bare dst-local.vok
        (cd dst-local.vok && vok config receive.unpacklimit 1 && vok config gc.autopacklimit 2 &&
            vok config receive.autogc "$gc")
        run in_src push "$(url_for local)" master~1:refs/heads/master
        assert_success
        [ "$(ls dst-local.vok/objects/pack/ | grep -c '\.pack$')" -eq 1 ]
        run in_src push "$(url_for local)" master
        assert_success
        packs=$(ls dst-local.vok/objects/pack/ | grep -c '\.pack$')
        if [ "$gc" = true ]; then
            [ "$packs" -eq 1 ] || fail "housekeeping did not run: $packs packs"
        else
            [ "$packs" -eq 2 ] || fail "housekeeping ran: $packs packs"
        fi
        assert_equal "$(dst_refs local)" "$(id_of 3) refs/heads/master"
        dst_fsck local
    done
    # With both on, the pack list of the server info is written after the
    # housekeeping and names only the packs that are left.
    (cd dst-local.vok && vok config receive.autogc true && vok config receive.updateserverinfo true)
    (cd src && make_chain refs/heads/master 4 4 "$(id_of 3)")
    run in_src push "$(url_for local)" master
    assert_success
    expected=$(cd dst-local.vok/objects/pack && ls -- *.pack | sed 's/^/P /')
    [ "$(printf '%s\n' "$expected" | wc -l)" -eq 1 ] || fail "packs: $expected"
    assert_equal "$(grep -v '^$' dst-local.vok/objects/info/packs)" "$expected"
    dst_fsck local

    # The server info files: written after each push only when asked for.
    (cd src && vok tag -a -m "a release" rel1 "$(id_of 2)" && vok tag light "$(id_of 1)")
    for info in false true; do
        rm -rf dst-local.vok
        vok init -q --bare dst-local.vok
        (cd dst-local.vok && vok config receive.unpacklimit 1 && vok config receive.autogc false &&
            vok config receive.updateserverinfo "$info")
        run in_src push "$(url_for local)" master rel1 light
        assert_success
        if [ "$info" = false ]; then
            [ ! -e dst-local.vok/info/refs ]
            [ ! -e dst-local.vok/objects/info/packs ]
            continue
        fi
        assert_equal "$(cat dst-local.vok/info/refs)" "$(peeled_refs dst-local.vok)"
        grep -q "^$(id_of 2)	refs/tags/rel1^{}$" dst-local.vok/info/refs
        # A second push: the files follow the new and the deleted
        # references and the new pack.
        (cd src && make_chain refs/heads/master 5 5 "$(id_of 4)")
        run in_src push "$(url_for local)" master master:refs/heads/copy :refs/tags/light
        assert_success
        assert_equal "$(cat dst-local.vok/info/refs)" "$(peeled_refs dst-local.vok)"
        grep -q "^$(id_of 5)	refs/heads/copy$" dst-local.vok/info/refs
        ! grep -q "refs/tags/light" dst-local.vok/info/refs
        expected=$(cd dst-local.vok/objects/pack && ls -- *.pack | sed 's/^/P /' | sort)
        assert_equal "$(grep -v '^$' dst-local.vok/objects/info/packs | sort)" "$expected"
        [ "$(printf '%s\n' "$expected" | wc -l)" -ge 2 ]
        dst_fsck local
    done
}

@test "a stateless send-pack: the request wrapped in packet lines, the report after it" {
    vok init -q --bare dst-local.vok
    (cd dst-local.vok && vok config receive.denyDeletes true)
    local dst ZERO=0000000000000000000000000000000000000000
    dst=$(host_path "$TEST_ROOT/dst-local.vok")
    # A commit holding a blob larger than one packet may carry.
    (
        cd src || exit 1
        head -c 200000 /dev/urandom >big.bin
        blob=$(vok hash-object -w big.bin)
        tree=$(printf '100644 blob %s\tbig.bin\n' "$blob" | vok mktree)
        big=$(vok commit-tree "$tree" -p "$(id_of 3)" <<<"a big file")
        echo "$big" >"$TEST_ROOT/ids/big"
        vok update-ref refs/heads/big "$big"
        rm big.bin
    )
    stateless() {
        run --separate-stderr bash -c 'cd "$1/src" && shift && timeout 60 python3 "$@"' _ \
            "$TEST_ROOT" "$VOK_SOURCE_DIR/tests/support/stateless_push.py" "$VOK_BIN" "$dst" -- \
            "$VOK_BIN" send-pack --stateless-rpc "$@"
    }

    # Two new branches: the capability request rides on the first command
    # only, the pack follows the commands and passes its own checksum.
    stateless --helper-status http://peer/dst master big
    assert_success
    assert_output "caps status-report band-64k-wide
cmd $ZERO $(id_of 3) refs/heads/master
cmd $ZERO $(id_of big) refs/heads/big
pack 12 ok
receiver 0
then ok refs/heads/master
then ok refs/heads/big
exit 0"
    assert_equal "$(dst_refs local)" "$(printf '%s refs/heads/big\n%s refs/heads/master' "$(id_of big)" "$(id_of 3)")"
    dst_fsck local

    # The status display, a fast-forward beside a deletion the receiver
    # refuses: its message comes over the side band.
    (cd src && make_chain refs/heads/master 4 4 "$(id_of 3)")
    stateless http://peer/dst master :big
    assert_success
    assert_line "cmd $(id_of 3) $(id_of 4) refs/heads/master"
    assert_line "cmd $(id_of big) $ZERO refs/heads/big"
    assert_line "pack 3 ok"
    assert_line "exit 1"
    [[ "$stderr" == *"To http://peer/dst"* ]] || fail "$stderr"
    [[ "$stderr" == *"   $(short "$(id_of 3)")..$(short "$(id_of 4)")  master -> master"* ]] || fail "$stderr"
    [[ "$stderr" == *" ! [remote rejected] big (deletion prohibited)"* ]] || fail "$stderr"
    [[ "$stderr" == *"remote: error: denying ref deletion for refs/heads/big"* ]] || fail "$stderr"
    assert_equal "$(dst_refs local)" "$(printf '%s refs/heads/big\n%s refs/heads/master' "$(id_of big)" "$(id_of 4)")"

    # Deletions alone send no pack.
    (cd dst-local.vok && vok config --unset receive.denyDeletes)
    stateless --helper-status http://peer/dst :big
    assert_success
    assert_output "caps status-report band-64k-wide
cmd $(id_of big) $ZERO refs/heads/big
receiver 0
then ok refs/heads/big
exit 0"
    assert_equal "$(dst_refs local)" "$(id_of 4) refs/heads/master"
    dst_fsck local

    # Nothing to carry: a dry run, a push with nothing new and a refused
    # non-fast-forward end with the one flush and never start the receiver.
    (cd src && vok update-ref refs/heads/behind "$(id_of 2)")
    local rows=(
        "--dry-run|master:refs/heads/dry|ok refs/heads/dry|0"
        "|master|ok refs/heads/master up to date|0"
        "|behind:master|error refs/heads/master non-fast-forward|1"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r options words line want <<<"$row"
        # shellcheck disable=SC2086
        stateless --helper-status $options http://peer/dst $words
        assert_output "body empty
then $line
exit $want" || fail "$words: $stderr"
    done
    assert_equal "$(dst_refs local)" "$(id_of 4) refs/heads/master"

    # A pack that cannot be made: the request never ends with its flush,
    # the receiver is never started, and the reference fails.
    broken=$(cd src && printf 'tree %s\nparent %s\nauthor Ola Berg <ola@example.net> 1700000000 +0000\ncommitter Ola Berg <ola@example.net> 1700000000 +0000\n\nbroken\n' \
        1111111111111111111111111111111111111111 "$(id_of 4)" | vok hash-object -t commit -w --stdin)
    (cd src && vok update-ref refs/heads/broken "$broken")
    stateless http://peer/dst broken
    assert_line --partial "hung up"
    refute_line --partial "receiver"
    assert_line "exit 1"
    [[ "$stderr" == *" ! [remote rejected] broken -> broken (pack could not be made)"* ]] || fail "$stderr"
    assert_equal "$(dst_refs local)" "$(id_of 4) refs/heads/master"
    dst_fsck local
}
