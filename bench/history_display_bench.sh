#!/usr/bin/env bash
# The history display: log with name-status output, log limited to one
# path, and log with patches of the last 1,000 commits, over a long history
# whose tree holds 10,000 paths (bench/make_wide_history.py). Each is timed
# in turn with the plain listing of every commit (rev-list), best of three
# runs each, and printed with its commits per second; the goal is for the
# path-limited log: at most 3 times the listing.
#
# Usage: bench/history_display_bench.sh [path/to/vok] [commits]
#        (default build/stage/bin/vok, 100000)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
count=${2:-$(sized 100000 10000)}

repo=$work/repo
"$vok" init -q "$repo" 2>/dev/null
head=$(python3 "$here/bench/make_wide_history.py" "$repo/.vok/objects" "$count")
cd "$repo"
"$vok" update-ref refs/heads/main "$head"
cat .vok/objects/pack/*.pack >/dev/null

anchor "rev-list (all commits)" "$vok" rev-list main
measure "log --name-status" "" "$vok" log --name-status --format=%H main
commits=$(wc -l <"$work/anchor.out")
shown=$(grep -c '^[0-9a-f]\{40\}$' "$work/vok.out")
[ "$shown" = "$commits" ] || { echo "log showed $shown of $commits commits" >&2; exit 1; }
status=${best_s[vok]}
measure "log -- d3/e4/f05" "<= 3" "$vok" log --format=%H main -- d3/e4/f05
path=${best_s[vok]}
path_commits=$(wc -l <"$work/vok.out")
measure "log -p -1000" "" "$vok" log -p -1000 main
patches=${best_s[vok]}

rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", (t > 0 ? n / t : 0) }'; }
printf '%-34s %14s\n' "history of $commits commits" "commits/s"
printf '%-34s %14s\n' "rev-list (all commits)" "$(rate "$commits" "${best_s[anchor]}")"
printf '%-34s %14s\n' "log --name-status" "$(rate "$commits" "$status")"
printf '%-34s %14s\n' "log -- d3/e4/f05 ($path_commits shown)" "$(rate "$commits" "$path")"
printf '%-34s %14s\n' "log -p -1000" "$(rate 1000 "$patches")"
