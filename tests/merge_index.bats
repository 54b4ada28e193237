#!/usr/bin/env bats
# merge-index: a program run for each unmerged path with the stage ids, the
# path and the stage modes; merged and missing paths; the one-shot and quiet
# options; and the exit status when runs fail.

load test_helper

setup() {
    common_setup
    vok init -q repo
    cd repo
    base=$(printf 'base\n' | vok hash-object -w --stdin)
    ours=$(printf 'ours\n' | vok hash-object -w --stdin)
    theirs=$(printf 'theirs\n' | vok hash-object -w --stdin)
    # a: three stages; b: added on both sides; d: removed on our side (and
    # executable on theirs); c: merged.
    printf '%s\n' \
        "100644 $base 1	a.txt" "100644 $ours 2	a.txt" "100644 $theirs 3	a.txt" \
        "100644 $ours 2	b.txt" "100644 $theirs 3	b.txt" \
        "100644 $ours 0	c.txt" \
        "100644 $base 1	d.txt" "100755 $theirs 3	d.txt" |
        vok update-index --index-info
    stub_program ../logger 'args [%s]'
    # Fails for the paths whose base is $base (a.txt and d.txt).
    stub_program ../picky "?1=$base exit 1" 'args [%s]'
}

args_of() {
    printf '[%s]\n' "$@"
}

@test "-a runs the program once per unmerged path with ids, path and modes" {
    run --separate-stderr vok merge-index ../logger -a
    assert_success
    assert_output "$(args_of "$base" "$ours" "$theirs" a.txt 100644 100644 100644
        args_of "" "$ours" "$theirs" b.txt "" 100644 100644
        args_of "$base" "" "$theirs" d.txt 100644 "" 100755)"
}

@test "named paths: merged ones are left alone, missing ones are fatal" {
    run --separate-stderr vok merge-index ../logger c.txt b.txt
    assert_success
    assert_output "$(args_of "" "$ours" "$theirs" b.txt "" 100644 100644)"

    run --separate-stderr vok merge-index ../logger no-such.txt
    assert_failure 128
    [[ "$stderr" =~ "no-such.txt" ]]

    run --separate-stderr vok merge-index ../logger --bogus
    assert_failure 128
}

@test "failed runs: fatal, quiet stops with 1, one-shot goes on" {
    # Without options the first failure is fatal.
    run --separate-stderr vok merge-index ../picky -a
    assert_failure 128
    [ -z "$output" ]
    # Quiet: status 1 at the first failure, nothing after it runs.
    run --separate-stderr vok merge-index -q ../picky -a
    assert_failure 1
    [ -z "$output" ]
    # One-shot: every path is tried; the failures end fatally...
    run --separate-stderr vok merge-index -o ../picky -a
    assert_failure 128
    assert_output "$(args_of "" "$ours" "$theirs" b.txt "" 100644 100644)"
    # ...or, with quiet too, as status 1.
    run --separate-stderr vok merge-index -o -q ../picky -a
    assert_failure 1
    assert_output "$(args_of "" "$ours" "$theirs" b.txt "" 100644 100644)"
}

@test "256 failed runs still exit 1, not a count that wraps to 0" {
    rm .vok/index
    for i in $(seq 1 256); do
        printf '100644 %s 1\tp%03d\n100644 %s 2\tp%03d\n' "$base" "$i" "$ours" "$i"
    done | vok update-index --index-info
    stub_program ../refuse 'exit 1'
    run --separate-stderr vok merge-index -o -q ../refuse -a
    assert_failure 1
}
