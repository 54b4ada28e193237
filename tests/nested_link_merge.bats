#!/usr/bin/env bats
# Nested-repository links: the history summary of a changed link in the
# patch output (forward, rewind, diverged, new), and the merge of a link
# changed on both sides, which takes the side that contains the other and
# leaves a conflict otherwise.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Oda Lindqvist" VOK_AUTHOR_EMAIL="oda@lindqvist.example"
    export VOK_COMMITTER_NAME="Oda Lindqvist" VOK_COMMITTER_EMAIL="oda@lindqvist.example"
    vok init -q outer
    cd outer
    vok symbolic-ref HEAD refs/heads/main
    vok init -q lib
    inner c1 && inner c2
    C2=$(inner_head)
    echo top >top.txt
    vok add top.txt lib
    vok commit -qm outer
    BASE=$(vok rev-parse HEAD)
}

# inner MESSAGE: one more commit in the nested repository (date order
# follows the counter).
inner() {
    n=$(( ${n:-0} + 1 ))
    (cd lib && echo "$1" >>f.txt && vok add f.txt &&
        VOK_COMMITTER_DATE="@$((1760000000 + n)) +0000" VOK_AUTHOR_DATE="@$((1760000000 + n)) +0000" \
            vok commit -qm "$1")
}
inner_head() { (cd lib && vok rev-parse HEAD); }
# point_link ID: the outer index's link set to the commit.
point_link() {
    vok update-index --cacheinfo 160000 "$1" lib
}

@test "the summary of a link: forward, rewind, diverged and new" {
    inner c3 && inner c4
    C4=$(inner_head)
    point_link "$C4"
    run vok diff --cached --submodule=log
    assert_success
    assert_line --index 0 "Nested repository lib ${C2:0:7}..${C4:0:7}:"
    assert_line --index 1 "  > c4"
    assert_line --index 2 "  > c3"
    vok commit -qm forward

    point_link "$C2"
    run vok diff --cached --submodule=log
    assert_line --index 0 "Nested repository lib ${C4:0:7}..${C2:0:7} (rewind):"
    assert_line --index 1 "  < c4"
    assert_line --index 2 "  < c3"

    (cd lib && vok reset -q --hard "$C2")
    inner other
    O=$(inner_head)
    point_link "$O"
    run vok diff --cached --submodule=log
    assert_line --index 0 "Nested repository lib ${C4:0:7}...${O:0:7}:"
    assert_line --index 1 "  > other"
    assert_line --index 2 "  < c4"
    assert_line --index 3 "  < c3"

    run vok diff --submodule=log "$BASE^{tree}" "$(vok write-tree)"
    assert_line --index 0 "Nested repository lib ${C2:0:7}..${O:0:7}:"
}

@test "a link whose nested head moved: the work tree's side names the new head" {
    inner c3 && inner c4
    C4=$(inner_head)
    # Each command, then the lines about the link it must print. The work
    # tree against the index, and a tree against the work tree through the
    # index, read the same new side.
    check_printed_lines '^(index |[-+]?Nested|  [<>]|:160000| M lib|#.*lib)' \
        "diff|index ${C2:0:7}..${C4:0:7} 160000;-Nested link $C2;+Nested link $C4" \
        "diff --submodule=log|Nested repository lib ${C2:0:7}..${C4:0:7}:;  > c4;  > c3" \
        "diff HEAD --submodule=log|Nested repository lib ${C2:0:7}..${C4:0:7}:;  > c4;  > c3" \
        "diff-files --raw --no-abbrev|:160000 160000 $C2 $C4 M	lib" \
        "status -s| M lib" \
        "status|#	modified:   lib (new commits)"
}

@test "merging a link: the containing side wins; diverged sides conflict; no nested repository" {
    vok branch side
    inner c3
    C3=$(inner_head)
    point_link "$C3" && vok commit -qm "link c3"
    inner c4
    C4=$(inner_head)
    vok checkout -q side
    point_link "$C4" && vok commit -qm "link c4"
    vok checkout -q main
    run vok merge-recursive "$BASE" -- main side
    assert_success
    [ "$(vok ls-files -s lib | awk '{print $2}')" = "$C4" ]

    # Diverged: neither contains the other.
    vok reset -q --hard main
    (cd lib && vok reset -q --hard "$C2")
    inner diverged
    D=$(inner_head)
    vok checkout -q side
    point_link "$D" && vok commit -qm "link diverged"
    vok checkout -q main
    run vok merge-recursive "$BASE" -- main side
    [ "$status" -eq 1 ]
    [[ "$output" == *"failed to merge the nested repository lib"* ]]
    [[ "$output" == *"no merge containing both"* ]]
    [ "$(vok ls-files -u lib | awk '{print $3}' | tr -d '\n')" = 123 ]

    # A merge in the nested repository that holds both sides is suggested.
    M=$(cd lib && echo "join both" | vok commit-tree "$D^{tree}" -p "$D" -p "$C3")
    (cd lib && vok update-ref refs/heads/joined "$M")
    vok reset -q --hard main
    run vok merge-recursive "$BASE" -- main side
    [ "$status" -eq 1 ]
    [[ "$output" == *"possible merge resolution"* ]]
    [[ "$output" == *"${M:0:7}: join both"* ]]
    [[ "$output" == *"--cacheinfo 160000 $M \"lib\""* ]]

    # Without the nested repository's objects the link is not merged.
    vok reset -q --hard main
    mv lib ../lib-away
    run vok merge-recursive "$BASE" -- main side
    [ "$status" -eq 1 ]
    [[ "$output" == *"not checked out"* ]]
}
