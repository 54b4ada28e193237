#!/usr/bin/env bash
# Repacking against pack creation over the same objects.
#
# The history (tests/support/make_history.py) has 201 commits over a tree of
# 5,000 text files taken from the machine's documentation and headers; its
# objects are loose. Measured in turn, best of three runs, each run on a
# fresh copy of the repository:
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

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
commits=${2:-$(sized 201 51)}
files=${3:-$(sized 5000 500)}

echo "building the history ($commits commits, $files files)..."
history_repo "$work/repo" --commits "$commits" --files "$files" \
    --source /usr/share/doc --source /usr/include
printf 'loose objects: %s\n' "$(find "$work/repo/.vok/objects" -path '*/objects/??/*' -type f | wc -l)"

fresh_copy() {
    rm -rf "$work/copy-$1"
    cp -a "$work/repo" "$work/copy-$1"
    case $1 in
        plain) rm -f "$work"/plain-pack-* ;;
        staged) (cd "$work/copy-$1" && "$vok" read-tree master) ;;
    esac
}
before fresh_copy
timed plain --cd "$work/copy-plain" \
    "$vok" pack-objects -q --revs --all --reflog --delta-base-offset "$work/plain-pack"
timed unstaged --cd "$work/copy-unstaged" "$vok" repack -a -d -q
timed staged --cd "$work/copy-staged" "$vok" repack -a -d -q
interleave
before

deltas() { python3 "$here/tests/support/read_pack.py" "$1" --stats | tail -n 1 | cut -d' ' -f4; }
plain_pack=$(ls "$work"/plain-pack-*.pack)
plain_bytes=$(stat -c %s "$plain_pack")
row "pack-objects --revs --all --reflog" "${best_s[plain]}" - - "" "${peak_kib[plain]}"
echo "  $plain_bytes bytes, $(deltas "$plain_pack") deltas"
for staged in unstaged staged; do
    name="repack -a -d, no index"
    [ "$staged" = unstaged ] || name="repack -a -d, with an index"
    pack=$(ls "$work/copy-$staged"/.vok/objects/pack/*.pack)
    row "$name" "${best_s[$staged]}" "pack-objects --revs --all" "${best_s[plain]}" "" "${peak_kib[$staged]}"
    row --unit B "$name: pack size" "$(stat -c %s "$pack")" "pack-objects --revs --all" "$plain_bytes" "<= 1.05"
    echo "  $(deltas "$pack") deltas"
done
