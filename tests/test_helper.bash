# Shared set-up of the end-to-end tests: every test runs in a fresh
# temporary directory with a clean environment for vok.

bats_require_minimum_version 1.5.0

bats_load_library bats-support
bats_load_library bats-assert

# A test file with a set-up of its own calls this first.
common_setup() {
    : "${VOK_BIN:?VOK_BIN must name the vok binary}"
    TEST_ROOT="$BATS_TEST_TMPDIR/root"
    mkdir -p "$TEST_ROOT"
    cd "$TEST_ROOT" || return 1
    unset VOK_DIR VOK_WORK_TREE VOK_TRACE VOK_PAGER VOK_CONFIG_PARAMETERS VOK_EXEC_PATH
    unset VOK_NO_REPLACE_OBJECTS VOK_FLUSH VOK_CONFIG VOK_CONFIG_NOSYSTEM VOK_CONFIG_NOGLOBAL
    export HOME="$TEST_ROOT/home"
    mkdir -p "$HOME"
}

setup() {
    common_setup
}

vok() {
    "$VOK_BIN" "$@"
}

# Whether the tests drive the Windows build: VOK_TEST_WINDOWS is set by
# scripts/test-windows-e2e, where VOK_BIN runs the program of
# VOK_TEST_PROGRAM under Wine (tests/windows/vok).
on_windows() {
    [ -n "${VOK_TEST_WINDOWS:-}" ]
}

# skip_on_windows REASON: skips the case on the Windows build, naming what
# Windows (or Wine) lacks for it.
skip_on_windows() {
    if on_windows; then
        skip "not on Windows: $1"
    fi
}

# The longest path text the program under test handles: the classic limit
# of Windows paths there, the system's limit elsewhere.
path_limit() {
    if on_windows; then
        printf '258'
    else
        printf '%d' $(($(getconf PATH_MAX /) - 1))
    fi
}

# long_name LENGTH [LETTER]: a relative path of exactly LENGTH characters
# whose components stay short enough for any file system.
long_name() {
    local length=$1 letter=${2:-n} name=""
    while [ $((length - ${#name})) -gt 201 ]; do
        name+=$(printf "$letter%.0s" $(seq 199))/
    done
    name+=$(printf "$letter%.0s" $(seq $((length - ${#name}))))
    printf '%s' "$name"
}

# drive_program PATH: later runs of vok (and of "$VOK_BIN") start the
# program at PATH.
drive_program() {
    if on_windows; then
        export VOK_TEST_PROGRAM=$1
    else
        VOK_BIN=$1
    fi
}

# The program file that vok runs.
program_under_test() {
    if on_windows; then
        printf '%s' "$VOK_TEST_PROGRAM"
    else
        printf '%s' "$VOK_BIN"
    fi
}

# The suffix of the program files of the build under test.
exe_suffix() {
    if on_windows; then
        printf '.exe'
    fi
}

# An absolute path of the shell in the form the program under test uses
# ("Z:/tmp/x" on Windows, where Wine maps the Unix root to drive Z:).
host_path() {
    if on_windows && [[ $1 == /* ]]; then
        printf 'Z:%s' "$1"
    else
        printf '%s' "$1"
    fi
}

# typed_host_path PATH [DRIVE]: an absolute path of the shell as a user of
# the host types it: on Windows with backslashes and the drive letter DRIVE
# ("z:\tmp\x"; "Z" when none is given), elsewhere as it is.
typed_host_path() {
    local path
    path=$(host_path "$1")
    if on_windows; then
        path=${path//\//\\}
        path=${2:-Z}${path:1}
    fi
    printf '%s' "$path"
}

# A path as the program under test prints it, in the form the shell uses.
host_path_to_unix() {
    local path=$1
    if on_windows; then
        path=${path//\\//}
        [[ $path == [Zz]:/* ]] && path=${path:2}
    fi
    printf '%s' "$path"
}

# The separator of directory lists (the search path and the like).
path_list_separator() {
    if on_windows; then
        printf ';'
    else
        printf ':'
    fi
}

# host_path_list PATH...: the paths in host form, joined by the separator.
host_path_list() {
    local list='' path
    for path in "$@"; do
        list+=${list:+$(path_list_separator)}$(host_path "$path")
    done
    printf '%s' "$list"
}

# on_terminal WORDS...: runs the words as a shell command on a
# pseudo-terminal and prints what the terminal showed, without carriage
# returns (nor the cursor hiding and showing that Wine's console adds).
on_terminal() {
    if on_windows; then
        script -qfec "$*" /dev/null | tr -d '\r' | sed $'s/\e\\[?25[lh]//g'
    else
        script -qfec "$*" /dev/null | tr -d '\r'
    fi
}

# file_mode_is PATH MODE: the file's permission bits are MODE (octal, as
# stat prints them). On Windows a file has only a read-only flag, which Wine
# keeps as the absence of write permission: there only whether the owner may
# write counts.
file_mode_is() {
    local mode
    mode=$(stat -c %a "$1") || return 1
    if on_windows; then
        [ $((0$mode & 0200)) -eq $((0$2 & 0200)) ]
    else
        [ "$mode" = "$2" ]
    fi
}

# stub_program PATH STEP...: installs at PATH a program that carries out the
# steps, one a word (tests/windows/stub.cpp lists them): natively a bash
# script that runs them (tests/support/stub_steps.bash), on Windows a copy
# of the stand-in program with the steps appended, since no POSIX shell can
# serve there as a child of vok.
stub_program() {
    local path=$1 steps
    shift
    steps=$(printf '%s\n' "$@")
    if on_windows; then
        { cat "$VOK_TEST_STUB"; printf '\n--vok-test-steps--\n%s\n' "$steps"; } >"$path"
    else
        printf '#!/bin/bash\n. %q\nstub_run %q "$@"\n' \
            "$BATS_TEST_DIRNAME/support/stub_steps.bash" "$steps" >"$path"
    fi
    chmod +x "$path"
}

# check_printed_lines FILTER CASE...: each case is "WORDS|LINES": the lines
# that "vok WORDS" prints on standard output and that match the extended
# pattern FILTER, joined by ';', must be LINES. Names every case that
# differs, then fails when any did.
check_printed_lines() {
    local filter=$1 case words want got failed=0
    shift
    for case in "$@"; do
        words=${case%%|*} want=${case#*|}
        got=$(vok $words 2>/dev/null | grep -E -- "$filter" | paste -sd ';' -)
        [ "$got" = "$want" ] || { echo "vok $words: got '$got', want '$want'"; failed=1; }
    done
    [ "$failed" = 0 ]
}
