#!/usr/bin/env bash
# Making packs: delta search on threads, repacking with reuse, and the
# integrity check, on a generated history.
#
# The history (tests/support/make_history.py) has 2,000 commits over a tree
# of 5,000 text files taken from the machine's documentation and headers
# (/usr/share/doc, /usr/include); each commit edits three files, adds one
# and removes one. Measured, each timed in turn with its anchor, best of
# three runs:
# 1. A full repack of the loose objects with the delta search, on 1, 2, 4
#    and 8 threads: wall time and peak memory (goal: 8 threads at least 4x
#    faster than 1, a time ratio of at most 0.25). The pack's size beside
#    gzip -9 and xz -9 of the concatenated contents of the same objects
#    (goals: at most 1.2x the xz size, at least 5x smaller than the gzip
#    size, a ratio of at most 0.2). The packs of all thread counts must be
#    the same bytes.
# 2. Repacking the packed repository, reusing its deltas, beside copying
#    the pack file with cp (goal: at most 2x).
# 3. fsck of the repository while its objects are loose, beside a python3
#    pass that inflates and hashes every loose object (the lower bound of
#    checking them; goal: at most 2x); then fsck of the packed repository.
#
# Usage: bench/pack_bench.sh [path/to/vok] [commits] [files]
#        (default build/stage/bin/vok, 2000, 5000)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
commits=${2:-$(sized 2000 200)}
files=${3:-$(sized 5000 500)}
need gzip xz

echo "building the history ($commits commits, $files files)..."
history_repo "$work/repo" --commits "$commits" --files "$files" \
    --source /usr/share/doc --source /usr/include --list "$work/list" --contents "$work/contents"
cd "$work/repo"
printf 'objects: %s, contents: %s bytes\n' "$(wc -l <"$work/list")" "$(wc -c <"$work/contents")"

anchor "python3 inflate-and-hash" python3 -c '
import hashlib, os, sys, zlib
top = ".vok/objects"
for fanout in sorted(os.listdir(top)):
    if len(fanout) != 2:
        continue
    for name in os.listdir(os.path.join(top, fanout)):
        data = zlib.decompress(open(os.path.join(top, fanout, name), "rb").read())
        if hashlib.sha1(data).hexdigest() != fanout + name:
            sys.exit("bad object " + fanout + name)
'
measure "fsck (loose)" "<= 2" "$vok" fsck

# Each run writes its pack anew.
unpacked() { rm -f "$work/$1"-*; }
before unpacked
for threads in 1 2 4 8; do
    timed "t$threads" --in "$work/list" "$vok" pack-objects --threads=$threads "$work/t$threads"
done
interleave
before
if [ "$(sha1sum "$work"/t*-*.pack | cut -d' ' -f1 | sort -u | wc -l)" -ne 1 ]; then
    echo "the packs of different thread counts differ" >&2
    exit 1
fi
row "pack-objects --threads=1 (window 10, depth 50)" "${best_s[t1]}" - - "" "${peak_kib[t1]}"
for threads in 2 4 8; do
    goal=""
    [ "$threads" != 8 ] || goal="<= 0.25"
    row "pack-objects --threads=$threads" "${best_s[t$threads]}" "pack-objects --threads=1" "${best_s[t1]}" \
        "$goal" "${peak_kib[t$threads]}" "${peak_kib[t1]}"
done
pack=$(ls "$work"/t1-*.pack)
pack_bytes=$(wc -c <"$pack")
row --unit B "pack size" "$pack_bytes" "xz -9 of the contents" "$(xz -9 -T1 <"$work/contents" | wc -c)" "<= 1.2"
row --unit B "pack size" "$pack_bytes" "gzip -9 of the contents" "$(gzip -9 <"$work/contents" | wc -c)" "<= 0.2"

cp "$pack" .vok/objects/pack/
cp "${pack%.pack}.idx" .vok/objects/pack/
"$vok" prune-packed -q
stored=$(ls .vok/objects/pack/*.pack)
before unpacked
anchor "cp of the pack file" cp "$stored" "$work/copy.pack"
measure "pack-objects reusing deltas" "<= 2" --in "$work/list" "$vok" pack-objects "$work/vok"
before

anchor none
measure "fsck (packed)" "" "$vok" fsck
