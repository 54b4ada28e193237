#!/usr/bin/env bats
# replace: creating, forcing, listing with patterns and deleting
# replacement references, and reading objects through them.

load test_helper
load ref_fixtures

replace_repo() {
    ref_repo
    C1=$(make_commit first 1600000000)
    C2=$(make_commit second 1600000100)
    C3=$(make_commit third 1600000200)
}

@test "a replacement makes the object store read the other object" {
    replace_repo
    run vok replace "$C1" "$C2"
    assert_success
    [ "$(cat ".vok/refs/replace/$C1")" = "$C2" ]
    run vok cat-file -p "$C1"
    assert_output --partial "second"
    VOK_NO_REPLACE_OBJECTS=1 run vok cat-file -p "$C1"
    assert_output --partial "first"

    # An existing replacement is kept without -f and replaced with it.
    run --separate-stderr vok replace "$C1" "$C3"
    assert_failure 128
    [[ "$stderr" == *"exists already"* ]]
    [ "$(cat ".vok/refs/replace/$C1")" = "$C2" ]
    run vok replace -f "$C1" "$C3"
    assert_success
    [ "$(cat ".vok/refs/replace/$C1")" = "$C3" ]

    run --separate-stderr vok replace "$C1" no-such-object
    assert_failure 128
    [[ "$stderr" == *"not a valid object name: no-such-object"* ]]
}

@test "listing matches names as shell patterns" {
    replace_repo
    ones=1111111111111111111111111111111111111111
    other=2222222222222222222222222222222222222222
    vok update-ref "refs/replace/$ones" "$C1"
    vok update-ref "refs/replace/$other" "$C2"
    run vok replace -l
    assert_output "$ones
$other"
    run vok replace
    assert_output "$ones
$other"
    run vok replace -l '1*'
    assert_output "$ones"
    run vok replace -l '3*'
    assert_output ""
}

@test "deleting goes on past a name that is no replacement and refuses names outside the namespace" {
    replace_repo
    vok replace "$C1" "$C2"
    cp .vok/config config.before
    run --separate-stderr vok replace -d "$C3" ../../config "$C1"
    assert_failure 1
    assert_output "Deleted the replacement of '$C1'"
    [[ "$stderr" == *"no replacement reference for '$C3'"* ]]
    [[ "$stderr" == *"'../../config' is not a valid replacement name"* ]]
    [ ! -e ".vok/refs/replace/$C1" ]
    cmp .vok/config config.before
}

@test "option combinations and operand counts that are refused" {
    replace_repo
    local -a refused=("-f -l" "-f -d $C1" "-l -d" "-d" "-l a b" "$C1 $C2 $C3" "$C1")
    for args in "${refused[@]}"; do
        # shellcheck disable=SC2086
        run vok replace $args
        [ "$status" -eq 129 ] || { echo "$args: $status $output"; return 1; }
    done
    [ ! -d .vok/refs/replace ] || [ -z "$(ls .vok/refs/replace)" ]
}
