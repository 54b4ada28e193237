#!/usr/bin/env bats
# check-attr: the values of attributes for paths from arguments or from
# standard input, and its usage errors.

load test_helper

setup() {
    common_setup
    vok init -q repo
    cd repo
    mkdir -p sub/deeper
    printf '*.c text diff=cpp\n*.bin -text\n[attr]binary -text -diff\n*.dat binary\n' \
        >.vokattributes
    printf '*.c eol=crlf\n' >sub/.vokattributes
    printf '*.c !text\n' >sub/deeper/.vokattributes
}

@test "set, unset, unspecified and text values, for several names and paths" {
    run --separate-stderr vok check-attr text diff eol -- x.c sub/y.c sub/deeper/z.c x.bin x.dat
    assert_success
    assert_output "$(printf '%s\n' \
        'x.c: text: set' 'x.c: diff: cpp' 'x.c: eol: unspecified' \
        'sub/y.c: text: set' 'sub/y.c: diff: cpp' 'sub/y.c: eol: crlf' \
        'sub/deeper/z.c: text: unspecified' 'sub/deeper/z.c: diff: cpp' 'sub/deeper/z.c: eol: crlf' \
        'x.bin: text: unset' 'x.bin: diff: unspecified' 'x.bin: eol: unspecified' \
        'x.dat: text: unset' 'x.dat: diff: unset' 'x.dat: eol: unspecified')"
    # Without "--" the first word is the only name.
    run --separate-stderr vok check-attr text x.c x.bin
    assert_output "$(printf 'x.c: text: set\nx.bin: text: unset')"
}

@test "paths are relative to the current directory and shown as given" {
    cd sub
    run --separate-stderr vok check-attr eol -- y.c ../x.c
    assert_output "$(printf 'y.c: eol: crlf\n../x.c: eol: unspecified')"
}

@test "--stdin reads quoted lines and NUL records, answering each at once" {
    run --separate-stderr vok check-attr --stdin text <<<"$(printf 'x.c\n"sub/\\303\\274ber.c"')"
    assert_output "$(printf 'x.c: text: set\n"sub/\\303\\274ber.c": text: set')"
    run --separate-stderr bash -c 'printf "x.bin\0sub/y.c\0" | "$VOK_BIN" check-attr --stdin -z eol text --'
    assert_output "$(printf '%s\n' 'x.bin: eol: unspecified' 'x.bin: text: unset' \
        'sub/y.c: eol: crlf' 'sub/y.c: text: set')"
    # A caller that reads line by line gets its answer before closing its side.
    coproc ATTR { "$VOK_BIN" check-attr --stdin text; }
    printf 'x.c\n' >&"${ATTR[1]}"
    read -r -t 5 answer <&"${ATTR[0]}"
    [ "$answer" = "x.c: text: set" ]
    exec {ATTR[1]}>&-
    wait
}

@test "usage errors: no arguments, no name, paths with --stdin; a bad name" {
    run --separate-stderr vok check-attr
    assert_failure 129
    run --separate-stderr vok check-attr -- x.c
    assert_failure 129
    run --separate-stderr vok check-attr --stdin text x.c
    assert_failure 129
    run --separate-stderr vok check-attr text
    assert_failure 129
    run --separate-stderr vok check-attr 'bad name' -- x.c
    assert_failure
    [[ $stderr == *"bad name: not a valid attribute name"* ]]
}

@test "a bad line of an attribute file is warned about once, however often it is read" {
    printf '[attr]local text\n*.c bad/name\n*.c eol=lf\n' >sub/.vokattributes
    # The lookups leave sub/ and come back to it: its file is read three times.
    run --separate-stderr vok check-attr eol -- sub/y.c x.c sub/deeper/z.c x.bin sub/w.c
    assert_success
    assert_output "$(printf '%s\n' 'sub/y.c: eol: lf' 'x.c: eol: unspecified' \
        'sub/deeper/z.c: eol: lf' 'x.bin: eol: unspecified' 'sub/w.c: eol: lf')"
    assert_equal "$stderr" "$(printf '%s\n' \
        'warning: [attr]local text not allowed: sub/.vokattributes:1' \
        'warning: bad/name is not a valid attribute name: sub/.vokattributes:2')"
}
