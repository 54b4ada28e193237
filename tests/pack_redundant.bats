#!/usr/bin/env bats
# The redundant pack finder: which local packs a smallest covering set
# leaves out, with alternates and ignored ids.

load test_helper

PACKS="$BATS_TEST_DIRNAME/fixtures/packs"

setup() {
    common_setup
    vok init -q repo 2>/dev/null
    cd repo
    mkdir -p .vok/objects/pack
}

# add_pack BLOBS [STEM] [INDEX_VERSION]: a pack of the numbered blobs in the
# pack directory; prints its stem relative to the work tree.
add_pack() {
    local output=${2:-.vok/objects/pack}
    python3 "$PACKS/pack_cases.py" "blobs:$1" "$output" --index="${3:-2}" >stem
    [ -n "${2:-}" ] && echo "$2" >stem
    rm -f "$(cat stem).expected"
    cat stem
}

# The output names exactly the packs of the stems given, in any order, each
# as its index path followed by its pack path.
assert_reported() {
    local stem expected=""
    for stem in "$@"; do
        expected+="$stem.idx"$'\n'"$stem.pack"$'\n'
    done
    assert_equal "$(sort <<<"$output")" "$(printf %s "$expected" | sort)"
    printf '%s\n' "$output" | awk 'NR % 2 == 1 { idx = $0; next }
        { if (idx != substr($0, 1, length($0) - 5) ".idx") exit 1 }'
}

@test "a pack whose objects the other packs hold is redundant" {
    # Each of b and c holds an object of its own, and together all of a's.
    a=$(add_pack 1,2)
    b=$(add_pack 1,3)
    c=$(add_pack 2,4)
    run --separate-stderr vok pack-redundant --all </dev/null
    assert_success
    assert_reported "$a"
    # The same when the packs are named by their ids.
    run --separate-stderr vok pack-redundant "${a: -40}" "${b: -40}" "${c: -40}" </dev/null
    assert_reported "$a"
}

@test "of packs that hold nothing of their own the cheapest covering one stays" {
    big=$(add_pack 1,2,3)
    unique=$(add_pack 3,4)
    small=$(add_pack 1,2)
    run --separate-stderr vok pack-redundant --all </dev/null
    assert_success
    assert_reported "$big"
    # Identical contents: the smaller pack plus index (version 1) stays.
    rm .vok/objects/pack/*
    larger=$(add_pack 5,6)
    smaller=$(add_pack 5,6 .vok/objects/pack/pack-1111111111111111111111111111111111111111 1)
    run --separate-stderr vok pack-redundant --all </dev/null
    assert_reported "$larger"
}

@test "an alternate's objects count only with the alternates option; verbose changes nothing" {
    vok init -q ../other 2>/dev/null
    mkdir -p ../other/.vok/objects/pack
    add_pack 1,2 ../other/.vok/objects/pack >/dev/null
    echo "$TEST_ROOT/other/.vok/objects" >.vok/objects/info/alternates
    # Two local copies of what the alternate holds, and a pack of its own.
    larger=$(add_pack 1,2)
    smaller=$(add_pack 1,2 .vok/objects/pack/pack-1111111111111111111111111111111111111111 1)
    own=$(add_pack 3)
    run --separate-stderr vok pack-redundant --all </dev/null
    assert_success
    assert_reported "$larger"
    # Verbose mode adds messages only: the one local copy left stays.
    run --separate-stderr vok pack-redundant --all --verbose </dev/null
    assert_success
    assert_reported "$larger"
    [[ "$stderr" == *"Alternate packs: 0"* ]]
    run --separate-stderr vok pack-redundant --all --alt-odb </dev/null
    assert_success
    assert_reported "$larger" "$smaller"
    run --separate-stderr vok pack-redundant --all --alt-odb --verbose </dev/null
    assert_reported "$larger" "$smaller"
    [[ "$stderr" == *"Alternate packs: 1"* ]]
}

@test "ids on standard input need not be covered" {
    a=$(add_pack 1,2)
    b=$(add_pack 1,2,3 .vok/objects/pack/pack-2222222222222222222222222222222222222222)
    c=$(add_pack 4)
    ids=$(for n in 1 2 3; do printf 'blob %d\0blob %d\n' 7 "$n" | sha1sum | cut -c1-40; done)
    run --separate-stderr vok pack-redundant --all <<<"$ids"
    assert_success
    assert_reported "$b" "$a"
    run --separate-stderr vok pack-redundant --all <<<"not an id"
    assert_failure 128
    [[ "$stderr" == *"not an id"* ]]
}

@test "pack names shorter than an id or matching nothing are fatal" {
    add_pack 1 >/dev/null
    run --separate-stderr vok pack-redundant pack-123 </dev/null
    assert_failure 128
    run --separate-stderr vok pack-redundant 0123456789012345678901234567890123456789 </dev/null
    assert_failure 128
    run --separate-stderr vok pack-redundant --frobnicate </dev/null
    assert_failure 129
    run --separate-stderr vok pack-redundant -h
    assert_failure 129
}

@test "with no local packs nothing is printed" {
    run --separate-stderr vok pack-redundant --all </dev/null
    assert_success
    assert_output ""
}
