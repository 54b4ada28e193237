#!/usr/bin/env bash
# vok apply against GNU patch -p1 on the same patches: one of 20,000 small
# files in 200 directories, and one of 5,000 hunks to a single 50 MB file.
# Each run applies to a fresh copy of the tree; the two are timed in turn,
# best of three runs each, and their results must be equal. Prints the
# times and their ratio (goal: at most 1.0).
#
# Usage: bench/apply_vs_patch.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
files=$(sized 20000 2000)
lines=$(sized 1000000 100000)
need patch diff
cd "$work"

python3 - "$files" "$lines" <<'PY'
import os, sys
files, count = int(sys.argv[1]), int(sys.argv[2])
# Many files: every file gets one changed line in the middle.
for side in ("old", "new"):
    os.makedirs(side, exist_ok=True)
for i in range(files):
    d = "d%03d" % (i % 200)
    for side in ("old", "new"):
        os.makedirs(os.path.join(side, d), exist_ok=True)
    lines = ["line %d of file %d\n" % (n, i) for n in range(30)]
    with open(os.path.join("old", d, "f%05d.txt" % i), "w") as f:
        f.writelines(lines)
    lines[15] = "changed line of file %d\n" % i
    with open(os.path.join("new", d, "f%05d.txt" % i), "w") as f:
        f.writelines(lines)
# One big file: a change every 200 lines of 50 bytes.
width = 50
with open("big.old", "w") as f:
    for n in range(count):
        f.write(("%d " % n).ljust(width - 1, "x") + "\n")
with open("big.new", "w") as f:
    for n in range(count):
        if n % 200 == 100:
            f.write(("changed %d " % n).ljust(width - 1, "y") + "\n")
        else:
            f.write(("%d " % n).ljust(width - 1, "x") + "\n")
PY
diff -ruN old new > many.patch || true
mkdir -p bigtree/a bigtree/b && cp big.old bigtree/a/big && cp big.new bigtree/b/big
(cd bigtree && diff -u a/big b/big > ../big.patch) || true
mkdir -p single && cp big.old single/big
hunks=$(grep -c '^@@ ' big.patch)
echo "patches: $(grep -c '^+++ ' many.patch) files, $hunks hunks to one file of $(stat -c %s big.old) bytes"

# Each side applies to a fresh copy of $tree of its own.
fresh_copy() {
    rm -rf "$work/t-$1"
    cp -r "$work/$tree" "$work/t-$1"
}
before fresh_copy
for entry in "old|many.patch|$files files" "single|big.patch|$hunks hunks to one file"; do
    IFS='|' read -r tree patch label <<<"$entry"
    anchor "GNU patch -p1" --cd "$work/t-anchor" --in "$work/$patch" patch -s -p1
    measure "apply, $label" "<= 1.0" --cd "$work/t-vok" "$vok" apply "$work/$patch"
    diff -r "$work/t-anchor" "$work/t-vok" >/dev/null || { echo "$label: results differ" >&2; exit 1; }
done
