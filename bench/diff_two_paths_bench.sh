#!/usr/bin/env bash
# The two-path diff against GNU diff -u on the same pairs: wall time (best
# of five runs) and peak memory of each, and the ratio of the times.
#   big    two files of about 100 MB with 1,000 scattered changed lines
#   apart  two files of about 20 MB with no line in common
#   trees  two directories of 10,000 files with 100 changed
# The goal is a ratio of at most 1.0, and at most 2.0 for "apart".
#
# Usage: bench/diff_two_paths_bench.sh [path/to/vok] [work directory]
#        (default build/stage/bin/vok and a new temporary directory)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
command -v diff >/dev/null || { echo "GNU diff is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed at /usr/bin/time" >&2; exit 1; }

if [ -n "${2:-}" ]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
[ -f "$work/trees/new/d99/f09999.txt" ] || python3 "$here/bench/make_diff_pairs.py" "$work"
cd "$work"

# measure COMMAND...: the best wall time of five runs (seconds, from the
# nanosecond clock) and the peak memory of one more run under GNU time (MiB),
# as "TIME MEMORY".
measure() {
    local best= start end seconds
    for run in 1 2 3 4 5; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
        if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds
        fi
    done
    /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>&1 || true
    echo "$best $(($(tail -n 1 "$work/time") / 1024))"
}

printf '%-6s %10s %10s %8s %10s %10s\n' pair "vok s" "diff s" ratio "vok MiB" "diff MiB"
for pair in big apart trees; do
    if [ "$pair" = trees ]; then
        ours=$(measure "$vok" diff trees/old trees/new)
        theirs=$(measure diff -ru trees/old trees/new)
    else
        cat "$pair/old" "$pair/new" >/dev/null
        ours=$(measure "$vok" diff "$pair/old" "$pair/new")
        theirs=$(measure diff -u "$pair/old" "$pair/new")
    fi
    read -r our_time our_mem <<<"$ours"
    read -r their_time their_mem <<<"$theirs"
    awk -v p="$pair" -v a="$our_time" -v b="$their_time" -v am="$our_mem" -v bm="$their_mem" \
        'BEGIN { printf "%-6s %10.3f %10.3f %8.2f %10d %10d\n", p, a, b, (b > 0 ? a / b : 0), am, bm }'
done
