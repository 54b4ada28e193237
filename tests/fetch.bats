#!/usr/bin/env bats
# Fetching from bundles: which references are fetched (command-line and
# configured mappings, the remote's head), how local references move and
# what is reported, tag following, pruning, groups, and the FETCH_HEAD
# lines, read field by field with awk.

load test_helper
load exchange_fixture

setup() {
    common_setup
    vok init -q src
    (
        cd src
        make_chain refs/heads/master 1 4
        vok update-ref refs/heads/side "$(id_of 2)"
        vok tag light "$(id_of 3)"
        vok tag -a -m "release four" four master
        vok bundle create ../v1.bndl --all
        make_chain refs/heads/master 5 6 "$(id_of 4)"
        vok bundle create ../v2.bndl --all
        # A rewritten master: 7 sits on 3, leaving 4..6 behind.
        make_chain refs/heads/master 7 7 "$(id_of 3)"
        vok bundle create ../v3.bndl master
    )
    vok init -q dst
    cd dst
}

# field LINE-NUMBER FIELD-NUMBER: one TAB-separated field of FETCH_HEAD.
field() {
    awk -F '\t' -v l="$1" -v f="$2" 'NR == l { print $f }' .vok/FETCH_HEAD
}

@test "explicit mappings: references stored, FETCH_HEAD lines field by field" {
    run vok fetch ../v1.bndl master:refs/remotes/o/master tag four side
    assert_success
    assert_line "From ../v1.bndl"
    assert_line " * [new branch]      master     -> o/master"
    assert_line " * [new tag]         four       -> four"
    assert_line " * branch            side       -> FETCH_HEAD"
    # light points into what was fetched, and is followed.
    assert_line " * [new tag]         light      -> light"
    [ "$(vok rev-parse refs/remotes/o/master)" = "$(id_of 4)" ]
    [ "$(wc -l <.vok/FETCH_HEAD)" -eq 4 ]
    [ "$(awk -F '\t' '{ print NF }' .vok/FETCH_HEAD | sort -u)" = 3 ]
    [ "$(field 1 1)" = "$(id_of 4)" ]
    [ "$(field 1 2)" = "" ]
    [ "$(field 1 3)" = "branch 'master' of ../v1.bndl" ]
    # The annotated tag is recorded by the commit it peels to.
    [ "$(field 2 1)" = "$(id_of 4)" ]
    [ "$(field 2 3)" = "tag 'four' of ../v1.bndl" ]
    [ "$(field 3 1)" = "$(id_of 2)" ]
    [ "$(field 3 3)" = "branch 'side' of ../v1.bndl" ]
    [ "$(field 4 1)" = "$(id_of 3)" ]
    [ "$(field 4 2)" = "not-for-merge" ]
    [ "$(field 4 3)" = "tag 'light' of ../v1.bndl" ]
    # "tag NAME" stores the tag under its own name.
    [ "$(vok rev-parse refs/tags/four)" = "$(cd ../src && vok rev-parse four)" ]
}

@test "configured mappings: the first plain mapping is the one to merge, the others are not" {
    vok config remote.up.url ../v1.bndl
    vok config remote.up.fetch refs/heads/side:refs/remotes/up/side
    vok config --add remote.up.fetch '+refs/heads/*:refs/remotes/up/*'
    run vok fetch up
    assert_success
    [ "$(vok rev-parse refs/remotes/up/master)" = "$(id_of 4)" ]
    [ "$(vok rev-parse refs/remotes/up/side)" = "$(id_of 2)" ]
    [ "$(field 1 3)" = "branch 'side' of ../v1.bndl" ]
    [ "$(field 1 2)" = "" ]
    [ "$(awk -F '\t' 'NR > 1 && $2 != "not-for-merge"' .vok/FETCH_HEAD)" = "" ]
    # Tags that point into what was fetched are followed.
    [ "$(vok rev-parse refs/tags/light)" = "$(id_of 3)" ]
    [ "$(vok rev-parse refs/tags/four^{commit})" = "$(id_of 4)" ]
}

@test "the branch's upstream is the reference to merge; without mappings only HEAD is fetched" {
    vok config remote.up.url ../v1.bndl
    vok config remote.up.fetch '+refs/heads/*:refs/remotes/up/*'
    vok config branch.master.remote up
    vok config branch.master.merge refs/heads/side
    vok fetch -q up
    awk -F '\t' '$2 == "" { print $3 }' .vok/FETCH_HEAD >merged
    [ "$(cat merged)" = "branch 'side' of ../v1.bndl" ]

    run vok fetch ../v1.bndl
    assert_success
    [ "$(cat .vok/FETCH_HEAD)" = "$(id_of 4)		../v1.bndl" ]
}

@test "fast-forward, forced, rejected and up-to-date updates each get their line" {
    vok fetch -q ../v1.bndl master:refs/remotes/o/master
    run vok fetch ../v2.bndl master:refs/remotes/o/master
    assert_success
    assert_line "   $(vok rev-parse --short=7 "$(id_of 4)")..$(vok rev-parse --short=7 "$(id_of 6)")  master     -> o/master"
    run vok fetch -v ../v2.bndl master:refs/remotes/o/master
    assert_success
    assert_line " = [up to date]      master     -> o/master"
    run vok fetch ../v3.bndl master:refs/remotes/o/master
    assert_failure 1
    assert_line " ! [rejected]        master     -> o/master  (non-fast-forward)"
    [ "$(vok rev-parse refs/remotes/o/master)" = "$(id_of 6)" ]
    run vok fetch ../v3.bndl +master:refs/remotes/o/master
    assert_success
    assert_line " + $(vok rev-parse --short=7 "$(id_of 6)")...$(vok rev-parse --short=7 "$(id_of 7)") master     -> o/master  (forced update)"
    [ "$(vok rev-parse refs/remotes/o/master)" = "$(id_of 7)" ]
    vok reflog show refs/remotes/o/master | grep -q "forced-update"
}

@test "a dry run reports but changes nothing" {
    echo keep >.vok/FETCH_HEAD
    run vok fetch --dry-run ../v1.bndl master:refs/remotes/o/master
    assert_success
    assert_line " * [new branch]      master     -> o/master"
    run vok rev-parse --verify -q refs/remotes/o/master
    assert_failure
    [ "$(cat .vok/FETCH_HEAD)" = keep ]
}

@test "pruning removes tracking references whose source is gone" {
    vok config remote.up.url ../v1.bndl
    vok config remote.up.fetch '+refs/heads/*:refs/remotes/up/*'
    vok fetch -q up
    vok update-ref refs/remotes/up/gone "$(id_of 1)"
    vok symbolic-ref refs/remotes/up/HEAD refs/remotes/up/gone
    run vok fetch --prune --dry-run up
    assert_line " x [deleted]         (none)     -> up/gone"
    assert_line "   (refs/remotes/up/HEAD will become dangling)"
    vok rev-parse -q --verify refs/remotes/up/gone
    run vok fetch --prune up
    assert_success
    assert_line "   (refs/remotes/up/HEAD has become dangling)"
    run vok rev-parse -q --verify refs/remotes/up/gone
    assert_failure
    [ "$(vok rev-parse refs/remotes/up/side)" = "$(id_of 2)" ]
}

@test "pruning with a narrower fetch keeps the tracking references the other side still has" {
    vok config remote.up.url ../v1.bndl
    vok config remote.up.fetch '+refs/heads/*:refs/remotes/up/*'
    vok fetch -q up
    vok symbolic-ref refs/remotes/up/HEAD refs/remotes/up/master
    for args in "--tags up" "up side:refs/remotes/up/side" "up tag four"; do
        vok update-ref refs/remotes/up/gone "$(id_of 1)"
        # shellcheck disable=SC2086 # the words of one case
        run vok fetch --prune $args
        assert_success
        assert_line " x [deleted]         (none)     -> up/gone"
        [ "$(grep -c deleted <<<"$output")" -eq 1 ] || { echo "$args: $output"; return 1; }
        [ "$(vok rev-parse refs/remotes/up/master)" = "$(id_of 4)" ]
        [ "$(vok rev-parse refs/remotes/up/side)" = "$(id_of 2)" ]
        [ "$(vok rev-parse refs/remotes/up/HEAD)" = "$(id_of 4)" ]
    done
}

@test "tags: none with --no-tags or tagopt, all with --tags" {
    vok config remote.up.url ../v1.bndl
    vok config remote.up.fetch '+refs/heads/master:refs/remotes/up/master'
    vok fetch -q --no-tags up
    run vok show-ref --tags
    assert_output ""
    printf '[remote "up"]\n\ttagopt = --tags\n' >>.vok/config
    vok fetch -q up
    run vok show-ref --tags
    assert_line "$(id_of 3) refs/tags/light"
    assert_line --partial " refs/tags/four"
}

@test "refuses to fetch into the checked-out branch unless allowed" {
    vok fetch -q -u ../v1.bndl side:refs/heads/master
    run vok fetch ../v1.bndl master:master
    assert_failure 128
    assert_output --partial "refusing to fetch into current branch refs/heads/master"
    run vok fetch -u ../v1.bndl master:master
    assert_success
    [ "$(vok rev-parse refs/heads/master)" = "$(id_of 4)" ]
}

@test "a group fetches each member into one FETCH_HEAD" {
    vok config remote.one.url ../v1.bndl
    vok config remote.one.fetch refs/heads/side:refs/remotes/one/side
    vok config remote.two.url ../v2.bndl
    vok config remote.two.fetch refs/heads/master:refs/remotes/two/master
    vok config remotes.both "one two x"
    run vok fetch both
    assert_success
    assert_line "Fetching one"
    assert_line "Fetching two"
    # Both children appended to the file the parent emptied.
    [ "$(awk -F '\t' '$3 ~ /^branch /' .vok/FETCH_HEAD)" = "$(id_of 2)		branch 'side' of ../v1.bndl
$(id_of 6)		branch 'master' of ../v2.bndl" ]
    run vok fetch both master
    assert_failure 128
    run vok fetch --multiple one nowhere
    assert_failure 128
    assert_output --partial "no such remote or remote group: nowhere"
}

@test "user names and passwords in URLs stay out of output and reference logs" {
    vok config "url.../v1.bndl.insteadOf" "https://dana:hunter2@example.invalid/r.vok"
    run vok fetch "https://dana:hunter2@example.invalid/r.vok" master:refs/remotes/o/master
    assert_success
    refute_output --partial hunter2
    run vok reflog show refs/remotes/o/master
    refute_output --partial hunter2
    refute_output --partial dana
    assert_output --partial "fetch https://example.invalid/r.vok"
    run vok fetch --multiple "https://dana:hunter2@example.invalid/other"
    assert_failure 128
    assert_output --partial "https://example.invalid/other"
    refute_output --partial hunter2
    run vok fetch "https://dana:hunter2@example.invalid/other"
    assert_failure 128
    refute_output --partial hunter2
}

@test "a FETCH_HEAD that cannot be written is an error of status 1 and stores nothing" {
    mkdir .vok/FETCH_HEAD
    run vok fetch ../v1.bndl master:refs/remotes/o/master
    assert_failure 1
    assert_output --partial "FETCH_HEAD"
    run vok rev-parse -q --verify refs/remotes/o/master
    assert_failure
}

@test "transports that cannot be used say so and fail; URLs cannot name programs" {
    # A directory that is no repository is the serving side's refusal.
    mkdir notbundle
    run vok fetch ./notbundle
    assert_failure 128
    assert_output --partial "does not appear to be a repository"
    run vok fetch "nosuch::somewhere"
    assert_failure 128
    assert_output --partial "no transport program for 'nosuch'"
    run vok fetch "/bin/sh::x"
    assert_failure 128
    refute_output --partial "transport program"
    vok config remote.bad.vcs "../../bin/sh"
    run vok fetch bad
    assert_failure 128
    assert_output --partial "invalid transport name"
    run vok fetch ../v1.bndl nothere:refs/heads/x
    assert_failure 128
    assert_output --partial "nothere"
}

@test "remotes from the per-remote files and URL rewriting by the longest prefix" {
    mkdir -p .vok/remotes .vok/branches
    printf 'URL:   ../v1.bndl  \nPull: refs/heads/side:refs/remotes/file/side\nPull:   \nother: x\n' \
        >.vok/remotes/file
    vok fetch -q file
    [ "$(vok rev-parse refs/remotes/file/side)" = "$(id_of 2)" ]

    # The one-line file: URL#branch fetches that branch into a branch named
    # like the remote.
    printf '../v1.bndl#side\n' >.vok/branches/legacy
    vok fetch -q legacy
    [ "$(vok rev-parse refs/heads/legacy)" = "$(id_of 2)" ]

    # The longest prefix wins; of two equal ones the first configured.
    vok config url.nowhere/.insteadOf mi
    vok config url.../.insteadOf mirror:
    vok config url.elsewhere/.insteadOf mirror:
    vok config remote.rw.url mirror:v2.bndl
    vok config remote.rw.fetch refs/heads/master:refs/remotes/rw/master
    run vok fetch rw
    assert_success
    assert_line "From ../v2.bndl"
    [ "$(vok rev-parse refs/remotes/rw/master)" = "$(id_of 6)" ]
}
