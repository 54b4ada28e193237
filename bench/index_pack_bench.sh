#!/usr/bin/env bash
# Receiving packs: wall time, throughput and peak memory, best of three
# runs, each into a new repository.
#
# 1. Pack indexing of a generated pack of about 1 GiB streamed on standard
#    input. The goal for peak memory is 64 MiB plus twice the largest
#    object. The pack (bench/make_bench_pack.py) holds many random blobs,
#    each the root of an offset delta chain with a reference delta before
#    it, and one 64 MiB blob with its own chain. Resolved on one thread and
#    on 8, whose time has the goal of at most 0.35x one thread's, within
#    the same peak; both must write the same index.
# 2. One chain of 100,000 reference deltas of 46 KB blobs, sent deepest
#    first with the base last (tests/support/make_pack.py), received both
#    ways: by pack indexing and by unpacking into loose objects. Both
#    should stay within the delta cache limit plus what one resolution
#    needs.
#
# Usage: bench/index_pack_bench.sh [path/to/vok] [megabytes]
#        (default build/stage/bin/vok, 1024)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
megabytes=${2:-$(sized 1024 64)}
length=$(sized 100000 10000)

pack=$work/bench.pack
largest=$(python3 "$here/bench/make_bench_pack.py" "$pack" "$megabytes")
size=$(stat -c %s "$pack")
cat "$pack" >/dev/null

fresh_repository() {
    rm -rf "$work/into-$1"
    "$vok" init -q "$work/into-$1" 2>/dev/null
}
before fresh_repository
limit_kib=$(awk -v l="$largest" 'BEGIN { printf "%d", (64 + 2 * l / 1048576) * 1024 }')
anchor "index-pack --threads=1" --in "$pack" --cd "$work/into-anchor" \
    "$vok" index-pack --stdin --threads=1
measure "index-pack --stdin --threads=8 of $((size >> 20)) MiB" "<= 0.35 and peak < $limit_kib" \
    --in "$pack" --cd "$work/into-vok" "$vok" index-pack --stdin --threads=8
before
row --unit KiB "index-pack --stdin --threads=1: peak" "${peak_kib[anchor]}" - - \
    "value < $limit_kib"
awk -v t="${best_s[anchor]}" -v n="$size" 'BEGIN { printf "throughput:  %.1f MiB/s on one thread\n", n / t / 1048576 }'
awk -v t="${best_s[vok]}" -v n="$size" 'BEGIN { printf "throughput:  %.1f MiB/s on 8 threads\n", n / t / 1048576 }'
echo "reply:       $(cut -c1-50 "$work/vok.out")"
if ! cmp -s "$work/vok.out" "$work/anchor.out" ||
    ! cmp -s "$work"/into-vok/.vok/objects/pack/*.idx "$work"/into-anchor/.vok/objects/pack/*.idx; then
    echo "the indexes of one and of 8 threads differ" >&2
    exit 1
fi
rm -f "$pack"
before fresh_repository
anchor none

chain=$work/chain
python3 "$here/tests/support/make_pack.py" "$chain" 2 --chain="$length" --ref --base-last --size=46000
printf 'chain of %d reference deltas, base last: %.1f MiB\n' "$length" \
    "$(awk -v n="$(stat -c %s "$chain.pack")" 'BEGIN { print n / 1048576 }')"
measure "index-pack of the chain" "" --in "$chain.pack" \
    --cd "$work/into-vok" "$vok" index-pack --stdin
measure "unpack-objects of the chain" "" --in "$chain.pack" \
    --cd "$work/into-vok" "$vok" unpack-objects -q
