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

@test "an editor command text missing its program: the shell's 127 counts as not found" {
    skip_on_windows "the shell here is a Linux program, which Wine cannot wait for"
    VOK_EDITOR='vok-no-such-editor --wait' run "$VOK_BIN" config --file named --edit
    [ "$status" -eq 255 ]
    assert_line --partial 'not found'
    assert_line "error: cannot run vok-no-such-editor --wait: No such file or directory"
}
