#!/usr/bin/env bash
# Console output of the Windows build under Wine: `log -300` (colours on,
# about 40 KB) written to a console screen buffer against the same command
# written to a file (goal: at most 3 times the file). The console run goes
# through tests/windows/console_screen.cpp (vok_test_console.exe) on a
# pseudo-terminal, so that the process has a console; the cost of starting
# that harness, and of starting vok to a file, is measured with `vok
# version` the same way and taken off each figure.
#
# Usage: bench/console_output_bench.sh [BUILD_WIN_DIR] (default build-win)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
build=$(realpath -m "${1:-$here/build-win}")
console=$build/vok_test_console.exe
[ -f "$console" ] || skip "no $console: build the Windows targets with VOK_TESTS on"
need wine wineboot wineserver script
bench_setup "$build/stage/bin/vok.exe"
bench_runs=$(sized 5 2)

export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
at_exit 'wineserver -k >/dev/null 2>&1'
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
export TERM=xterm

repo=$work/repo
mkdir -p "$repo"
cd "$repo"
wine "$vok" init -q
python3 "$here/tests/support/make_history.py" .vok/objects --commits 400 --files 40 --head "$work/head"
wine "$vok" update-ref refs/heads/master "$(cat "$work/head")"

# on_console ARGS...: vok with ARGS on a console screen buffer of its own.
on_console() {
    printf '%s\n' "wine '$console' '$work/screen' '$vok' --no-pager $*"
}
timed file_start --cd "$repo" wine "$vok" --no-pager version
timed file_log --cd "$repo" --out "$work/log.out" wine "$vok" --no-pager log -300
timed console_start --cd "$repo" --out /dev/null script -qec "$(on_console version)" /dev/null
timed console_log --cd "$repo" --out /dev/null script -qec "$(on_console log -300)" /dev/null
interleave
file_net=$(awk -v a="${best_s[file_log]}" -v b="${best_s[file_start]}" 'BEGIN { printf "%.4f", a - b }')
console_net=$(awk -v a="${best_s[console_log]}" -v b="${best_s[console_start]}" 'BEGIN { printf "%.4f", a - b }')
echo "log -300: $(wc -c <"$work/log.out") bytes; start-up: ${best_s[file_start]} s to a file," \
    "${best_s[console_start]} s on a console"
row "log -300 on a console, less start-up" "$console_net" \
    "log -300 to a file, less start-up" "$file_net" "<= 3"
