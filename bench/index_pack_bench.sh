#!/usr/bin/env bash
# Pack indexing of a generated pack of about 1 GiB streamed on standard
# input: wall time, throughput and peak memory. The goal for peak memory is
# 64 MiB plus twice the largest object.
#
# The pack (bench/make_bench_pack.py) holds many random blobs, each the root
# of an offset delta chain with a reference delta before it, and one 64 MiB
# blob with its own chain.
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
pack=$work/bench.pack
largest=$(python3 "$here/bench/make_bench_pack.py" "$pack" "$megabytes")
size=$(stat -c %s "$pack")
cat "$pack" >/dev/null

"$vok" init -q "$work/repo" 2>/dev/null
cd "$work/repo"
start=$(date +%s.%N)
/usr/bin/time -v -o "$work/time" "$vok" index-pack --stdin <"$pack" >"$work/reply"
end=$(date +%s.%N)

peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
awk -v s="$start" -v e="$end" -v n="$size" -v p="$peak_kib" -v l="$largest" 'BEGIN {
    t = e - s
    limit = 64 + 2 * l / 1048576
    printf "pack:        %.1f MiB\n", n / 1048576
    printf "wall time:   %.2f s\n", t
    printf "throughput:  %.1f MiB/s\n", n / t / 1048576
    printf "peak memory: %.1f MiB (goal: below %.1f MiB) %s\n", p / 1024, limit, (p / 1024 < limit ? "ok" : "OVER")
}'
echo "reply:       $(cut -c1-50 "$work/reply")"
