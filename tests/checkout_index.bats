#!/usr/bin/env bats
# checkout-index: all or named paths, force, quiet, no-create, a base
# prefix, temporary files and stages, refreshed stat data, and what it
# does when something is in the way or a write fails.

load test_helper

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

setup() {
    common_setup
    vok init -q repo
    cd repo
    mkdir -p dir/deep
    printf 'top\n' >top
    printf 'in dir\n' >dir/f
    printf 'deeper\n' >dir/deep/g
    printf '#!/bin/sh\n' >run
    chmod 755 run
    # Staged with times long past, so that a file written anew never
    # matches the staged stat data by chance (the same second, a reused
    # inode or none at all).
    touch -d @1000000000 top dir/f dir/deep/g run
    vok update-index --add top dir/f dir/deep/g run
    mkdir ../saved
    cp -R top dir run ../saved/
    rm -r top dir run
}

@test "-a writes every entry with its mode; after -u a second run has nothing to do" {
    umask 022
    vok checkout-index -a
    diff -r --exclude=.vok . ../saved
    if ! on_windows; then
        [ "$(stat -c %a run)" = 755 ]
        [ "$(stat -c %a top)" = 644 ]
    fi
    # Once their stat data are recorded, unchanged files are left alone.
    vok checkout-index -f -u -a
    run --separate-stderr vok checkout-index -a
    assert_success
    [ -z "$stderr" ]
}

@test "files written without -u keep the staged stat data: a second run finds them changed" {
    vok checkout-index -a
    run --separate-stderr vok checkout-index -a
    assert_failure 128
    [[ "$stderr" == *"'top' already exists, no checkout"* ]]
}

@test "a changed file is not overwritten without -f; -q keeps quiet about it" {
    vok checkout-index -a
    printf 'local change\n' >top
    run --separate-stderr vok checkout-index top
    assert_failure
    [[ "$stderr" == *"'top' already exists, no checkout"* ]]
    [ "$(cat top)" = "local change" ]
    run --separate-stderr vok checkout-index -q top
    assert_failure
    [ -z "$stderr" ]
    vok checkout-index -f top
    cmp top ../saved/top
}

@test "every named path is tried, and any that failed makes the status non-zero" {
    run --separate-stderr vok checkout-index nothing top dir/f
    assert_failure 1
    [[ "$stderr" == *"nothing is not in the index"* ]]
    cmp top ../saved/top
    cmp dir/f ../saved/dir/f
    printf 'dir/deep/g\n' | vok checkout-index --stdin
    cmp dir/deep/g ../saved/dir/deep/g
    run --separate-stderr vok checkout-index -a top
    assert_failure 128
}

@test "-n creates nothing new but rewrites existing files" {
    run --separate-stderr vok checkout-index -n -a
    assert_success
    [ ! -e top ] && [ ! -e dir ]
    printf 'stale\n' >top
    vok checkout-index -n -f -a
    cmp top ../saved/top
    [ ! -e dir ]
}

@test "--prefix writes below a base; -u records the written files' stat data" {
    cp .vok/index index.before
    vok checkout-index -u --prefix=export/ -a
    diff -r export ../saved
    # With a base prefix -u has nothing to record.
    cmp .vok/index index.before
    rm -r export index.before
    vok checkout-index -u -a
    # The Windows build records no device, inode or owner numbers.
    run --separate-stderr python3 "$VOK_SOURCE_DIR/tests/support/worktree_ids.py" check-index \
        $(on_windows && printf -- --no-inode) .vok/index .
    assert_output ok
}

@test "--temp and --stage=all write temporary files and print their names" {
    a=$(blob_id ../saved/top)
    b=$(printf 'theirs\n' | vok hash-object -w --stdin)
    zero=0000000000000000000000000000000000000000
    printf '0 %s\ttop\n100644 %s 1\ttop\n100644 %s 3\ttop\n' "$zero" "$a" "$b" |
        vok update-index --index-info
    run --separate-stderr vok checkout-index --stage=all top
    assert_success
    [[ "$output" =~ ^(\.merge_file_[A-Za-z0-9]{6})\ \.\ (\.merge_file_[A-Za-z0-9]{6})$'\t'top$ ]]
    cmp "${BASH_REMATCH[1]}" ../saved/top
    [ "$(cat "${BASH_REMATCH[2]}")" = theirs ]
    [ ! -e top ]
    run --separate-stderr vok checkout-index --temp dir/f
    [[ "$output" =~ ^(\.merge_file_[A-Za-z0-9]{6})$'\t'dir/f$ ]]
    cmp "${BASH_REMATCH[1]}" ../saved/dir/f
    run --separate-stderr vok checkout-index top
    assert_failure 1
    [[ "$stderr" == *"top is unmerged"* ]]
    run --separate-stderr vok checkout-index --stage=2 top
    assert_failure 1
    [[ "$stderr" == *"top does not exist at stage 2"* ]]
    run --separate-stderr vok checkout-index --stage=5 top
    assert_failure 128
}

@test "with -f a directory where a file belongs goes, a nested repository's stays" {
    mkdir -p top/inside
    printf 'x\n' >top/inside/file
    run --separate-stderr vok checkout-index top
    assert_failure
    [ -d top ]
    vok checkout-index -f top
    cmp top ../saved/top
    commit=$(printf 'x\n' | vok hash-object --stdin)
    vok update-index --add --cacheinfo 160000 "$commit" nested
    mkdir -p nested/keep
    vok checkout-index -f nested
    [ -d nested/keep ]
}

@test "a symbolic link in place of a tracked directory is never written through" {
    skip_on_windows "Wine shows a Unix symbolic link as what it points to"
    mkdir ../outside
    ln -s ../outside dir
    run --separate-stderr vok checkout-index dir/f
    assert_failure
    [ -z "$(ls -A ../outside)" ]
    run --separate-stderr vok checkout-index -a
    [ -z "$(ls -A ../outside)" ]
    [ -L dir ]
    # With force the link itself goes and a real directory takes its place.
    vok checkout-index -f -a
    [ -z "$(ls -A ../outside)" ]
    [ -d dir ] && [ ! -L dir ]
    cmp dir/f ../saved/dir/f
    # Deeper down too.
    rm -r dir/deep
    ln -s ../../outside dir/deep
    vok checkout-index -f dir/deep/g
    [ -z "$(ls -A ../outside)" ]
    cmp dir/deep/g ../saved/dir/deep/g
    # A link where a file belongs is replaced, never followed.
    rm top
    printf 'precious\n' >../outside/target
    ln -s ../outside/target top
    vok checkout-index -f top
    [ "$(cat ../outside/target)" = precious ]
    cmp top ../saved/top
}

@test "link entries become links, or files holding the target without core.symlinks" {
    target=$(printf 'dir/f' | vok hash-object -w --stdin)
    vok update-index --add --cacheinfo 120000 "$target" link
    if ! on_windows; then
        vok checkout-index link
        [ "$(readlink link)" = dir/f ]
        rm link
    fi
    vok config core.symlinks false
    vok checkout-index link
    [ ! -L link ] && [ "$(cat link)" = dir/f ]
}

@test "a file that cannot be written whole is reported and not left behind" {
    head -c 300000 /dev/urandom >big
    vok update-index --add big
    rm big
    run --separate-stderr bash -c 'trap "" XFSZ; ulimit -f 64; "$VOK_BIN" checkout-index big'
    assert_failure
    [[ "$stderr" == *"unable to write file 'big'"* ]]
    [ ! -e big ]
    run --separate-stderr bash -c 'trap "" XFSZ; ulimit -f 64; "$VOK_BIN" checkout-index -a'
    assert_failure 128
    [ ! -e big ]
}
