#!/usr/bin/env bats
# merge-base on a criss-cross history: the two bases with --all, joint bases
# of several heads, independent heads, unrelated histories, and bad input.

load test_helper

# mk NAME DATE [PARENT...]: a commit of an empty tree, its id in $NAME.
mk() {
    local name=$1 date=$2
    shift 2
    local parents=()
    for p in "$@"; do parents+=(-p "${!p}"); done
    printf -v "$name" '%s' "$(echo "$name" |
        VOK_COMMITTER_DATE="$date +0000" VOK_AUTHOR_DATE="$date +0000" \
        vok commit-tree "$tree" "${parents[@]}")"
}

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Ines Farrow" VOK_AUTHOR_EMAIL="ines@farrow.example"
    export VOK_COMMITTER_NAME="Ines Farrow" VOK_COMMITTER_EMAIL="ines@farrow.example"
    vok init -q repo
    cd repo
    tree=$(vok write-tree)
    #   root - left1 ---- left2 (merges right1)
    #        \        X
    #         right1 --- right2 (merges left1)
    # and a third line from root, plus a history of its own.
    mk root 1000000000
    mk left1 1000000100 root
    mk right1 1000000200 root
    mk left2 1000000300 left1 right1
    mk right2 1000000400 right1 left1
    mk third 1000000500 root
    mk loner 1000000600
    vok update-ref refs/heads/left "$left2"
}

@test "a criss-cross pair has two bases: --all lists both, newest first; plain prints one" {
    run --separate-stderr vok merge-base --all left "$right2"
    assert_success
    assert_output "$(printf '%s\n%s' "$right1" "$left1")"

    run --separate-stderr vok merge-base left "$right2"
    assert_success
    assert_output "$right1"

    # The first commit against several others: bases of left2 with a
    # commit made of right2 and third.
    run --separate-stderr vok merge-base --all "$left2" "$right2" "$third"
    assert_success
    assert_output "$(printf '%s\n%s' "$right1" "$left1")"
}

@test "octopus and independent modes" {
    # Joint bases of all three heads: only root is common to all of them.
    run --separate-stderr vok merge-base --octopus "$left2" "$right2" "$third"
    assert_success
    assert_output "$root"

    # Heads reachable from another head are dropped; the rest keep their order.
    run --separate-stderr vok merge-base --independent "$left1" "$left2" "$right2" "$root" "$third"
    assert_success
    assert_output "$(printf '%s\n%s\n%s' "$left2" "$right2" "$third")"
}

@test "unrelated histories: no output and status 1" {
    for mode in "" --all --octopus; do
        run --separate-stderr vok merge-base $mode "$loner" "$left2"
        [ "$status" -eq 1 ] && [ -z "$output" ] || { echo "mode '$mode': $status $output"; false; }
    done
}

@test "bad input: usage 129, conflicting modes and bad names 128" {
    run --separate-stderr vok merge-base "$left2"
    assert_failure 129
    run --separate-stderr vok merge-base --independent --all "$left2" "$right2"
    assert_failure 128
    run --separate-stderr vok merge-base "$left2" no-such-name
    assert_failure 128
    [[ "$stderr" =~ "no-such-name" ]]
    run --separate-stderr vok merge-base "$left2" "$tree"
    assert_failure 128
}
