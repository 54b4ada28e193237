#!/usr/bin/env bats
# Blobs read ahead on worker threads from a pack of delta chains, written by
# the independent builder (tests/support/make_pack.py): the diff of two
# commits, the archive and the search of a revision give what GNU patch,
# tar, diff and grep give for the contents the builder wrote, and a damaged
# delta fails the same way whether it was read ahead or read in line.

load test_helper

# The pack: 24 chains of offset deltas, 1 to 12 deep, each blob a version
# of the one before; the top of every chain has a twin, a second delta of
# the same base, so that two workers rebuild one base at the same time.
# old/ holds the bottom of each chain twice, new/ its top and its twin
# (tree.old and tree.new list them for mktree); bad.blob is a delta of the
# first chain's bottom whose instructions build more than it claims.
make_chains() {
    python3 - "$VOK_SOURCE_DIR/tests/support" <<'EOF'
import os, sys, zlib
sys.path.insert(0, sys.argv[1])
import make_pack as mp

pack = mp.PackWriter()
old, new = {}, {}
for c in range(24):
    text = "".join("chain %d line %d %s\n" % (c, i, "static" if i % 5 == 0 else "word")
                   for i in range(60 + 40 * c)).encode()
    first = pack.whole(mp.BLOB, text)
    depth = 1 + c % 12
    below = first
    for d in range(depth):
        prior = text
        text = text + ("version %d of chain %d\n" % (d, c)).encode()
        if d == depth - 1:
            twin = prior + ("twin of chain %d Static\n" % c).encode()
            pack.offset_delta(below, twin)
            new["c%02d/twin.txt" % c] = twin
        below = pack.offset_delta(below, text)
    old["c%02d/top.txt" % c] = pack.objects[first][2]
    old["c%02d/twin.txt" % c] = pack.objects[first][2]
    new["c%02d/top.txt" % c] = text
    if c == 0:
        bottom = pack.objects[first][2]
        target = bottom + b"damaged\n"
        delta = bytearray(mp.make_delta(bottom, target))
        # The size of the result, second in the header, one off.
        delta[len(mp.size_varint(len(bottom)))] ^= 1
        stored = (mp.entry_header(mp.OFFSET_DELTA, len(delta)) +
                  mp.distance_bytes(pack.offset() - pack.objects[first][0]) +
                  zlib.compress(bytes(delta)))
        damaged = mp.object_id(mp.BLOB, target)
        pack.add(stored, damaged, mp.BLOB, target)
        open("bad.blob", "w").write(damaged.hex() + "\n")

stem = ".vok/objects/pack/pack-" + mp.pack_name(pack.entries)
mp.write_pack_and_index(stem, 2, pack)
for name, files in (("old", old), ("new", new)):
    with open("tree." + name, "w") as listing:
        for path, content in sorted(files.items()):
            os.makedirs(os.path.join("../" + name, os.path.dirname(path)), exist_ok=True)
            open(os.path.join("../" + name, path), "wb").write(content)
EOF
}

# The commit of the directory ../$1 as trees made by mktree from the
# blobs' ids, every one of them in the pack.
commit_of() {
    local top=../$1 dir entries=() listing
    for dir in "$top"/c*; do
        listing=$(cd "$dir" && for f in *; do
            printf '100644 blob %s\t%s\n' "$(blob_id "$f")" "$f"
        done)
        entries+=("$(printf '040000 tree %s\t%s' "$(printf '%s\n' "$listing" | vok mktree)" \
            "$(basename "$dir")")")
    done
    echo "$1" | vok commit-tree "$(printf "%s\n" "${entries[@]}" | vok mktree)"
}

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -c1-40
}

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Ines Paz" VOK_AUTHOR_EMAIL="ines@paz.example"
    export VOK_COMMITTER_NAME="Ines Paz" VOK_COMMITTER_EMAIL="ines@paz.example"
    export VOK_AUTHOR_DATE="@1760000000 +0000" VOK_COMMITTER_DATE="@1760000000 +0000"
    vok init -q repo
    cd repo
    make_chains
    old=$(commit_of old)
    new=$(commit_of new)
    # Every blob is in the pack: the trees and commits alone are loose.
    [ "$(vok count-objects -v | sed -n 's/^in-pack: //p')" -gt 200 ]
}

@test "deep chains and twins read ahead give the builder's contents in diff, archive and grep" {
    # The patch takes the old checkout to the new one.
    vok diff "$old" "$new" >../changes.patch
    cp -R ../old ../patched
    (cd ../patched && patch -s -p1 <../changes.patch)
    diff -r ../new ../patched
    # The archive holds the new files byte for byte.
    mkdir ../unpacked
    vok archive "$new" | tar -xf - -C ../unpacked
    diff -r ../new ../unpacked
    # The search finds what GNU grep finds, in the same order.
    local options
    for options in "-F static" "-i -w static" "-E twin.*[A-Z]"; do
        # shellcheck disable=SC2086
        vok grep -n $options "$new" | sed "s/^$new://" >../found
        # shellcheck disable=SC2086
        (cd ../new && grep -r -n $options . | sed 's|^\./||' | sort -t: -k1,1 -s) >../expected
        diff ../expected ../found
    done
}

@test "a damaged delta read ahead fails as it does read in line" {
    local bad tree alone alone_status in_line line_status
    bad=$(cat bad.blob)
    tree=$({
        printf '100644 blob %s\tbad.txt\n' "$bad"
        vok ls-tree "$new^{tree}"
    } | vok mktree)
    # In line: the blob alone, fewer than are read ahead; with -p the search
    # runs on one thread.
    run --separate-stderr vok diff "$old" "$tree" -- bad.txt
    alone_status=$status alone=$stderr
    run --separate-stderr vok diff "$old" "$tree"
    [ "$status" = "$alone_status" ] && [ "$stderr" = "$alone" ] || {
        printf 'read ahead (%s): %s\nin line (%s): %s\n' "$status" "$stderr" "$alone_status" "$alone"
        return 1
    }
    [[ $alone == *"corrupt delta"* ]]
    run --separate-stderr vok grep -p -n static "$tree"
    line_status=$status in_line=$stderr
    run --separate-stderr vok grep -n static "$tree"
    [ "$status" = "$line_status" ] && [ "$stderr" = "$in_line" ] || {
        printf 'threads (%s): %s\none thread (%s): %s\n' "$status" "$stderr" "$line_status" "$in_line"
        return 1
    }
    run --separate-stderr vok archive -o ../a.tar "$tree"
    assert_failure 128
    [ "$stderr" = "$alone" ]
}
