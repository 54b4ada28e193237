#!/usr/bin/env bash
# A 1 GiB blob (random bytes) through every command that reads it in pieces,
# from a loose object and from a pack: checkout, `cat-file blob` and `-p`,
# `show`, `fast-export`, `fsck`, pack creation compressing it (from the
# loose object and from the pack) and copying its stored data, archives
# (tar, and zip stored) converting it through keywords or a smudge command,
# `diff` of two commits that change it (judged binary from its first bytes),
# `merge` of two that change it on both sides (a conflict that keeps ours,
# judged the same way), `status` and `diff -M --stat` after a rename of it
# with an edit (scored from signatures built in pieces); and archives (tar,
# zip, zip stored) of a copy holding placeholders that export-subst expands.
# Each result is checked with sha1sum. Anchor: `cat` of the file for
# checkout, cat-file, show and fast-export, none for the others. Goal: every
# peak below 64 MiB, but for the rename (its goal is given with it below).
# Also `grep -c` of a string in the revision, loose and packed, its count
# checked against GNU grep's (the anchor): a search holds the blob whole, so
# its goal is a peak below the blob's size and 64 MiB.
#
# Usage: bench/large_blob_bench.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
need sha1sum
mib=$(sized 1024 64)
size=$((mib << 20))
goal="peak < 65536"
# A search holds the blob whole: the goal is its size and 64 MiB.
search_goal="peak < $(((size >> 10) + 65536))"

mkdir "$work/repo"
cd "$work/repo"
"$vok" init -q .
head -c "$size" /dev/urandom >big
sum=$(sha1sum <big | cut -d' ' -f1)
id=$({ printf 'blob %d\0' "$size"; cat big; } | sha1sum | cut -d' ' -f1)
cp big "$work/big.orig"
# Lines holding "zz", counted by GNU grep.
matches=$(LC_ALL=C grep -a -c -F zz big)
"$vok" add big
"$vok" commit -q -m big

check_file() {
    [ "$(sha1sum <"$1" | cut -d' ' -f1)" = "$sum" ] || { echo "$2: wrong content" >&2; exit 1; }
}
# The stream's first blob (the only one) against the file's sum.
check_exported() {
    [ "$(python3 -c '
import hashlib, sys
with open(sys.argv[1], "rb") as stream:
    line = b""
    while not line.startswith(b"data "):
        line = stream.readline()
    left = int(line[5:])
    digest = hashlib.sha1()
    while left:
        piece = stream.read(min(left, 1 << 20))
        digest.update(piece)
        left -= len(piece)
print(digest.hexdigest())' "$1")" = "$sum" ] || { echo "$2: wrong content" >&2; exit 1; }
}
# Before each of vok's runs (not the anchor's), the file is gone.
gone() { if [ "$1" = vok ]; then rm -f "$work/repo/big"; fi; }
no_pack() { rm -f "$work/packs/"*; }
mkdir "$work/packs"

for where in loose packed; do
    if [ "$where" = packed ]; then
        "$vok" repack -a -d -q
    fi
    anchor "cat of the file" sh -c 'cat "$1" >"$2"' - "$work/big.orig" "$work/copy"
    before gone
    measure "checkout, $where" "$goal" "$vok" checkout -- big
    before
    check_file big "checkout, $where"
    measure "cat-file blob, $where" "$goal" "$vok" cat-file blob "$id"
    check_file "$work/vok.out" "cat-file blob, $where"
    measure "cat-file -p, $where" "$goal" "$vok" cat-file -p HEAD:big
    check_file "$work/vok.out" "cat-file -p, $where"
    measure "show, $where" "$goal" "$vok" show HEAD:big
    check_file "$work/vok.out" "show, $where"
    measure "fast-export, $where" "$goal" "$vok" fast-export HEAD
    check_exported "$work/vok.out" "fast-export, $where"
    anchor "grep -c of the file" env LC_ALL=C grep -a -c -F zz "$work/big.orig"
    measure "grep -c of a string in the revision, $where" "$search_goal" \
        "$vok" grep -c -F zz HEAD
    [ "$(cat "$work/vok.out")" = "HEAD:big:$matches" ] ||
        { echo "grep -c, $where: wrong count" >&2; exit 1; }
    anchor none
    measure "fsck, $where" "$goal" "$vok" fsck --full
    before no_pack
    measure "pack-objects compressing it, $where" "$goal" \
        sh -c 'echo HEAD | "$1" pack-objects --revs --no-reuse-object -q "$2"' - "$vok" \
        "$work/packs/p"
    if [ "$where" = packed ]; then
        measure "pack-objects copying it, packed" "$goal" \
            sh -c 'echo HEAD | "$1" pack-objects --revs -q "$2"' - "$vok" "$work/packs/p"
    fi
    before
    "$vok" verify-pack "$work/packs/"*.idx
done

# Takes the file out of the zip archive in vok.out into extracted.
unzip_to() {
    python3 -c '
import shutil, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, z.open(sys.argv[3]) as f, open(sys.argv[2], "wb") as out:
    shutil.copyfileobj(f, out, 1 << 20)
' "$work/vok.out" "$work/extracted" "$1"
}

# Archives of the blob converted on the way out: keywords expanded, and a
# smudge command (cat) run on it. The archived file must be what checkout
# writes under the same attributes.
"$vok" config filter.cat.smudge cat
for how in ident filter=cat; do
    printf 'big %s\n' "$how" >.vok/info/attributes
    rm big
    "$vok" checkout -- big
    sum=$(sha1sum <big | cut -d' ' -f1)
    anchor none
    measure "archive --format=tar, $how" "$goal" "$vok" archive --format=tar HEAD big
    tar -xOf "$work/vok.out" big >"$work/extracted"
    check_file "$work/extracted" "archive --format=tar, $how"
    measure "archive --format=zip -0, $how" "$goal" "$vok" archive --format=zip -0 HEAD big
    unzip_to big
    check_file "$work/extracted" "archive --format=zip -0, $how"
done
rm "$work/extracted" .vok/info/attributes

# Two commits that change the blob: a binary pair, told from the ids.
printf 'x' >>big
"$vok" commit -q -a -m changed
anchor none
measure "diff of the two commits" "$goal" "$vok" diff HEAD~ HEAD
grep -q '^Binary files a/big and b/big differ$' "$work/vok.out" ||
    { echo "diff did not say the blobs differ" >&2; exit 1; }

# A rename of the blob with one byte changed, found by status and by diff
# -M from the signatures of the two blobs, each built from the content read
# in pieces and neither content kept. A signature holds 8 bytes for each
# chunk of the content (a line, or a span of 64 bytes of a longer line):
# for random bytes, whose lines average 256 bytes, about a seventh of the
# content. Goal: the two signatures, peak < 3/8 of the file plus 64 MiB.
rename_goal="peak < $((size * 3 / 8 / 1024 + 65536))"
"$vok" mv big big2
printf z | dd of=big2 bs=1 seek=7000 conv=notrunc status=none
"$vok" add big2
anchor none
measure "status after a rename" "$rename_goal" "$vok" status
grep -q 'renamed: *big -> big2$' "$work/vok.out" ||
    { echo "status did not find the rename" >&2; exit 1; }
"$vok" commit -q -m moved
measure "diff -M --stat of a rename" "$rename_goal" "$vok" diff -M --stat HEAD~ HEAD
grep -q '^ big => big2 | Bin' "$work/vok.out" ||
    { echo "diff -M did not find the rename" >&2; exit 1; }
"$vok" mv big2 big
"$vok" commit -q -m "moved back"

# Archives of a blob whose placeholders are expanded: the random bytes with
# a commit-id placeholder 100 bytes into every MiB, alone and after keyword
# expansion (which then spools the converted file first). Expected: what
# checkout writes under the same attributes, its placeholders expanded here
# by the rule (from "$Format:" to the next '$'), a MiB at a time.
python3 -c '
import sys
with open(sys.argv[1], "rb") as seed, open("subst", "wb") as out:
    while block := seed.read(1 << 20):
        out.write(block[:100] + b"$Format:%H$" + block[111:])
' "$work/big.orig"
"$vok" add subst
"$vok" commit -q -m subst
commit=$("$vok" rev-parse HEAD)
expected_sum() {
    python3 -c '
import hashlib, sys
commit, marker = sys.argv[1].encode(), b"$Format:"
def expand(text):
    assert text in (b"%H", b""), text
    return commit if text else b""
held, digest = b"", hashlib.sha1()
with open("subst", "rb") as source:
    while block := source.read(1 << 20):
        held += block
        at = 0
        while (start := held.find(marker, at)) >= 0 and (end := held.find(b"$", start + 8)) >= 0:
            digest.update(held[at:start] + expand(held[start + 8:end]))
            at = end + 1
        start = held.find(marker, at)
        keep = start if start >= 0 else max(at, len(held) - len(marker) + 1)
        digest.update(held[at:keep])
        held = held[keep:]
digest.update(held)
print(digest.hexdigest())
' "$commit"
}
for how in export-subst "export-subst ident"; do
    printf 'subst %s\n' "$how" >.vok/info/attributes
    rm subst
    "$vok" checkout -- subst
    sum=$(expected_sum)
    anchor none
    measure "archive --format=tar, $how" "$goal" "$vok" archive --format=tar HEAD subst
    tar -xOf "$work/vok.out" subst >"$work/extracted"
    check_file "$work/extracted" "archive --format=tar, $how"
    [ "$how" = export-subst ] || continue
    for level in "" -0; do
        measure "archive --format=zip${level:+ $level}, $how" "$goal" \
            "$vok" archive --format=zip $level HEAD subst
        unzip_to subst
        check_file "$work/extracted" "archive --format=zip${level:+ $level}, $how"
    done
done
rm "$work/extracted" .vok/info/attributes

# Two commits that change the blob on both sides of a merge: a conflict,
# our version kept in the work tree and at stage 2, the three ids staged.
main=$("$vok" rev-parse --abbrev-ref HEAD)
"$vok" checkout -q -b side
printf y | dd of=big bs=1 seek=5000 conv=notrunc status=none
"$vok" commit -q -a -m side
theirs=$("$vok" rev-parse HEAD:big)
"$vok" checkout -q "$main"
printf x | dd of=big bs=1 seek=1000 conv=notrunc status=none
"$vok" commit -q -a -m ours
sum=$(sha1sum <big | cut -d' ' -f1)
stages=$(printf '100644 %s %d\tbig\n' "$("$vok" rev-parse HEAD~:big)" 1 \
    "$({ printf 'blob %d\0' "$(wc -c <big)"; cat big; } | sha1sum | cut -d' ' -f1)" 2 "$theirs" 3)
unmerge() { "$vok" reset -q --merge; }
anchor none
before unmerge
measure "merge of two commits changing it on both sides" "$goal" --any-status "$vok" merge side
before
grep -q '^CONFLICT (content): Merge conflict in big$' "$work/vok.out" ||
    { echo "merge did not report the conflict" >&2; exit 1; }
[ "$("$vok" ls-files -s big)" = "$stages" ] || { echo "merge: wrong stages" >&2; exit 1; }
check_file big "merge of two commits changing it on both sides"
