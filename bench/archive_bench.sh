#!/usr/bin/env bash
# Archives of a 20,000-file tree beside the usual tools.
#
# The tree holds 20,000 files (some executable) in 200 directories, their
# contents taken from the machine's headers and documentation
# (bench/make_source_tree.py). It is committed, then checked out with
# checkout-index. Measured in turn with the anchor, best of three runs
# each, all writing to files:
# 1. vok archive --format=tar beside GNU tar -c of the checkout (goal: at
#    most 1.0x, and at most 1.2x tar's processor time, user and system),
#    with the objects loose and then packed;
# 2. vok archive --format=zip at levels 6 and 1 beside zip -r at the same
#    level (python3's zipfile when zip is missing) (goal: at most 1.0x).
# 3. one 200 MB file, loose and packed, as tar beside GNU tar: vok's peak
#    memory shows whether the writer holds the file whole.
# vok's peak memory is shown with each run.
#
# Usage: bench/archive_bench.sh [path/to/vok] [files]
#        (default build/stage/bin/vok, 20000)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
files=${2:-$(sized 20000 2000)}
large_mb=$(sized 200 20)
need tar

echo "building the tree ($files files)..."
"$vok" init -q "$work/repo" 2>/dev/null
cd "$work/repo"
python3 "$here/bench/make_source_tree.py" "$files" 50
commit=$(commit_all "bench tree")
"$vok" checkout-index -a --prefix="$work/checkout/"
printf 'files: %s, bytes: %s\n' "$("$vok" ls-tree -r HEAD | wc -l)" \
    "$(du -sb --exclude=.vok . | cut -f1)"

anchor "GNU tar -c of the checkout" tar -cf "$work/gnu.tar" -C "$work/checkout" .
tar_cpu() {
    row "$1, processor time" "${best_cpu_s[vok]}" "GNU tar's processor time" \
        "${best_cpu_s[anchor]}" "<= 1.2"
}
measure "archive --format=tar (loose objects)" "<= 1.0" "$vok" archive --format=tar HEAD
tar_cpu "archive --format=tar (loose objects)"
cp "$work/vok.out" "$work/loose.tar"
"$vok" repack -a -d -q >/dev/null
measure "archive --format=tar (packed)" "<= 1.0" "$vok" archive --format=tar HEAD
tar_cpu "archive --format=tar (packed)"
[ "$("$vok" get-tar-commit-id <"$work/vok.out")" = "$commit" ]
cmp "$work/loose.tar" "$work/vok.out"
rm "$work/loose.tar"

for level in 6 1; do
    if command -v zip >/dev/null; then
        anchor "zip -r -$level of the checkout" sh -c 'cd "$1" && rm -f "$2" && zip -q -r -"$3" "$2" .' - \
            "$work/checkout" "$work/tool.zip" "$level"
    else
        anchor "python3 zipfile (level $level) of the checkout" python3 -c '
import os, sys, zipfile
top, out, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
    for root, dirs, names in os.walk(top):
        for name in dirs + names:
            path = os.path.join(root, name)
            z.write(path, os.path.relpath(path, top))' "$work/checkout" "$work/tool.zip" "$level"
    fi
    measure "archive --format=zip -$level (packed)" "<= 1.0" "$vok" archive --format=zip -"$level" HEAD
    echo "  sizes: $(stat -c %s "$work/vok.out") vok, $(stat -c %s "$work/tool.zip") tool"
done

echo "one large file ($large_mb MB)"
"$vok" init -q "$work/large" 2>/dev/null
cd "$work/large"
python3 -c '
import random, sys
r = random.Random(11)
words = [b"amber", b"quill", b"tessellate", b"orbit", b"fen", b"lantern", b"copse", b"drift"]
out = sys.stdout.buffer
total = 0
while total < int(sys.argv[1]) * 1024 * 1024:
    line = b" ".join(r.choice(words) for _ in range(12)) + b"\n"
    out.write(line)
    total += len(line)' "$large_mb" >big.txt
commit_all "one large file" >/dev/null
mkdir "$work/large-checkout"
cp big.txt "$work/large-checkout/"
anchor "GNU tar -c of the $large_mb MB file" tar -cf "$work/gnu.tar" -C "$work/large-checkout" .
measure "archive --format=tar, $large_mb MB file (loose)" "" "$vok" archive --format=tar HEAD
"$vok" repack -a -d -q >/dev/null
measure "archive --format=tar, $large_mb MB file (packed)" "" "$vok" archive --format=tar HEAD
