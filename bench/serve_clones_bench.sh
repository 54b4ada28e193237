#!/usr/bin/env bash
# The TCP service under many clones at once: a repository of 10,000 commits
# (tests/support/make_history.py, one pack) served by `vok serve` on
# 127.0.0.1, and 50 clones over TCP started together. Every clone must
# succeed and pass `fsck`, and its branch must name the source's tip.
# Printed: the wall time of all clones, beside one clone alone, and the
# peak memory of the service: the largest sum of the resident sizes of the
# service and the upload programs it runs, sampled every 0.1 s.
#
# Usage: bench/serve_clones_bench.sh [path/to/vok] [commits] [clones]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
commits=${2:-10000}
clones=${3:-50}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
service=
cleanup() {
    [ -z "$service" ] || kill -- "-$service" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
. "$here/bench/timing.sh"

export VOK_AUTHOR_NAME="Bench Writer" VOK_AUTHOR_EMAIL="bench.writer@example.org"
export VOK_COMMITTER_NAME="Bench Writer" VOK_COMMITTER_EMAIL="bench.writer@example.org"

echo "building the history ($commits commits)..."
mkdir -p "$work/pub"
"$vok" init -q "$work/pub/repo"
cd "$work/pub/repo"
python3 "$here/tests/support/make_history.py" .vok/objects --commits "$commits" --files 200 \
    --head "$work/head" >/dev/null
"$vok" update-ref refs/heads/master "$(cat "$work/head")"
"$vok" repack -q -a -d
touch .vok/vok-serve-ok
tip=$(cat "$work/head")
cd "$work"

setsid "$vok" serve --base="$work/pub" --port=0 --max-connections="$((clones + 10))" \
    >"$work/serve.out" 2>"$work/serve.log" &
service=$!
for _ in $(seq 100); do
    grep -q '^listening on' "$work/serve.out" 2>/dev/null && break
    sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/serve.out")
[ -n "$port" ] || { echo "the service did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
url="vok://127.0.0.1:$port/repo"

start=$(now)
timeout 600 "$vok" clone -q -n "$url" "$work/alone"
alone=$(elapsed "$start")

# The sum of the resident sizes of the service's process group, in KiB,
# at its largest.
sample_group() {
    local peak=0 sum rss
    while kill -0 "$service" 2>/dev/null; do
        sum=0
        for pid in $(pgrep -g "$service" 2>/dev/null); do
            # A process that is ending has no resident size line.
            rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
            sum=$((sum + ${rss:-0}))
        done
        [ "$sum" -le "$peak" ] || { peak=$sum; echo "$peak" >"$work/service.peak"; }
        sleep 0.1
    done
}
sample_group &
sampler=$!

start=$(now)
pids=()
for i in $(seq "$clones"); do
    timeout 600 "$vok" clone -q -n "$url" "$work/c$i" 2>"$work/c$i.err" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=$((failed + 1))
done
together=$(elapsed "$start")

bad=0
for i in $(seq "$clones"); do
    if ! (cd "$work/c$i" 2>/dev/null && "$vok" fsck >/dev/null 2>&1 &&
        [ "$("$vok" rev-parse refs/remotes/origin/master)" = "$tip" ]); then
        bad=$((bad + 1))
    fi
done

kill -- "-$service" 2>/dev/null || true
wait "$service" 2>/dev/null || true
service=
wait "$sampler" 2>/dev/null || true
peak=$(cat "$work/service.peak" 2>/dev/null || echo "?")

printf 'one clone over TCP:                 %8s s\n' "$alone"
printf '%d clones at once:                  %8s s  (%s per clone)\n' "$clones" "$together" \
    "$(awk -v t="$together" -v n="$clones" 'BEGIN { printf "%.3f s", t / n }')"
printf 'failed clones: %d, clones failing fsck or with another tip: %d\n' "$failed" "$bad"
printf 'service peak memory (with the upload programs): %s KiB\n' "$peak"
printf 'log lines: %d\n' "$(grep -c . "$work/serve.log" || true)"
[ "$failed" -eq 0 ] && [ "$bad" -eq 0 ]
