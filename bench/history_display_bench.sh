#!/usr/bin/env bash
# The history display: log with name-status output, log limited to one
# path, and log with patches of the last 1,000 commits, over a long history
# whose tree holds 10,000 paths (bench/make_wide_history.py). Each figure is
# printed with its commits per second; the path-limited log is compared
# with the plain listing of every commit in the same run (goal: at most 3
# times it). Each figure is the best of three runs.
#
# Usage: bench/history_display_bench.sh [path/to/vok] [commits]
#        (default build/stage/bin/vok, 100000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
count=${2:-100000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VOK_CONFIG_NOSYSTEM=1 HOME="$work"


repo=$work/repo
"$vok" init -q "$repo" 2>/dev/null
head=$(python3 "$here/bench/make_wide_history.py" "$repo/.vok/objects" "$count")
cd "$repo"
"$vok" update-ref refs/heads/main "$head"
cat .vok/objects/pack/*.pack >/dev/null

list=$(best_of_three "$vok" rev-list main)
commits=$(wc -l <"$work/out")
status=$(best_of_three "$vok" log --name-status --format=%H main)
shown=$(grep -c '^[0-9a-f]\{40\}$' "$work/out")
path=$(best_of_three "$vok" log --format=%H main -- d3/e4/f05)
path_commits=$(wc -l <"$work/out")
patches=$(best_of_three "$vok" log -p -1000 main)
[ "$shown" = "$commits" ] || { echo "log showed $shown of $commits commits" >&2; exit 1; }

rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", (t > 0 ? n / t : 0) }'; }
printf '%-34s %9s %14s\n' "history of $commits commits" "seconds" "commits/s"
printf '%-34s %9s %14s\n' "rev-list (all commits)" "$list" "$(rate "$commits" "$list")"
printf '%-34s %9s %14s\n' "log --name-status" "$status" "$(rate "$commits" "$status")"
printf '%-34s %9s %14s\n' "log -- d3/e4/f05 ($path_commits shown)" "$path" "$(rate "$commits" "$path")"
printf '%-34s %9s %14s\n' "log -p -1000" "$patches" "$(rate 1000 "$patches")"
printf '\npath-limited log / listing every commit: %s (goal: at most 3)\n' \
    "$(awk -v a="$path" -v b="$list" 'BEGIN { printf "%.2f", a / b }')"
