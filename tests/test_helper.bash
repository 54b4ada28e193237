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

# The suffix of the program files of the build under test.
exe_suffix() {
    case "$VOK_BIN" in
        *.exe) printf '.exe' ;;
    esac
}

# A path as the program under test prints it, in the form the shell uses.
host_path_to_unix() {
    printf '%s' "$1"
}
