#!/usr/bin/env bash
# Rename detection in the two-path diff: two directories of 5,000 files
# where 2,000 were renamed with small edits (make_rename_pairs.py). Checks
# that the diff with -M finds every rename, then times the diff with
# rename detection in turn with the plain diff, best of five runs each, for
# the patch and for the name-status output, and prints their ratio.
# The goal is a ratio of at most 2.0: detection adds at most the time of
# the plain diff.
#
# Usage: bench/diff_renames_bench.sh [path/to/vok] [work directory]
#        (default build/stage/bin/vok and a new temporary directory)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}" "${2:-}"
bench_runs=$(sized 5 2)

[ -f "$work/renames/expected" ] || python3 "$here/bench/make_rename_pairs.py" "$work"
cd "$work/renames"

# The limit bounds sources x destinations (2,000 x 2,000 here).
detect=(-M -l2000)

"$vok" diff "${detect[@]}" --name-status old new >found.txt || true
awk -F'\t' '$1 ~ /^R/ { sub(/^old\//, "", $2); sub(/^new\//, "", $3); print $2, $3 }' found.txt |
    sort >found-renames.txt
if ! cmp -s found-renames.txt expected; then
    echo "rename detection missed or mismatched renames:" >&2
    diff expected found-renames.txt | head -20 >&2
    exit 1
fi
echo "found all $(wc -l <expected) renames"

for format in patch name-status; do
    options=()
    [ "$format" = patch ] || options=(--name-status)
    anchor "plain diff" --out /dev/null --any-status "$vok" diff "${options[@]}" old new
    measure "diff -M, $format" "<= 2.0" --out /dev/null --any-status "$vok" diff "${detect[@]}" "${options[@]}" old new
done
