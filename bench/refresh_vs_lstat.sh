#!/usr/bin/env bash
# Refreshing an index of 100,000 entries on an unchanged working tree,
# against a plain lstat walk of the same paths (bench/lstat_walk.cc, built
# here with the host compiler). The tree has 100,000 small files in 1,000
# directories; they are staged from a file list on standard input (that
# time is printed too, for sorted and for shuffled lists). The refresh is
# timed without and with core.preloadindex, best of five runs each, the
# walk best of five rounds. Goals: at most 1.5 times the walk, and below
# 1.0 times it with preload.
#
# Usage: bench/refresh_vs_lstat.sh [path/to/vok]   (default build/stage/bin/vok)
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
import os, random, sys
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
# Every file older than the index to come, so that none is racily clean.
old = 1_000_000_000
for path in paths:
    os.utime(path, (old, old))
with open(os.path.join(work, "sorted.list"), "w") as out:
    out.write("\n".join(paths) + "\n")
random.seed(5)
random.shuffle(paths)
with open(os.path.join(work, "shuffled.list"), "w") as out:
    out.write("\n".join(paths) + "\n")
PY
"$vok" init -q .


start=$(now)
"$vok" update-index --add --info-only --stdin <"$work/shuffled.list"
shuffled=$(elapsed "$start")
rm .vok/index
start=$(now)
"$vok" update-index --add --stdin <"$work/sorted.list"
staged=$(elapsed "$start")
[ "$("$vok" ls-files | wc -l)" -eq 100000 ]

# Settle once, then time.
"$vok" update-index --refresh
walk=$("$work/lstat_walk" "$work/sorted.list" 5 | cut -d' ' -f1)
plain=$(best_of "$vok" -c core.preloadindex=false update-index --refresh)
preload=$(best_of "$vok" -c core.preloadindex=true update-index --refresh)

printf 'staging 100000 paths (with objects):        %7.3f s\n' "$staged"
printf 'staging them shuffled (--info-only):        %7.3f s\n' "$shuffled"
printf 'lstat walk:                                 %7.3f s\n' "$walk"
printf 'update-index --refresh:                     %7.3f s  ratio %.2f (goal: at most 1.5)\n' \
    "$plain" "$(awk -v a="$plain" -v b="$walk" 'BEGIN { print a / b }')"
printf 'update-index --refresh, core.preloadindex:  %7.3f s  ratio %.2f (goal: below 1.0)\n' \
    "$preload" "$(awk -v a="$preload" -v b="$walk" 'BEGIN { print a / b }')"
