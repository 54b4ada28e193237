#!/usr/bin/env bash
# Bundles beside the steps they are made of, on a generated history.
#
# The history (tests/support/make_history.py) has 5,000 commits over 2,000
# files by default. Each bundle step is timed in turn with the commands it
# drives, best of three runs each, and the goal for each is at most 1.2
# times them:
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

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
commits=${2:-$(sized 5000 500)}
files=${3:-$(sized 2000 200)}
few=$(sized 1000 100)
many=$((few * 10))

echo "building the history ($commits commits, $files files)..."
history_repo "$work/src" --commits "$commits" --files "$files"
cd "$work/src"

anchor "rev-list --boundary + pack-objects" sh -c '"$1" rev-list --boundary --pretty=oneline master >/dev/null &&
    echo master | "$1" pack-objects --all-progress-implied --revs --thin --stdout' - "$vok"
measure "bundle create master" "<= 1.2" "$vok" bundle create "$work/full.bndl" master

"$vok" update-ref refs/heads/recent master
"$vok" bundle create "$work/recent.bndl" master~100..recent 2>/dev/null
anchor "rev-list --all" "$vok" rev-list --all
measure "bundle verify (100 commits on a base)" "<= 1.2" "$vok" bundle verify "$work/recent.bndl"

# Each run receives into a new repository.
python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(data[data.index(b"\n\n") + 2:])' "$work/full.bndl" >"$work/inner.pack"
fresh_repository() {
    rm -rf "$work/into-$1"
    "$vok" init -q "$work/into-$1" 2>/dev/null
}
before fresh_repository
anchor "index-pack --fix-thin --stdin" --in "$work/inner.pack" --cd "$work/into-anchor" \
    "$vok" index-pack --fix-thin --stdin
measure "fetch of the bundle" "<= 1.2" --cd "$work/into-vok" "$vok" fetch -q "$work/full.bndl" master:refs/heads/copy

for count in "$few" "$many"; do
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
    timed "tags$count" --cd "$work/into-tags$count" "$vok" fetch -q --tags "$work/tags$count.bndl" \
        master:refs/heads/copy
done
interleave
before
for count in "$few" "$many"; do
    [ "$(cd "$work/into-tags$count" && "$vok" show-ref --tags | wc -l)" -eq "$count" ] ||
        { echo "fetch of $count tags stored another number" >&2; exit 1; }
    row "fetch --tags of $count tags" "${best_s[tags$count]}" - - "" "${peak_kib[tags$count]}"
done
per_tag() { awk -v s="${best_s[tags$1]}" -v n="$1" 'BEGIN { print s / n }'; }
row --unit s/tag "fetch --tags, per tag of $many" "$(per_tag "$many")" "the same, per tag of $few" \
    "$(per_tag "$few")" "<= 2"
