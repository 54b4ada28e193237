#!/usr/bin/env bash
# status on a working tree of 100,000 files in 1,000 directories (300 of
# them changed, 200 untracked files beside them), against a plain lstat
# walk of the same paths plus a listing of each directory
# (bench/lstat_walk.cc, built here with the host compiler), without and
# with core.preloadindex; and commit -a of 100 changed files beside one
# status plus the hashing of those files. Best of five runs each. Goals:
# status at most 1.5 times the walk, below 1.0 with preload; the commit in
# under the time of a status plus the hashing.
#
# Usage: bench/status_vs_lstat.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -o "$work/lstat_walk" "$here/bench/lstat_walk.cc"
export VOK_CONFIG_NOSYSTEM=1 HOME="$work"
export VOK_AUTHOR_NAME="Bench Writer" VOK_AUTHOR_EMAIL="bench.writer@example.org"
export VOK_COMMITTER_NAME="Bench Writer" VOK_COMMITTER_EMAIL="bench.writer@example.org"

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
with open(os.path.join(work, "sorted.list"), "w") as out:
    out.write("\n".join(paths) + "\n")
PY
"$vok" init -q .
"$vok" update-index --add --stdin <"$work/sorted.list"
"$vok" commit -q -m "The tree"
# 300 changed files, 200 untracked ones.
for d in $(seq 0 3 897); do printf 'changed\n' >>"d$(printf %03d "$d")/f007.txt"; done
for d in $(seq 0 5 995); do printf 'new\n' >"d$(printf %03d "$d")/new.txt"; done

"$vok" status >/dev/null
walk=$("$work/lstat_walk" "$work/sorted.list" 5 --list-dirs | cut -d' ' -f1)
plain=$(best_of "$vok" -c core.preloadindex=false status)
preload=$(best_of "$vok" -c core.preloadindex=true status)
changed=$("$vok" status --porcelain | grep -c '^ M')

# commit -a of 100 changed files, beside a status and the hashing of them.
"$vok" commit -q -a -m "Changes"
for d in $(seq 0 9 891); do printf 'again\n' >>"d$(printf %03d "$d")/f003.txt"; done
seq 0 9 891 | while read -r d; do echo "d$(printf %03d "$d")/f003.txt"; done >"$work/hundred.list"
hashing=$(best_of "$vok" hash-object --stdin-paths <"$work/hundred.list")
start=$(now)
"$vok" commit -q -a -m "A hundred"
commit=$(elapsed "$start")

printf 'lstat walk and directory listings:   %7.3f s\n' "$walk"
printf 'status (%d changed):                 %7.3f s  ratio %.2f (goal: at most 1.5)\n' \
    "$changed" "$plain" "$(awk -v a="$plain" -v b="$walk" 'BEGIN { print a / b }')"
printf 'status, core.preloadindex:           %7.3f s  ratio %.2f (goal: below 1.0)\n' \
    "$preload" "$(awk -v a="$preload" -v b="$walk" 'BEGIN { print a / b }')"
printf 'commit -a of 100 files:              %7.3f s  (status + hashing: %.3f s)\n' \
    "$commit" "$(awk -v a="$plain" -v b="$hashing" 'BEGIN { print a + b }')"
