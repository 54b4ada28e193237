#!/usr/bin/env bats
# External transport programs: "NAME::ADDRESS" URLs, URLs of schemes vok
# does not speak itself and remotes with a transport program go through
# vok-remote-NAME of the exec directory, which either connects a stream to
# the other side's serving programs or answers list, fetch and push by
# lines. Stand-ins of both kinds, and programs that are missing, fail or
# break the protocol.

load test_helper
load exchange_fixture

SUPPORT="$BATS_TEST_DIRNAME/support"

setup() {
    common_setup
    mkdir exec
    VOK_EXEC_PATH=$(host_path "$TEST_ROOT/exec")
    # Where the stand-ins that connect find the other side's programs.
    SERVICES="$(dirname "$(program_under_test)")/../libexec/vok-core"
    SUFFIX=$(exe_suffix)
    export VOK_EXEC_PATH SERVICES SUFFIX
    vok init -q --bare server.vok
    (
        cd server.vok
        make_chain refs/heads/master 1 2
        vok tag -a -m "release one" v1 "$(id_of 1)"
    )
    SERVER=$(host_path "$TEST_ROOT/server.vok")
    vok init -q here
    cd here
}

# install_program NAME STEP...: vok-remote-NAME in the exec directory,
# carrying out the steps (stub_program).
install_program() {
    local name=$1
    shift
    stub_program "$TEST_ROOT/exec/vok-remote-$name$(exe_suffix)" "$@"
}

# vok-remote-NAME that offers "connect" and runs the service asked for on
# the repository its address names.
install_connecting() {
    install_program "$1" 'read WORD' 'echo connect' 'echo' 'read WORD SERVICE' 'echo' \
        'exec $SERVICES/$SERVICE$SUFFIX $2'
}

# vok-remote-lines: the stand-in that answers by lines (a python script).
install_lines() {
    printf '#!/bin/sh\nexec python3 %q "$@"\n' "$SUPPORT/transport_lines.py" \
        >"$TEST_ROOT/exec/vok-remote-lines"
    chmod +x "$TEST_ROOT/exec/vok-remote-lines"
}

in_server() {
    (cd "$TEST_ROOT/server.vok" && vok "$@")
}

# What ls-remote lists of the server.
server_listing() {
    in_server show-ref --head -d | sed 's/ /\t/'
}

@test "through a program that connects: list, clone, push and fetch" {
    install_connecting pipe
    run --separate-stderr vok ls-remote "pipe::$SERVER"
    assert_success
    assert_output "$(server_listing)"
    # A remote that names the program, with a plain address.
    vok config remote.r.vcs pipe
    vok config remote.r.url "$SERVER"
    run --separate-stderr vok ls-remote r
    assert_output "$(server_listing)"

    cd "$TEST_ROOT"
    vok clone -q "pipe::$SERVER" copy
    cd copy
    [ "$(vok rev-parse HEAD)" = "$(id_of 2)" ]
    [ "$(vok rev-parse v1^{commit})" = "$(id_of 1)" ]
    [ "$(vok config remote.origin.url)" = "pipe::$SERVER" ]
    make_chain refs/heads/master 3 3 "$(id_of 2)"
    run vok push origin master
    assert_success
    [ "$(in_server rev-parse master)" = "$(id_of 3)" ]
    [ "$(vok rev-parse origin/master)" = "$(id_of 3)" ]

    (cd "$TEST_ROOT/server.vok" && make_chain refs/heads/master 4 4 "$(id_of 3)" &&
        vok tag -a -m "release four" v4 "$(id_of 4)")
    run vok fetch origin
    assert_success
    assert_output --partial "v4"
    [ "$(vok rev-parse origin/master)" = "$(id_of 4)" ]
    [ "$(vok rev-parse v4^{commit})" = "$(id_of 4)" ]
    vok fsck
}

@test "the program gets the remote's name and the address as its only arguments" {
    # It lists nothing, and records its arguments first.
    install_program show "out $TEST_ROOT/args" 'args <%s>' 'out -' 'read WORD' 'echo list' 'echo' \
        'read WORD' 'echo'
    vok config remote.r.vcs show
    vok config remote.r.url "somewhere else"
    # The scheme of a "NAME::" URL wins over the remote's program.
    vok config remote.q.vcs nosuch
    vok config remote.q.url "show::inner"
    local case source want failed=0
    for case in \
        'show::a b|<show::a b> <a b>' \
        'show::-x|<show::-x> <-x>' \
        'show::$(touch made) `touch made`|<show::$(touch made) `touch made`> <$(touch made) `touch made`>' \
        'show://host/path|<show://host/path> <show://host/path>' \
        'r|<r> <somewhere else>' \
        'q|<q> <inner>'; do
        source=${case%%|*} want=${case#*|}
        rm -f "$TEST_ROOT/args"
        run vok ls-remote "$source"
        [ "$status" -eq 0 ] || { echo "$source: status $status: $output"; failed=1; }
        got=$(paste -sd ' ' "$TEST_ROOT/args")
        [ "$got" = "$want" ] || { echo "$source: got '$got', want '$want'"; failed=1; }
    done
    [ ! -e made ]
    [ "$failed" = 0 ]
}

@test "through a program that answers by lines: list, clone, fetch with tags and push" {
    skip_on_windows "the stand-in is a python script, and a Unix program that Wine starts from vok.exe gets /dev/null as its standard input and output"
    install_lines
    run --separate-stderr vok ls-remote "lines::$SERVER"
    assert_success
    assert_output "$(server_listing)"

    cd "$TEST_ROOT"
    vok clone -q "lines::$SERVER" copy
    cd copy
    [ "$(vok rev-parse HEAD)" = "$(id_of 2)" ]
    vok fsck

    # A new commit, a new branch and a deletion, in the protocol's lines.
    make_chain refs/heads/master 3 3 "$(id_of 2)"
    in_server update-ref refs/heads/old "$(id_of 1)"
    export STAND_IN_LOG="$TEST_ROOT/commands"
    run vok push origin master master:refs/heads/new :refs/heads/old
    assert_success
    diff - "$STAND_IN_LOG" <<EOF
capabilities
list for-push
push $(id_of 2) $(id_of 3) refs/heads/master
push $(id_of 1) 0000000000000000000000000000000000000000 refs/heads/old
push 0000000000000000000000000000000000000000 $(id_of 3) refs/heads/new

EOF
    run in_server for-each-ref --format='%(refname) %(objectname)' refs/heads
    assert_output "refs/heads/master $(id_of 3)
refs/heads/new $(id_of 3)"
    [ "$(vok rev-parse origin/new)" = "$(id_of 3)" ]

    # What the other side refuses is shown with its reason.
    make_chain refs/heads/master 4 4 "$(id_of 3)"
    STAND_IN_REJECT=refs/heads/master run vok push origin master
    assert_failure
    assert_output --partial "[remote rejected] master -> master (refused by the stand-in)"
    [ "$(in_server rev-parse master)" = "$(id_of 3)" ]

    # A fetch asks for what it lacks; the annotated tag is followed.
    (cd "$TEST_ROOT/server.vok" && make_chain refs/heads/master 5 5 "$(id_of 3)" &&
        vok tag -a -m "release five" v5 "$(id_of 5)")
    rm "$STAND_IN_LOG"
    run vok fetch origin
    assert_success
    [ "$(vok rev-parse origin/master)" = "$(id_of 5)" ]
    [ "$(vok rev-parse v5^{commit})" = "$(id_of 5)" ]
    grep -qx "fetch $(id_of 5) refs/heads/master" "$STAND_IN_LOG"
    vok fsck
}

@test "what a program that answers by lines sends is checked before anything moves" {
    skip_on_windows "the stand-in is a python script, and a Unix program that Wine starts from vok.exe gets /dev/null as its standard input and output"
    install_lines
    vok config remote.origin.url "lines::$SERVER"
    vok config remote.origin.fetch "+refs/heads/*:refs/remotes/origin/*"
    # A pack without the history of what was asked for.
    STAND_IN_PACK=tips run vok fetch origin
    assert_failure 128
    assert_output --partial "vok-remote-lines"
    run vok for-each-ref
    assert_output ""
    # A push report on a reference that was not pushed.
    vok fetch -q origin
    make_chain refs/heads/master 3 3 "$(id_of 2)"
    STAND_IN_REPORT=stranger run vok push origin master
    assert_failure 128
    assert_output --partial "transport program 'vok-remote-lines' broke the protocol: an unexpected line 'ok refs/heads/stranger'"
    [ "$(vok rev-parse origin/master)" = "$(id_of 2)" ]
}

@test "a program that answers by lines and offers have and depth: shallow clone, then only what is new" {
    skip_on_windows "the stand-in is a python script, and a Unix program that Wine starts from vok.exe gets /dev/null as its standard input and output"
    install_lines
    export STAND_IN_CAPS="list fetch push have depth" STAND_IN_LOG="$TEST_ROOT/commands"
    (cd "$TEST_ROOT/server.vok" && make_chain refs/heads/master 3 4 "$(id_of 2)")
    cd "$TEST_ROOT"
    vok clone -q --depth 1 "lines::$SERVER" copy
    cd copy
    grep -qx "depth 1" "$STAND_IN_LOG"
    [ "$(cat .vok/shallow)" = "$(id_of 4)" ]
    [ "$(vok rev-list HEAD)" = "$(id_of 4)" ]
    vok fsck

    # The next fetch names what is here, and gets the new commit's objects
    # alone; the boundary stays.
    (cd "$TEST_ROOT/server.vok" && make_chain refs/heads/master 5 5 "$(id_of 4)")
    rm "$STAND_IN_LOG"
    ls .vok/objects/pack/*.pack | sort >"$TEST_ROOT/packs"
    run vok fetch origin
    assert_success
    grep -qx "have $(id_of 4)" "$STAND_IN_LOG"
    ! grep -q "^depth" "$STAND_IN_LOG"
    local pack
    pack=$(ls .vok/objects/pack/*.pack | sort | comm -13 "$TEST_ROOT/packs" -)
    [ "$(vok verify-pack -v "$pack" | grep -c '^[0-9a-f]\{40\} ')" = \
        "$(in_server rev-list --objects "$(id_of 4)..$(id_of 5)" | wc -l)" ]
    [ "$(cat .vok/shallow)" = "$(id_of 4)" ]
    [ "$(vok rev-list origin/master | paste -sd ' ')" = "$(id_of 5) $(id_of 4)" ]
    vok fsck

    # A fetch with a depth into the shallow repository makes the program's
    # cut the whole boundary, sending the old one with the depth.
    (cd "$TEST_ROOT/server.vok" && make_chain refs/heads/master 6 6 "$(id_of 5)")
    rm "$STAND_IN_LOG"
    run vok fetch --depth 1 origin
    assert_success
    refute_output --partial "error"
    [ "$(cat .vok/shallow)" = "$(id_of 6)" ]
    [ "$(vok rev-list origin/master)" = "$(id_of 6)" ]
    [ "$(grep '^shallow\|^depth' "$STAND_IN_LOG" | paste -sd ' ')" = "shallow $(id_of 4) depth 1" ]

    # A deeper fetch fills the history in behind the old boundary.
    rm "$STAND_IN_LOG"
    run vok fetch --depth 3 origin
    assert_success
    [ "$(grep '^shallow\|^depth' "$STAND_IN_LOG" | paste -sd ' ')" = "shallow $(id_of 6) depth 3" ]
    [ "$(cat .vok/shallow)" = "$(id_of 4)" ]
    [ "$(vok rev-list --count origin/master)" = 3 ]
    [ "$(vok rev-list origin/master | paste -sd ' ')" = "$(id_of 6) $(id_of 5) $(id_of 4)" ]
    vok fsck

    # A program that names a deeper boundary but leaves out a commit behind
    # the old one is refused, and the boundary stays.
    local objects
    objects=$(in_server rev-list --objects -1 "$(id_of 2)" | cut -d' ' -f1 | paste -sd '|')
    STAND_IN_SHALLOW="shallow $(id_of 2)" STAND_IN_PACK="ids:$objects" \
        run vok fetch --depth 5 origin
    assert_failure 128
    assert_output --partial "do not hold the whole history"
    [ "$(cat .vok/shallow)" = "$(id_of 4)" ]

    # A program that does not offer them is sent neither lines, and the
    # depth is ignored with a warning.
    local caps failed=0
    for caps in "list fetch push" "list fetch push have"; do
        rm -f "$STAND_IN_LOG"
        (cd "$TEST_ROOT/server.vok" && make_chain refs/heads/master 7 7 "$(id_of 6)")
        STAND_IN_CAPS=$caps run vok fetch --depth 1 origin
        [ "$status" -eq 0 ] || { echo "$caps: status $status: $output"; failed=1; }
        [[ $output == *'option "depth" is ignored'* ]] || { echo "$caps: no warning: $output"; failed=1; }
        ! grep -q "^depth" "$STAND_IN_LOG" || { echo "$caps: a depth line was sent"; failed=1; }
        if [[ $caps == *have* ]]; then
            grep -qx "have $(id_of 6)" "$STAND_IN_LOG" || { echo "$caps: no have line"; failed=1; }
        elif grep -q "^have" "$STAND_IN_LOG"; then
            echo "$caps: a have line was sent"
            failed=1
        fi
        [ "$(vok rev-parse origin/master)" = "$(id_of 7)" ] || { echo "$caps: not fetched"; failed=1; }
        vok update-ref refs/remotes/origin/master "$(id_of 6)"
    done
    [ "$failed" = 0 ]
}

@test "shallow lines of a program that answers by lines are checked before anything moves" {
    skip_on_windows "the stand-in is a python script, and a Unix program that Wine starts from vok.exe gets /dev/null as its standard input and output"
    install_lines
    export STAND_IN_CAPS="list fetch push have depth"
    vok config remote.origin.url "lines::$SERVER"
    vok config remote.origin.fetch "+refs/heads/*:refs/remotes/origin/*"
    local stranger case depth lines message failed=0
    stranger=$(printf 'ab%.0s' $(seq 20))
    for case in \
        "--depth=1|shallow 12345|a bad line 'shallow 12345' in its answer to 'fetch'" \
        "--depth=1|shallow $(id_of 2)|maybe|a bad line 'maybe' in its answer to 'fetch'" \
        "--depth=1|shallow 0000000000000000000000000000000000000000|a bad line 'shallow 0000000000000000000000000000000000000000'" \
        "--depth=1|shallow $(id_of 2)|shallow $stranger|its shallow line names $stranger, which is not a commit" \
        "--no-tags|shallow $(id_of 2)|a shallow line 'shallow $(id_of 2)' though no depth was asked"; do
        depth=${case%%|*} message=${case##*|} lines=${case#*|} lines=${lines%|*}
        STAND_IN_SHALLOW=$lines run vok fetch "$depth" origin
        if [ "$status" -ne 128 ] || [[ $output != *"transport program 'vok-remote-lines' broke the protocol: $message"* ]]; then
            echo "$case: status $status, output: $output"
            failed=1
        fi
        [ -z "$(vok for-each-ref)" ] || { echo "$case: a reference moved"; failed=1; }
        [ ! -e .vok/shallow ] || { echo "$case: a shallow file was written"; failed=1; }
    done
    [ "$failed" = 0 ]
}

@test "a program that offers neither fetch nor push may only list" {
    install_program listing 'read WORD' 'echo list' 'echo' 'read WORD' \
        "echo $(id_of 2) refs/heads/master" 'echo'
    run --separate-stderr vok ls-remote listing::x
    assert_success
    assert_output "$(id_of 2)	refs/heads/master"
    run vok fetch listing::x master:refs/remotes/x/master
    assert_failure 128
    assert_output --partial "transport program 'vok-remote-listing' cannot fetch"
    make_chain refs/heads/master 1 1
    run vok push listing::x master
    assert_failure 128
    assert_output --partial "transport program 'vok-remote-listing' cannot push"
    run vok for-each-ref refs/remotes
    assert_output ""
}

@test "a program that is missing, fails or breaks the protocol is fatal and changes nothing" {
    local failed=0
    # try MESSAGE STEP...: a fetch through vok-remote-bad made of the steps
    # fails with status 128 and the message, and moves no reference.
    try() {
        local message=$1
        shift
        install_program bad "$@"
        run vok fetch bad::x master:refs/remotes/bad/master
        if [ "$status" -ne 128 ] || [[ $output != *"$message"* ]]; then
            echo "steps $*: status $status, output: $output"
            failed=1
        fi
        [ -z "$(vok for-each-ref)" ] || { echo "steps $*: a reference moved"; failed=1; }
    }
    run vok fetch nosuch::x
    assert_failure 128
    assert_output --partial "no transport program for 'nosuch' (looked for '$VOK_EXEC_PATH/vok-remote-nosuch$(exe_suffix)')"

    local id
    id=$(id_of 2)
    try "transport program 'vok-remote-bad' failed (exit status 3)" 'exit 3'
    try "transport program 'vok-remote-bad' failed (exit status 4)" 'read WORD' 'echo list' 'echo' \
        'read WORD' "echo $id refs/heads/master" 'exit 4'
    try "broke the protocol: unknown capability 'teleport'" 'read WORD' 'echo teleport' 'echo'
    try "broke the protocol: it ended in the middle of 'capabilities'" 'read WORD' 'echo list'
    try "broke the protocol: it offers neither 'connect' nor 'list'" 'read WORD' 'echo fetch' 'echo'
    try "broke the protocol: unexpected answer 'ready' to 'connect vok-upload-pack'" \
        'read WORD' 'echo connect' 'echo' 'read WORD' 'echo ready'
    # Which lines are malformed: exchange/transport/external_transport_test.cpp.
    try "broke the protocol: a bad reference line '$id refs/heads/a..b' in its answer to 'list'" \
        'read WORD' 'echo list' 'echo' 'read WORD' "echo $id refs/heads/a..b" 'echo'
    try "broke the protocol: a bad reference line '12345 refs/heads/master' in its answer to 'list'" \
        'read WORD' 'echo list' 'echo' 'read WORD' 'echo 12345 refs/heads/master' 'echo'
    try "broke the protocol: a line of its answer to 'list' is too long" \
        'read WORD' 'echo list' 'echo' 'read WORD' "echo $id refs/heads/$(printf 'x%.0s' $(seq 9000))"
    try "broke the protocol: it ended in the middle of 'list'" \
        'read WORD' 'echo list' 'echo' 'read WORD' "echo $id refs/heads/master"

    # An answer to a push (a deletion: no pack follows) that is not a report.
    install_program bad 'read WORD' 'echo list' 'echo push' 'echo' 'read WORD' \
        "echo $id refs/heads/master" 'echo' 'read WORD' 'read WORD' 'echo maybe refs/heads/master' \
        'echo'
    run vok push bad::x :refs/heads/master
    assert_failure 128
    assert_output --partial "broke the protocol: an unexpected line 'maybe refs/heads/master' in its answer to 'push'"
    [ "$failed" = 0 ]
}
