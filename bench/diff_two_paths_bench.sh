#!/usr/bin/env bash
# The two-path diff against GNU diff -u on the same pairs
# (bench/make_diff_pairs.py), timed in turn, best of five runs each, with
# the peak memory of each and the ratio of the times:
#   big    two files of about 100 MB with 1,000 scattered changed lines
#   apart  two files of about 20 MB with no line in common
#   trees  two directories of 10,000 files with 100 changed
# The goal is a ratio of at most 1.0, and at most 2.0 for "apart".
#
# Usage: bench/diff_two_paths_bench.sh [path/to/vok] [work directory]
#        (default build/stage/bin/vok and a new temporary directory)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}" "${2:-}"
bench_runs=$(sized 5 2)
scale=$(sized 1 0.1)
need diff

if [ "$(cat "$work/pairs.scale" 2>/dev/null)" != "$scale" ]; then
    rm -rf "$work/big" "$work/apart" "$work/trees"
    python3 "$here/bench/make_diff_pairs.py" "$work" "$scale"
    echo "$scale" >"$work/pairs.scale"
fi
cd "$work"

for entry in "big|two large files, scattered changes" "apart|two files, no line in common" \
    "trees|two directories, a few files changed"; do
    IFS='|' read -r pair label <<<"$entry"
    goal="<= 1.0"
    [ "$pair" != apart ] || goal="<= 2.0"
    if [ "$pair" = trees ]; then
        anchor "GNU diff -ru" --out /dev/null --any-status diff -ru trees/old trees/new
    else
        cat "$pair/old" "$pair/new" >/dev/null
        anchor "GNU diff -u" --out /dev/null --any-status diff -u "$pair/old" "$pair/new"
    fi
    measure "$pair: $label" "$goal" --out /dev/null --any-status "$vok" diff "$pair/old" "$pair/new"
done
