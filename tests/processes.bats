#!/usr/bin/env bats
# Child processes seen from the command line: the pager and the editor as
# programs that are missing, fail, or are killed.

load test_helper

setup() {
    common_setup || return 1
    unset PAGER LESS VOK_PAGER_IN_USE VISUAL EDITOR
    export VOK_CONFIG_NOSYSTEM=1
    export TERM=xterm
    printf '[core]\n\tname = old\n' > named
}

@test "a missing pager is reported and the output goes to the terminal" {
    version=$("$VOK_BIN" version)
    run on_terminal "VOK_PAGER=vok-no-such-pager '$VOK_BIN' -p version; echo \"status=\$?\""
    assert_output "error: cannot run vok-no-such-pager: No such file or directory
$version
status=0"
}

@test "an editor that cannot be found, fails or is killed makes the edit fail" {
    local failed=0 cases
    # editor, status, standard error
    cases=$(cat <<'CASES'
vok-no-such-editor|255|error: cannot run vok-no-such-editor: No such file or directory\nerror: there was a problem with the editor 'vok-no-such-editor'
CASES
)
    if on_windows; then
        # Neither a shell for command texts nor signals: a program fails.
        stub_program "$TEST_ROOT/fails" 'exit 3'
        cases+=$'\n'"$TEST_ROOT/fails|255|error: there was a problem with the editor '$TEST_ROOT/fails'"
    else
        cases+=$'\n'$(cat <<'CASES'
kill -KILL $$;|255|error: kill -KILL $$; died of signal 9\nerror: there was a problem with the editor 'kill -KILL $$;'
exit 3;|255|error: there was a problem with the editor 'exit 3;'
CASES
)
    fi
    while IFS='|' read -r editor want_status want_errors; do
        local rc=0 errors
        errors=$(VOK_EDITOR=$editor "$VOK_BIN" config --file named --edit 2>&1 >/dev/null) || rc=$?
        want_errors=$(printf '%b' "$want_errors")
        if [ "$rc" != "$want_status" ] || [ "$errors" != "$want_errors" ]; then
            printf 'editor %s: status %s, errors:\n%s\nwanted %s:\n%s\n' \
                "$editor" "$rc" "$errors" "$want_status" "$want_errors" >&2
            failed=1
        fi
    done <<<"$cases"
    [ "$failed" -eq 0 ]
    [ "$(cat named)" = "$(printf '[core]\n\tname = old\n')" ]
}

@test "an editor command text missing its program: not found, also by the shell's 127" {
    VOK_EDITOR='vok-no-such-editor --wait' run "$VOK_BIN" config --file named --edit
    [ "$status" -eq 255 ]
    # The shell says so first; on Windows the words run without one.
    on_windows || assert_line --partial 'not found'
    assert_line "error: cannot run vok-no-such-editor --wait: No such file or directory"
}

@test "a program path typed the host's way, quoted with arguments or plain, runs without a shell" {
    mkdir -p "$TEST_ROOT/my tools" "$TEST_ROOT/tools" "$TEST_ROOT/nothing"
    local steps=("out $TEST_ROOT/args" 'args [%s]' 'append edited = yes')
    stub_program "$TEST_ROOT/my tools/ed" "${steps[@]}"
    stub_program "$TEST_ROOT/tools/ed" "${steps[@]}"
    stub_program "$TEST_ROOT/my tools/mark" 'cat paged:'
    local quoted plain
    quoted=$(typed_host_path "$TEST_ROOT/my tools/ed")
    plain=$(typed_host_path "$TEST_ROOT/tools/ed")
    # editor | the arguments it was given before the file's name
    local failed=0 editor want
    while IFS='|' read -r editor want; do
        printf '[core]\n\tname = old\n' >named
        rm -f args
        if ! VOK_EDITOR=$editor "$VOK_BIN" config --file named --edit ||
            [ "$(tail -n 1 named)" != "edited = yes" ] ||
            [ "$(head -n -1 args | paste -sd ' ' -)" != "$want" ]; then
            echo "editor $editor: $(cat args 2>/dev/null)"
            failed=1
        fi
    done <<CASES
"$quoted" -w --line=3|[-w] [--line=3]
"$quoted"|
$plain|
$plain -w|[-w]
CASES
    [ "$failed" -eq 0 ]
    # The pager the same way.
    run on_terminal "VOK_PAGER='\"$(typed_host_path "$TEST_ROOT/my tools/mark")\" -x' '$VOK_BIN' -p version"
    assert_output "paged:$("$VOK_BIN" version)"
    # A text that does need a shell, where none is found, names the shell.
    local search=PATH
    on_windows && search=VOK_TEST_PATH
    run env "$search=$(host_path "$TEST_ROOT/nothing")" VOK_EDITOR="$plain -w; true" \
        "$VOK_BIN" config --file named --edit
    [ "$status" -eq 255 ]
    assert_output "error: cannot run $plain -w; true: the shell (sh) is not found
error: there was a problem with the editor '$plain -w; true'"
}
