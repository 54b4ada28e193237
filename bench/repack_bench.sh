#!/usr/bin/env bash
# Repacking against pack creation over the same objects.
#
# The history (tests/support/make_history.py) has 201 commits over a tree of
# 5,000 text files taken from the machine's documentation and headers; its
# objects are loose. Measured, each on a fresh copy of the repository:
# 1. pack-objects --revs --all --reflog over the references and logs: the
#    pack that repacking should match.
# 2. repack -a -d without a staging index.
# 3. repack -a -d with the index of the last commit (read-tree), whose
#    blobs and cached trees repacking hands to pack creation beside the
#    references.
# Each with its wall time, pack size and the number of objects stored as
# deltas (python3 tests/support/read_pack.py), and the size and time of
# repacking as a ratio of pack creation's (goal: sizes within 1.05x).
#
# Usage: bench/repack_bench.sh [path/to/vok] [commits] [files]
#        (default build/stage/bin/vok, 201, 5000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
commits=${2:-201}
files=${3:-5000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
. "$here/bench/timing.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "building the history ($commits commits, $files files)..."
"$vok" init -q "$work/repo" 2>/dev/null
cd "$work/repo"
python3 "$here/tests/support/make_history.py" .vok/objects --commits "$commits" --files "$files" \
    --source /usr/share/doc --source /usr/include --head "$work/head"
"$vok" update-ref refs/heads/master "$(cat "$work/head")"
printf 'loose objects: %s\n' "$(find .vok/objects -path '*/objects/??/*' -type f | wc -l)"

# row NAME PACK SECONDS: one line of the table.
row() {
    local deltas
    deltas=$(python3 "$here/tests/support/read_pack.py" "$2" --stats | tail -n 1 | cut -d' ' -f4)
    printf '%-36s %8s s %12d bytes %7d deltas\n' "$1" "$3" "$(stat -c %s "$2")" "$deltas"
}

echo
cp -a "$work/repo" "$work/plain"
cd "$work/plain"
start=$(now)
"$vok" pack-objects -q --revs --all --reflog --delta-base-offset "$work/plain-pack" \
    </dev/null >/dev/null
plain_seconds=$(elapsed "$start")
plain_pack=$(ls "$work"/plain-pack-*.pack)
row "pack-objects --revs --all" "$plain_pack" "$plain_seconds"
plain_bytes=$(stat -c %s "$plain_pack")

for staged in no yes; do
    copy="$work/staged-$staged"
    cp -a "$work/repo" "$copy"
    cd "$copy"
    name="repack -a -d, no index"
    if [ "$staged" = yes ]; then
        "$vok" read-tree master
        name="repack -a -d, with an index"
    fi
    start=$(now)
    "$vok" repack -a -d -q
    seconds=$(elapsed "$start")
    pack=$(ls .vok/objects/pack/*.pack)
    row "$name" "$pack" "$seconds"
    printf '%-36s size %s, time %s (goal: size at most 1.05x)\n' "" \
        "$(ratio "$(stat -c %s "$pack")" "$plain_bytes")" "$(ratio "$seconds" "$plain_seconds")"
done
