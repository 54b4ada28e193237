#!/usr/bin/env bash
# Refreshing an index of 100,000 entries on an unchanged working tree,
# against a plain lstat walk of the same paths (bench/lstat_walk.cc, built
# here with the host compiler). The tree has 100,000 small files in 1,000
# directories (bench/make_flat_tree.py); they are staged from a file list on
# standard input (that time is printed too, for sorted and for shuffled
# lists). The refresh is timed without and with core.preloadindex, in turn
# with the walk, best of five runs each (the walk itself best of five
# rounds a run). Goals: at most 1.5 times the walk, and below 1.0 times it
# with preload.
#
# Usage: bench/refresh_vs_lstat.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
bench_runs=$(sized 5 2)
flat_tree "$(sized 1000 100)"
paths=$((directories * 100))
"$vok" init -q .

# Each staging run starts without an index or objects.
unstaged() { rm -rf .vok/index .vok/objects/??; }
before unstaged
anchor none
measure "staging $paths paths shuffled (--info-only)" "" --in "$work/shuffled.list" \
    "$vok" update-index --add --info-only --stdin
measure "staging $paths paths (with objects)" "" --in "$work/sorted.list" \
    "$vok" update-index --add --stdin
before
[ "$("$vok" ls-files | wc -l)" -eq "$paths" ]

# Settle once, then time.
"$vok" update-index --refresh
anchor "lstat walk" --reports 1 "$lstat_walk" "$work/sorted.list" 5
measure "update-index --refresh" "<= 1.5" "$vok" -c core.preloadindex=false update-index --refresh
measure "update-index --refresh, core.preloadindex" "< 1.0" \
    "$vok" -c core.preloadindex=true update-index --refresh
