#!/usr/bin/env bats
# The help command: the common commands, every command in columns, aliases,
# and the manual, info and HTML viewers.

load test_helper

setup() {
    common_setup || return 1
    export VOK_CONFIG_NOSYSTEM=1
    unset VOK_MAN_VIEWER MANPATH INFOPATH COLUMNS DISPLAY
    # Programs made by the tests, and the exec directory.
    mkdir -p "$TEST_ROOT/bin" "$TEST_ROOT/exec"
    export PATH="$TEST_ROOT/bin:/usr/bin:/bin"
    export VOK_EXEC_PATH="$TEST_ROOT/exec"
}

# recorder PATH: a program that writes its arguments, one per line, to
# PATH.log, and the values of MANPATH and INFOPATH to PATH.env.
recorder() {
    stub_program "$1" "out $1.log" 'args %s' "out $1.env" 'echo MANPATH=$MANPATH' 'echo INFOPATH=$INFOPATH'
}

# command_program DIR NAME...: runnable vok-NAME programs in DIR.
command_program() {
    local dir=$1
    shift
    for name in "$@"; do
        stub_program "$dir/vok-$name" "echo $name"
    done
}

@test "help with no word lists the common commands and succeeds outside a repository" {
    for form in "help" "--help"; do
        run --separate-stderr vok $form
        assert_success
        assert_line --index 0 --partial "usage: vok [--version]"
        assert_output --partial "The most commonly used vok commands are:"
        assert_line --index 23 "See 'vok help COMMAND' for more information on a specific command."
        [ "$(grep -cE '^   [a-z-]+ +[A-Z]' <<<"$output")" -eq 21 ]
        [ -z "$stderr" ]
    done
}

@test "help --all lists the commands on disk in columns that COLUMNS bounds" {
    command_program "$TEST_ROOT/exec" a bb ccc dddd eeeee ffffff ggggggg hhhhhhhh iiiiiiiii j
    # Not runnable, or not a file: not listed.
    printf 'x' > "$TEST_ROOT/exec/vok-plain"
    mkdir "$TEST_ROOT/exec/vok-dir"
    # On the search path, and once more in the exec directory.
    command_program "$TEST_ROOT/bin" onpath j

    COLUMNS=41 run --separate-stderr vok help --all
    assert_success
    local exec_header="vok commands in '$TEST_ROOT/exec'"
    local path_header="vok commands found elsewhere on the search path"
    local expected
    expected="$(printf '%s\n' \
        "$exec_header" \
        "$(printf '%*s' ${#exec_header} '' | tr ' ' -)" \
        "  a         dddd      ggggggg   j" \
        "  bb        eeeee     hhhhhhhh" \
        "  ccc       ffffff    iiiiiiiii" \
        "" \
        "$path_header" \
        "$(printf '%*s' ${#path_header} '' | tr ' ' -)" \
        "  onpath" \
        "" \
        "See 'vok help COMMAND' for more information on a specific command.")"
    [ "$(tail -n +3 <<<"$output")" = "$expected" ] || { echo "$output"; return 1; }
    assert_line --index 0 --partial "usage: vok"

    # -a is the same; without COLUMNS the width is 79: seven columns.
    # (bats' lines leave out the empty ones.)
    run vok help -a
    assert_line --index 3 "  a         ccc       eeeee     ggggggg   iiiiiiiii"
    assert_line --index 4 "  bb        dddd      ffffff    hhhhhhhh  j"
}

@test "help for a word that is no command, alias or page of ours says so and runs no viewer" {
    recorder "$TEST_ROOT/bin/rec"
    for word in glossary no-such-command 'x; touch pwned'; do
        run --separate-stderr vok -c man.viewer=rec -c man.rec.cmd="$TEST_ROOT/bin/rec" help "$word"
        assert_failure 1
        [[ "$stderr" == *"'$word' is not a vok command or alias"* ]]
        [ ! -e "$TEST_ROOT/bin/rec.log" ] && [ ! -e pwned ]
    done
}

@test "help for an alias says what it stands for, unless the word is a command" {
    recorder "$TEST_ROOT/bin/rec"
    run --separate-stderr vok -c alias.st='status --short' help st
    assert_success
    assert_output "'st' is an alias for 'status --short'"

    run vok -c alias.log=status -c man.viewer=man -c man.man.path="$TEST_ROOT/bin/rec" help log
    assert_success
    [ "$(cat "$TEST_ROOT/bin/rec.log")" = "vok-log" ]
}

@test "a configured viewer command gets the page name quoted against the shell" {
    skip_on_windows "the shell here is a Linux program, which Wine cannot wait for"
    recorder "$TEST_ROOT/bin/rec"
    local -a words=(
        "log" "vok-log"
        "hello" "vok-hello"
        "vokglossary" "vokglossary"
        "vokx'; touch pwned; '" "vokx'; touch pwned; '"
        'vok$(touch pwned)' 'vok$(touch pwned)'
        'vok`touch pwned` "a b" \' 'vok`touch pwned` "a b" \'
    )
    command_program "$TEST_ROOT/exec" hello
    # (bats' run uses the variable i itself.)
    local at
    for ((at = 0; at < ${#words[@]}; at += 2)); do
        rm -f "$TEST_ROOT/bin/rec.log"
        run --separate-stderr vok -c man.viewer=rec -c man.rec.cmd="$TEST_ROOT/bin/rec" help "${words[at]}"
        assert_success
        [ "$(cat "$TEST_ROOT/bin/rec.log")" = "${words[at + 1]}" ] ||
            { echo "word '${words[at]}': $(cat "$TEST_ROOT/bin/rec.log")"; return 1; }
        [ ! -e pwned ] && [ ! -e "$TEST_ROOT/pwned" ]
    done
}

@test "viewers are tried in order: configured, VOK_MAN_VIEWER, then man" {
    recorder "$TEST_ROOT/bin/rec"
    # An unknown viewer and one that cannot start are passed over.
    run --separate-stderr vok -c man.viewer=nosuch -c man.viewer=woman \
        -c man.woman.path=/no/such/client -c man.viewer=ma -c man.ma.cmd=ignored \
        -c man.man.path="$TEST_ROOT/bin/rec" -c help.format=man help log
    assert_success
    [[ "$stderr" == *"'nosuch' is not a man viewer"* ]]
    [[ "$stderr" == *"'man.ma.cmd': a built-in man viewer takes no command"* ]]
    # The built-in man viewer's path runs with the page as its argument.
    [ "$(cat "$TEST_ROOT/bin/rec.log")" = "vok-log" ]
    grep -q "^MANPATH=.*share/man$(path_list_separator)\$" "$TEST_ROOT/bin/rec.env"

    # A viewer command is a shell command.
    skip_on_windows "the shell here is a Linux program, which Wine cannot wait for"
    rm "$TEST_ROOT/bin/rec.log"
    VOK_MAN_VIEWER=envview MANPATH=/old/man run vok -c man.envview.cmd="$TEST_ROOT/bin/rec" help -m tag
    assert_success
    [ "$(cat "$TEST_ROOT/bin/rec.log")" = "vok-tag" ]
    grep -q "^MANPATH=.*share/man$(path_list_separator)/old/man\$" "$TEST_ROOT/bin/rec.env"

    # A path for a viewer that is not built in is refused with a warning.
    run --separate-stderr vok -c man.other.path=/x -c man.man.path=/no/such/man help log
    assert_failure 128
    [[ "$stderr" == *"'man.other.path': only the built-in man viewers take a path"* ]]
    [[ "$stderr" == *"cannot run '/no/such/man'"* ]]
    [[ "$stderr" == *"fatal: none of the man viewers could show vok-log"* ]]
}

@test "help.format and the -i and -w options choose the info and web pages" {
    recorder "$TEST_ROOT/bin/info"
    run vok -c help.format=info help log
    assert_success
    [ "$(cat "$TEST_ROOT/bin/info.log")" = "$(printf 'vok\nvok-log')" ]
    grep -q '^INFOPATH=.*share/info$' "$TEST_ROOT/bin/info.env"

    # The option wins over the configuration.
    rm "$TEST_ROOT/bin/info.log"
    recorder "$TEST_ROOT/bin/rec"
    run vok -c help.format=web -c man.viewer=rec -c man.rec.cmd="$TEST_ROOT/bin/rec" help -i commit
    assert_success
    [ "$(cat "$TEST_ROOT/bin/info.log")" = "$(printf 'vok\nvok-commit')" ]

    # A copy of vok in an installation of its own finds its HTML pages.
    mkdir -p inst/bin inst/share/doc/vok
    cp "$(program_under_test)" "inst/bin/vok$(exe_suffix)"
    drive_program "$TEST_ROOT/inst/bin/vok$(exe_suffix)"
    recorder "$TEST_ROOT/bin/xdg-open"
    run --separate-stderr vok help -w log
    assert_failure 128
    [[ "$stderr" == *"'$(host_path "$TEST_ROOT")/inst/share/doc/vok' holds no HTML documentation"* ]]
    skip_on_windows "HTML pages open through the system's shell, not a program on the search path"
    : > inst/share/doc/vok/index.html
    for form in "help -w log" "-c help.format=html help log" "-c help.format=web help log"; do
        rm -f "$TEST_ROOT/bin/xdg-open.log"
        run vok $form
        assert_success
        [ "$(cat "$TEST_ROOT/bin/xdg-open.log")" = "$TEST_ROOT/inst/share/doc/vok/vok-log.html" ]
    done
}

@test "an unknown help.format or a viewer key without a value is fatal" {
    run --separate-stderr vok -c help.format=pdf help log
    assert_failure 128
    [[ "$stderr" == *"unknown help format 'pdf'"* ]]
    for key in help.format man.viewer man.x.cmd man.man.path; do
        run --separate-stderr vok -c "$key" help log
        assert_failure 128
        [[ "$stderr" == *"$key"* ]] || { echo "$key: $stderr"; return 1; }
    done
}

@test "help options are parsed by the option parser" {
    run --separate-stderr vok help --bogus
    assert_failure 129
    [[ "$stderr" == *"usage: vok help"* ]]
}

@test "the editor and browser viewers get the page in their own forms" {
    # The editor's client answers its version, then records its arguments.
    stub_program "$TEST_ROOT/bin/emacsclient" '?1=--version echo emacsclient ${CLIENT_VERSION:-27.1}' \
        '?1=--version exit 0' "out $TEST_ROOT/bin/emacsclient.log" 'args %s'
    run vok -c man.viewer=woman help log
    assert_success
    [ "$(cat "$TEST_ROOT/bin/emacsclient.log")" = "$(printf '%s\n' -e '(woman "vok-log")')" ]
    # A quote or backslash in the page cannot end the editor's string.
    run vok -c man.viewer=woman help 'vokx") (kill-emacs) ("\'
    assert_success
    [ "$(sed -n 2p "$TEST_ROOT/bin/emacsclient.log")" = '(woman "vokx\") (kill-emacs) (\"\\")' ]
    # Too old a client is passed over for the next viewer.
    rm "$TEST_ROOT/bin/emacsclient.log"
    recorder "$TEST_ROOT/bin/rec"
    CLIENT_VERSION=21.4 run --separate-stderr vok -c man.viewer=woman -c man.viewer=man \
        -c man.man.path="$TEST_ROOT/bin/rec" help log
    assert_success
    [[ "$stderr" == *"emacsclient version 21 cannot show manual pages"* ]]
    [ ! -e "$TEST_ROOT/bin/emacsclient.log" ]
    [ "$(cat "$TEST_ROOT/bin/rec.log")" = "vok-log" ]

    # The browser's path names its client beside it; without a display the
    # browser is passed over.
    recorder "$TEST_ROOT/bin/kfmclient"
    run vok -c man.viewer=konqueror -c man.viewer=man -c man.man.path="$TEST_ROOT/bin/rec" \
        -c man.konqueror.path="$TEST_ROOT/bin/konqueror" help tag
    assert_success
    [ ! -e "$TEST_ROOT/bin/kfmclient.log" ]
    DISPLAY=:0 run vok -c man.viewer=konqueror -c man.konqueror.path="$TEST_ROOT/bin/konqueror" help tag
    assert_success
    [ "$(cat "$TEST_ROOT/bin/kfmclient.log")" = "$(printf '%s\n' newTab 'man:vok-tag(1)')" ]
}
