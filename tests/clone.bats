#!/usr/bin/env bats
# Copying repositories: from a bundle and from a local path (objects
# hard-linked, links in the object directory never followed, damaged packs
# refused), the remote configuration, the head and the checkout, the names
# a copy derives, and what is left behind when a copy fails.

load test_helper
load exchange_fixture

setup() {
    common_setup
    vok init -q src
    (
        cd src
        mkdir -p "deep/er"
        printf 'alpha\n' >top.txt
        printf 'beta\n' >"deep/er/leaf.txt"
        vok add . && vok commit -q -m "first"
        vok branch side
        printf 'gamma\n' >>top.txt
        vok commit -q -a -m "second"
        vok tag -a -m "release one" r1
        vok bundle create ../all.bundle --all
    ) >/dev/null
}

# same_history A B: both repositories reach the same commits from all of
# their references, and both pass the integrity check.
same_history() {
    diff <(cd "$1" && vok rev-list --all --objects | sort) <(cd "$2" && vok rev-list --all --objects | sort)
    (cd "$1" && vok fsck) && (cd "$2" && vok fsck)
}

@test "from a bundle: the working tree, references and remote configuration of the source" {
    run vok clone all.bundle
    assert_success
    assert_output --partial "Cloning into 'all'..."
    diff -r -x .vok src all
    cd all
    [ "$(vok config remote.origin.url)" = "$(host_path "$TEST_ROOT/all.bundle")" ]
    [ "$(vok config remote.origin.fetch)" = "+refs/heads/*:refs/remotes/origin/*" ]
    [ "$(vok config branch.master.remote)" = origin ]
    [ "$(vok config branch.master.merge)" = refs/heads/master ]
    [ "$(vok symbolic-ref HEAD)" = refs/heads/master ]
    [ "$(vok symbolic-ref refs/remotes/origin/HEAD)" = refs/remotes/origin/master ]
    run vok show-ref
    assert_line --regexp "^[0-9a-f]{40} refs/remotes/origin/side$"
    assert_line --regexp "^[0-9a-f]{40} refs/tags/r1$"
    [ "$(vok rev-parse master)" = "$(cd ../src && vok rev-parse master)" ]
    run vok status
    assert_output --partial "nothing to commit"
    cd ..
    same_history src all
}

@test "the new repository is named with one separator throughout; a clone of it is quiet" {
    # A clone says nothing of the repository it makes; init names it, and
    # the clone's copy is made where that name says.
    local cases=("$(host_path "$TEST_ROOT/slashed")")
    on_windows && cases+=("$(typed_host_path "$TEST_ROOT/backed")")
    for dir in "${cases[@]}"; do
        run --separate-stderr vok init "$dir"
        assert_success
        # One separator throughout (init resolves the directory, which may
        # give it the other one).
        local shown=${output#Initialized empty vok repository in }
        [[ $shown != *\\* || $shown != */* ]] || { echo "mixed: $shown"; false; }
        [ "${shown//\\//}" = "${dir//\\//}/.vok/" ]
        run --separate-stderr vok clone -q all.bundle "$dir-copy"
        assert_success
        assert_output ""
        [ -d "$TEST_ROOT/${dir##*[\\/]}-copy/.vok" ]
    done
}

@test "from a local path with blanks and quotes: objects hard-linked, history whole" {
    dir="$TEST_ROOT/my \"odd\" 'place'"
    # Windows allows no double quote in a file name.
    if on_windows; then dir="$TEST_ROOT/my odd 'place'"; fi
    mkdir -p "$dir"
    cp -r src "$dir/src"
    # One pack and one loose object.
    (cd "$dir/src" && vok repack -q -a -d && printf 'lonely\n' | vok hash-object -w --stdin >/dev/null)
    run vok clone "$(host_path "$dir/src")" copy
    assert_success
    diff -r -x .vok src copy
    [ "$(cd copy && vok config remote.origin.url)" = "$(host_path "$dir/src")" ]
    pack=$(cd "$dir/src/.vok/objects/pack" && ls *.pack)
    [ "$(stat -c %h "$dir/src/.vok/objects/pack/$pack")" -eq 2 ]
    [ "$(stat -c %i "$dir/src/.vok/objects/pack/$pack")" = "$(stat -c %i "copy/.vok/objects/pack/$pack")" ]
    for file in $(cd copy/.vok/objects && find . -type f); do
        [ "$(stat -c %h "copy/.vok/objects/$file")" -eq 2 ] || { echo "not linked: $file"; false; }
    done
    same_history "$dir/src" copy
}

@test "a local copy takes the source's loose tags as they read: symbolic, packed too, odd or broken" {
    local one two tag
    (
        cd src
        vok tag light HEAD~1
        vok pack-refs --all
    )
    one=$(vok --vok-dir=src/.vok rev-parse HEAD~1)
    two=$(vok --vok-dir=src/.vok rev-parse HEAD)
    tag=$(vok --vok-dir=src/.vok rev-parse refs/tags/r1)
    local tags=src/.vok/refs/tags
    # Loose beside its packed twin, with another value: the loose one holds.
    echo "$two" >"$tags/light"
    echo "ref: refs/tags/r1" >"$tags/alias"
    printf '%sjunk after the id\n' "$two" >"$tags/trailing"
    printf '%s' "$one" >"$tags/bare-id"
    mkdir "$tags/deep"
    echo "$one" >"$tags/deep/er"
    # Broken: an id a digit short, and a symbolic reference with more lines.
    printf '%s\n' "${two:0:39}" >"$tags/short"
    printf 'ref: refs/tags/r1\ngarbage\n' >"$tags/two-lines"
    local expected=("$tag refs/tags/alias" "$one refs/tags/bare-id" "$one refs/tags/deep/er"
        "$two refs/tags/light")
    if ! on_windows; then
        ln -s light "$tags/linked"
        expected+=("$two refs/tags/linked")
    fi
    expected+=("$tag refs/tags/r1" "$two refs/tags/trailing")
    run vok clone -n src copy
    assert_success
    run vok --vok-dir=copy/.vok for-each-ref --format='%(objectname) %(refname)' refs/tags
    assert_success
    [ "$output" = "$(printf '%s\n' "${expected[@]}")" ]
    # The annotated tag and the reference to it are written peeled.
    for name in alias r1; do
        [ "$(grep -A1 -x "$tag refs/tags/$name" copy/.vok/packed-refs | tail -n 1)" = "^$two" ]
    done
}

@test "a local copy skips links and other non-regular files of the object directory" {
    skip_on_windows "symbolic links"
    printf 'outside\n' >secret.txt
    mkdir -p outside/ab
    printf 'x\n' >outside/ab/inner
    ln -s "$TEST_ROOT/secret.txt" src/.vok/objects/info/stolen
    ln -s "$TEST_ROOT/outside" src/.vok/objects/linkdir
    mkfifo src/.vok/objects/info/pipe
    run vok clone src copy
    assert_success
    assert_output --partial "skipping"
    [ ! -e copy/.vok/objects/info/stolen ] && [ ! -L copy/.vok/objects/info/stolen ]
    [ ! -e copy/.vok/objects/linkdir ] && [ ! -L copy/.vok/objects/linkdir ]
    [ ! -e copy/.vok/objects/info/pipe ]
    [ "$(stat -c %h secret.txt)" -eq 1 ]
    same_history src copy
}

# flip_last_byte FILE: the file's last byte inverted.
flip_last_byte() {
    chmod u+w "$1"
    python3 -c 'import sys; p=sys.argv[1]; d=bytearray(open(p,"rb").read()); d[-1]^=0xff; open(p,"wb").write(d)' "$1"
}

@test "a damaged pack fails the local copy and leaves nothing behind" {
    (cd src && vok repack -q -a -d)
    flip_last_byte "$(ls src/.vok/objects/pack/*.pack)"
    run vok clone src copy
    assert_failure 128
    assert_output --partial "damaged"
    # Nothing speaks of the repository that the clean-up took back.
    refute_output --partial "Initialized"
    [ ! -e copy ]
}

@test "a pack index whose checksum is wrong fails a copy that copied it rather than linked it" {
    skip_on_windows "the copy goes to a memory file system of its own"
    local elsewhere
    elsewhere=$(mktemp -d /dev/shm/vok-clone.XXXXXX) || skip "no /dev/shm"
    if [ "$(stat -c %d "$elsewhere")" = "$(stat -c %d "$TEST_ROOT")" ]; then
        rm -rf "$elsewhere"
        skip "/dev/shm is on the same file system"
    fi
    (cd src && vok repack -q -a -d)
    flip_last_byte "$(ls src/.vok/objects/pack/*.idx)"
    run vok clone -n src "$elsewhere/copy"
    local status_copied=$status output_copied=$output
    rm -rf "$elsewhere"
    [ "$status_copied" -eq 128 ]
    [[ "$output_copied" == *"damaged"* ]]
}

@test "derived directory names, bare copies and the destination rules" {
    mkdir -p repos
    mv src repos/tally
    run vok clone repos/tally/.vok/
    assert_success
    [ -d tally/.vok ] && [ -f tally/top.txt ]
    run vok clone --bare repos/tally
    assert_success
    [ -f tally.vok/HEAD ] && [ ! -e tally.vok/top.txt ]
    [ "$(vok --vok-dir=tally.vok config core.bare)" = true ]
    run vok --vok-dir=tally.vok config --get remote.origin.fetch
    assert_failure
    [ "$(vok --vok-dir=tally.vok rev-parse refs/heads/side)" = "$(cd repos/tally && vok rev-parse side)" ]
    run vok clone repos/tally tally
    assert_failure 128
    assert_output --partial "already exists and is not an empty directory"
    mkdir empty
    run vok clone -q repos/tally empty
    assert_success
    [ -f empty/top.txt ]
    run vok clone --bare -o other repos/tally nope
    assert_failure 128
    [ ! -e nope ]
    run vok clone
    assert_failure 129
}

@test "branch choice, mirror, no checkout and an empty source" {
    run vok clone -q -b side all.bundle pick
    assert_success
    [ "$(cd pick && vok symbolic-ref HEAD)" = refs/heads/side ]
    [ "$(cd pick && vok config branch.side.merge)" = refs/heads/side ]
    [ "$(cat pick/top.txt)" = alpha ]
    run vok clone -q --mirror src mirror.vok
    assert_success
    [ "$(vok --vok-dir=mirror.vok config remote.origin.mirror)" = true ]
    [ "$(vok --vok-dir=mirror.vok config remote.origin.fetch)" = "+refs/*:refs/*" ]
    [ "$(vok --vok-dir=mirror.vok rev-parse refs/tags/r1)" = "$(cd src && vok rev-parse r1)" ]
    run vok clone -q -n all.bundle bare-tree
    assert_success
    [ ! -e bare-tree/top.txt ] && [ ! -e bare-tree/.vok/index ]
    vok init -q void
    run vok clone void void-copy
    assert_success
    assert_output --partial "empty repository"
    run vok --vok-dir=void-copy/.vok rev-parse --verify HEAD
    assert_failure
}

@test "on a terminal, the other side's progress and the local progress keep lines of their own" {
    vok init -q big
    python3 "$BATS_TEST_DIRNAME/support/make_history.py" big/.vok/objects --commits 300 --files 40 \
        --head head >/dev/null
    (cd big && vok update-ref refs/heads/master "$(cat ../head)")
    run timeout 120 python3 "$BATS_TEST_DIRNAME/support/terminal_lines.py" "$VOK_BIN" clone -n \
        "file://$(host_path "$TEST_ROOT/big")" copy
    assert_success
    refute_line --regexp '^mixed '
    assert_line --regexp '^remote remote: Compressing objects: 100% .*, done\.$'
    assert_line --regexp '^local Receiving objects: 100% .*, done\.$'
}

@test "a password in the URL is never written or shown; the failed copy is removed" {
    run vok clone "vok://mira:hunter7@127.0.0.1:1/nothing" far
    assert_failure 128
    assert_output --partial "password"
    refute_output --partial "hunter7"
    refute_output --partial "Initialized"
    [ ! -e far ]
}
