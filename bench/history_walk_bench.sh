#!/usr/bin/env bash
# The commit walk: listing, counting, object listing and a path-limited
# listing of a long history, against a lower bound timed in turn in the
# same run: a python pass that only inflates every commit and parses its
# header once (bench/read_commit_headers.py, timed inside, without the
# interpreter's start-up). Goals: listing every commit within 1.5 times the
# lower bound at the large size, and time growing linearly from the small
# history to the large one.
#
# The histories (bench/make_history.py) are a line with a merge every 50
# commits, each commit changing one of 100 files in 10 directories, in one
# pack. Each figure is the best of three runs.
#
# Usage: bench/history_walk_bench.sh [path/to/vok] [small] [large]
#        (default build/stage/bin/vok, 10000, 100000)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
small=${2:-$(sized 10000 2000)}
large=${3:-$(sized 100000 20000)}

declare -A figure
declare -A label=([bound]="lower bound (python)" [list]="rev-list" [count]="rev-list --count"
    [objects]="rev-list --objects" [paths]="rev-list -- d3/f5")
for size in "$small" "$large"; do
    repo=$work/repo-$size
    "$vok" init -q "$repo" 2>/dev/null
    head=$(python3 "$here/bench/make_history.py" "$repo/.vok/objects" "$size")
    (cd "$repo" && "$vok" update-ref refs/heads/main "$head")
    pack=$(ls "$repo"/.vok/objects/pack/*.pack)
    cat "$pack" >/dev/null
    cd "$repo"

    timed bound --reports 3 python3 "$here/bench/read_commit_headers.py" "$pack"
    timed list "$vok" rev-list main
    timed count "$vok" rev-list --count main
    timed objects "$vok" rev-list --objects main
    timed paths "$vok" rev-list main -- d3/f5
    interleave
    read -r commits _ _ <"$work/bound.out"
    listed=$(wc -l <"$work/list.out")
    counted=$(cat "$work/count.out")
    [ "$listed" = "$commits" ] && [ "$counted" = "$commits" ] ||
        { echo "size $size: python read $commits commits, rev-list $listed, count $counted" >&2; exit 1; }
    echo "history of $size commits: $(wc -l <"$work/objects.out") objects listed"
    goal=""
    [ "$size" != "$large" ] || goal="<= 1.5"
    row "rev-list, $size commits" "${best_s[list]}" "lower bound (python)" "${best_s[bound]}" "$goal" \
        "${peak_kib[list]}" "${peak_kib[bound]}"
    for what in count objects paths; do
        row "${label[$what]}, $size commits" "${best_s[$what]}" "lower bound (python)" "${best_s[bound]}" "" \
            "${peak_kib[$what]}"
    done
    for what in bound list count objects paths; do
        figure[$what,$size]=${best_s[$what]}
    done
done

printf '\n%-26s %12s %12s %10s\n' "" "$small" "$large" "growth"
for what in bound list count objects paths; do
    a=${figure[$what,$small]} b=${figure[$what,$large]}
    growth=$(awk -v a="$a" -v b="$b" -v s="$small" -v l="$large" \
        'BEGIN { if (a == 0) print "-"; else printf "%.2f", (b / a) / (l / s) }')
    printf '%-26s %11.3fs %11.3fs %10s\n' "${label[$what]}" "$a" "$b" "$growth"
done
echo "growth: time per commit at the large size over the small one (1.00 is linear)"
