#!/usr/bin/env bash
# Console output of the Windows build under Wine: `log -300` (colours on,
# about 40 KB) written to a console screen buffer against the same command
# written to a file (goal: at most 3 times the file). The console run goes
# through tests/windows/console_screen.cpp (vok_test_console.exe) on a
# pseudo-terminal, so that the process has a console; the cost of starting
# that harness, and of starting vok to a file, is measured with `vok
# version` the same way and taken off each figure. Each figure is the best
# of five runs.
#
# Usage: bench/console_output_bench.sh [BUILD_WIN_DIR] (default build-win)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
build=$(realpath "${1:-$here/build-win}")
vok=$build/stage/bin/vok.exe
console=$build/vok_test_console.exe
for program in "$vok" "$console"; do
    [ -f "$program" ] || { echo "no $program: build the Windows targets" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
export VOK_CONFIG_NOSYSTEM=1 HOME=$work TERM=xterm

repo=$work/repo
mkdir -p "$repo"
cd "$repo"
wine "$vok" init -q
python3 "$here/tests/support/make_history.py" .vok/objects --commits 400 --files 40 --head "$work/head"
wine "$vok" update-ref refs/heads/master "$(cat "$work/head")"

to_file() { wine "$vok" --no-pager "$@" >"$work/out"; }
to_console() {
    script -qec "wine '$console' '$work/screen' '$vok' --no-pager $*" /dev/null </dev/null >/dev/null
}

to_file version
to_console version
file_start=$(best_of to_file version)
file_log=$(best_of to_file log -300)
console_start=$(best_of to_console version)
console_log=$(best_of to_console log -300)
file_net=$(awk -v a="$file_log" -v b="$file_start" 'BEGIN { printf "%.3f", a - b }')
console_net=$(awk -v a="$console_log" -v b="$console_start" 'BEGIN { printf "%.3f", a - b }')
printf 'log -300, %s bytes: file %s s, console %s s (starting: %s s and %s s)\n' \
    "$(wc -c <"$work/out")" "$file_net" "$console_net" "$file_start" "$console_start"
printf 'console / file: %s (goal: at most 3x)\n' "$(ratio "$console_net" "$file_net")"
