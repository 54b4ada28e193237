#!/bin/sh
# merge-recursive of two branches of a 10,000-file tree, each changing 500
# files (100 of them on both sides, 20 of those conflicting) and renaming
# 50, timed as a whole process with the share of rename detection (from
# the trace), beside a plain three-tree read-tree -m of the same trees and
# a diff3 loop over the files both sides changed.
# Usage: bench/merge_recursive_bench.sh path/to/vok
set -eu
VOK=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export VOK_AUTHOR_NAME="Bench Mark" VOK_AUTHOR_EMAIL="bench@mark.example"
export VOK_COMMITTER_NAME="Bench Mark" VOK_COMMITTER_EMAIL="bench@mark.example"
"$VOK" init -q repo
cd repo
"$VOK" symbolic-ref HEAD refs/heads/main
python3 - <<'PY'
import os
for i in range(10000):
    d = "d%02d" % (i // 100)
    os.makedirs(d, exist_ok=True)
    with open("%s/f%05d.txt" % (d, i), "w") as f:
        f.write("".join("file %d line %d\n" % (i, n) for n in range(20)))
PY
"$VOK" add .
"$VOK" commit -qm base
"$VOK" branch side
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
"$VOK" checkout -q main && change main && "$VOK" add -A . && "$VOK" commit -qm ours
"$VOK" checkout -q side && change side && "$VOK" add -A . && "$VOK" commit -qm theirs
"$VOK" checkout -q main
base=$("$VOK" rev-parse main~1)

now() { python3 -c 'import time; print(time.time())'; }
start=$(now)
VOK_TRACE="$WORK/trace" "$VOK" merge-recursive "$base" -- main side >/dev/null || true
end=$(now)
conflicts=$("$VOK" ls-files -u | awk '{print $4}' | sort -u | wc -l)
renames=$(awk '/rename detection took/ {print $(NF-1)}' "$WORK/trace")
"$VOK" reset -q --hard main

start2=$(now)
VOK_INDEX_FILE="$WORK/plain-index" "$VOK" read-tree -m "$base" main side
end2=$(now)

mkdir -p "$WORK/d3"
start3=$(now)
for i in $(seq 0 99); do
    p=$(printf 'd%02d/f%05d.txt' $((i / 100)) "$i")
    "$VOK" cat-file blob "$base:$p" >"$WORK/d3/o"
    "$VOK" cat-file blob "main:$p" >"$WORK/d3/a"
    "$VOK" cat-file blob "side:$p" >"$WORK/d3/b"
    diff3 -m "$WORK/d3/a" "$WORK/d3/o" "$WORK/d3/b" >/dev/null || true
done
end3=$(now)

python3 - "$start" "$end" "$renames" "$start2" "$end2" "$start3" "$end3" "$conflicts" <<'PY'
import sys
s, e, r, s2, e2, s3, e3, c = sys.argv[1:]
total = float(e) - float(s)
r = float(r or 0)
print("merge-recursive, 10,000 files, 500+500 changed: %.3f s (rename detection %.3f s, %.0f%%), %s conflicted paths" % (total, r, 100 * r / total, c))
print("anchor: read-tree -m of the same trees:          %.3f s" % (float(e2) - float(s2)))
print("anchor: diff3 -m over the 100 files both changed: %.3f s" % (float(e3) - float(s3)))
PY
