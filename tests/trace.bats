#!/usr/bin/env bats
# Trace output: destinations and quoting.

load test_helper

@test "trace destinations: on values, descriptors, files and the off values" {
    run --separate-stderr env VOK_TRACE=1 "$VOK_BIN" version
    assert_success
    [[ "$stderr" == *"trace: built-in: vok 'version'" ]]
    [ "$output" = "$("$VOK_BIN" version)" ]

    run --separate-stderr env VOK_TRACE=TRUE "$VOK_BIN" version
    [[ "$stderr" == *"trace: built-in: vok 'version'" ]]

    for off in 0 false FALSE ""; do
        run --separate-stderr env VOK_TRACE="$off" "$VOK_BIN" version
        [ -z "$stderr" ] || { echo "'$off' traced: $stderr"; return 1; }
    done

    VOK_TRACE="$PWD/trace.log" "$VOK_BIN" version >/dev/null
    VOK_TRACE="$PWD/trace.log" "$VOK_BIN" version >/dev/null
    [ "$(grep -c "trace: built-in: vok 'version'" trace.log)" -eq 2 ]

    skip_on_windows "descriptor numbers above 2"
    run bash -c 'VOK_TRACE=7 "$VOK_BIN" version 7>trace.out 2>/dev/null'
    assert_success
    [ "$(tail -n 1 trace.out)" = "trace: built-in: vok 'version'" ]
}

@test "a relative trace path explains itself and traces on stderr" {
    run --separate-stderr env VOK_TRACE=relative/file "$VOK_BIN" version
    assert_success
    # Three lines of explanation before every trace line.
    local traced explained
    traced=$(grep -c '^trace: ' <<<"$stderr")
    explained=$(grep -c 'absolute path' <<<"$stderr")
    [ "$traced" -ge 1 ]
    [ "$explained" -eq "$traced" ]
    [ "$(grep -vc '^trace: ' <<<"$stderr")" -eq $((3 * traced)) ]
    [[ "$stderr" == *"trace: built-in: vok 'version'" ]]
    [ ! -e relative/file ]
}

@test "an unopenable trace file falls back to stderr with a notice" {
    run --separate-stderr env VOK_TRACE=/nonexistent/dir/trace "$VOK_BIN" version
    assert_success
    [[ "$stderr" == *"could not open '/nonexistent/dir/trace'"* ]]
    [[ "$stderr" == *"trace: built-in: vok 'version'" ]]
}

@test "traced words are shell-quoted so they can be pasted into a shell" {
    local awkward="it's a \$HOME! \"x\""
    run --separate-stderr bash -c 'printf "" | VOK_TRACE=1 "$VOK_BIN" stripspace "$1"' _ "$awkward"
    line=$(grep "^trace: built-in: vok " <<<"$stderr")
    line="${line#trace: built-in: vok }"
    eval "words=($line)"
    [ "${#words[@]}" -eq 2 ]
    [ "${words[0]}" = stripspace ]
    [ "${words[1]}" = "$awkward" ]
}
