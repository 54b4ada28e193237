#!/usr/bin/env bats
# The front door: usage, global options, dispatch and exit statuses.

load test_helper

@test "vok alone prints the usage and the common commands on stdout and exits 1" {
    run --separate-stderr vok
    assert_failure 1
    assert_line --index 0 --partial "usage: vok [--version]"
    assert_output --partial "The most commonly used vok commands are:"
    assert_output --partial "See 'vok help COMMAND'"
    [ -z "$stderr" ]
    # 21 indented command lines, each a word and a description.
    [ "$(grep -cE '^   [a-z-]+ +[A-Z]' <<<"$output")" -eq 21 ]
}

@test "unknown global options and missing option words are usage errors (129)" {
    local -a cases=(
        "--no-such-option"
        "--vok-dir"
        "--work-tree"
        "-c"
        "-x version"
    )
    for args in "${cases[@]}"; do
        # shellcheck disable=SC2086
        run --separate-stderr vok $args
        [ "$status" -eq 129 ] || { echo "args '$args' gave $status"; return 1; }
        [[ "$stderr" == *"usage: vok ["* ]] || { echo "no usage for '$args': $stderr"; return 1; }
    done
}

@test "the version command and --version print one line and exit 0" {
    for form in version --version; do
        run --separate-stderr vok $form
        assert_success
        assert_output --regexp '^vok version [0-9A-Za-z.+-]+$'
        [ "${#lines[@]}" -eq 1 ]
    done
}

@test "the version command refuses options and arguments it does not know" {
    for args in "--bogus" "-x" "extra"; do
        run --separate-stderr vok version $args
        assert_failure 129
        [[ "$stderr" == *"usage: vok version"* ]]
    done
}

@test "every global option is accepted before the command word" {
    run vok -p --paginate --no-pager --no-replace-objects --bare --vok-dir /tmp --vok-dir=/tmp \
        --work-tree /tmp --work-tree=/tmp -c a.b=c version
    assert_success
    assert_output --partial "vok version"
}

@test "--exec-path prints the exec directory; --exec-path=DIR sets it" {
    run vok --exec-path
    assert_success
    [[ "$(host_path_to_unix "$output")" =~ ^/.*libexec/vok-core$ ]]
    run vok --exec-path=/opt/vok-tools --exec-path
    assert_success
    assert_output "/opt/vok-tools"
    run vok --html-path
    assert_success
    [[ "$(host_path_to_unix "$output")" =~ ^/.*share/doc/vok$ ]]
}

@test "an unknown command word is reported and exits 1" {
    run --separate-stderr vok no-such-command
    assert_failure 1
    [[ "$stderr" == *"'no-such-command' is not a vok command"* ]]
}

@test "a command word followed by --help runs the help command for it" {
    # A viewer that records the page it is asked for.
    stub_program viewer "out $TEST_ROOT/page" 'args %s'
    run --separate-stderr vok -c man.viewer=man -c man.man.path="$TEST_ROOT/viewer" log --help
    assert_success
    [ "$(cat page)" = "vok-log" ]
}

@test "the dashed program name runs a built-in directly" {
    ln -s "$(program_under_test)" "vok-version$(exe_suffix)"
    drive_program "./vok-version$(exe_suffix)"
    run vok
    assert_success
    assert_output --partial "vok version"

    ln -s "$(program_under_test)" "vok-stripspace$(exe_suffix)"
    drive_program "./vok-stripspace$(exe_suffix)"
    run bash -c 'printf "a  \n\n\nb" | "$VOK_BIN"'
    assert_success
    assert_output "$(printf 'a\n\nb')"
}

@test "the dashed form of a word that is not built in is fatal" {
    ln -s "$(program_under_test)" "vok-no-such$(exe_suffix)"
    drive_program "./vok-no-such$(exe_suffix)"
    run --separate-stderr vok
    assert_failure 128
    [[ "$stderr" == "fatal: cannot handle no-such internally" ]]
}

@test "a handler's result leaves through its low 8 bits" {
    # stripspace with a bad argument is a usage error: 129.
    run vok stripspace --bogus
    assert_failure 129
    run vok stripspace one two
    assert_failure 129
}

@test "a failed write of the answer is fatal: a full disk or a closed standard output" {
    [ -e /dev/full ] || skip "no /dev/full"
    printf '[a]\n\tk = v\n' > c
    local failed=0 args
    for args in "version" "--exec-path" "--html-path" "config -f c -l" "config -f c a.k"; do
        for target in '> /dev/full' '>&-'; do
            run bash -c "\"\$VOK_BIN\" $args $target"
            [ "$status" -eq 128 ] && [[ "$output" == *"fatal: write failure on standard output"* ]] ||
                { echo "$args $target: status $status: $output"; failed=1; }
        done
    done
    # Nothing to write: a closed standard output is no failure.
    run bash -c '"$VOK_BIN" config -f c a.n 1 >&-'
    assert_success
    [ "$failed" -eq 0 ]
}

@test "a closed pipe on standard output ends quietly" {
    # A large input whose reader goes away at once.
    head -c 2000000 /dev/zero | tr '\0' 'x' | fold -w 100 > big.txt
    run bash -c 'set -o pipefail; "$VOK_BIN" stripspace < big.txt | head -c 10 >/dev/null; echo "status ${PIPESTATUS[0]}"'
    assert_output --partial "status 0"
    refute_output --partial "fatal"
}

@test "every command's -h shows its own usage once and exits 129" {
    vok init -q repo
    cd repo
    # The rows of the command table: "word handler". A second word shares
    # its handler with a main word above it and shows that word's usage.
    local rows
    rows=$(sed -nE 's/^ +\{"([a-z0-9-]+)", ([a-z_]+),.*/\1 \2/p' "$VOK_SOURCE_DIR/cli/command_table.cpp")
    [ "$(wc -l <<<"$rows")" -eq 107 ]
    # -h lists the heads for these two; the archive service reads no
    # options and refuses whatever it is given.
    local -A not_help=([ls-remote]=1 [peek-remote]=1 [upload-archive]=1 [upload-tar]=1)
    local -A main_word=()
    local word handler failures=""
    while read -r word handler; do
        [ -n "${main_word[$handler]:-}" ] || main_word[$handler]=$word
        [ -z "${not_help[$word]:-}" ] || continue
        run timeout 20 "$VOK_BIN" "$word" -h </dev/null
        local first=${lines[0]:-} own="vok $word" main="vok ${main_word[$handler]}"
        if [ "$status" -ne 129 ] || [[ $first != "usage: "* ]] ||
            [ "$(grep -o 'usage:' <<<"$output" | wc -l)" -ne 1 ] ||
            { [[ "$first " != *"$own "* ]] && [[ "$first " != *"$main "* ]]; }; then
            failures+="$word ($status): $first"$'\n'
        fi
    done <<<"$rows"
    [ -z "$failures" ] || { printf '%s' "$failures"; return 1; }
}
