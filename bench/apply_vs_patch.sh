#!/bin/bash
# vok apply against GNU patch -p1 on the same patches: one of 20,000 small
# files in 200 directories, and one of 5,000 hunks to a single 50 MB file.
# Prints the best of three times of each and their ratio (goal: at most
# 1.0).
# Usage: bench/apply_vs_patch.sh [path/to/vok]
set -euo pipefail
VOK=${1:-build/stage/bin/vok}
VOK=$(cd "$(dirname "$VOK")" && pwd)/$(basename "$VOK")
command -v patch >/dev/null || { echo "GNU patch is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import os
# Many files: every file gets one changed line in the middle.
for side in ("old", "new"):
    os.makedirs(side, exist_ok=True)
for i in range(20000):
    d = "d%03d" % (i % 200)
    for side in ("old", "new"):
        os.makedirs(os.path.join(side, d), exist_ok=True)
    lines = ["line %d of file %d\n" % (n, i) for n in range(30)]
    with open(os.path.join("old", d, "f%05d.txt" % i), "w") as f:
        f.writelines(lines)
    lines[15] = "changed line of file %d\n" % i
    with open(os.path.join("new", d, "f%05d.txt" % i), "w") as f:
        f.writelines(lines)
# One big file: 5,000 changes spread over 50 MB.
count = 1000000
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
echo "patches: $(grep -c '^+++ ' many.patch) files, $(grep -c '^@@ ' big.patch) hunks to one file of $(stat -c %s big.old) bytes"

now() { date +%s.%N; }
# run_pair LABEL TREE PATCH: the best of three runs of each program on
# fresh copies of TREE; the two results must be equal.
run_pair() {
    local label=$1 tree=$2 patchfile=$3
    local best_patch=999 best_vok=999 a b c
    for round in 1 2 3; do
        rm -rf t1 t2 && cp -r "$tree" t1 && cp -r "$tree" t2
        a=$(now); (cd t1 && patch -s -p1 < "../$patchfile"); b=$(now)
        (cd t2 && "$VOK" apply "../$patchfile"); c=$(now)
        diff -r t1 t2 >/dev/null || { echo "$label: results differ" >&2; exit 1; }
        best_patch=$(python3 -c "print(min($best_patch, $b - $a))")
        best_vok=$(python3 -c "print(min($best_vok, $c - $b))")
    done
    python3 -c "p=$best_patch; v=$best_vok; print('%-22s GNU patch %.2fs  vok apply %.2fs  ratio %.2f' % ('$label', p, v, v/p))"
}
run_pair "20,000 files" old many.patch
mkdir -p single && cp big.old single/big
sed -e 's#^--- a/big#--- a/big#' big.patch > big1.patch
run_pair "5,000 hunks, 50 MB" single big1.patch
