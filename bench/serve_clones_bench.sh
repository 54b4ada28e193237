#!/usr/bin/env bash
# The TCP service under many clones at once: a repository of 10,000 commits
# (tests/support/make_history.py, one pack) served by `vok serve` on
# 127.0.0.1, and 50 clones over TCP started together. Every clone must
# succeed and pass `fsck`, and its branch must name the source's tip.
# Printed: the wall time of all clones, timed in turn with one clone alone,
# best of three runs each, and the peak memory of the service: the largest
# sum of the resident sizes of the service and the upload programs it runs,
# sampled every 0.1 s through all the runs.
#
# Usage: bench/serve_clones_bench.sh [path/to/vok] [commits] [clones]
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
commits=${2:-$(sized 10000 1000)}
clones=${3:-$(sized 50 10)}
need setsid pgrep timeout

echo "building the history ($commits commits)..."
mkdir -p "$work/pub"
history_repo "$work/pub/repo" --commits "$commits" --files 200
(cd "$work/pub/repo" && "$vok" repack -q -a -d && touch .vok/vok-serve-ok)
tip=$(cat "$work/head")
cd "$work"

service=
at_exit '[ -z "$service" ] || kill -- "-$service" 2>/dev/null || true'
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

removed() {
    case $1 in
        alone) rm -rf "$work/alone" ;;
        together) rm -rf "$work"/c[0-9]* ;;
    esac
}
before removed
timed alone timeout 600 "$vok" clone -q -n "$url" "$work/alone"
timed together bash -c 'failed=0 pids=()
    for i in $(seq "$3"); do
        timeout 600 "$1" clone -q -n "$2" "$4/c$i" 2>"$4/c$i.err" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
    [ "$failed" -eq 0 ] || { echo "failed clones: $failed" >&2; exit 1; }' - "$vok" "$url" "$clones" "$work"
interleave
before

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
wait
row "$clones clones at once" "${best_s[together]}" "one clone alone" "${best_s[alone]}" "" \
    "${peak_kib[together]}" "${peak_kib[alone]}"
awk -v t="${best_s[together]}" -v n="$clones" 'BEGIN { printf "  %.3f s per clone\n", t / n }'
row --unit KiB "service peak memory (with the upload programs)" "$(cat "$work/service.peak" 2>/dev/null || echo -)" \
    - - ""
row --unit clones "clones failing fsck or with another tip" "$bad" - - "value = 0"
printf 'log lines: %d\n' "$(grep -c . "$work/serve.log" || true)"
[ "$bad" -eq 0 ]
