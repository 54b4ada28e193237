#!/usr/bin/env bash
# The diff of two commits against GNU diff -ruN of their two checkouts
# (bench/make_changed_trees.py: about 150 MB of changed text, both sides
# together, over 2,000 files and 3 large ones; the largest pair about
# 10 MB), timed in turn, best of five runs each, with the peak memory of
# each and the ratio of the times:
#   loose    the commits as add and commit left them, every object a loose
#            file
#   packed   the same objects repacked into one pack
# The goals: at most 1.0x the time, and a peak below twice the largest
# pair plus 16 MiB (for the loose objects: the pages of a mapped pack and
# its cache of delta bases count in the packed run's peak). Last, for
# information, the reading alone of the blobs that differ
# (cat-file --batch), which the checkouts do not need.
#
# Usage: bench/diff_commits_bench.sh [path/to/vok] [work directory]
#        (default build/stage/bin/vok and a new temporary directory)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}" "${2:-}"
bench_runs=$(sized 5 2)
need diff

# The two commits, made once for each size in a kept work directory.
data=$work/commits-$(sized full quick)
if [ ! -d "$data/packed" ]; then
    rm -rf "$data"
    mkdir "$data"
    python3 "$here/bench/make_changed_trees.py" "$data/trees" "$(sized 1 0.1)"
    "$vok" init -q "$data/loose"
    (
        cd "$data/loose"
        cp -R ../trees/old/. .
        "$vok" add -A
        "$vok" commit -q -m old
        find . -path ./.vok -prune -o -type f -exec rm {} +
        cp -R ../trees/new/. .
        "$vok" add -A
        "$vok" commit -q -m new
    )
    cp -R "$data/loose" "$data/packed.new"
    (cd "$data/packed.new" && "$vok" repack -a -d -q && "$vok" prune)
    mv "$data/packed.new" "$data/packed"
fi
cd "$data/trees"
largest_kib=$(($(cat largest-pair) / 1024))
peak_goal=$((2 * largest_kib + 16384))

# The diff shows every changed, added and removed file, as diff -ruN does.
"$vok" --vok-dir="$data/loose/.vok" diff --name-only HEAD~1 HEAD | sort >changed.vok
{ diff -rqN old new || true; } | awk '{ sub(/^old\//, "", $2); print $2 }' | sort >changed.diff
cmp -s changed.vok changed.diff || { echo "vok and diff -rqN list other files" >&2; exit 1; }
echo "$(wc -l <changed.vok) files differ; the largest pair holds $largest_kib KiB"

anchor "GNU diff -ruN of the checkouts" --out /dev/null --any-status diff -ruN old new
for objects in loose packed; do
    goal="<= 1.0 and peak < $peak_goal"
    [ "$objects" = loose ] || goal="<= 1.0"
    measure "diff of two commits, $objects objects" "$goal" --cd "$data/$objects" --out /dev/null \
        "$vok" diff HEAD~1 HEAD
done
"$vok" --vok-dir="$data/loose/.vok" diff --raw --abbrev=40 HEAD~1 HEAD |
    awk '{ print $3; print $4 }' | grep -v '^0\{40\}$' >"$work/blobs"
measure "cat-file --batch of the changed blobs, loose" "" --cd "$data/loose" --in "$work/blobs" \
    --out /dev/null "$vok" cat-file --batch
