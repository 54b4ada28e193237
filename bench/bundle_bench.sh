#!/usr/bin/env bash
# Bundles beside the steps they are made of, on a generated history.
#
# The history (tests/support/make_history.py) has 5,000 commits over 2,000
# files by default. Each bundle step is timed in the same run as the
# commands it drives, and the goal for each is at most 1.2 times them:
# 1. bundle create of the whole history beside rev-list --boundary of it
#    plus pack-objects --revs --thin --stdout of the same tip;
# 2. bundle verify of a bundle of the last 100 commits beside rev-list
#    --all (the reachability walk it makes);
# 3. fetch of the whole bundle into an empty repository beside index-pack
#    --fix-thin --stdin of the bundle's pack into another;
# 4. fetch --tags of bundles carrying 1,000 and 10,000 tags: the time per
#    tag must not grow with the count (goal: at most 2x per tag).
#
# Usage: bench/bundle_bench.sh [path/to/vok] [commits] [files]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
commits=${2:-5000}
files=${3:-2000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec 3>&1

# measure NAME COMMAND...: wall seconds into $seconds.
measure() {
    local name=$1 start end
    shift
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    printf '%-58s %8s s\n' "$name" "$seconds" >&3
}

ratio() {
    awk -v a="$2" -v b="$3" -v name="$1" -v goal="$4" 'BEGIN {
        r = b > 0 ? a / b : 0
        verdict = (r > goal) ? "  MISSED" : ""
        printf "%s: %.2fx (goal at most %s)%s\n", name, r, goal, verdict }' >&3
}

export VOK_AUTHOR_NAME="Bench Writer" VOK_AUTHOR_EMAIL="bench.writer@example.org"
export VOK_COMMITTER_NAME="Bench Writer" VOK_COMMITTER_EMAIL="bench.writer@example.org"

echo "building the history ($commits commits, $files files)..."
"$vok" init -q "$work/src" 2>/dev/null
cd "$work/src"
python3 "$here/tests/support/make_history.py" .vok/objects --commits "$commits" --files "$files" \
    --head "$work/head"
"$vok" update-ref refs/heads/master "$(cat "$work/head")"

echo
echo "1. bundle creation"
measure "rev-list --boundary --pretty=oneline" \
    sh -c "'$vok' rev-list --boundary --pretty=oneline master >/dev/null"
list_seconds=$seconds
measure "pack-objects --revs --thin --stdout" \
    sh -c "echo master | '$vok' pack-objects --all-progress-implied --revs --thin --stdout >'$work/parts.pack'"
pack_seconds=$seconds
measure "bundle create master" "$vok" bundle create "$work/full.bndl" master
ratio "bundle create / its parts" "$seconds" "$(awk -v a="$list_seconds" -v b="$pack_seconds" 'BEGIN { print a + b }')" 1.2

echo
echo "2. bundle verification"
"$vok" update-ref refs/heads/recent master
"$vok" bundle create "$work/recent.bndl" master~100..recent 2>/dev/null
measure "rev-list --all" sh -c "'$vok' rev-list --all >/dev/null"
walk_seconds=$seconds
measure "bundle verify (100 commits on a base)" sh -c "'$vok' bundle verify '$work/recent.bndl' >/dev/null 2>&1"
ratio "bundle verify / its walk" "$seconds" "$walk_seconds" 1.2

echo
echo "3. fetching the whole bundle"
python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(data[data.index(b"\n\n") + 2:])' "$work/full.bndl" >"$work/inner.pack"
"$vok" init -q "$work/indexed" 2>/dev/null
"$vok" init -q "$work/fetched" 2>/dev/null
cd "$work/indexed"
measure "index-pack --fix-thin --stdin" sh -c "'$vok' index-pack --fix-thin --stdin <'$work/inner.pack' >/dev/null"
index_seconds=$seconds
cd "$work/fetched"
measure "fetch of the bundle" "$vok" fetch -q "$work/full.bndl" master:refs/heads/copy
ratio "fetch / index-pack" "$seconds" "$index_seconds" 1.2

echo
echo "4. fetching many tags"
cd "$work/src"
declare -A per_tag
for count in 1000 10000; do
    # Tags spread over the commits, several on one commit when there are
    # fewer commits than tags.
    "$vok" rev-list master |
        awk -v n="$count" '{ id[NR] = $1 } END {
            for (i = 1; i <= n; i++) printf "%s refs/tags/n%d-%05d\n", id[(i - 1) % NR + 1], n, i }' \
        >"$work/tags"
    { echo "# vok packed refs peeled "; grep -v 'refs/tags/' .vok/packed-refs 2>/dev/null | grep -v '^#' || true
      sort -k2 "$work/tags"; } >"$work/packed"
    cp "$work/packed" .vok/packed-refs
    "$vok" bundle create "$work/tags$count.bndl" --all 2>/dev/null
    rm -rf "$work/t$count"
    "$vok" init -q "$work/t$count" 2>/dev/null
    (cd "$work/t$count" && measure "fetch --tags of $count tags" \
        "$vok" fetch -q --tags "$work/tags$count.bndl" master:refs/heads/copy &&
        echo "$seconds" >"$work/seconds$count")
    per_tag[$count]=$(awk -v s="$(cat "$work/seconds$count")" -v n="$count" 'BEGIN { print s / n }')
    [ "$(cd "$work/t$count" && "$vok" show-ref --tags | wc -l)" -eq "$count" ] ||
        { echo "fetch of $count tags stored another number" >&2; exit 1; }
done
ratio "time per tag, 10,000 against 1,000" "${per_tag[10000]}" "${per_tag[1000]}" 2
