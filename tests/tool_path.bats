#!/usr/bin/env bats
# scripts/tool-path: the check that every outside program of the tests is
# there, and the search path the tests run with, on a copy of the script
# beside a list made up here.

load test_helper

setup() {
    common_setup
    : "${VOK_SOURCE_DIR:?VOK_SOURCE_DIR must name the source tree}"
    mkdir -p tree/scripts tree/tests
    cp "$VOK_SOURCE_DIR/scripts/tool-path" tree/scripts/
}

# The made-up list, one "PACKAGE [COMMAND ...]" line an argument.
list() {
    printf '%s\n' '# made up for the test' "$@" >tree/tests/tools.txt
}

@test "the check names each missing command and package and fails" {
    list 'coreutils cat' 'bash bash no-such-program-here' 'no-such-package-here'
    run tree/scripts/tool-path --check
    [ "$status" -eq 1 ]
    [[ "$output" == *"missing for the tests: no-such-program-here (package bash)"* ]]
    [[ "$output" == *"missing for the tests: package no-such-package-here"* ]]
    [[ "$output" != *"cat"* ]]
    list 'coreutils cat' 'bash bash'
    tree/scripts/tool-path --check
}

@test "the search path holds the programs of the listed packages and no other" {
    list 'coreutils cat' 'dash sh'
    run tree/scripts/tool-path "$PWD/bin"
    [ "$status" -eq 0 ]
    [ "$output" = "$PWD/bin" ]
    # Every program of a listed package, named or not; the shell through its
    # diversion.
    [ -x bin/cat ] && [ -x bin/sort ] && [ -x bin/sh ]
    [ "$(PATH=$PWD/bin sh -c 'printf "b\na\n" | sort | cat')" = "$(printf 'a\nb')" ]
    # Nothing of a package the list leaves out.
    [ ! -e bin/grep ] && [ ! -e bin/bash ] && [ ! -e bin/dpkg ]
    # Made anew each time.
    list 'coreutils'
    tree/scripts/tool-path "$PWD/bin" >/dev/null
    [ ! -e bin/sh ] && [ -x bin/cat ]
}
