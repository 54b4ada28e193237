#!/usr/bin/env bats
# The installed program: cmake --install into a scratch DESTDIR, then the
# installed tree is used as a user would, from a prefix of its own.

load test_helper

setup_file() {
    : "${VOK_BUILD_DIR:?VOK_BUILD_DIR must name the build directory}"
    export INSTALL_ROOT="$BATS_FILE_TMPDIR/destdir"
    export INSTALL_PREFIX=/opt/vok-test
    DESTDIR="$INSTALL_ROOT" cmake --install "$VOK_BUILD_DIR" --prefix "$INSTALL_PREFIX" >/dev/null
    export INSTALLED="$INSTALL_ROOT$INSTALL_PREFIX"
}

setup() {
    common_setup
    export VOK_CONFIG_NOSYSTEM=1
    unset VOK_TEMPLATE_DIR
    # The installed program, not the one the other tests drive.
    drive_program "$INSTALLED/bin/vok$(exe_suffix)"
}

# The words of the command table, one a line, sorted.
table_words() {
    sed -n 's/^ *{"\([a-z0-9-]*\)", .*/\1/p' "$VOK_SOURCE_DIR/cli/command_table.cpp" | sort
}

@test "the installed tree holds the program, its exec directory, templates and documentation" {
    [ -x "$INSTALLED/bin/vok$(exe_suffix)" ]
    [ -f "$INSTALLED/share/vok-core/templates/description" ]
    [ -f "$INSTALLED/share/vok-core/templates/info/exclude" ]
    for dir in libexec/vok-core share/doc/vok share/man; do
        [ -d "$INSTALLED/$dir" ]
    done
    run vok --exec-path
    assert_success
    [ -d "$(host_path_to_unix "$output")" ]
    run vok --html-path
    assert_success
    [ -d "$(host_path_to_unix "$output")" ]
}

@test "help -a in the installed tree lists the 107 commands and the eight helpers" {
    run --separate-stderr vok help -a
    assert_success
    # The names stand in columns between the header's dashes and the blank
    # line that ends the exec directory's list.
    listed=$(printf '%s\n' "$output" | sed -n '/^---/,/^$/p' | sed '1d' | tr -s ' ' '\n' | sed '/^$/d' | sort)
    [ "$(printf '%s\n' "$listed" | wc -l)" -eq 115 ]
    diff <(printf '%s\n' "$listed") <( (table_words; printf '%s\n' repack serve upload-pack \
        merge-resolve merge-octopus local-changes interactive-staging submodule) | sort)
}

@test "init in the installed tree finds its templates without a warning" {
    run --separate-stderr vok init -q repo
    assert_success
    [ -z "$stderr" ]
    cmp "$INSTALLED/share/vok-core/templates/description" repo/.vok/description
    cmp "$INSTALLED/share/vok-core/templates/info/exclude" repo/.vok/info/exclude
    run --separate-stderr env VOK_TRACE=1 "$VOK_BIN" version
    assert_success
    [[ "$stderr" != *"prefix not found"* ]]
}

@test "an installed tree moved elsewhere still finds its files" {
    mv "$INSTALL_ROOT" "$TEST_ROOT/moved"
    drive_program "$TEST_ROOT/moved$INSTALL_PREFIX/bin/vok$(exe_suffix)"
    run --separate-stderr vok init -q repo
    mv "$TEST_ROOT/moved" "$INSTALL_ROOT"
    assert_success
    [ -z "$stderr" ]
    [ -f repo/.vok/description ]
}

@test "a command runs by its dashed name from the exec directory" {
    drive_program "$INSTALLED/libexec/vok-core/vok-version$(exe_suffix)"
    run vok
    assert_success
    assert_output --partial "vok version"
}

@test "the helpers started directly from the exec directory run vok's own commands" {
    export VOK_AUTHOR_NAME="Ilse Marten" VOK_AUTHOR_EMAIL="ilse.marten@example.net"
    export VOK_COMMITTER_NAME="Ilse Marten" VOK_COMMITTER_EMAIL="ilse.marten@example.net"
    vok init -q src
    for n in 1 2 3; do
        echo "line $n" >src/file
        (cd src && vok add file && vok commit -q -m "change $n")
    done
    tip=$(cd src && vok rev-parse HEAD)
    exec_dir="$INSTALLED/libexec/vok-core"
    # Neither the installed program nor the build's is on the search path:
    # the helper must find vok from where it lies itself.
    export PATH=/usr/bin:/bin

    # The upload side makes its pack with vok's pack creation.
    drive_program "$exec_dir/vok-upload-pack$(exe_suffix)"
    python3 "$VOK_SOURCE_DIR/tests/support/pkt_request.py" "want $tip no-progress" flush done |
        timeout 60 "$VOK_BIN" "$(host_path "$TEST_ROOT/src")" >reply 2>err || { cat err; false; }
    grep -q PACK reply
    # The pack's header counts the three commits with their trees and blobs.
    python3 - reply <<'PY'
import sys, struct
data = open(sys.argv[1], "rb").read()
at = data.index(b"PACK")
version, count = struct.unpack(">II", data[at + 4:at + 12])
assert version == 2 and count == 9, (version, count)
PY

    # Repacking runs pack creation and the removal of packed loose objects.
    drive_program "$exec_dir/vok-repack$(exe_suffix)"
    (cd src && timeout 60 "$VOK_BIN" -a -d -q)
    [ -z "$(find src/.vok/objects -path '*/objects/??/*' -type f)" ]
    [ "$(find src/.vok/objects/pack -name '*.pack' | wc -l)" -eq 1 ]
    drive_program "$INSTALLED/bin/vok$(exe_suffix)"
    cd src
    run vok fsck --full --strict
    assert_success
    run vok rev-list HEAD
    assert_output "$(printf '%s\n' "$tip" "$(vok rev-parse HEAD~1)" "$(vok rev-parse HEAD~2)")"
}

@test "a merge in the installed tree reaches the strategies and the save of local changes" {
    export VOK_AUTHOR_NAME="Ilse Marten" VOK_AUTHOR_EMAIL="ilse.marten@example.net"
    export VOK_COMMITTER_NAME="Ilse Marten" VOK_COMMITTER_EMAIL="ilse.marten@example.net"
    vok init -q repo
    cd repo
    printf 'base\n' >file
    vok add file
    vok commit -q -m base
    for branch in left right; do
        vok checkout -q -b "$branch" master
        printf '%s\n' "$branch" >"$branch.txt"
        vok add "$branch.txt"
        vok commit -q -m "$branch"
    done
    vok checkout -q master
    printf 'main\n' >main.txt
    vok add main.txt
    vok commit -q -m main
    export PATH=/usr/bin:/bin
    printf 'local\n' >file
    # Two heads: the octopus strategy.
    run vok merge -q left right
    assert_success
    [ "$(vok cat-file commit HEAD | grep -c '^parent ')" -eq 3 ]
    # Two strategies: the local change is saved first and stays.
    vok reset -q HEAD~1
    rm left.txt right.txt
    run vok merge -s resolve -s ours left
    assert_success
    assert_line "Merge made by the 'resolve' strategy."
    [ "$(cat file)" = "local" ]
}

@test "add -p in the installed tree runs the installed interactive staging program" {
    vok init -q repo
    cd repo
    printf 'one\n' >file
    vok add file
    printf 'two\n' >file
    export PATH=/usr/bin:/bin
    run --separate-stderr bash -c "printf 'y\n' | \"\$VOK_BIN\" add -p"
    assert_success
    [[ "$output" == *"Stage this hunk"* ]]
    [ "$(vok ls-files -s file | cut -d' ' -f2)" = "$(vok hash-object file)" ]
}
