#!/usr/bin/env bash
# Receiving packs: wall time, throughput and peak memory.
#
# 1. Pack indexing of a generated pack of about 1 GiB streamed on standard
#    input. The goal for peak memory is 64 MiB plus twice the largest
#    object. The pack (bench/make_bench_pack.py) holds many random blobs,
#    each the root of an offset delta chain with a reference delta before
#    it, and one 64 MiB blob with its own chain.
# 2. One chain of 100,000 reference deltas of 46 KB blobs, sent deepest
#    first with the base last (tests/support/make_pack.py), received both
#    ways: by pack indexing and by unpacking into loose objects. Both
#    should stay within the delta cache limit plus what one resolution
#    needs.
#
# Usage: bench/index_pack_bench.sh [path/to/vok] [megabytes]
#        (default build/stage/bin/vok, 1024)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
megabytes=${2:-1024}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed at /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_measured NAME INPUT COMMAND...: runs the command in a new repository
# with INPUT on standard input; sets seconds and peak_kib.
run_measured() {
    local name=$1 input=$2
    shift 2
    rm -rf "$work/$name"
    "$vok" init -q "$work/$name" 2>/dev/null
    local start end
    start=$(date +%s.%N)
    (cd "$work/$name" && /usr/bin/time -v -o "$work/time" "$@" <"$input" >"$work/reply")
    end=$(date +%s.%N)
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
    peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
}

pack=$work/bench.pack
largest=$(python3 "$here/bench/make_bench_pack.py" "$pack" "$megabytes")
size=$(stat -c %s "$pack")
cat "$pack" >/dev/null

run_measured index "$pack" "$vok" index-pack --stdin
awk -v t="$seconds" -v n="$size" -v p="$peak_kib" -v l="$largest" 'BEGIN {
    limit = 64 + 2 * l / 1048576
    printf "pack:        %.1f MiB\n", n / 1048576
    printf "wall time:   %.2f s\n", t
    printf "throughput:  %.1f MiB/s\n", n / t / 1048576
    printf "peak memory: %.1f MiB (goal: below %.1f MiB) %s\n", p / 1024, limit, (p / 1024 < limit ? "ok" : "OVER")
}'
echo "reply:       $(cut -c1-50 "$work/reply")"
rm -f "$pack"

chain=$work/chain
python3 "$here/tests/support/make_pack.py" "$chain" 2 --chain=100000 --ref --base-last \
    --size=46000
size=$(stat -c %s "$chain.pack")
echo
printf 'chain of 100000 reference deltas, base last: %.1f MiB\n' "$(awk -v n="$size" 'BEGIN { print n / 1048576 }')"
for way in index-pack unpack-objects; do
    if [ $way = index-pack ]; then
        run_measured chain-$way "$chain.pack" "$vok" index-pack --stdin
    else
        run_measured chain-$way "$chain.pack" "$vok" unpack-objects -q
    fi
    awk -v w="$way" -v t="$seconds" -v p="$peak_kib" 'BEGIN {
        printf "%-15s wall time %7.2f s   peak memory %8.1f MiB\n", w, t, p / 1024
    }'
done
