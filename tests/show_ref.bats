#!/usr/bin/env bats
# show-ref: listing with tail patterns and kinds, peeled lines from loose
# and packed references, abbreviated ids, exact-name verification and the
# standard-input filter.

load test_helper
load ref_fixtures

# Branches master, x/ab and cab on C1, a lightweight tag light on C2 and
# an annotated tag v1 (object T1) on C1.
show_repo() {
    ref_repo
    C1=$(make_commit first 1600000000)
    C2=$(make_commit second 1600000500 "$C1")
    T1=$(make_tag_object v1 "$C1" commit 1600000600 "release one")
    vok update-ref refs/heads/master "$C1"
    vok update-ref refs/heads/x/ab "$C1"
    vok update-ref refs/heads/cab "$C1"
    vok update-ref refs/tags/light "$C2"
    vok update-ref refs/tags/v1 "$T1"
}

@test "show-ref lists every reference, by kind and by tail pattern at component boundaries" {
    show_repo
    run vok show-ref
    assert_success
    assert_output "$C1 refs/heads/cab
$C1 refs/heads/master
$C1 refs/heads/x/ab
$C2 refs/tags/light
$T1 refs/tags/v1"

    local -a cases=(
        "ab|$C1 refs/heads/x/ab"
        "heads/cab|$C1 refs/heads/cab"
        "--tags|$C2 refs/tags/light
$T1 refs/tags/v1"
        "--heads x/ab|$C1 refs/heads/x/ab"
        "--heads --tags light|$C2 refs/tags/light"
        "--head master|$C1 refs/heads/master"
    )
    for case in "${cases[@]}"; do
        # shellcheck disable=SC2086
        run vok show-ref ${case%%|*}
        assert_success
        assert_output "${case#*|}"
    done

    run vok show-ref --head
    assert_line --index 0 "$C1 HEAD"
    run vok show-ref nothing-like-this
    assert_failure 1
    assert_output ""
}

@test "show-ref -d adds the peeled line for annotated tags, loose or packed" {
    show_repo
    run vok show-ref -d --tags
    assert_success
    assert_output "$C2 refs/tags/light
$T1 refs/tags/v1
$C1 refs/tags/v1^{}"

    # A packed file with the peeled trait: the branch has no peeled line,
    # the tag has one; the loose files are gone.
    rm .vok/refs/heads/cab .vok/refs/tags/v1
    printf '# vok packed refs with: peeled \n%s refs/heads/cab\n%s refs/tags/v1\n^%s\n' \
        "$C1" "$T1" "$C1" >.vok/packed-refs
    run vok show-ref -d cab v1
    assert_success
    assert_output "$C1 refs/heads/cab
$T1 refs/tags/v1
$C1 refs/tags/v1^{}"
}

@test "show-ref --hash prints ids only, abbreviated to at least four digits" {
    show_repo
    local -a cases=("--hash:40" "--hash=3:4" "--hash=9:9" "--hash=99:40" "-s5:5")
    for case in "${cases[@]}"; do
        run vok show-ref "${case%%:*}" light
        assert_success
        [ "${#output}" -eq "${case##*:}" ] || { echo "$case: $output"; return 1; }
        [ "${C2:0:${#output}}" = "$output" ]
    done
}

@test "show-ref --verify takes exact full names only" {
    show_repo
    run vok show-ref --verify refs/heads/cab refs/tags/v1
    assert_success
    assert_output "$C1 refs/heads/cab
$T1 refs/tags/v1"

    # Tails, the head and missing names are refused; quietly with -q.
    for name in heads/cab cab HEAD refs/heads/none; do
        run --separate-stderr vok show-ref --verify "$name"
        assert_failure 128
        [[ "$stderr" == *"'$name' - not a valid ref"* ]]
        run vok show-ref --verify -q refs/heads/cab "$name"
        assert_failure 1
        assert_output ""
    done
    run vok show-ref --verify -q refs/heads/cab
    assert_success
    assert_output ""
    run vok show-ref --verify
    assert_failure 128
}

@test "show-ref --exclude-existing passes on only the references this repository lacks" {
    show_repo
    input="$C1 refs/heads/cab
$T1 refs/tags/v1^{}
$C2 refs/tags/v2
$C2 refs/tags/v2^{}
refs/heads/fresh
$C1 refs/heads/bad..name
$C1	refs/heads/after-a-tab"
    run --separate-stderr vok show-ref --exclude-existing <<<"$input"
    assert_success
    [ "$output" = "$C2 refs/tags/v2
$C2 refs/tags/v2
refs/heads/fresh
$C1	refs/heads/after-a-tab" ]
    [[ "$stderr" == *"ref 'refs/heads/bad..name' ignored"* ]]

    run vok show-ref --exclude-existing=refs/tags/ <<<"$input"
    assert_success
    assert_output "$C2 refs/tags/v2
$C2 refs/tags/v2"
}

@test "a reference name of the longest path survives the packed file" {
    show_repo
    long=refs/tags/$(printf 'n%.0s' $(seq 248))
    [ "${#long}" -eq 258 ]
    printf '# vok packed refs\n%s %s\n' "$C2" "$long" >.vok/packed-refs
    run vok show-ref --tags
    assert_success
    assert_line "$C2 $long"
    run vok show-ref --verify "$long"
    assert_success
}
