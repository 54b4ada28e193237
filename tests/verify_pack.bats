#!/usr/bin/env bats
# The pack verification command: verdicts, listings, histograms and exit
# statuses on packs built by an independent script.

load test_helper

PACKS="$BATS_TEST_DIRNAME/fixtures/packs"

# make_pack CASE STEM [options]
make_pack() {
    local case=$1 stem=$2
    shift 2
    python3 "$PACKS/pack_cases.py" "$case" "$stem" "$@"
}

# chain_pack STEM DEPTH [options]: one delta chain DEPTH deep, its ids from
# the base down in STEM.ids (tests/support/make_pack.py).
chain_pack() {
    local stem=$1 depth=$2
    shift 2
    python3 "$BATS_TEST_DIRNAME/support/make_pack.py" "$stem" 2 --chain="$depth" "$@"
}

flip_byte() {
    python3 -c 'import sys; p, at = sys.argv[1], int(sys.argv[2]); d = bytearray(open(p, "rb").read()); d[at] ^= 0x40; open(p, "wb").write(d)' "$1" "$2"
}

@test "a sound pack verifies silently, named by its pack, its index or their stem" {
    for version in 1 2; do
        make_pack mixed good$version --index=$version
        for name in good$version.pack good$version.idx good$version; do
            run --separate-stderr vok verify-pack "$name"
            assert_success
            assert_output ""
            assert_equal "$stderr" ""
        done
    done
}

@test "verbose lists every object with its type and delta base, then the histogram and the verdict" {
    make_pack mixed mixed --index=2
    run --separate-stderr vok verify-pack -v mixed.pack
    assert_success
    count=$(wc -l <mixed.expected)
    # One line per object, each naming the object's own type.
    printf '%s\n' "${lines[@]}" | awk 'NF >= 5 && length($1) == 40 { print $1, $2 }' | sort >listed
    sort mixed.expected >expected
    diff listed expected
    # A delta names its chain length and a base that the pack holds.
    printf '%s\n' "${lines[@]}" | awk 'NF == 7 { print $7 }' | sort -u >bases
    [ -s bases ]
    join bases expected | wc -l >found
    [ "$(cat found)" -eq "$(wc -l <bases)" ]
    # Whole objects have no chain: the empty blob has size 0.
    printf '%s\n' "${lines[@]}" | grep -q '^e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 blob   0 [0-9]* [0-9]*$'
    tail=("${lines[@]:$count}")
    assert_equal "${tail[0]}" "non delta: 10 objects"
    assert_equal "${tail[1]}" "chain length = 1: 4 objects"
    assert_equal "${tail[2]}" "chain length = 2: 3 objects"
    assert_equal "${tail[3]}" "chain length = 3: 2 objects"
    assert_equal "${tail[4]}" "chain length = 4: 1 object"
    assert_equal "${tail[50]}" "chain length = 50: 1 object"
    assert_equal "${tail[51]}" "chain length > 50: 10 objects"
    assert_equal "${tail[52]}" "mixed.pack: ok"
    assert_equal "${#tail[@]}" 53
}

@test "statistics only shows the histogram without listing, verdict or unpacking" {
    make_pack mixed mixed --index=1
    # Damaged data inside the large blob is not noticed: nothing is
    # unpacked.
    flip_byte mixed.pack $(($(wc -c <mixed.pack) / 2))
    run --separate-stderr vok verify-pack -s mixed
    assert_success
    assert_line --index 0 "non delta: 10 objects"
    assert_line "chain length > 50: 10 objects"
    refute_output --partial "ok"
    refute_output --regexp '[0-9a-f]{40}'
}

@test "a chain as deep as a pack may hold is listed and counted in one walk per entry" {
    for kind in offset ref; do
        chain_pack $kind 100000 $([ $kind = ref ] && echo --ref)
        # Walking every chain from its entry down takes minutes at this
        # depth.
        run --separate-stderr timeout 60 "$VOK_BIN" verify-pack -s $kind.pack
        assert_success
        assert_line --index 0 "non delta: 1 object"
        assert_line --index 1 "chain length = 1: 1 object"
        assert_line "chain length = 50: 1 object"
        assert_line "chain length > 50: 99950 objects"
        run --separate-stderr timeout 60 "$VOK_BIN" verify-pack -v $kind.pack
        assert_success
        deepest=$(tail -n 1 $kind.ids)
        above=$(tail -n 2 $kind.ids | head -n 1)
        assert_line --regexp "^$deepest blob +[0-9]+ [0-9]+ [0-9]+ 100000 $above\$"
        assert_line --regexp "^$(head -n 1 $kind.ids) blob +[0-9]+ [0-9]+ 12\$"
        assert_line "$kind.pack: ok"
    done
}

@test "a chain longer than a pack may hold fails verification" {
    chain_pack deeper 100001
    run --separate-stderr vok verify-pack -v deeper.pack
    assert_failure 1
    assert_output "deeper.pack: bad"
    deepest=$(tail -n 1 deeper.ids)
    assert_equal "$stderr" "error: packed $deepest from deeper.pack is at the end of a chain of 100001 deltas, more than the 100000 a pack may hold"
}

@test "a damaged pack fails; the other packs named are still verified" {
    make_pack mixed good --index=2
    make_pack mixed bad --index=2
    flip_byte bad.pack 40
    run --separate-stderr vok verify-pack good bad
    assert_failure 1
    assert_output ""
    [[ "$stderr" == *"bad.pack does not match itself"* ]]
    run --separate-stderr vok verify-pack -v bad good.idx
    assert_failure 1
    assert_line --index 0 "bad.pack: bad"
    assert_line "good.pack: ok"
}

@test "an index that lists an object twice or out of order fails verification" {
    make_pack blobs:one,two,one twice --index=2
    run --separate-stderr vok verify-pack twice.pack
    assert_failure 1
    id=$(printf 'blob 9\0blob one\n' | sha1sum | cut -c1-40)
    [[ "$stderr" == *"error: index of twice.pack lists $id more than once"* ]]
    # Two ids swapped in an otherwise sound index (checksum renewed).
    make_pack blobs:one,two,three swapped --index=1
    python3 - swapped.idx <<'PY'
import hashlib, sys
data = bytearray(open(sys.argv[1], "rb").read())
first, second = data[1024:1048], data[1048:1072]
data[1024:1072] = second + first
data[-20:] = hashlib.sha1(bytes(data[:-20])).digest()
open(sys.argv[1], "wb").write(bytes(data))
PY
    run --separate-stderr vok verify-pack swapped.pack
    assert_failure 1
    [[ "$stderr" == *"error: index of swapped.pack lists "*" out of order"* ]]
}

@test "missing packs, over-long names and no names at all" {
    run --separate-stderr vok verify-pack nowhere
    assert_failure 1
    assert_equal "$stderr" "error: packfile nowhere not found"
    long=$(long_name $(($(path_limit) + 1)) x)
    run --separate-stderr vok verify-pack "$long"
    assert_failure 1
    [[ "$stderr" == "error: pack name too long: x"* ]]
    # Four characters fewer would become a name of the whole length with
    # ".idx".
    run --separate-stderr vok verify-pack "${long:0:$(($(path_limit) - 4))}"
    assert_failure 1
    [[ "$stderr" == *"too long"* ]]
    run --separate-stderr vok verify-pack
    assert_failure 129
}
