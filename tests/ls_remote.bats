#!/usr/bin/env bats
# Listing a bundle's references with ls-remote, and the server info files.

load test_helper
load exchange_fixture

setup() {
    common_setup
    vok init -q src
    cd src
    make_chain refs/heads/master 1 3
    vok update-ref refs/heads/topic/master "$(id_of 2)"
    vok update-ref refs/heads/xmaster "$(id_of 1)"
    vok tag -a -m "first" first "$(id_of 1)"
}

@test "ls-remote lists a bundle's references, filtered by kind and by whole name components" {
    vok bundle create ../all.bndl --all
    run vok ls-remote ../all.bndl
    assert_success
    assert_line "$(id_of 3)	refs/heads/master"
    assert_line "$(vok rev-parse first)	refs/tags/first"
    [ "${#lines[@]}" -eq 5 ]
    run vok ls-remote ../all.bndl master
    assert_output "$(id_of 2)	refs/heads/topic/master
$(id_of 3)	refs/heads/master"
    run vok ls-remote --tags ../all.bndl
    assert_output "$(vok rev-parse first)	refs/tags/first"
    run vok ls-remote --heads --refs ../all.bndl
    refute_output --partial HEAD
    refute_output --partial refs/tags
    [ "${#lines[@]}" -eq 3 ]
}

@test "ls-remote of the default remote names it; errors" {
    vok bundle create ../all.bndl master
    vok config remote.origin.url ../all.bndl
    run vok ls-remote
    assert_success
    assert_line "From ../all.bndl"
    run vok ls-remote -q
    refute_line --partial "From"
    run vok ls-remote --bogus ../all.bndl
    assert_failure 129
    cd "$TEST_ROOT"
    run vok ls-remote
    assert_failure 128
    # A refused connection says so, for the address and for the command
    # (nothing listens on port 1 without privileges).
    run --separate-stderr vok ls-remote vok://127.0.0.1:1/x
    assert_failure 128
    assert_equal "$stderr" "127.0.0.1[127.0.0.1]: Connection refused
fatal: unable to connect to 127.0.0.1: Connection refused"
}

@test "update-server-info writes the references with peeled tags and the packs list" {
    vok update-server-info
    sort .vok/info/refs >refs.sorted
    {
        printf '%s\trefs/heads/master\n' "$(id_of 3)"
        printf '%s\trefs/heads/topic/master\n' "$(id_of 2)"
        printf '%s\trefs/heads/xmaster\n' "$(id_of 1)"
        printf '%s\trefs/tags/first\n' "$(vok rev-parse first)"
        printf '%s\trefs/tags/first^{}\n' "$(id_of 1)"
    } | sort >expected
    diff expected refs.sorted
    # The peeled line follows its tag.
    grep -A1 -P '\trefs/tags/first$' .vok/info/refs | tail -n 1 | grep -qP '\trefs/tags/first\^\{\}$'
    # No pack yet: the list is the empty line alone.
    [ "$(cat .vok/objects/info/packs | od -An -c | tr -d ' ')" = '\n' ]
}

@test "the packs list keeps its order, drops packs that are gone and adds new ones" {
    first=$(vok rev-list --objects master~1 | cut -d' ' -f1 | vok pack-objects .vok/objects/pack/pack)
    vok update-server-info
    [ "$(cat .vok/objects/info/packs)" = "P pack-$first.pack" ]
    second=$(vok rev-list --objects master | cut -d' ' -f1 | vok pack-objects .vok/objects/pack/pack)
    vok update-server-info
    [ "$(head -n 1 .vok/objects/info/packs)" = "P pack-$first.pack" ]
    [ "$(sed -n 2p .vok/objects/info/packs)" = "P pack-$second.pack" ]
    rm .vok/objects/pack/pack-"$first".*
    vok update-server-info
    [ "$(cat .vok/objects/info/packs)" = "P pack-$second.pack" ]
}

@test "a failure while writing the references file keeps the old one whole" {
    vok update-server-info
    cp .vok/info/refs good
    vok update-ref refs/heads/later "$(id_of 1)"
    # Another writer holds the lock.
    touch .vok/info/refs.lock
    run vok update-server-info
    assert_failure 1
    cmp good .vok/info/refs
    rm .vok/info/refs.lock
    # A reference to an object that cannot be read ends the run.
    blob=$(printf 'x' | vok hash-object -w --stdin)
    vok update-ref refs/tags/zzz "$blob"
    file=".vok/objects/${blob:0:2}/${blob:2}"
    chmod u+w "$file"
    printf 'not compressed' >"$file"
    run vok update-server-info
    assert_failure
    cmp good .vok/info/refs
    [ ! -e .vok/info/refs.lock ]
}
