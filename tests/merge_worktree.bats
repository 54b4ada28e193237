#!/usr/bin/env bats
# What merges, re-applies and reverts write into the working tree: symbolic
# links written as checkout writes them (a link, or without core.symlinks a
# file holding the link text), kept as links in the index and the commit; a
# file that cannot be written leaves the merge stopped with its state, never
# a half-written tree without it; a modified file whose path became a
# directory on the other side goes beside it under a side name; and every
# conflicted index a merge leaves is undone by a hard reset or a reset of
# the index to the head.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Wren Adair" VOK_AUTHOR_EMAIL="wren@adair.example"
    export VOK_COMMITTER_NAME="Wren Adair" VOK_COMMITTER_EMAIL="wren@adair.example"
    export VOK_AUTHOR_DATE="@1785000000 +0000" VOK_COMMITTER_DATE="@1785000000 +0000"
    export VOK_EDITOR=true
}

# new_repo NAME: a repository NAME holding a file f of ten lines, committed
# on master; the shell is left inside it.
new_repo() {
    vok init -q "$1"
    cd "$1"
    seq 1 10 >f
    vok add f
    vok commit -qm base
}

# set_link PATH TARGET: stages a link at PATH to TARGET and writes it out.
set_link() {
    vok update-index --add --cacheinfo 120000 \
        "$(printf '%s' "$2" | vok hash-object -w --stdin)" "$1"
    vok checkout-index -f -- "$1"
}

# holds_link PATH TARGET: PATH is a link to TARGET, or, with links off, a
# plain file holding the text TARGET.
holds_link() {
    if [ "$links" = true ]; then
        [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ]
    else
        [ ! -L "$1" ] && [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]
    fi
}

# link_entry PATH TARGET STAGE: the index line of a link to TARGET.
link_entry() {
    printf '120000 %s %s\t%s' "$(printf '%s' "$2" | vok hash-object --stdin)" "$3" "$1"
}

# link_repo LINKS: new_repo with core.symlinks LINKS and a link l to
# some/target in the base commit; $links holds the setting.
link_repo() {
    links=$1
    new_repo "repo-$links"
    vok config core.symlinks "$links"
    set_link l some/target
    vok commit -qm "link"
}

# each_link_setting FUNCTION: runs the function in a fresh link_repo with
# links on (where the system makes them) and off.
each_link_setting() {
    local setting
    for setting in true false; do
        if [ "$setting" = true ] && on_windows; then
            continue
        fi
        echo "core.symlinks=$setting"
        cd "$TEST_ROOT"
        link_repo "$setting"
        "$1"
    done
}

# rename_on_side NEW: on a branch "side" the link l is renamed to NEW,
# while master edits f.
rename_on_side() {
    vok checkout -q -b side
    vok mv l "$1"
    vok commit -qm "rename the link"
    vok checkout -q master
    sed -i.bak 's/^5$/five/' f && rm f.bak
    vok commit -qam "edit f"
}

renamed_on_one_side() {
    rename_on_side l-renamed
    run --separate-stderr vok merge side
    assert_success
    holds_link l-renamed some/target
    [ ! -e l ] && [ ! -L l ]
    [ "$(sed -n 5p f)" = five ]
    [ "$(vok ls-files -s l-renamed)" = "$(link_entry l-renamed some/target 0)" ]
    [ "$(vok ls-tree HEAD l-renamed | cut -d' ' -f1)" = 120000 ]
    [ -z "$(vok status --porcelain)" ]
}

changed_on_both_sides() {
    vok checkout -q -b side
    set_link l side/target
    vok commit -qm "side target"
    vok checkout -q master
    set_link l master/target
    vok commit -qm "master target"
    run --separate-stderr vok merge side
    assert_failure 1
    assert_line "CONFLICT (content): Merge conflict in l"
    # Our link stays in the tree; the three versions are staged.
    holds_link l master/target
    [ "$(vok ls-files -s)" = "$(vok ls-files -s f)
$(link_entry l some/target 1)
$(link_entry l master/target 2)
$(link_entry l side/target 3)" ]
    [ "$(cat .vok/MERGE_HEAD)" = "$(vok rev-parse side)" ]
    [ -f .vok/MERGE_MSG ] && [ -f .vok/MERGE_MODE ]
}

picked_and_reverted() {
    rename_on_side l-picked
    run --separate-stderr vok cherry-pick side
    assert_success
    holds_link l-picked some/target
    [ ! -e l ] && [ ! -L l ]
    [ "$(vok ls-tree HEAD l-picked | cut -d' ' -f1)" = 120000 ]
    sed -i.bak 's/^1$/one/' f && rm f.bak
    vok commit -qam "edit f again"
    run --separate-stderr vok revert HEAD~1
    assert_success
    holds_link l some/target
    [ ! -e l-picked ] && [ ! -L l-picked ]
    [ "$(vok ls-files -s l)" = "$(link_entry l some/target 0)" ]
    [ "$(vok ls-tree HEAD l | cut -d' ' -f1)" = 120000 ]
    [ -z "$(vok status --porcelain)" ]
}

@test "a link renamed on one side is written as checkout writes it, and stays a link" {
    each_link_setting renamed_on_one_side
}

@test "a link changed on both sides: our link in the tree, three stages, the merge state kept" {
    each_link_setting changed_on_both_sides
}

@test "re-applying and reverting a link rename write the link as checkout does" {
    each_link_setting picked_and_reverted
}

@test "where links cannot be made, a merge that must make one stops as checkout does, with its state" {
    on_windows || skip "this system makes symbolic links"
    new_repo repo
    vok config core.symlinks true
    vok checkout -q -b side
    vok update-index --add --cacheinfo 120000 \
        "$(printf some/target | vok hash-object -w --stdin)" l
    vok commit -qm "a link"
    vok checkout -q master
    sed -i.bak 's/^5$/five/' f && rm f.bak
    vok commit -qam "edit f"
    run --separate-stderr vok merge side
    assert_failure 1
    [[ "$stderr" == *"unable to create the symbolic link 'l'"* ]]
    [ "$(cat .vok/MERGE_HEAD)" = "$(vok rev-parse side)" ]
    [ "$(sed -n 5p f)" = five ]
    [ ! -e l ]
    vok ls-files --error-unmatch l >/dev/null
    vok config core.symlinks false
    vok reset -q --hard
    [ -z "$(vok status --porcelain)" ]
    [ -z "$(vok ls-files l)" ]
}

# big_text: 40000 equal lines between a first and a last line, well past
# the 64 KiB the write limit below allows, but small once compressed.
big_text() {
    printf 'first\n'
    yes 'the same line' | head -n 40000
    printf 'last\n'
}

# limited COMMAND...: runs vok with files limited to 64 KiB, so that a
# large file fails to be written part-way (its exit status and output
# in $status, $output and $stderr).
limited() {
    run --separate-stderr bash -c 'trap "" XFSZ; ulimit -f 64; "$VOK_BIN" "$@"' limited "$@"
}

@test "a file that cannot be written part-way stops the merge with its state, and a reset undoes it" {
    # way | command | state file | conflicts listed in the message
    while IFS='|' read -r way command state conflicts; do
        echo "$way"
        cd "$TEST_ROOT"
        new_repo "repo-$way"
        big_text >big
        vok add big
        vok commit -qm "big"
        vok checkout -q -b side
        printf 'small\n' >small
        vok add small
        if [ "$way" = decisions ]; then
            # Both sides edit big: the merged file is written by the
            # decisions, after the unpacking wrote small.
            sed -i.bak 's/^last$/LAST/' big && rm big.bak
        else
            # A new big file, written by the unpacking with small.
            big_text >big2
            vok add big2
        fi
        vok commit -qam "side"
        vok checkout -q master
        if [ "$way" = decisions ]; then
            sed -i.bak 's/^first$/FIRST/' big && rm big.bak
        else
            sed -i.bak 's/^5$/five/' f && rm f.bak
        fi
        vok commit -qam "master"
        head=$(vok rev-parse HEAD)
        limited $command
        echo "$stderr"
        [ "$status" -eq 1 ]
        [[ "$stderr" == *"unable to write file 'big"* ]]
        [ -f ".vok/$state" ]
        [ "$(sed -n '/^Conflicts:$/,$p' .vok/MERGE_MSG | tr -d '\t' | tr '\n' ';')" = \
            "$conflicts" ]
        [ "$(vok rev-parse HEAD)" = "$head" ]
        [ "$(cat small)" = small ]
        # The index was written: it holds what the merge brought in.
        vok ls-files --error-unmatch small >/dev/null
        vok reset -q --hard
        [ -z "$(vok status --porcelain --untracked-files=no)" ]
        cmp big <(vok cat-file blob HEAD:big)
    done <<'TABLE'
in-index|merge side|MERGE_HEAD|
decisions|merge side|MERGE_HEAD|Conflicts:;big;
pick|cherry-pick side|MERGE_MSG|
TABLE
}

# modify_and_make_dir WHAT: on the current branch, h is modified
# ("modify") or replaced by a directory holding x ("dir").
modify_or_make_dir() {
    if [ "$1" = modify ]; then
        echo changed >>h
        vok commit -qam "modify h"
    else
        vok rm -q h
        mkdir h
        echo in >h/x
        vok add h/x
        vok commit -qm "h becomes a directory"
    fi
}

@test "a modified file whose path became a directory on the other side goes beside it" {
    # master | side | message names | side name | stages of the index
    while IFS='|' read -r ours theirs names name stages; do
        echo "$ours $theirs"
        cd "$TEST_ROOT"
        new_repo "repo-$ours"
        echo h >h
        vok add h
        vok commit -qm h
        vok checkout -q -b side
        modify_or_make_dir "$theirs"
        vok checkout -q master
        modify_or_make_dir "$ours"
        run --separate-stderr vok merge side
        echo "$output"
        echo "$stderr"
        [ "$status" -eq 1 ]
        # Nothing is said about h beyond the conflict.
        [[ "$stderr" != *"'h'"* ]]
        assert_line "CONFLICT (delete/modify): $names. Version ${name#h~} of h left in tree at $name."
        [ "$(cat "$name")" = "$(printf 'h\nchanged')" ]
        [ "$(cat h/x)" = in ]
        [ "$(vok ls-files -s | awk '{ print $3 " " $4 }' | tr '\n' ';')" = "$stages" ]
        [ -f .vok/MERGE_HEAD ]
    done <<'TABLE'
modify|dir|h deleted in side and modified in HEAD|h~HEAD|0 f;1 h;2 h;0 h/x;
dir|modify|h deleted in HEAD and modified in side|h~side|0 f;1 h;3 h;0 h/x;
TABLE
}

# conflict SHAPE: a repository "repo-SHAPE" whose merge of side into
# master stops with that kind of conflict.
conflict() {
    new_repo "repo-$1"
    echo a >a && echo k >k && vok add a k && vok commit -qm "a and k"
    vok checkout -q -b side
    case $1 in
    delete-modify-beside-dir) echo changed >a ;;
    modify-delete-beside-dir) vok rm -q a && mkdir a && echo 3 >a/x && vok add a/x ;;
    file-dir) mkdir n && echo inner >n/x && vok add n/x ;;
    dir-file) echo file >n && vok add n ;;
    rename-delete) vok mv a b ;;
    rename-rename) vok mv a b ;;
    add-add) echo theirs >n && vok add n ;;
    content) echo theirs >a ;;
    esac
    vok commit -qam side
    vok checkout -q master
    case $1 in
    delete-modify-beside-dir) vok rm -q a && mkdir a && echo 3 >a/x && vok add a/x ;;
    modify-delete-beside-dir) echo changed >a ;;
    file-dir) echo file >n && vok add n ;;
    dir-file) mkdir n && echo inner >n/x && vok add n/x ;;
    rename-delete) vok rm -q a ;;
    rename-rename) vok mv a c ;;
    add-add) echo ours >n && vok add n ;;
    content) echo ours >a ;;
    esac
    vok commit -qam master
    run vok merge side
    [ "$status" -eq 1 ] || { echo "$1: merge status $status"; echo "$output"; return 1; }
    [ -n "$(vok ls-files -u)" ] || { echo "$1: nothing unmerged"; return 1; }
}

# is_head: index and tracked files are those of the head, nothing unmerged.
is_head() {
    [ -z "$(vok ls-files -u)" ] &&
        [ "$(vok ls-files -s | awk '{ print $1 " " $2 " " $4 }')" = \
            "$(vok ls-tree -r HEAD | awk '{ print $1 " " $3 " " $4 }')" ] &&
        [ -z "$(vok status --porcelain --untracked-files=no)" ]
}

@test "every conflicted index a merge leaves is undone by a hard reset and by a reset of the index" {
    local shape undo
    for shape in delete-modify-beside-dir modify-delete-beside-dir file-dir dir-file \
        rename-delete rename-rename add-add content; do
        for undo in "reset -q --hard" "read-tree --reset -u HEAD"; do
            echo "$shape, $undo"
            cd "$TEST_ROOT"
            rm -rf "repo-$shape"
            conflict "$shape"
            run --separate-stderr vok $undo
            echo "$stderr"
            [ "$status" -eq 0 ]
            is_head
        done
    done
}
