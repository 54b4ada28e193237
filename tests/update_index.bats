#!/usr/bin/env bats
# update-index: its arguments taken strictly from left to right, entries
# from modes and ids, marks, permission changes, refreshing, conflict
# stages brought back, and what it does when a write fails.

load test_helper

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Odile Brandt" VOK_AUTHOR_EMAIL=odile.brandt@example.org
    export VOK_COMMITTER_NAME="Odile Brandt" VOK_COMMITTER_EMAIL=odile.brandt@example.org
    export VOK_AUTHOR_DATE="1400000000 +0000" VOK_COMMITTER_DATE="1400000000 +0000"
    vok init -q repo
    cd repo
    printf 'alpha\n' >a
    printf 'beta\n' >b
}

@test "options apply only to the paths after them" {
    run --separate-stderr vok update-index a --add b
    assert_failure 128
    [[ "$stderr" == *"a: cannot add to the index - missing --add option?"* ]]
    [ ! -e .vok/index ]
    vok update-index --add a b
    [ "$(vok ls-files)" = "$(printf 'a\nb')" ]

    # A deleted file leaves the index only with --remove, or --force-remove
    # whatever the working tree holds.
    rm a
    run --separate-stderr vok update-index a
    assert_failure 128
    [[ "$stderr" == *"a: does not exist and --remove not passed"* ]]
    vok update-index --remove a
    [ "$(vok ls-files)" = b ]
    vok update-index --force-remove b
    [ -z "$(vok ls-files)" ]
    [ -e b ]
}

@test "entries from modes and ids: --cacheinfo and --index-info" {
    id=$(blob_id a)
    vok hash-object -w a >/dev/null
    vok update-index --add --cacheinfo 100755 "$id" tools/run
    printf '100644 blob %s\tdocs/x\n100644 %s 2\tboth\n100644 %s 3\tboth\n' "$id" "$id" "$id" |
        vok update-index --index-info
    printf '100644 %s\t"\\303\\274ber"\n' "$id" | vok update-index --index-info
    run --separate-stderr vok ls-files -s
    assert_output "$(printf '%s\n' \
        "100644 $id 2	both" \
        "100644 $id 3	both" \
        "100644 $id 0	docs/x" \
        "100755 $id 0	tools/run" \
        "100644 $id 0	\"\\303\\274ber\"")"
    # Mode 0 removes every stage of the path.
    printf '0 %s\tboth\n' "$id" | vok update-index --index-info
    [ -z "$(vok ls-files both)" ]

    run --separate-stderr vok update-index --index-info <<<"100644 nothex	p"
    assert_failure 128
    [[ "$stderr" == *"malformed index info"* ]]
    run --separate-stderr vok update-index --cacheinfo 100644 "$id"
    assert_failure 128
}

@test "--chmod sets and clears the executable bits of regular entries only" {
    vok update-index --add a b
    vok update-index --chmod=+x a
    [ "$(vok ls-files -s a | cut -d' ' -f1)" = 100755 ]
    vok update-index --chmod=-x a
    [ "$(vok ls-files -s a | cut -d' ' -f1)" = 100644 ]
    run --separate-stderr vok update-index --chmod=+x missing
    assert_failure 128
    on_windows && return 0 # no symbolic links
    ln -s a link
    vok update-index --add link
    run --separate-stderr vok update-index --chmod=+x link
    assert_failure 128
    [[ "$stderr" == *"cannot chmod +x 'link'"* ]]
}

@test "marks: trust and sparse marks instead of updates" {
    vok update-index --add a b
    vok update-index --assume-unchanged a
    vok update-index --skip-worktree b
    run --separate-stderr vok ls-files -v
    assert_output "$(printf 'h a\nS b')"
    # A trusted entry is not looked at by a refresh.
    printf 'changed\n' >a
    vok update-index --refresh
    vok update-index --no-assume-unchanged a --no-skip-worktree b
    run --separate-stderr vok ls-files -v
    assert_output "$(printf 'H a\nH b')"
    run --separate-stderr vok update-index --refresh
    assert_failure 1
    assert_output "a: needs update"
}

@test "--refresh reports changed and unmerged paths; -q, --ignore-missing and --unmerged quiet it" {
    vok update-index --add a b
    printf 'alpha, longer\n' >a
    rm b
    run --separate-stderr vok update-index --refresh
    assert_failure 1
    assert_output "$(printf 'a: needs update\nb: needs update')"
    # Quiet: nothing said, and the changed files do not make it fail.
    run --separate-stderr vok update-index -q --refresh
    assert_success
    assert_output ''
    run --separate-stderr vok update-index --ignore-missing --refresh
    assert_output 'a: needs update'
    # The options act where they stand: after --refresh they change nothing.
    run --separate-stderr vok update-index --refresh -q
    assert_output "$(printf 'a: needs update\nb: needs update')"

    id=$(blob_id a)
    printf '100644 %s 1\tc\n' "$id" | vok update-index --index-info
    run --separate-stderr vok update-index --ignore-missing --refresh
    [[ "$output" == *"c: needs merge"* ]]
    run --separate-stderr vok update-index --ignore-missing --unmerged --refresh
    assert_output 'a: needs update'
}

@test "a refresh takes the new stat data of unchanged files into the index" {
    vok update-index --add a
    before=$(python3 "$VOK_SOURCE_DIR/index/file/testdata/index_file.py" parse .vok/index | grep '^entry')
    touch -d '2001-02-03 04:05:06' a
    vok update-index --refresh
    after=$(python3 "$VOK_SOURCE_DIR/index/file/testdata/index_file.py" parse .vok/index | grep '^entry')
    [ "$before" != "$after" ]
    [ "$(echo "$after" | cut -d' ' -f11)" = "$(date -d '2001-02-03 04:05:06' +%s)" ]
}

@test "--info-only hashes without writing objects; --verbose says what happened" {
    run --separate-stderr vok update-index --add --info-only --verbose a
    assert_success
    assert_output "add 'a'"
    run --separate-stderr vok cat-file -t "$(blob_id a)"
    assert_failure
    run --separate-stderr vok update-index --verbose --force-remove a
    assert_output "remove 'a'"
}

@test "--stdin takes NUL-terminated and quoted records" {
    printf 'x\n' >'with space'
    printf 'y\n' >über
    printf 'a\0with space\0' | vok update-index --add -z --stdin
    printf '"\\303\\274ber"\n' | vok update-index --add --stdin
    [ "$(vok ls-files -z | tr '\0' '|')" = "$(printf 'a|with space|über|')" ]
    run --separate-stderr vok ls-files
    assert_output "$(printf 'a\nwith space\n"\\303\\274ber"')"
    run --separate-stderr vok update-index --stdin a
    assert_failure 128
}

@test "directories: tracked files below refuse it, a nested repository becomes a link" {
    mkdir d
    printf 'in d\n' >d/f
    vok update-index --add d/f
    run --separate-stderr vok update-index --add d
    assert_failure 128
    [[ "$stderr" == *"'d' is a directory - add individual files instead"* ]]
    mkdir sub
    (cd sub && vok init -q . && printf 'n\n' >n && vok update-index --add n &&
        tree=$(vok write-tree) && commit=$(echo nested | vok commit-tree "$tree") &&
        vok update-ref refs/heads/master "$commit" && echo "$commit" >../sub.head)
    vok update-index --add sub
    run --separate-stderr vok ls-files -s sub
    assert_output "160000 $(cat sub.head) 0	sub"
    on_windows && return 0 # no symbolic links
    # A path behind a symbolic link is never staged.
    ln -s d alias
    run --separate-stderr vok update-index --add alias/f
    assert_failure 128
    [[ "$stderr" == *"'alias/f' is beyond a symbolic link"* ]]
}

@test "a file where the index has a directory, or below a file of it, is refused as the clash it is" {
    vok update-index --add a
    mkdir d
    printf 'in d\n' >d/f
    vok update-index --add d/f
    blob=$(blob_id b)
    # One case a line: the path taken by a file of the index, then the
    # arguments that stage a file at a path that clashes with it.
    local cases="a|--add --cacheinfo 100644 $blob a/x
d/f|--add --cacheinfo 100644 $blob d
a|--add a/y"
    rm a
    mkdir a
    printf 'new\n' >a/y
    local kept args
    while IFS='|' read -r kept args; do
        # shellcheck disable=SC2086
        run --separate-stderr vok update-index $args
        assert_failure 128
        [[ $stderr == *"appears as both a file and as a directory"* ]]
        [[ $stderr == *"cannot add to the index - missing --replace option?"* ]]
        [[ $stderr != *"--add option"* ]]
        vok ls-files --error-unmatch "$kept" >/dev/null
    done <<<"$cases"
    # With --replace the file takes the place of what it clashes with.
    vok update-index --add --replace a/y
    run vok ls-files
    assert_output "a/y
d/f"
}

@test "--unresolve brings conflict stages back from the head and the merge head" {
    printf 'base\n' >f
    vok update-index --add f
    ours_blob=$(printf 'ours\n' | vok hash-object -w --stdin)
    theirs_blob=$(printf 'theirs\n' | vok hash-object -w --stdin)
    vok update-index --cacheinfo 100644 "$ours_blob" f
    ours=$(echo ours | vok commit-tree "$(vok write-tree)")
    vok update-index --cacheinfo 100644 "$theirs_blob" f
    theirs=$(echo theirs | vok commit-tree "$(vok write-tree)")
    vok update-ref HEAD "$ours"
    run --separate-stderr vok update-index --unresolve f
    assert_success
    [[ "$stderr" == *"Not in the middle of a merge."* ]]
    vok update-ref MERGE_HEAD "$theirs"
    vok update-index --unresolve f
    run --separate-stderr vok ls-files -s
    assert_output "$(printf '%s\n' "100644 $ours_blob 2	f" "100644 $theirs_blob 3	f")"
    # An unmerged path is skipped; a path in neither tree fails everything.
    run --separate-stderr vok update-index --unresolve f nowhere
    assert_failure 1
    [[ "$stderr" == *"f: skipping still unmerged path."* ]]
    [[ "$stderr" == *"nowhere: not in our branch."* ]]
}

@test "--again re-stages the entries that differ from the head" {
    vok update-index --add a b
    vok update-ref HEAD "$(echo first | vok commit-tree "$(vok write-tree)")"
    printf 'alpha 2\n' >a
    printf 'beta 2\n' >b
    vok update-index b
    printf 'beta 3\n' >b
    # b differs from the head, a does not: only b is taken again.
    vok update-index --again
    [ "$(vok ls-files -s b | cut -d' ' -f2)" = "$(blob_id b)" ]
    [ "$(vok ls-files -s a | cut -d' ' -f2)" != "$(blob_id a)" ]
}

@test "a held index lock is fatal, and silent with -q for a refresh" {
    vok update-index --add a
    # New stat data, same content: the refresh has something to write.
    touch -d '2001-02-03 04:05:06' a
    touch .vok/index.lock
    run --separate-stderr vok update-index --add b
    assert_failure 128
    [[ "$stderr" == *"index.lock"* ]]
    run --separate-stderr vok update-index -q --refresh
    assert_failure 128
    assert_output ''
    [ -z "$stderr" ]
    rm .vok/index.lock
}

@test "a failed object write (full disk) leaves the index as it was" {
    vok update-index --add a
    cp .vok/index index.before
    head -c 300000 /dev/urandom >big
    run --separate-stderr bash -c 'trap "" XFSZ; ulimit -f 64; "$VOK_BIN" update-index --add big'
    assert_failure
    cmp .vok/index index.before
    [ ! -e .vok/index.lock ]
    [ -z "$(find .vok/objects -name 'tmp_obj_*')" ]
}
