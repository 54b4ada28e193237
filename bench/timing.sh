# Timing helpers shared by the benchmark scripts (sourced, not run).
#
#   now                  the wall clock in seconds with nanoseconds
#   elapsed START        seconds since START (from now), three decimals
#   best_of CMD...       the best of five runs of CMD (its output thrown
#                        away), in seconds
#   best_of_three CMD... the best of three runs of CMD (output kept in
#                        $work/out), or "failed" after a failing run
#   best_of_three_after PREP CMD...
#                        the same, each run of CMD after a run of PREP that
#                        is not timed (it sets the stage again)
#   ratio A B            A / B as "1.23x"
#   quietly CMD...       CMD with its output and exit status thrown away
#   best NAME CMD...     the best of three runs of CMD with the peak memory
#                        of that run, printed as a table row on descriptor 3;
#                        the seconds are left in $best_seconds. Needs $work.

now() { date +%s.%N; }

elapsed() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }

best_of() {
    local best="" t start
    for _ in 1 2 3 4 5; do
        start=$(now)
        "$@" >/dev/null
        t=$(elapsed "$start")
        best=$(awk -v t="$t" -v b="$best" 'BEGIN { print (b == "" || t < b) ? t : b }')
    done
    printf '%s' "$best"
}

best() {
    local name=$1
    shift
    local run start seconds peak
    best_seconds=
    for run in 1 2 3; do
        start=$(now)
        /usr/bin/time -f '%M' -o "$work/time" "$@"
        seconds=$(elapsed "$start")
        if [ -z "$best_seconds" ] || awk -v a="$seconds" -v b="$best_seconds" 'BEGIN { exit !(a < b) }'; then
            best_seconds=$seconds
            peak=$(tail -n 1 "$work/time")
        fi
    done
    printf '%-44s %8s s %10s KiB\n' "$name" "$best_seconds" "$peak" >&3
}

best_of_three() {
    best_of_three_after : "$@"
}

best_of_three_after() {
    local prepare=$1 best="" run start took
    shift
    for run in 1 2 3; do
        "$prepare" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; echo "failed"; return; }
        start=$(now)
        "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; echo "failed"; return; }
        took=$(elapsed "$start")
        if [ -z "$best" ] || awk -v a="$took" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$took
        fi
    done
    echo "$best"
}

quietly() { "$@" >/dev/null 2>&1 || true; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
