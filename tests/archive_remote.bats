#!/usr/bin/env bats
# archive --remote: the client sends its words to the archive service of the
# other repository (a local path, or a remote shell, a logging stand-in that
# runs the command it is given) and copies the archive it answers with. Our
# own service refuses every request; a python stand-in service grants it,
# and GNU tar reads what arrives. Then the answers a client must not take:
# refusals with control bytes, replies that are neither answer, a stream
# that breaks off and an error on the side band.

load test_helper

SERVICE="$VOK_SOURCE_DIR/tests/support/archive_service.py"

setup() {
    common_setup
    umask 022
    export VOK_AUTHOR_NAME="Ilse Marrowby" VOK_AUTHOR_EMAIL="ilse@example.net"
    export VOK_COMMITTER_NAME="Ilse Marrowby" VOK_COMMITTER_EMAIL="ilse@example.net"
    export VOK_AUTHOR_DATE="1700000000 +0100" VOK_COMMITTER_DATE="1700000000 +0100"
    SRC="$TEST_ROOT/far side"
    vok init -q "$SRC"
    (
        cd "$SRC" || exit 1
        mkdir -p sub/inner
        printf 'top\n' >top.txt
        printf 'one\n' >sub/one.txt
        printf '#!/bin/sh\n' >sub/inner/tool.sh
        chmod 755 sub/inner/tool.sh
        vok update-index --add top.txt sub/one.txt sub/inner/tool.sh
        commit=$(printf 'first\n' | vok commit-tree "$(vok write-tree)")
        vok update-ref refs/heads/main "$commit"
        vok symbolic-ref HEAD refs/heads/main
    )
    vok init -q here
    cd here || return 1
    mkdir -p "$TEST_ROOT/bin"
    export SSH_LOG="$TEST_ROOT/ssh.log" VOK_SSH="$TEST_ROOT/bin/ssh"
    stub_program "$TEST_ROOT/bin/ssh" 'log $SSH_LOG' 'args %s' run-last
    export ARCHIVE_SERVICE_LOG="$TEST_ROOT/service.log"
    printf '[remote "far"]\n\turl = %s\n[remote "shell"]\n\turl = peer:%s\n' \
        "$(host_path "$SRC")" "$SRC" >>.vok/config
}

@test "our archive service refuses; the client says so and writes nothing" {
    for remote in far shell; do
        for words in "archive --remote=$remote HEAD" "archive --remote=$remote -o ../out.tar HEAD" \
            "tar-tree --remote=$remote HEAD"; do
            rm -f ../out.tar
            # shellcheck disable=SC2086
            run --separate-stderr vok $words
            assert_failure 128
            assert_output ""
            [[ $stderr == *"remote archive service refused: unable to spawn subprocess"* ]] || {
                echo "$words: $stderr"
                return 1
            }
            [ ! -s ../out.tar ]
        done
    done
    run --separate-stderr vok archive --remote=nowhere HEAD
    assert_failure 128
}

@test "a service that grants the request sends the archive the words ask for" {
    skip_on_windows "the stand-in service runs the Linux python, which Wine cannot wait for"
    (cd "$SRC" && vok checkout-index -a --prefix="$TEST_ROOT/checkout/")
    for remote in far shell; do
        rm -rf ../x "$ARCHIVE_SERVICE_LOG"
        run --separate-stderr vok archive --remote=$remote --exec="python3 $SERVICE serve" \
            --prefix=pre/ -o ../got.tar HEAD sub
        assert_success
        [[ $stderr == *"remote: packing the archive"* ]]
        [ "$(cat "$ARCHIVE_SERVICE_LOG")" = $'--prefix=pre/\nHEAD\nsub' ]
        mkdir ../x
        tar -xf ../got.tar -C ../x
        diff -r ../x/pre/sub "$TEST_ROOT/checkout/sub"
        [ "$(ls ../x/pre)" = sub ]
        [ -x ../x/pre/sub/inner/tool.sh ]
    done
    # To standard output, and a zip output name asks the service for zip.
    vok archive --remote=far --exec="python3 $SERVICE serve" HEAD 2>/dev/null | tar -tf - >../names
    [ "$(sort ../names)" = $'sub/\nsub/inner/\nsub/inner/tool.sh\nsub/one.txt\ntop.txt' ]
    rm -f "$ARCHIVE_SERVICE_LOG"
    vok archive --remote=far --exec="python3 $SERVICE serve" -o ../got.ZIP HEAD 2>/dev/null
    [ "$(cat "$ARCHIVE_SERVICE_LOG")" = $'--format=zip\nHEAD' ]
    python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(z.read("top.txt").decode(), end="")' ../got.ZIP >../top
    [ "$(cat ../top)" = top ]
}

@test "answers the client must not take" {
    skip_on_windows "the stand-in service runs the Linux python, which Wine cannot wait for"
    while IFS='|' read -r mode want message; do
        run --separate-stderr vok archive --remote=far --exec="python3 $SERVICE $mode" HEAD
        assert_failure "$want"
        [[ $stderr == *"$message"* ]] || {
            echo "$mode: $stderr"
            return 1
        }
        [[ $stderr != *$'\e[31m'* ]]
        [ "$mode" = break ] || assert_output ""
    done <<'EOF2'
refuse|128|remote archive service refused: no archives ?[31mtoday
garble|128|protocol error: unexpected reply from the remote archive service: 'MAYBE'
silent|128|the remote archive service sent no reply
chatty|128|sent more than its reply
break|128|
fail|1|remote: the disk is on fire
EOF2
}
