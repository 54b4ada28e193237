#!/usr/bin/env bats
# The pack-stream unpacking command: packs built by an independent script
# come out as exactly their loose objects; hostile streams fail clearly.

load test_helper

PACKS="$BATS_TEST_DIRNAME/fixtures/packs"

setup() {
    common_setup
    vok init -q repo 2>/dev/null
    cd repo
}

# make_pack CASE NAME [options]: NAME.pack and NAME.expected one level up.
make_pack() {
    local case=$1 name=$2
    shift 2
    python3 "$PACKS/pack_cases.py" "$case" "../$name" "$@"
}

check_loose() {
    python3 "$PACKS/check_loose.py" .vok/objects "$1"
}

loose_count() {
    find .vok/objects -path '*/[0-9a-f][0-9a-f]/*' -type f | wc -l
}

# chain_pack NAME DEPTH [options]: one delta chain DEPTH deep in NAME.pack one
# level up, its ids from the base down in NAME.ids (tests/support/make_pack.py).
chain_pack() {
    local name=$1 depth=$2
    shift 2
    python3 "$BATS_TEST_DIRNAME/support/make_pack.py" "../$name" 2 --chain="$depth" "$@"
}

# Runs a command and prints its peak resident memory in KiB.
peak_kib() {
    python3 -c 'import resource, subprocess, sys
status = subprocess.run(sys.argv[1:]).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(status)' "$@"
}

# The fixed pattern that pack_cases.py appends after the trailer.
tail_bytes() {
    python3 -c 'import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(int(sys.argv[1]))))' "$1"
}

@test "every object of the stream, deltas before bases and long chains included, is stored exactly" {
    for version in 2 3; do
        for mode in "" --strict; do
            rm -rf .vok/objects/??
            make_pack mixed mixed --tail=300 --version=$version
            vok unpack-objects $mode <../mixed.pack >out 2>err || { cat err; false; }
            run check_loose ../mixed.expected
            assert_success
            # The bytes after the trailer are passed on untouched.
            tail_bytes 300 >tail
            cmp out tail
        done
    done
}

@test "a long chain of deltas sent before their base is stored within the delta cache limit" {
    # 3000 blobs of 32 KB, each with a twin: held along the chain they
    # would take 96 MB.
    chain_pack chain 3000 --ref --base-last --twins --size=32000
    chain_pack short 30 --ref --base-last --twins --size=32000
    vok config core.deltabasecachelimit 4m
    # Freed memory is reused at once, also under the address sanitizer.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    small=$(peak_kib "$VOK_BIN" unpack-objects -q <../short.pack)
    rm -rf .vok/objects/??
    large=$(peak_kib "$VOK_BIN" unpack-objects -q <../chain.pack)
    echo "peak: $small KiB for 30 links, $large KiB for 3000" >&2
    [ $((large - small)) -lt $((32 * 1024)) ]
    [ "$(loose_count)" -eq 6001 ]
    python3 - .vok/objects ../chain.ids <<'PY'
import hashlib, sys, zlib
objects, ids = sys.argv[1], open(sys.argv[2]).read().split()
for oid in ids:
    raw = zlib.decompress(open("%s/%s/%s" % (objects, oid[:2], oid[2:]), "rb").read())
    assert hashlib.sha1(raw).hexdigest() == oid, oid
PY
}

@test "bytes after the trailer that were not read stay on the input for the next reader" {
    make_pack mixed mixed --tail=10000
    { vok unpack-objects -q >out; cat >rest; } <../mixed.pack
    cat out rest >after
    tail_bytes 10000 >tail
    cmp after tail
    [ "$(wc -c <out)" -lt 4096 ]
}

@test "a header already read by the caller is given on the command line" {
    make_pack mixed mixed
    count=$(wc -l <../mixed.expected)
    { dd bs=12 count=1 of=/dev/null 2>/dev/null; vok unpack-objects --pack_header=2,$count; } <../mixed.pack
    run check_loose ../mixed.expected
    assert_success
    for bad in 2 2, 2,x 2,5x x,5 ,5 99999999999,1 2,99999999999; do
        run --separate-stderr vok unpack-objects --pack_header=$bad </dev/null
        assert_failure 128
        assert_equal "$stderr" "fatal: bad --pack_header=$bad"
    done
}

@test "dry run reads and checks the whole stream but writes nothing" {
    make_pack mixed mixed
    run vok unpack-objects -n <../mixed.pack
    assert_success
    [ "$(loose_count)" -eq 0 ]
    python3 -c 'import sys; d=bytearray(open(sys.argv[1],"rb").read()); d[-1]^=1; open(sys.argv[2],"wb").write(d)' ../mixed.pack ../bad.pack
    run vok unpack-objects -n <../bad.pack
    assert_failure 128
}

@test "a stream whose trailer does not match stores nothing and leaves no temporary file" {
    make_pack mixed mixed --tail=100
    count=$(wc -l <../mixed.expected)
    python3 -c 'import sys; d=bytearray(open(sys.argv[1],"rb").read()); d[-101]^=1; open(sys.argv[2],"wb").write(d)' ../mixed.pack ../bad.pack
    # The way a fetch runs it: the caller has read the header.
    after_header() {
        dd bs=12 count=1 of=/dev/null 2>/dev/null
        vok "$@"
    }
    for options in "" "--strict" "-q --strict --pack_header=2,$count"; do
        reader=vok
        [[ "$options" != *pack_header* ]] || reader=after_header
        run --separate-stderr $reader unpack-objects $options <../bad.pack
        assert_failure 128
        assert_equal "$stderr" "fatal: final sha1 did not match"
        left=$(find .vok/objects -type f)
        [ -z "$left" ] || { echo "unpack-objects $options left: $left"; false; }
    done
    # The same stream whole is stored.
    vok unpack-objects --strict <../mixed.pack >/dev/null
    run check_loose ../mixed.expected
    assert_success
    [ -z "$(ls .vok/objects/pack)" ]
}

@test "a delta whose base never arrives fails after the whole stream" {
    make_pack missing-base missing
    run --separate-stderr vok unpack-objects <../missing.pack
    assert_failure 128
    assert_equal "$stderr" "fatal: unresolved deltas left after unpacking"
}

@test "strict mode refuses a tree that names a missing blob before writing any tree or commit" {
    make_pack tree-missing-blob broken
    run --separate-stderr vok unpack-objects --strict <../broken.pack
    assert_failure 128
    assert_output ""
    [[ "$stderr" == *"is missing or of the wrong type"* ]]
    # Only the blob that was in the stream is stored.
    head -1 ../broken.expected >blob.expected
    run check_loose blob.expected
    assert_success
    # Without strict mode the same stream is stored whole.
    run vok unpack-objects <../broken.pack
    assert_success
    run check_loose ../broken.expected
    assert_success
}

@test "hostile streams end with a clear message and the specified status" {
    make_pack mixed mixed
    python3 - ../mixed.pack <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
def write(name, content):
    open(sys.argv[1].replace("mixed", name), "wb").write(content)
write("truncated", data[:len(data) // 2])
write("no-trailer", data[:-20])
write("bad-trailer", data[:-1] + bytes([data[-1] ^ 1]))
write("bad-signature", b"KCAP" + data[4:])
write("bad-version", data[:4] + struct.pack(">I", 4) + data[8:])
write("short-header", data[:7])
PY
    for c in count-huge six-byte-header zero-distance far-distance distance-into-header \
        distance-overflow size-larger size-smaller size-huge unknown-type five-byte-header; do
        make_pack $c $c
    done
    cases='
truncated 128 fatal: early EOF
no-trailer 128 fatal: early EOF
short-header 128 fatal: early EOF
count-huge 128 fatal: early EOF
bad-trailer 128 fatal: final sha1 did not match
bad-signature 128 fatal: bad pack file
bad-version 128 fatal: unknown pack file version 4
six-byte-header 128 fatal: bad object header at offset 12
zero-distance 128 fatal: delta base offset is out of bound at offset 127
far-distance 128 fatal: delta base offset is out of bound at offset 127
distance-into-header 128 fatal: delta base offset is out of bound at offset 127
distance-overflow 128 fatal: offset value overflow for delta base object at offset 127
size-larger 1 error: the data of the entry at offset 12 is shorter than its header says
size-smaller 1 error: the data of the entry at offset 12 is longer than its header says
size-huge 1 error: the data of the entry at offset 12 is shorter than its header says
unknown-type 1 error: unknown object type 5 at offset 28
five-byte-header 0 '
    while read -r name expected_status message; do
        [ -n "$name" ] || continue
        # The Windows build is a 32-bit program: 4 GiB less a byte is more
        # than it can hold, and it says so before reading the data.
        if [ "$name" = size-huge ] && on_windows; then
            message="error: object at offset 12 is too large"
        fi
        run --separate-stderr vok unpack-objects <../$name.pack
        assert_equal "$name: $status" "$name: $expected_status"
        assert_equal "$name: $stderr" "$name: $message"
    done <<<"$cases"
    # The longest accepted header gives its object.
    rm -rf .vok/objects/??
    vok unpack-objects <../five-byte-header.pack
    run check_loose ../five-byte-header.expected
    assert_success
}

@test "recover mode reports a damaged entry, stores the others and exits with 1" {
    make_pack damaged-zlib damaged
    # Without it nothing of a damaged stream is stored.
    run --separate-stderr vok unpack-objects <../damaged.pack
    assert_failure 1
    [[ "$stderr" == *"for the entry at offset 27"* ]]
    [ "$(loose_count)" -eq 0 ]
    run --separate-stderr vok unpack-objects -r <../damaged.pack
    assert_failure 1
    run check_loose ../damaged.expected
    assert_success
}

@test "arguments other than the option words are usage errors" {
    for arg in pack -x --strictly --pack-header=2,1; do
        run --separate-stderr vok unpack-objects "$arg" </dev/null
        assert_failure 129
        [[ "$stderr" == usage:* ]]
    done
}
