#!/usr/bin/env bash
# The commit walk: listing, counting, object listing and a path-limited
# listing of a long history, against a lower bound measured in the same
# run: a python pass that only inflates every commit and parses its header
# once (bench/read_commit_headers.py, timed inside, without the
# interpreter's start-up). Goals: listing every commit within
# 1.5 times the lower bound, and time growing linearly from the small
# history to the large one.
#
# The histories (bench/make_history.py) are a line with a merge every 50
# commits, each commit changing one of 100 files in 10 directories, in one
# pack. Each figure is the best of three runs.
#
# Usage: bench/history_walk_bench.sh [path/to/vok] [small] [large]
#        (default build/stage/bin/vok, 10000, 100000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
small=${2:-10000}
large=${3:-100000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VOK_CONFIG_NOSYSTEM=1 HOME="$work"


declare -A figure
for size in "$small" "$large"; do
    repo=$work/repo-$size
    "$vok" init -q "$repo" 2>/dev/null
    head=$(python3 "$here/bench/make_history.py" "$repo/.vok/objects" "$size")
    (cd "$repo" && "$vok" update-ref refs/heads/main "$head")
    pack=$(ls "$repo"/.vok/objects/pack/*.pack)
    cat "$pack" >/dev/null

    best_of_three python3 "$here/bench/read_commit_headers.py" "$pack" >/dev/null
    read -r commits _ _ <"$work/out"
    figure[bound,$size]=$(for run in 1 2 3; do
        python3 "$here/bench/read_commit_headers.py" "$pack" | cut -d' ' -f3
    done | sort -n | head -1)
    cd "$repo"
    figure[list,$size]=$(best_of_three "$vok" rev-list main)
    listed=$(wc -l <"$work/out")
    figure[count,$size]=$(best_of_three "$vok" rev-list --count main)
    counted=$(cat "$work/out")
    figure[objects,$size]=$(best_of_three "$vok" rev-list --objects main)
    objects=$(wc -l <"$work/out")
    figure[paths,$size]=$(best_of_three "$vok" rev-list main -- d3/f5)
    cd "$here"
    [ "$listed" = "$commits" ] && [ "$counted" = "$commits" ] ||
        { echo "size $size: python read $commits commits, rev-list $listed, count $counted" >&2; exit 1; }
    echo "history of $size commits: $objects objects listed"
done

printf '\n%-26s %12s %12s %10s\n' "" "$small" "$large" "growth"
for what in bound list count objects paths; do
    case $what in
        bound) label="lower bound (python)" ;;
        list) label="rev-list" ;;
        count) label="rev-list --count" ;;
        objects) label="rev-list --objects" ;;
        paths) label="rev-list -- d3/f5" ;;
    esac
    a=${figure[$what,$small]} b=${figure[$what,$large]}
    growth=$(awk -v a="$a" -v b="$b" -v s="$small" -v l="$large" \
        'BEGIN { if (a == "failed" || b == "failed" || a == 0) print "-"; else printf "%.2f", (b / a) / (l / s) }')
    printf '%-26s %11ss %11ss %10s\n' "$label" "$a" "$b" "$growth"
done
awk -v list="${figure[list,$large]}" -v bound="${figure[bound,$large]}" 'BEGIN {
    ratio = list / bound
    printf "\nrev-list / lower bound at the large size: %.2f (goal: at most 1.5) %s\n", ratio,
        (ratio <= 1.5 ? "ok" : "OVER")
}'
echo "growth: time per commit at the large size over the small one (1.00 is linear)"
