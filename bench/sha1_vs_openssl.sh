#!/usr/bin/env bash
# SHA-1 over a 1 GiB file: vok's routine against `openssl sha1` on the same
# file, both reading it from the page cache, timed in turn, best of three
# runs each. Prints both times and their ratio; the goal is a speed of at
# least 0.9 times openssl's (a time ratio of at most 1/0.9).
#
# vok's side is the BM_Sha1File benchmark of vok_bench, which hashes the
# file read in 64 KiB pieces; its seconds are the file's size over the
# throughput it reports. bench/hash_object_vs_openssl.sh times the whole
# `vok hash-object` command.
#
# Usage: bench/sha1_vs_openssl.sh [path/to/vok_bench]   (default build/vok_bench)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
program=${1:-$bench_build/vok_bench}
[ -x "$program" ] || skip "no vok_bench at $program (build with Google Benchmark installed)"
bench_setup "$program"
need openssl
mib=$(sized 1024 64)

file=$work/data
head -c $((mib << 20)) /dev/urandom >"$file"
cat "$file" >/dev/null

anchor "openssl sha1" openssl sha1 "$file"
measure "BM_Sha1File of $mib MiB" "<= 1.1111" --reports 1 sh -c 'VOK_BENCH_FILE=$2 "$1" \
    --benchmark_filter="^BM_Sha1File\$" --benchmark_format=json |
    python3 -c "
import json, sys
run = json.load(sys.stdin)[\"benchmarks\"][0]
print(int(sys.argv[1]) / run[\"bytes_per_second\"])" "$3"' - "$vok" "$file" $((mib << 20))
