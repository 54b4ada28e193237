#!/usr/bin/env bash
# status on a working tree of 100,000 files in 1,000 directories
# (bench/make_flat_tree.py; 300 of them changed, 200 untracked files beside
# them), against a plain lstat walk of the same paths plus a listing of
# each directory (bench/lstat_walk.cc, built here with the host compiler),
# without and with core.preloadindex; and commit -a of 100 changed files
# beside one status plus the hashing of those files, each run on 100 files
# changed anew. Each timed in turn with its anchor, best of five runs each.
# Goals: status at most 1.5 times the walk, below 1.0 with preload; the
# commit in at most 1.2 times a status plus the hashing.
#
# Usage: bench/status_vs_lstat.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
bench_runs=$(sized 5 2)
flat_tree "$(sized 1000 100)"
"$vok" init -q .
"$vok" update-index --add --stdin <"$work/sorted.list"
"$vok" commit -q -m "The tree"
# With 1,000 directories: 300 changed files, 200 untracked ones.
for d in $(seq 0 3 $((directories * 9 / 10 - 3))); do printf 'changed\n' >>"d$(printf %03d "$d")/f007.txt"; done
for d in $(seq 0 5 $((directories - 5))); do printf 'new\n' >"d$(printf %03d "$d")/new.txt"; done

"$vok" status >/dev/null
changed=$("$vok" status --porcelain | grep -c '^ M')
anchor "lstat walk and directory listings" --reports 1 "$lstat_walk" "$work/sorted.list" 5 --list-dirs
measure "status ($changed changed)" "<= 1.5" "$vok" -c core.preloadindex=false status
measure "status, core.preloadindex" "< 1.0" "$vok" -c core.preloadindex=true status

# commit -a of 100 changed files (with 1,000 directories), beside a status
# and the hashing of them.
"$vok" commit -q -a -m "Changes"
seq 0 9 $((directories * 9 / 10 - 9)) | while read -r d; do echo "d$(printf %03d "$d")/f003.txt"; done \
    >"$work/hundred.list"
round=0
change_them() {
    round=$((round + 1))
    while read -r path; do printf 'again %d\n' "$round" >>"$path"; done <"$work/hundred.list"
}
before change_them
anchor "status + hashing of the files" sh -c \
    '"$1" -c core.preloadindex=false status >/dev/null && "$1" hash-object --stdin-paths <"$2"' \
    - "$vok" "$work/hundred.list"
measure "commit -a of $(wc -l <"$work/hundred.list") files" "<= 1.2" "$vok" commit -q -a -m "A hundred"
