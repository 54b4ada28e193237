#!/usr/bin/env bats
# Bundles: writing, reading, checking prerequisites and unpacking. The
# packs inside are read by the independent reader tests/support/read_pack.py
# and their trailers checked with sha1sum.

load test_helper
load exchange_fixture

setup() {
    common_setup
    vok init -q src
    cd src
    make_chain refs/heads/master 1 6
    vok tag plain "$(id_of 4)"
    vok tag -a -m "release six" six master
}

# The pack of a bundle into FILE: the bytes after the first empty line.
bundle_pack() {
    python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(data[data.index(b"\n\n") + 2:])' "$1" >"$2"
}

check_bundle_pack() {
    bundle_pack "$1" "$TEST_ROOT/inner.pack"
    [ "$(head -c -20 "$TEST_ROOT/inner.pack" | sha1sum | cut -c1-40)" = \
        "$(tail -c 20 "$TEST_ROOT/inner.pack" | xxd -p)" ]
    python3 "$VOK_SOURCE_DIR/tests/support/read_pack.py" "$TEST_ROOT/inner.pack" "${@:2}" \
        >"$TEST_ROOT/inner.objects"
}

@test "a full bundle lists its references, records no prerequisite and holds every object" {
    vok bundle create ../full.bndl --all
    run vok bundle list-heads ../full.bndl
    assert_success
    assert_output "$(id_of 6) refs/heads/master
$(id_of 4) refs/tags/plain
$(vok rev-parse six) refs/tags/six
$(id_of 6) HEAD"
    [ "$(head -n 1 ../full.bndl)" = "# v2 vok bundle" ]
    ! grep -a '^-' <(sed '/^$/q' ../full.bndl)
    check_bundle_pack ../full.bndl
    # Six commits, their trees, six blobs and the tag.
    [ "$(wc -l <"$TEST_ROOT/inner.objects")" -eq 19 ]
    run vok bundle verify ../full.bndl
    assert_success
    assert_line "The bundle records a complete history."
}

@test "list-heads filters by full name and prints nothing for names that match none" {
    vok bundle create ../full.bndl master six
    run vok bundle list-heads ../full.bndl refs/tags/six
    assert_output "$(vok rev-parse six) refs/tags/six"
    run vok bundle list-heads ../full.bndl six refs/heads/none
    assert_success
    assert_output ""
}

@test "a bundle of a range needs its base: refused where it is missing, accepted once it is there" {
    vok bundle create ../range.bndl "$(id_of 3)..master"
    run vok bundle list-heads ../range.bndl
    assert_output "$(id_of 6) refs/heads/master"
    sed '/^$/q' ../range.bndl | grep -a "^-$(id_of 3) step 3\$"
    # The pack leans on the base: it is thin, and its outside bases are
    # objects of the base commit.
    check_bundle_pack ../range.bndl --thin
    cut -d' ' -f1 "$TEST_ROOT/inner.objects" | sort >"$TEST_ROOT/in_pack"
    vok rev-list --objects "$(id_of 3)..master" | cut -d' ' -f1 | sort >"$TEST_ROOT/expected"
    diff "$TEST_ROOT/expected" "$TEST_ROOT/in_pack"

    cd "$TEST_ROOT"
    vok init -q dst
    cd dst
    run vok bundle verify ../range.bndl
    assert_failure 1
    assert_output --partial "lacks these prerequisite commits"
    assert_output --partial "$(id_of 3) step 3"
    run vok bundle unbundle ../range.bndl
    assert_failure 1
    run vok fetch ../range.bndl master:refs/heads/master-copy
    assert_failure 1
    assert_output --partial "$(id_of 3) step 3"
    run vok rev-parse -q --verify refs/heads/master-copy
    assert_failure

    # Give it the base, by a bundle of the first three commits.
    (cd ../src && vok update-ref refs/heads/base "$(id_of 3)" &&
        vok bundle create ../base.bndl base)
    vok bundle unbundle ../base.bndl >/dev/null
    vok update-ref refs/heads/base "$(id_of 3)"
    run vok bundle verify ../range.bndl
    assert_success
    assert_output --partial "The bundle requires 1 ref"
    run vok bundle unbundle ../range.bndl
    assert_success
    assert_output "$(id_of 6) refs/heads/master"
    [ "$(vok cat-file -t "$(id_of 6)")" = commit ]
    vok fsck --full
}

@test "a present base that no reference reaches does not count" {
    vok bundle create ../range.bndl "$(id_of 5)..master"
    vok update-ref refs/heads/older master~1
    vok bundle create ../base.bndl older
    cd "$TEST_ROOT"
    vok init -q dst
    cd dst
    vok bundle unbundle ../base.bndl >/dev/null
    run vok bundle verify ../range.bndl
    assert_failure 1
    assert_output --partial "$(id_of 5)"
}

@test "header lines longer than a kilobyte are read whole" {
    # Names this long live only in the packed-references file, which the
    # writer cannot name on a command line: the header is made by hand
    # around the pack of a bundle the writer made.
    long=refs/heads/$(printf 'branch-%.0s' {1..200})
    vok bundle create ../short.bndl master
    bundle_pack ../short.bndl "$TEST_ROOT/short.pack"
    { printf '# v2 vok bundle\n%s %s\n\n' "$(id_of 6)" "$long"; cat "$TEST_ROOT/short.pack"; } \
        >"$TEST_ROOT/long.bndl"
    run vok bundle list-heads "$TEST_ROOT/long.bndl"
    assert_success
    assert_output "$(id_of 6) $long"
    cd "$TEST_ROOT"
    vok init -q dst
    cd dst
    run vok fetch ../long.bndl "$long:refs/heads/copy"
    assert_success
    [ "$(vok rev-parse refs/heads/copy)" = "$(id_of 6)" ]
}

@test "bad bundles: no signature, a bad id line, a reference without a name" {
    printf 'not a bundle\n' >"$TEST_ROOT/none.bndl"
    run vok bundle list-heads "$TEST_ROOT/none.bndl"
    assert_failure 1
    assert_output --partial "does not look like a v2 bundle"

    vok bundle create ../good.bndl master
    { printf '# v2 vok bundle\nzz-not-hex\n'; tail -c +17 ../good.bndl; } >"$TEST_ROOT/badline.bndl"
    run vok bundle list-heads "$TEST_ROOT/badline.bndl"
    assert_success
    assert_line --partial "unrecognised header: zz-not-hex"
    assert_line "$(id_of 6) refs/heads/master"

    printf '# v2 vok bundle\n%s\n\n' "$(id_of 6)" >"$TEST_ROOT/noname.bndl"
    run vok bundle list-heads "$TEST_ROOT/noname.bndl"
    assert_failure 128
}

@test "verify counts the references in words: one ref, two refs, no refs" {
    vok bundle create ../one.bndl master
    vok bundle create ../two.bndl master six
    # The pack of the first behind a header without references.
    python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b"# v2 vok bundle\n\n" + data[data.index(b"\n\n") + 2:])
' ../one.bndl ../none.bndl
    local name want
    for name in "one|The bundle contains 1 ref" "two|The bundle contains 2 refs" \
        "none|The bundle contains no refs"; do
        want=${name#*|}
        run --separate-stderr vok bundle verify "../${name%%|*}.bndl"
        assert_success
        assert_line --index 0 "$want"
    done
}

@test "an empty bundle is refused and leaves no file; usage errors" {
    run vok bundle create ../empty.bndl master..master
    assert_failure 128
    assert_output --partial "empty bundle"
    [ ! -e ../empty.bndl ] && [ ! -e ../empty.bndl.lock ]
    run vok bundle frobnicate ../x
    assert_failure 129
    run vok bundle verify
    assert_failure 129
}

@test "a bundle can be written to standard output" {
    vok bundle create - master >../out.bndl
    run vok bundle list-heads ../out.bndl
    assert_output "$(id_of 6) refs/heads/master"
    check_bundle_pack ../out.bndl
}

@test "tags outside the date limits are left out with their reference lines" {
    VOK_COMMITTER_DATE="1600000000 +0000" vok tag -a -m "old tag" old "$(id_of 2)"
    VOK_COMMITTER_DATE="1800000000 +0000" vok tag -a -m "new tag" new "$(id_of 5)"
    vok bundle create ../dated.bndl --since=1700000000 old new master
    run vok bundle list-heads ../dated.bndl
    refute_output --partial refs/tags/old
    assert_output --partial refs/tags/new
}
