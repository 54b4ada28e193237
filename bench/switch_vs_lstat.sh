#!/usr/bin/env bash
# Switching branches and resetting on a 100,000-file tree, against a plain
# lstat walk of the same paths (bench/lstat_walk.cc, built here) in the
# same run. Two commits of 100,000 files in 1,000 directories differ in 100
# files (one directory); the switch from one to the other and back, and a
# hard reset, are timed best of five, beside the walk and the time to write
# the 100 files, without and with core.preloadindex (the stat checks on
# threads). Goal: a switch costs at most the walk plus the writing.
# A switch between two commits of the same tree is checked to touch no
# file (no file is newer than a marker made before it).
#
# Usage: bench/switch_vs_lstat.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
vok=${1:-$here/build/stage/bin/vok}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -o "$work/lstat_walk" "$here/bench/lstat_walk.cc"

tree=$work/tree
mkdir "$tree"
cd "$tree"
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
paths = []
for d in range(1000):
    name = "d%03d" % d
    os.mkdir(name)
    for f in range(100):
        path = "%s/f%03d.txt" % (name, f)
        with open(path, "w") as out:
            out.write("file %s\n" % path)
        paths.append(path)
old = 1_000_000_000
for path in paths:
    os.utime(path, (old, old))
with open(os.path.join(work, "all.list"), "w") as out:
    out.write("\n".join(paths) + "\n")
with open(os.path.join(work, "changed.list"), "w") as out:
    out.write("\n".join(p for p in paths if p.startswith("d500/")) + "\n")
PY
"$vok" init -q .
"$vok" symbolic-ref HEAD refs/heads/one
"$vok" update-index --add --stdin <"$work/all.list"
one=$(printf 'one\n' | "$vok" commit-tree "$("$vok" write-tree)")
"$vok" update-ref refs/heads/one "$one"
while read -r path; do printf 'changed %s\n' "$path" >"$path"; done <"$work/changed.list"
"$vok" update-index --stdin <"$work/changed.list"
two=$(printf 'two\n' | "$vok" commit-tree "$("$vok" write-tree)" -p "$one")
"$vok" update-ref refs/heads/two "$two"
twin=$(printf 'twin\n' | "$vok" commit-tree "$("$vok" rev-parse "one^{tree}")" -p "$one")
"$vok" update-ref refs/heads/twin "$twin"
"$vok" checkout -q -f one
"$vok" update-index --refresh >/dev/null || true

switch_pair() { "$vok" "$@" checkout -q two && "$vok" "$@" checkout -q one; }
write_files() { while read -r path; do printf 'again %s\n' "$path" >"$work/scratch"; done <"$work/changed.list"; }

walk=$("$work/lstat_walk" "$work/all.list" 5 | cut -d' ' -f1)
writing=$(best_of write_files)
there=$(best_of switch_pair)
there_preload=$(best_of switch_pair -c core.preloadindex=true)
reset=$(best_of "$vok" reset -q --hard)
reset_preload=$(best_of "$vok" -c core.preloadindex=true reset -q --hard)

# The same tree: no file may be written.
touch "$work/marker"
sleep 1.1
"$vok" checkout -q twin
"$vok" checkout -q one
touched=$(find . -path ./.vok -prune -o -type f -newer "$work/marker" -print | wc -l)

budget=$(awk -v w="$walk" -v f="$writing" 'BEGIN { print w + f }')
printf 'lstat walk of 100000 paths:                 %7.3f s\n' "$walk"
printf 'writing 100 files:                          %7.3f s\n' "$writing"
printf 'switch there and back (two switches):       %7.3f s  ratio per switch %.2f (goal: at most 1.0)\n' \
    "$there" "$(awk -v a="$there" -v b="$budget" 'BEGIN { print a / 2 / b }')"
printf '  the same with core.preloadindex:           %7.3f s  ratio per switch %.2f\n' \
    "$there_preload" "$(awk -v a="$there_preload" -v b="$budget" 'BEGIN { print a / 2 / b }')"
printf 'reset --hard:                               %7.3f s  ratio %.2f\n' \
    "$reset" "$(awk -v a="$reset" -v b="$walk" 'BEGIN { print a / b }')"
printf '  the same with core.preloadindex:           %7.3f s  ratio %.2f\n' \
    "$reset_preload" "$(awk -v a="$reset_preload" -v b="$walk" 'BEGIN { print a / b }')"
printf 'files written by a same-tree switch:        %7d (goal: 0)\n' "$touched"
[ "$touched" -eq 0 ]
