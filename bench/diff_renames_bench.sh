#!/usr/bin/env bash
# Rename detection in the two-path diff: two directories of 5,000 files
# where 2,000 were renamed with small edits (make_rename_pairs.py). Checks
# that the diff with -M finds every rename, then prints the best wall time
# of five runs of the plain diff and of the diff with rename detection,
# for the patch and for the name-status output, and their ratio.
# The goal is a ratio of at most 2.0: detection adds at most the time of
# the plain diff.
#
# Usage: bench/diff_renames_bench.sh [path/to/vok] [work directory]
#        (default build/stage/bin/vok and a new temporary directory)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

if [ -n "${2:-}" ]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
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

printf '%-12s %10s %10s %8s\n' output "plain s" "-M s" ratio
for format in patch name-status; do
    options=()
    [ "$format" = patch ] || options=(--name-status)
    plain=$(best_of quietly "$vok" diff "${options[@]}" old new)
    renames=$(best_of quietly "$vok" diff "${detect[@]}" "${options[@]}" old new)
    awk -v f="$format" -v a="$plain" -v b="$renames" \
        'BEGIN { printf "%-12s %10.3f %10.3f %8.2f\n", f, a, b, (a > 0 ? b / a : 0) }'
done
