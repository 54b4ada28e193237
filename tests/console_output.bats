#!/usr/bin/env bats
# What a Windows console shows of a command's output: the command writes
# into a console screen buffer (tests/windows/console_screen.cpp starts it
# there and reads the buffer back), which must hold the text as UTF-16
# characters and the colours as attributes, not the bytes of UTF-8 or of
# the colour escapes.

load test_helper

setup() {
    common_setup || return 1
    on_windows || skip "a Windows console only: a POSIX terminal takes the bytes as they are"
    : "${VOK_TEST_CONSOLE:?VOK_TEST_CONSOLE must name the console reader}"
    export VOK_CONFIG_NOSYSTEM=1 TERM=xterm LC_ALL=C.UTF-8
    unset VOK_AUTHOR_NAME VOK_AUTHOR_EMAIL VOK_AUTHOR_DATE
    vok init -q repo
    cd repo
    printf 'one\n' > 'crème brûlée.txt'
    vok add .
    vok -c user.name='Crème Brûlée' -c user.email=cb@example.org commit -q -m 'first à la carte'
    printf 'two\n' >> 'crème brûlée.txt'
    vok -c user.name='Ilse' -c user.email=i@example.org commit -q -a -m second
}

# on_console REPORT WORDS...: runs vok with the words on a console screen
# buffer and leaves what the buffer shows in REPORT (rows "text N: ..." and
# "attr N: COLUMN=ATTRIBUTE ...", then "status N").
on_console() {
    local report=$1
    shift
    export VOK_TEST_HOME=$HOME VOK_TEST_PATH=$PATH VOK_TEST_TMPDIR=${TMPDIR:-/tmp}
    script -qec "wine '$VOK_TEST_CONSOLE' '$report' '$VOK_TEST_LAUNCHER' --no-pager $*" /dev/null \
        </dev/null >/dev/null
}

@test "the console shows coloured, non-ASCII output as text and attributes" {
    local ids=($(vok log --format=%h))
    # words | the rows the screen must hold, ';' between them
    local cases=(
        "-c color.ui=auto log --oneline|text 0: ${ids[0]} second;attr 0: 0=06 7=07;text 1: ${ids[1]} first à la carte;attr 1: 0=06 7=07"
        "-c color.ui=auto -c core.quotepath=false diff --stat HEAD~1 HEAD|text 0:  crème brûlée.txt |    1 +;attr 0: 0=07 25=02"
        "show -s --format=%an HEAD~1|text 0: Crème Brûlée;attr 0: 0=07"
    )
    local entry words rows row failed=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r words rows <<<"$entry"
        on_console "$TEST_ROOT/screen" "$words"
        IFS=';' read -ra rows <<<"$rows"
        for row in "${rows[@]}" "status 0"; do
            grep -qxF -- "$row" "$TEST_ROOT/screen" ||
                { echo "$words: no row '$row' in:"; cat "$TEST_ROOT/screen"; failed=1; }
        done
        # Nothing of an escape or of UTF-8 read as another code page.
        ! grep -qE $'\e|├|Ã' "$TEST_ROOT/screen" || { echo "$words: raw bytes shown"; failed=1; }
    done
    [ "$failed" -eq 0 ]
}
