#!/usr/bin/env bash
# Making packs: delta search on threads, repacking with reuse, and the
# integrity check, on a generated history.
#
# The history (tests/support/make_history.py) has 2,000 commits over a tree
# of 5,000 text files taken from the machine's documentation and headers
# (/usr/share/doc, /usr/include); each commit edits three files, adds one
# and removes one. Measured, once each:
# 1. A full repack of the loose objects with the delta search, on 1, 2, 4
#    and 8 threads: wall time and peak memory (goal: 8 threads at least 4x
#    faster than 1). The pack's size beside gzip -9 and xz -9 of the
#    concatenated contents of the same objects (goals: at most 1.2x the xz
#    size, at least 5x smaller than the gzip size). The packs of all thread
#    counts must be the same bytes.
# 2. Repacking the packed repository, reusing its deltas, beside copying
#    the pack file with cp (goal: at most 2x).
# 3. fsck of the repository while its objects are loose, beside a python3
#    pass that inflates and hashes every loose object (the lower bound of
#    checking them; goal: at most 2x); then fsck of the packed repository.
#
# Usage: bench/pack_bench.sh [path/to/vok] [commits] [files]
#        (default build/stage/bin/vok, 2000, 5000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
commits=${2:-2000}
files=${3:-5000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed at /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The figures go to the standard output the script was started with, also
# from commands whose own output is thrown away.
exec 3>&1

# measure NAME COMMAND...: wall seconds and peak KiB of the command.
measure() {
    local name=$1
    shift
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/time" "$@"
    end=$(date +%s.%N)
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
    peak_kib=$(tail -n 1 "$work/time")
    printf '%-40s %8s s %10s KiB\n' "$name" "$seconds" "$peak_kib" >&3
}

echo "building the history ($commits commits, $files files)..."
"$vok" init -q "$work/repo" 2>/dev/null
cd "$work/repo"
python3 "$here/tests/support/make_history.py" .vok/objects --commits "$commits" --files "$files" \
    --source /usr/share/doc --source /usr/include \
    --list "$work/list" --head "$work/head" --contents "$work/contents"
"$vok" update-ref refs/heads/master "$(cat "$work/head")"
printf 'objects: %s, contents: %s bytes\n' "$(wc -l <"$work/list")" "$(wc -c <"$work/contents")"

echo
echo "3. fsck of the loose objects beside inflating and hashing them in python"
measure "fsck (loose)" "$vok" fsck
fsck_seconds=$seconds
measure "python3 inflate-and-hash (loose)" python3 -c '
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
awk -v f="$fsck_seconds" -v p="$seconds" 'BEGIN {
    printf "fsck / python: %.2fx (goal at most 2x)\n", f / p }'

echo
echo "1. full repack with delta search (window 10, depth 50)"
declare -A wall
for threads in 1 2 4 8; do
    measure "pack-objects --threads=$threads" \
        "$vok" pack-objects --threads=$threads "$work/t$threads" <"$work/list" >/dev/null
    wall[$threads]=$seconds
done
pack=$(ls "$work"/t1-*.pack)
if [ "$(sha1sum "$work"/t*-*.pack | cut -d' ' -f1 | sort -u | wc -l)" -ne 1 ]; then
    echo "the packs of different thread counts differ" >&2
    exit 1
fi
pack_bytes=$(wc -c <"$pack")
gzip_bytes=$(gzip -9 <"$work/contents" | wc -c)
xz_bytes=$(xz -9 -T1 <"$work/contents" | wc -c)
awk -v p="$pack_bytes" -v g="$gzip_bytes" -v x="$xz_bytes" -v one="${wall[1]}" -v eight="${wall[8]}" 'BEGIN {
    printf "speed-up of 8 threads over 1: %.2fx (goal 4x)\n", one / eight
    printf "pack %d bytes, gzip -9 %d, xz -9 %d\n", p, g, x
    printf "pack / xz: %.2f (goal at most 1.2); gzip / pack: %.2f (goal at least 5)\n", p / x, g / p
}'

echo
echo "2. repacking the packed repository, reusing its deltas"
cp "$pack" .vok/objects/pack/
cp "${pack%.pack}.idx" .vok/objects/pack/
"$vok" prune-packed -q
stored=$(ls .vok/objects/pack/*.pack)
measure "cp of the pack file" cp "$stored" "$work/copy.pack"
copy_seconds=$seconds
measure "pack-objects reusing deltas" \
    "$vok" pack-objects "$work/again" <"$work/list" >/dev/null
awk -v r="$seconds" -v c="$copy_seconds" 'BEGIN {
    printf "repack / cp: %.1fx (goal at most 2x)\n", (c > 0 ? r / c : 0) }'

echo
echo "3b. fsck of the packed repository"
measure "fsck (packed)" "$vok" fsck
