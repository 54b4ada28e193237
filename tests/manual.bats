#!/usr/bin/env bats
# The manual: every command of the command table and every helper program
# of the exec directory has a manual page and an HTML page that "vok help"
# shows, in the build tree and in an installed one, and each page lists the
# options that the command's -h shows, no more and no fewer
# (tests/support/check_manual.py says what is compared).

load test_helper

setup() {
    common_setup
    export VOK_CONFIG_NOSYSTEM=1
    unset VOK_MAN_VIEWER MANPATH DISPLAY
    mkdir -p "$TEST_ROOT/bin"
    export PATH="$TEST_ROOT/bin:$PATH"
    # The man viewer's stand-in records its page and the manual path; the
    # HTML opener's (natively; the Windows build hands the page to the
    # system's shell) the path it is handed.
    stub_program "$TEST_ROOT/bin/viewer" "out $TEST_ROOT/viewer.log" 'args page=%s' 'echo MANPATH=$MANPATH'
    stub_program "$TEST_ROOT/bin/xdg-open" "out $TEST_ROOT/browser.log" 'args %s'
    # Commands that need a repository run in one.
    vok init -q repo
    cd repo
}

# check_manual [--shown-only]: the one pass over every command, for the
# program that vok runs now.
check_manual() {
    local browser_log=()
    on_windows || browser_log=("$TEST_ROOT/browser.log")
    run python3 "$VOK_SOURCE_DIR/tests/support/check_manual.py" "$@" "$VOK_SOURCE_DIR/cli/command_table.cpp" \
        "$TEST_ROOT/bin/viewer" "$TEST_ROOT/viewer.log" "${browser_log[@]}"
    assert_success
    assert_line --regexp '^[0-9]+ commands, 0 faults$'
}

@test "every command's pages in the build tree show, and list the options of its -h" {
    check_manual
}

@test "every command's pages in an installed tree show" {
    : "${VOK_BUILD_DIR:?VOK_BUILD_DIR must name the build directory}"
    DESTDIR="$TEST_ROOT/destdir" cmake --install "$VOK_BUILD_DIR" --prefix /opt/vok-manual >/dev/null
    drive_program "$TEST_ROOT/destdir/opt/vok-manual/bin/vok$(exe_suffix)"
    # The pages are copies of the build tree's: what they list is checked
    # there.
    check_manual --shown-only
    # The overview and the index are there too.
    run vok -c man.man.path="$TEST_ROOT/bin/viewer" help vok
    assert_success
    grep -qx page=vok "$TEST_ROOT/viewer.log"
    [ -f "$TEST_ROOT/destdir/opt/vok-manual/share/man/man1/vok.1" ]
    [ -f "$TEST_ROOT/destdir/opt/vok-manual/share/doc/vok/index.html" ]
}
