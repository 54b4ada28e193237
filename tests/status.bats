#!/usr/bin/env bats
# The status command: staged, unstaged, unmerged, untracked and ignored
# paths in the long, short and machine formats, NUL mode (od -c), path
# limits, relative paths, and the index refreshed only under its lock.

load test_helper

zero=0000000000000000000000000000000000000000

# A commit with keep, edit, drop and staged.txt; then a staged new file, a
# staged edit, an unstaged edit, an unstaged deletion, untracked files and
# an ignored-only directory.
setup() {
    common_setup
    export VOK_AUTHOR_NAME="Tove Lindqvist" VOK_AUTHOR_EMAIL="tove@lindqvist.example"
    export VOK_COMMITTER_NAME="Tove Lindqvist" VOK_COMMITTER_EMAIL="tove@lindqvist.example"
    vok init -q repo
    cd repo
    for f in keep edit drop staged; do printf '%s\n' "$f" >"$f.txt"; done
    printf '*.log\nbuild/\n' >.vokignore
    vok add keep.txt edit.txt drop.txt staged.txt .vokignore
    C=$(echo base | vok commit-tree "$(vok write-tree)")
    vok update-ref refs/heads/main "$C"
    vok symbolic-ref HEAD refs/heads/main
    printf 'new\n' >new.txt
    printf 'staged twice\n' >staged.txt
    vok add new.txt staged.txt
    printf 'edited\n' >edit.txt
    rm drop.txt
    printf 'loose\n' >loose.txt
    mkdir -p sub build
    printf 'deep\n' >sub/deep.txt
    printf 'trace\n' >run.log
    printf 'out\n' >build/out.bin
}

@test "the short format: two letters, untracked and ignored codes, the branch line" {
    run --separate-stderr vok status -s -b
    assert_success
    assert_output "## main
 D drop.txt
 M edit.txt
A  new.txt
M  staged.txt
?? loose.txt
?? sub/"
    run --separate-stderr vok status --porcelain --ignored
    assert_output " D drop.txt
 M edit.txt
A  new.txt
M  staged.txt
?? loose.txt
?? sub/
!! build/
!! run.log"
    run --separate-stderr vok status -s -uall
    assert_line "?? sub/deep.txt"
    run --separate-stderr vok status -s -uno
    refute_line --partial "??"
    run --separate-stderr vok status -s -ubogus
    assert_failure 128
}

@test "NUL mode ends every record with NUL and leaves paths raw" {
    run --separate-stderr vok status -z
    assert_success
    [ "$(vok status -z | od -An -c | tr -s ' ' | tr -d '\n')" = \
      "$(printf ' D drop.txt\0 M edit.txt\0A  new.txt\0M  staged.txt\0?? loose.txt\0?? sub/\0' | od -An -c | tr -s ' ' | tr -d '\n')" ]
}

@test "the long format: sections, labels and closing lines" {
    run --separate-stderr vok status
    assert_success
    assert_line "# On branch main"
    assert_line "# Changes to be committed:"
    assert_line "#	new file:   new.txt"
    assert_line "#	modified:   staged.txt"
    assert_line "# Changes not staged for commit:"
    assert_line "#	deleted:    drop.txt"
    assert_line "#	modified:   edit.txt"
    assert_line "# Untracked files:"
    assert_line "#	loose.txt"
    # Nothing staged, only changes in the work tree.
    vok read-tree main
    run --separate-stderr vok status -uno
    assert_line --partial "no changes added to commit"
    # A clean tree.
    vok update-index --add edit.txt new.txt staged.txt
    vok update-index --remove drop.txt
    T=$(vok write-tree)
    D=$(echo next | vok commit-tree "$T" -p main)
    vok update-ref refs/heads/main "$D"
    rm -rf sub loose.txt
    run --separate-stderr vok status
    assert_output "# On branch main
nothing to commit (working tree clean)"
}

@test "unmerged paths by the stages present, with their codes and labels" {
    b=$(printf 'base\n' | vok hash-object -w --stdin)
    o=$(printf 'ours\n' | vok hash-object -w --stdin)
    t=$(printf 'theirs\n' | vok hash-object -w --stdin)
    # mask: 1 base, 2 ours, 4 theirs
    local cases=("1:DD:both deleted" "2:AU:added by us" "3:UD:deleted by them"
                 "4:UA:added by them" "5:DU:deleted by us" "6:AA:both added"
                 "7:UU:both modified")
    for row in "${cases[@]}"; do
        IFS=: read -r mask code label <<<"$row"
        path="conflict$mask.txt"
        printf 'resolved\n' >"$path"
        ((mask & 1)) && printf '100644 %s 1\t%s\n' "$b" "$path" | vok update-index --index-info
        ((mask & 2)) && printf '100644 %s 2\t%s\n' "$o" "$path" | vok update-index --index-info
        ((mask & 4)) && printf '100644 %s 3\t%s\n' "$t" "$path" | vok update-index --index-info
    done
    run --separate-stderr vok status -s -uno
    assert_success
    for row in "${cases[@]}"; do
        IFS=: read -r mask code label <<<"$row"
        assert_line "$code conflict$mask.txt"
    done
    run --separate-stderr vok status -uno
    assert_line "# Unmerged paths:"
    for row in "${cases[@]}"; do
        IFS=: read -r mask code label <<<"$row"
        assert_line --regexp "^#	$label: +conflict$mask.txt$"
    done
}

@test "a directory that replaced a tracked file is untracked, for every command that lists such paths" {
    rm keep.txt
    mkdir keep.txt
    printf 'precious\n' >keep.txt/u
    # Each command, then the lines about keep.txt it must print: the
    # file's deletion where it is shown, and the directory standing in its
    # place.
    check_printed_lines 'keep\.txt' \
        "status -s| D keep.txt;?? keep.txt/" \
        "status -s -uall| D keep.txt;?? keep.txt/u" \
        "clean -n -d|Would remove keep.txt/" \
        "ls-files -o --directory|keep.txt/" \
        "ls-files -o|keep.txt/u"
    [ "$(cat keep.txt/u)" = precious ]
}

@test "the untracked files listed are those find sees and the index lacks, at every depth" {
    # Names that sort around one another and around their directories
    # (a-b, a.txt and a0 beside a/), tracked files several levels down beside
    # untracked ones, an unmerged path, and a directory the index holds as
    # a nested repository link, whose contents are never listed. No file
    # is ignored here.
    rm -r build run.log
    mkdir -p a/y/q/r z/1/2
    for f in a-b a.txt a0 a/x a/y/z a/y/q/r/s z/1/2/3 z/1/k; do printf '%s\n' "$f" >"$f"; done
    vok add a-b a.txt a0 a/x a/y/z a/y/q/r/s z/1/2/3 z/1/k
    for f in b a/new a/y/new a/y/q/t a/y/q/r/s2 z/1/2/30 z/1/2/3x z/j; do printf 'u\n' >"$f"; done
    o=$(printf 'ours\n' | vok hash-object -w --stdin)
    printf 'resolved\n' >conflict.txt
    printf '100644 %s 2\tconflict.txt\n100644 %s 3\tconflict.txt\n' "$o" "$o" |
        vok update-index --index-info
    mkdir lib
    printf 'inner\n' >lib/inner.txt
    vok update-index --add --cacheinfo 160000 "$(vok rev-parse HEAD)" lib

    find . -path ./.vok -prune -o -path ./lib -prune -o -type f -print | sed 's|^\./||' |
        sort >"$BATS_TEST_TMPDIR/all"
    vok ls-files | sort -u >"$BATS_TEST_TMPDIR/tracked"
    comm -23 "$BATS_TEST_TMPDIR/all" "$BATS_TEST_TMPDIR/tracked" >"$BATS_TEST_TMPDIR/want"
    grep -qx 'a/y/q/t' "$BATS_TEST_TMPDIR/want"
    # The lookups differ where letter case is folded; the answer does not.
    for folding in false true; do
        vok -c core.ignorecase=$folding status --porcelain -uall | sed -n 's/^?? //p' |
            sort >"$BATS_TEST_TMPDIR/status"
        diff "$BATS_TEST_TMPDIR/want" "$BATS_TEST_TMPDIR/status"
        vok -c core.ignorecase=$folding ls-files -o | sort >"$BATS_TEST_TMPDIR/others"
        diff "$BATS_TEST_TMPDIR/want" "$BATS_TEST_TMPDIR/others"
    done
}

@test "path limits, relative paths, and the index written back only under its lock" {
    run --separate-stderr vok status -s -- edit.txt sub
    assert_output " M edit.txt
?? sub/"
    cd sub
    run --separate-stderr vok status -s
    assert_line " M ../edit.txt"
    assert_line "?? ./"
    cd ..
    # A stat-only change is refreshed and written back ...
    touch -d '3 minutes ago' keep.txt
    vok status >/dev/null
    before=$(vok diff-files --name-only -- keep.txt)
    [ -z "$before" ]
    # ... but a busy lock is no error, and the index stays as it was.
    touch keep.txt
    : >.vok/index.lock
    cp .vok/index ../index-before
    run --separate-stderr vok status -s -- keep.txt
    assert_success
    cmp .vok/index ../index-before
    rm .vok/index.lock
}

@test "the branch line tells how the branch stands against its upstream" {
    vok commit -q -a -m "Next"
    vok branch base main~1
    vok config branch.main.remote .
    vok config branch.main.merge refs/heads/base
    run --separate-stderr vok status -s -b -uno
    assert_line --index 0 "## main...base [ahead 1]"
    run --separate-stderr vok status -uno
    assert_line --index 1 "# Your branch is ahead of 'base' by 1 commit."
    # A detached head asks for no upstream.
    vok checkout -q --detach main 2>/dev/null || vok checkout -q "$(vok rev-parse main)"
    run --separate-stderr vok status -s -b -uno
    assert_line --index 0 "## HEAD (no branch)"
    run --separate-stderr vok status -uno
    assert_line --index 0 "# Not currently on any branch."
}
