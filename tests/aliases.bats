#!/usr/bin/env bats
# External commands, aliases (the '!' shell form too) and the corrector of
# mistyped command words.

load test_helper

setup() {
    common_setup || return 1
    export VOK_CONFIG_NOSYSTEM=1
    mkdir -p "$TEST_ROOT/bin" "$TEST_ROOT/exec"
    export PATH="$TEST_ROOT/bin:/usr/bin:/bin"
    export VOK_EXEC_PATH="$TEST_ROOT/exec"
    # An external command that shows its arguments and its directory, and
    # exits with the status that HELLO_STATUS names.
    stub_program "$TEST_ROOT/bin/vok-hello" 'args [%s]' '?HELLO_PWD pwd' 'exit ${HELLO_STATUS:-0}'
}

make_repo() {
    mkdir -p .vok/objects .vok/refs
    printf 'ref: refs/heads/master\n' > .vok/HEAD
}

@test "an external command gets its arguments intact and passes its status on" {
    run --separate-stderr vok hello "a b" "it's" '"q"' '' '$HOME'
    assert_success
    assert_output "$(printf '[%s]\n' "a b" "it's" '"q"' '' '$HOME')"
    HELLO_STATUS=3 run vok -c x.y=z hello
    assert_failure 3
    # Found in the exec directory too.
    mv "$TEST_ROOT/bin/vok-hello" "$TEST_ROOT/exec/vok-hello"
    run vok hello x
    assert_success
    assert_output "[x]"
}

@test "an external command that ran and exited 127 is not taken for a missing one" {
    # Neither an alias of the same name nor the corrector gets a turn.
    for alias in "" "-c alias.hello=version"; do
        # shellcheck disable=SC2086
        HELLO_STATUS=127 run --separate-stderr vok $alias hello x
        assert_failure 127
        assert_output "[x]"
        [ -z "$stderr" ]
    done
}

@test "a termination signal reaches the external command, and vok ends after it" {
    skip_on_windows "a shell-script command; tests/serve.bats ends a service on Windows"
    cat >"$TEST_ROOT/bin/vok-waiter" <<'SCRIPT'
#!/bin/bash
trap 'echo "got TERM" >"$WAITER_LOG"; exit 0' TERM
echo $$ >"$WAITER_PID.new" && mv "$WAITER_PID.new" "$WAITER_PID"
# Left behind, it still ends on its own.
for _ in $(seq 200); do sleep 0.1; done
SCRIPT
    chmod +x "$TEST_ROOT/bin/vok-waiter"
    export WAITER_LOG="$TEST_ROOT/waiter.log" WAITER_PID="$TEST_ROOT/waiter.pid"
    "$VOK_BIN" waiter >/dev/null 2>&1 3>&- &
    started=$!
    for _ in $(seq 100); do
        [ -s "$WAITER_PID" ] && break
        sleep 0.1
    done
    kill "$started"
    status=0
    wait "$started" || status=$?
    # vok ends as the signal asks, and only once the command has.
    [ "$status" -eq 143 ]
    [ "$(cat "$WAITER_LOG")" = "got TERM" ]
    ! kill -0 "$(cat "$WAITER_PID")" 2>/dev/null
}

@test "an alias runs its command with the alias's words and then the given ones" {
    run vok -c alias.v=version v
    assert_success
    assert_output --regexp '^vok version '
    run vok -c alias.hi="hello 'x y' \"z\"" hi "a b"
    assert_success
    assert_output "$(printf '[%s]\n' "x y" z "a b")"
    # An alias's leading -c applies to the command it runs.
    run vok -c alias.sub='-c alias.inner=version help inner' sub
    assert_success
    assert_output "'inner' is an alias for 'version'"
    # Trailing white space (kept by quotes in a file) gives one more, empty,
    # word.
    make_repo
    printf '[alias]\n\thi = "hello a "\n' > .vok/config
    run vok hi
    assert_output "$(printf '[%s]\n' a '')"
}

@test "an alias returns to the starting directory before its command runs" {
    make_repo
    mkdir -p sub/dir
    cd sub/dir
    HELLO_PWD=1 run vok -c alias.where=hello where
    assert_success
    assert_output "$(host_path "$TEST_ROOT/sub/dir")"
}

@test "broken aliases are fatal" {
    local -a cases=(
        "alias.loop=loop -x|loop|recursive alias: loop"
        "alias.e=|e|empty alias for e"
        "alias.e=''  ''|e|empty alias for e"
        "alias.e=-c a.b=c|e|empty alias for e"
        "alias.q=log 'open|q|bad alias.q string: a quote is not closed"
        "alias.q=log \\|q|bad alias.q string: the command line ends with a backslash"
        "alias.d=--vok-dir=/tmp version|d|alias 'd' changes environment variables"
        "alias.d=--no-pager version|d|alias 'd' changes environment variables"
        "alias.b|b|alias.b"
    )
    local entry setting word message
    for entry in "${cases[@]}"; do
        IFS='|' read -r setting word message <<<"$entry"
        run --separate-stderr vok -c "$setting" "$word"
        [ "$status" -eq 128 ] || { echo "$setting: status $status, $stderr"; return 1; }
        [[ "$stderr" == *"$message"* ]] || { echo "$setting: $stderr"; return 1; }
    done
}

@test "an alias is expanded once per pass" {
    run --separate-stderr vok -c alias.a=b -c alias.b=version a
    assert_failure 1
    [[ "$stderr" == *"the alias 'a' expands to 'b', which is not a vok command"* ]]
}

@test "a shell alias runs through the shell with its arguments quoted" {
    skip_on_windows "the shell here is a Linux program, which Wine cannot wait for"
    run vok -c alias.brackets='!printf "[%s]\n"' brackets "a b" "it's" '$(touch pwned)' '`touch pwned`;'
    assert_success
    assert_output "$(printf '[%s]\n' "a b" "it's" '$(touch pwned)' '`touch pwned`;')"
    [ ! -e pwned ]
    run vok -c alias.fail='!exit 7' fail
    assert_failure 7
    run vok -c alias.pipe='!echo one two | wc -w' pipe
    assert_success
    assert_output --regexp '^ *2$'
    # A shell alias runs at the top of the working tree.
    make_repo
    mkdir sub && cd sub
    run vok -c alias.here='!pwd' here
    assert_output "$TEST_ROOT"
    run --separate-stderr vok -c alias.nx='!no-such-program-here' nx
    assert_failure 128
    [[ "$stderr" == *"'no-such-program-here'"*"alias 'nx'"* ]]
}

@test "the corrector guesses built-in commands, programs on disk and aliases" {
    # help.autocorrect 0 or unset: the nearest are listed and nothing runs.
    for setting in "" "-c help.autocorrect=0"; do
        run --separate-stderr vok $setting verson
        assert_failure 1
        [ -z "$output" ]
        [[ "$stderr" == *"'verson' is not a vok command"* ]]
        [[ "$stderr" == *"The nearest command is:"*"	version"* ]] || { echo "$stderr"; return 1; }
    done

    # Negative: runs at once.
    run --separate-stderr vok -c help.autocorrect=-1 verson
    assert_success
    assert_output --regexp '^vok version '
    [[ "$stderr" == *"'verson' is not a vok command; assuming you meant 'version'"* ]]
    [[ "$stderr" != *"seconds"* ]]

    # An external program and an alias are candidates too.
    run --separate-stderr vok -c help.autocorrect=-1 helo x
    assert_success
    assert_output "[x]"
    run --separate-stderr vok -c help.autocorrect=-1 -c alias.frobnicate=version frobnicat
    assert_output --regexp '^vok version '
}

@test "a positive help.autocorrect announces the delay and waits" {
    local start end
    start=$(date +%s%N)
    run --separate-stderr vok -c help.autocorrect=5 verson
    end=$(date +%s%N)
    assert_success
    assert_output --regexp '^vok version '
    [[ "$stderr" == *"Running 'version' in 0.5 seconds"* ]]
    [ $(((end - start) / 1000000)) -ge 500 ]
}

@test "the corrector lists ties and declines far guesses" {
    for name in foo1 foo2; do
        stub_program "$TEST_ROOT/exec/vok-$name"
    done
    run --separate-stderr vok -c help.autocorrect=-1 foo
    assert_failure 1
    [[ "$stderr" == *"The nearest commands are:"*"	foo1"*"	foo2"* ]]

    run --separate-stderr vok -c help.autocorrect=-1 qqqqqqqqqqqq
    assert_failure 1
    [[ "$stderr" == *"'qqqqqqqqqqqq' is not a vok command"* ]]
    [[ "$stderr" != *"nearest"* ]]
    run --separate-stderr vok qqqqqqqqqqqq
    assert_failure 1
    [[ "$stderr" != *"nearest"* ]]
}
