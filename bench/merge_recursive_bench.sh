#!/usr/bin/env bash
# merge-recursive of two branches of a 10,000-file tree, each changing 500
# files (100 of them on both sides, 20 of those conflicting) and renaming
# 50, timed as a whole process with the share of rename detection (from
# the trace of its last run), in turn with a plain three-tree read-tree -m
# of the same trees and a diff3 loop over the files both sides changed,
# best of three runs each, every merge from a clean checkout of main.
#
# Usage: bench/merge_recursive_bench.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
need diff3

"$vok" init -q "$work/repo"
cd "$work/repo"
"$vok" symbolic-ref HEAD refs/heads/main
python3 - <<'PY'
import os
for i in range(10000):
    d = "d%02d" % (i // 100)
    os.makedirs(d, exist_ok=True)
    with open("%s/f%05d.txt" % (d, i), "w") as f:
        f.write("".join("file %d line %d\n" % (i, n) for n in range(20)))
PY
"$vok" add .
"$vok" commit -qm base
"$vok" branch side
# change SIDE: files 0-99 both sides (0-19 on the same line), 100-499 one side.
change() {
    python3 - "$1" <<'PY'
import os, sys
side = sys.argv[1]
first = 100 if side == "main" else 500
def path(i):
    return "d%02d/f%05d.txt" % (i // 100, i)
for i in list(range(100)) + list(range(first, first + 400)):
    lines = open(path(i)).read().splitlines(True)
    if i < 20:
        lines[10] = "%s changed line 10\n" % side
    elif i < 100:
        lines[2 if side == "main" else 17] = "%s changed\n" % side
    else:
        lines[5] = "%s edit\n" % side
    open(path(i), "w").write("".join(lines))
# 50 renames of files the other side leaves alone.
base = 1000 if side == "main" else 2000
for i in range(base, base + 50):
    os.rename(path(i), path(i).replace(".txt", ".moved"))
PY
}
"$vok" checkout -q main && change main && "$vok" add -A . && "$vok" commit -qm ours
"$vok" checkout -q side && change side && "$vok" add -A . && "$vok" commit -qm theirs
"$vok" checkout -q main
base=$("$vok" rev-parse main~1)
mkdir -p "$work/d3"

prepared() {
    case $1 in
        merge) "$vok" reset -q --hard main; rm -f "$work/trace" ;;
        read-tree) rm -f "$work/plain-index" ;;
    esac
}
before prepared
timed merge --any-status env VOK_TRACE="$work/trace" "$vok" merge-recursive "$base" -- main side
timed read-tree env VOK_INDEX_FILE="$work/plain-index" "$vok" read-tree -m "$base" main side
timed diff3 bash -c 'for i in $(seq 0 99); do
        p=$(printf "d%02d/f%05d.txt" $((i / 100)) "$i")
        "$1" cat-file blob "$2:$p" >"$3/o"
        "$1" cat-file blob "main:$p" >"$3/a"
        "$1" cat-file blob "side:$p" >"$3/b"
        diff3 -m "$3/a" "$3/o" "$3/b" >/dev/null || true
    done' - "$vok" "$base" "$work/d3"
interleave
before

conflicts=$("$vok" ls-files -u | awk '{print $4}' | sort -u | wc -l)
renames=$(awk '/rename detection took/ {print $(NF-1)}' "$work/trace")
merge=${best_s[merge]}
row "merge-recursive ($conflicts conflicted paths)" "$merge" "read-tree -m of the same trees" \
    "${best_s[read-tree]}" "" "${peak_kib[merge]}" "${peak_kib[read-tree]}"
row "merge-recursive ($conflicts conflicted paths)" "$merge" "diff3 -m of the 100 files both changed" \
    "${best_s[diff3]}" "" "${peak_kib[merge]}"
awk -v r="${renames:-0}" -v t="$merge" 'BEGIN { printf "rename detection: %.3f s, %.0f%% of the merge\n", r, 100 * r / t }'
