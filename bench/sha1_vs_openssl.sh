#!/usr/bin/env bash
# SHA-1 over a 1 GiB file: vok's routine against `openssl sha1` on the same
# file, both reading it from the page cache. Prints both throughputs and
# their ratio; the goal is a ratio of at least 0.9.
#
# vok's side is the BM_Sha1File benchmark of vok_bench, which hashes the
# file read in 64 KiB pieces. Once the hashing command exists, time
# `vok hash-object FILE` here instead.
#
# Usage: bench/sha1_vs_openssl.sh [path/to/vok_bench]   (default build/vok_bench)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/vok_bench}
[ -x "$bench" ] || { echo "no vok_bench at $bench (build with Google Benchmark installed)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/data
size=$((1 << 30))
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null

now() { date +%s.%N; }

# Best of three runs of openssl.
best=""
for _ in 1 2 3; do
    start=$(now)
    openssl sha1 "$file" >/dev/null
    best=$(awk -v s="$start" -v e="$(now)" -v b="$best" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
done
openssl_rate=$(awk -v n="$size" -v t="$best" 'BEGIN { print n / t / 1048576 }')

json=$work/vok.json
VOK_BENCH_FILE=$file "$bench" --benchmark_filter='^BM_Sha1File$' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$json"
vok_rate=$(python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print(next(r["bytes_per_second"] for r in runs if r.get("aggregate_name") == "median") / 1048576)
' "$json")

printf 'openssl sha1: %8.1f MiB/s\n' "$openssl_rate"
printf 'vok sha1:     %8.1f MiB/s\n' "$vok_rate"
printf 'ratio:        %8.3f (goal: at least 0.9)\n' "$(awk -v a="$vok_rate" -v b="$openssl_rate" 'BEGIN { print a / b }')"
