#!/usr/bin/env bats
# The pack indexing command, on packs built independently by
# fixtures/index_pack/make_test_pack.py: indexes, pack ids, the reply line
# and trailing bytes of stream mode, thin completion, keep markers, strict
# checks, hostile input and option errors.

load test_helper

make_pack() {
    python3 "$VOK_SOURCE_DIR/tests/fixtures/index_pack/make_test_pack.py" "$@"
}

# chain_pack STEM DEPTH [options]: one delta chain DEPTH deep, its ids from
# the base down in STEM.ids (tests/support/make_pack.py).
chain_pack() {
    local stem=$1 depth=$2
    shift 2
    python3 "$VOK_SOURCE_DIR/tests/support/make_pack.py" "$stem" 2 --chain="$depth" "$@"
}

# The SHA-1 of the blob on standard input, as its object id.
blob_id_of_input() {
    python3 -c 'import hashlib, sys; d = sys.stdin.buffer.read(); print(hashlib.sha1(b"blob %d\0" % len(d) + d).hexdigest())'
}

# The pack id of a pack built by make_pack: the SHA-1 of its sorted ids.
pack_id() {
    xxd -r -p "$1.ids" | sha1sum | cut -c1-40
}

# Files below the pack directory other than finished packs, indexes and
# markers.
stray_files() {
    find .vok/objects -type f ! -name 'pack-*.pack' ! -name 'pack-*.idx' ! -name 'pack-*.keep' \
        ! -path '*/info/*' | grep -v '/objects/[0-9a-f][0-9a-f]/' || true
}

# The files given, joined, written to standard output in one write.
one_write() {
    python3 -c 'import sys; sys.stdout.buffer.write(b"".join(open(f, "rb").read() for f in sys.argv[1:]))' "$@"
}

setup_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    mkdir -p "$TEST_ROOT/fixtures"
    FIX="$TEST_ROOT/fixtures"
}

@test "a pack file is indexed beside itself as the builder's index, printing the pack id" {
    setup_repo
    for kind in mixed deep empty connected; do
        for version in 1 2; do
            make_pack "$FIX/$kind-v$version" "$kind" --index-version "$version"
            cp "$FIX/$kind-v$version.pack" "$kind-v$version.pack"
            run --separate-stderr vok index-pack --index-version=$version "$kind-v$version.pack"
            assert_success
            assert_output "$(pack_id "$FIX/$kind-v$version")"
            cmp "$kind-v$version.idx" "$FIX/$kind-v$version.idx"
        done
    done
    # -o names the index; a pack file name need not then end in ".pack".
    cp "$FIX/mixed-v2.pack" renamed
    run --separate-stderr vok index-pack -o other.idx renamed
    assert_success
    cmp other.idx "$FIX/mixed-v2.idx"
}

@test "a stream is stored under its pack id; the reply line and the trailing bytes go to standard output" {
    setup_repo
    make_pack "$FIX/mixed" mixed
    id=$(pack_id "$FIX/mixed")
    printf 'bytes after the pack\0\001\377' >"$FIX/rest"
    # Only bytes read along with the pack are passed on: pack and rest go
    # into the pipe in one write, as a peer's stream arrives.
    one_write "$FIX/mixed.pack" "$FIX/rest" | vok index-pack --stdin >out
    { printf 'pack\t%s\n' "$id"; cat "$FIX/rest"; } >expected
    cmp out expected
    [ "$(head -c 46 out | wc -c)" -eq 46 ]
    cmp ".vok/objects/pack/pack-$id.pack" "$FIX/mixed.pack"
    cmp ".vok/objects/pack/pack-$id.idx" "$FIX/mixed.idx"
    file_mode_is ".vok/objects/pack/pack-$id.pack" 444
    file_mode_is ".vok/objects/pack/pack-$id.idx" 444
    [ -z "$(stray_files)" ]

    # Indexing the same objects again passes the collision check.
    run --separate-stderr vok index-pack --stdin <"$FIX/mixed.pack"
    assert_success
    assert_output "$(printf 'pack\t%s' "$id")"
    [ -z "$(stray_files)" ]

    # Standard input that is a file must end with the trailer.
    cat "$FIX/mixed.pack" "$FIX/rest" >with-rest
    run --separate-stderr vok index-pack --stdin <with-rest
    assert_failure 128
    [ -z "$(stray_files)" ]
}

@test "a stream with a pack name is stored there, exclusively, with a header read beforehand" {
    setup_repo
    make_pack "$FIX/deep" deep
    id=$(pack_id "$FIX/deep")
    run --separate-stderr vok index-pack --stdin -o named.idx named.pack <"$FIX/deep.pack"
    assert_success
    assert_output "$(printf 'pack\t%s' "$id")"
    cmp named.pack "$FIX/deep.pack"
    cmp named.idx "$FIX/deep.idx"
    file_mode_is named.pack 444
    run --separate-stderr vok index-pack --stdin named.pack <"$FIX/deep.pack"
    assert_failure 128
    cmp named.pack "$FIX/deep.pack"

    # The caller read the 12-byte header already.
    count=$(head -c 12 "$FIX/deep.pack" | tail -c 4 | od -An -tu4 --endian=big | tr -d ' ')
    tail -c +13 "$FIX/deep.pack" | vok index-pack --stdin "--pack_header=2,$count" >out
    printf 'pack\t%s\n' "$id" >expected
    cmp out expected
    cmp ".vok/objects/pack/pack-$id.pack" "$FIX/deep.pack"
}

@test "a thin pack is completed from local objects: appended bases, new count and trailer" {
    setup_repo
    make_pack "$FIX/thin" thin --objects .vok/objects
    id=$(pack_id "$FIX/thin")
    run --separate-stderr vok index-pack --stdin <"$FIX/thin.pack"
    assert_failure 128
    [[ "$stderr" == *"4 deltas left unresolved"* ]]
    [ -z "$(stray_files)" ]

    printf 'after' >"$FIX/after"
    one_write "$FIX/thin.pack" "$FIX/after" | vok index-pack --stdin --fix-thin >out
    { printf 'pack\t%s\n' "$id"; printf 'after'; } >expected
    cmp out expected
    cmp ".vok/objects/pack/pack-$id.pack" "$FIX/thin.completed"
    cmp ".vok/objects/pack/pack-$id.idx" "$FIX/thin.idx"
    [ -z "$(stray_files)" ]
}

@test "a thin pack whose bases are nowhere fails with the number of unresolved deltas" {
    setup_repo
    make_pack "$FIX/missing" missing-base
    run --separate-stderr vok index-pack --stdin --fix-thin <"$FIX/missing.pack"
    assert_failure 128
    [[ "$stderr" == *"4 deltas left unresolved"* ]]
    [ -z "$(stray_files)" ]
    [ -z "$(ls .vok/objects/pack)" ]
}

@test "chains as deep as a pack may hold are indexed and read back; deeper ones are refused" {
    setup_repo
    for kind in offset ref; do
        option=$([ $kind = ref ] && echo --ref || true)
        chain_pack "$FIX/$kind" 100000 $option
        run --separate-stderr vok index-pack --stdin <"$FIX/$kind.pack"
        assert_success
        # Read in a new run, with no base cached: the whole chain is walked.
        deepest=$(tail -n 1 "$FIX/$kind.ids")
        [ "$(vok cat-file blob "$deepest" | blob_id_of_input)" = "$deepest" ]

        chain_pack "$FIX/$kind-deeper" 100001 $option
        before=$(ls .vok/objects/pack)
        run --separate-stderr vok index-pack --stdin <"$FIX/$kind-deeper.pack"
        assert_failure 128
        [[ "$stderr" =~ ^"fatal: bad pack entry at offset "[0-9]+": delta chain longer than the 100000 deltas a pack may hold"$ ]]
        [ "$(ls .vok/objects/pack)" = "$before" ]
        [ -z "$(stray_files)" ]
    done
}

@test "any number of resolving threads writes the same index, or fails with the same error" {
    setup_repo
    for kind in mixed deep thin bad-deltas cycle; do
        make_pack "$FIX/$kind" "$kind" --objects .vok/objects
        for threads in 1 2 8; do
            rm -f "$FIX/copy.idx"
            cp "$FIX/$kind.pack" "$FIX/copy.pack"
            # A resolution that waits on itself would hang: it is stopped.
            run --separate-stderr timeout 60 "$VOK_BIN" index-pack --threads=$threads "$FIX/copy.pack"
            echo "$status" >"$FIX/$kind-$threads.status"
            echo "$stderr" >"$FIX/$kind-$threads.stderr"
            [ ! -e "$FIX/copy.idx" ] || mv "$FIX/copy.idx" "$FIX/$kind-$threads.idx"
            # The same from a stream, completing a thin pack.
            run --separate-stderr timeout 60 "$VOK_BIN" index-pack --threads=$threads --stdin --fix-thin \
                <"$FIX/$kind.pack"
            echo "$status $output" >"$FIX/$kind-$threads.stream"
            echo "$stderr" >>"$FIX/$kind-$threads.stream"
        done
        for threads in 2 8; do
            cmp "$FIX/$kind-1.status" "$FIX/$kind-$threads.status"
            cmp "$FIX/$kind-1.stderr" "$FIX/$kind-$threads.stderr"
            cmp "$FIX/$kind-1.stream" "$FIX/$kind-$threads.stream"
            [ ! -e "$FIX/$kind-1.idx" ] || cmp "$FIX/$kind-1.idx" "$FIX/$kind-$threads.idx"
        done
    done
    for kind in mixed deep; do
        cmp "$FIX/$kind-8.idx" "$FIX/$kind.idx"
    done
    [ "$(cat "$FIX/thin-8.stream")" = "0 pack	$(pack_id "$FIX/thin")" ]
    grep -q "offset 2597: failed to apply delta" "$FIX/bad-deltas-8.stderr"
    grep -q "fatal: 2 deltas left unresolved" "$FIX/cycle-8.stderr"
    [ -z "$(stray_files)" ]
}

@test "keep markers: written with the message once, then reported as not written" {
    setup_repo
    make_pack "$FIX/mixed" mixed
    id=$(pack_id "$FIX/mixed")
    run --separate-stderr vok index-pack --stdin '--keep=fetched from afar' <"$FIX/mixed.pack"
    assert_success
    assert_output "$(printf 'keep\t%s' "$id")"
    [ "$(cat ".vok/objects/pack/pack-$id.keep")" = "fetched from afar" ]
    file_mode_is ".vok/objects/pack/pack-$id.keep" 600
    run --separate-stderr vok index-pack --stdin --keep <"$FIX/mixed.pack"
    assert_success
    assert_output "$(printf 'pack\t%s' "$id")"
    [ "$(cat ".vok/objects/pack/pack-$id.keep")" = "fetched from afar" ]

    # A named pack's marker sits beside it; a bare keep leaves it empty.
    cp "$FIX/mixed.pack" local.pack
    run --separate-stderr vok index-pack --keep local.pack
    assert_success
    assert_output "$id"
    [ -f local.keep ] && [ ! -s local.keep ]
}

@test "strict mode checks structure and links" {
    setup_repo
    for kind in connected broken-link mixed; do
        make_pack "$FIX/$kind" "$kind"
    done
    # The broken pack lacks a blob of the connected one: it goes first.
    run --separate-stderr vok index-pack --stdin --strict <"$FIX/broken-link.pack"
    assert_failure 128
    [[ "$stderr" == *"neither in the pack nor stored"* ]]
    run --separate-stderr vok index-pack --stdin --strict <"$FIX/connected.pack"
    assert_success
    run --separate-stderr vok index-pack --stdin --strict <"$FIX/mixed.pack"
    assert_failure 128
    # Without strict mode the same pack indexes.
    run --separate-stderr vok index-pack --stdin <"$FIX/mixed.pack"
    assert_success
    [ -z "$(stray_files)" ]
}

@test "the failure told is the first in pack order, whether the checks run on one thread or beside it" {
    setup_repo
    make_pack "$FIX/bad-trees" bad-trees
    make_pack "$FIX/size-mismatch" size-mismatch
    first=$(head -n 1 "$FIX/bad-trees.bad")
    second=$(tail -n 1 "$FIX/bad-trees.bad")
    # pack | options | text the error must contain
    while IFS='|' read -r kind options message; do
        for threads in 1 4; do
            # shellcheck disable=SC2086
            run --separate-stderr vok index-pack --stdin --threads=$threads $options <"$FIX/$kind.pack"
            assert_failure 128
            [[ "$stderr" == *"$message"* ]] || { echo "$kind $options $threads: $stderr"; false; }
            [[ "$stderr" != *"$second"* ]]
            [ -z "$(stray_files)" ]
        done
    done <<EOF
bad-trees|--strict|object $first does not pass the object checks
bad-trees||inflate returned
size-mismatch|--strict|inflate returned
EOF
}

@test "hostile packs end with a clear fatal error and leave nothing behind" {
    setup_repo
    make_pack "$FIX/small" connected
    vok index-pack --stdin <"$FIX/small.pack" >/dev/null
    before=$(ls .vok/objects/pack)
    # kind | text the error must contain
    while IFS='|' read -r kind message; do
        make_pack "$FIX/$kind" "$kind" --objects .vok/objects
        for mode in stream file; do
            if [ "$mode" = stream ]; then
                run --separate-stderr vok index-pack --stdin --fix-thin <"$FIX/$kind.pack"
            else
                cp "$FIX/$kind.pack" "$FIX/copy.pack"
                rm -f "$FIX/copy.idx"
                run --separate-stderr vok index-pack "$FIX/copy.pack"
                [ ! -e "$FIX/copy.idx" ]
            fi
            [ "$status" -eq 128 ] || { echo "$kind/$mode: status $status"; false; }
            [[ "$stderr" == *"$message"* ]] || { echo "$kind/$mode: $stderr"; false; }
            [ -z "$output" ]
            [ "$(ls .vok/objects/pack)" = "$before" ]
            [ -z "$(stray_files)" ]
        done
    done <<'TABLE'
count-max|unexpected end of the pack stream
long-header|offset 136: entry header too long
zero-distance|offset 136: delta base offset out of range
far-distance|offset 136: delta base offset out of range
size-mismatch|offset 136: inflate returned
short-stream|offset 136: inflate returned
truncated|unexpected end of the pack stream
bad-trailer|trailer does not match
unknown-type|offset 136: unknown entry type 5
bad-delta|offset 136: failed to apply delta
collision|collides with a different stored object
duplicate|the pack holds object badd7ea58f37770961585845eb37555e7626d892 more than once
TABLE
    printf 'NOPE\0\0\0\2\0\0\0\0' >"$FIX/nope"
    run --separate-stderr vok index-pack --stdin <"$FIX/nope"
    assert_failure 128
    [[ "$stderr" == *"not a pack"* ]]
    printf 'PACK\0\0\0\4\0\0\0\0' >"$FIX/v4"
    run --separate-stderr vok index-pack --stdin <"$FIX/v4"
    assert_failure 128
    [[ "$stderr" == *"version 4"* ]]
    [ -z "$(stray_files)" ]
}

@test "option errors" {
    setup_repo
    make_pack "$FIX/empty" empty
    cp "$FIX/empty.pack" e.pack
    cp "$FIX/empty.pack" e.bin
    # arguments | exit status
    while IFS='|' read -r args expected; do
        # shellcheck disable=SC2086
        run --separate-stderr vok index-pack $args <"$FIX/empty.pack"
        [ "$status" -eq "$expected" ] || { echo "$args: status $status: $stderr"; false; }
    done <<'TABLE'
|129
-h|129
e.pack e.pack|129
--bogus e.pack|129
-o|129
-o a.idx -o b.idx e.pack|129
--fix-thin e.pack|128
e.bin|128
--index-version=3 e.pack|128
--index-version=2,-1 e.pack|128
--index-version=2x e.pack|128
--index-version=2,0x80000000 e.pack|128
--stdin --pack_header=2|128
--stdin --pack_header=2,0x|128
--index-version=1,0x7fffffff e.pack|0
--threads=x e.pack|128
--threads=-1 e.pack|128
--threads=4 e.pack|0
TABLE
    run --separate-stderr vok -c pack.indexversion=3 index-pack e.pack
    assert_failure 128
    run --separate-stderr vok -c pack.indexversion=1 index-pack e.pack
    assert_success
    [ "$(wc -c <e.idx)" -eq 1064 ]
}

@test "verbose mode shows progress on standard error only" {
    setup_repo
    make_pack "$FIX/mixed" mixed
    run --separate-stderr vok index-pack --stdin -v <"$FIX/mixed.pack"
    assert_success
    assert_output "$(printf 'pack\t%s' "$(pack_id "$FIX/mixed")")"
    [[ "$stderr" == *"Receiving objects"* ]]
    [[ "$stderr" == *"Resolving deltas"* ]]
}
