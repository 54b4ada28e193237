#!/usr/bin/env bash
# Switching branches and resetting on a 100,000-file tree, against a plain
# lstat walk of the same paths (bench/lstat_walk.cc, built here) in the
# same run. Two commits of 100,000 files in 1,000 directories
# (bench/make_flat_tree.py) differ in 100 files (one directory); the switch
# from one to the other and back, and a hard reset, are timed in turn with
# the walk and the writing of the 100 files, best of five runs each,
# without and with core.preloadindex (the stat checks on threads). Goal: a
# switch costs at most the walk plus the writing, with preload or not, and
# a reset at most 1.1 times the walk. A switch between two
# commits of the same tree is checked to touch no file (no file is newer
# than a marker made before it).
#
# Usage: bench/switch_vs_lstat.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
bench_runs=$(sized 5 2)
flat_tree "$(sized 1000 100)"
grep "^d$(printf %03d $((directories / 2)))/" "$work/sorted.list" >"$work/changed.list"
changed=$(wc -l <"$work/changed.list")
"$vok" init -q .
"$vok" symbolic-ref HEAD refs/heads/one
"$vok" update-index --add --stdin <"$work/sorted.list"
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

timed walk --reports 1 "$lstat_walk" "$work/sorted.list" 5
# The writing, timed inside the shell as the loop alone.
timed writing --reports 1 bash -c 'start=$EPOCHREALTIME
    while read -r path; do printf "again %s\n" "$path" >"$1"; done <"$2"
    awk -v s="$start" -v e="$EPOCHREALTIME" "BEGIN { print e - s }"' - "$work/scratch" "$work/changed.list"
timed switch sh -c '"$1" checkout -q two && "$1" checkout -q one' - "$vok"
timed switch-preload sh -c '"$1" -c core.preloadindex=true checkout -q two &&
    "$1" -c core.preloadindex=true checkout -q one' - "$vok"
timed reset "$vok" reset -q --hard
timed reset-preload "$vok" -c core.preloadindex=true reset -q --hard
interleave

walk=${best_s[walk]}
budget=$(sum "$walk" "${best_s[writing]}")
half() { awk -v a="$1" 'BEGIN { print a / 2 }'; }
printf 'lstat walk of %d paths: %.3f s, writing %d files: %.3f s\n' \
    "$(wc -l <"$work/sorted.list")" "$walk" "$changed" "${best_s[writing]}"
row "switch (half of there and back)" "$(half "${best_s[switch]}")" "lstat walk + writing the files" \
    "$budget" "<= 1.0" "${peak_kib[switch]}"
row "switch, core.preloadindex" "$(half "${best_s[switch-preload]}")" "lstat walk + writing the files" \
    "$budget" "<= 1.0" "${peak_kib[switch-preload]}"
row "reset --hard" "${best_s[reset]}" "lstat walk" "$walk" "<= 1.1" "${peak_kib[reset]}"
row "reset --hard, core.preloadindex" "${best_s[reset-preload]}" "lstat walk" "$walk" "<= 1.1" \
    "${peak_kib[reset-preload]}"

# The same tree: no file may be written.
touch "$work/marker"
sleep 1.1
"$vok" checkout -q twin
"$vok" checkout -q one
touched=$(find . -path ./.vok -prune -o -type f -newer "$work/marker" -print | wc -l)
row --unit files "files written by a same-tree switch" "$touched" - - "value = 0"
[ "$touched" -eq 0 ]
