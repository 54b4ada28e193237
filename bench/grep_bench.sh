#!/usr/bin/env bash
# The search command on a 20,000-file work tree beside GNU grep -r.
#
# The tree holds 20,000 files in 200 directories, their contents taken
# from the machine's headers and documentation (bench/make_source_tree.py),
# staged and committed. Measured in turn with the anchor, best of three
# runs each, every search writing its lines to a file (GNU grep stops at
# the first match when its output is the null device):
# 1. a fixed string, an extended expression and a case-insensitive whole
#    word: vok grep -n beside grep -r -n with the same options (goal: at
#    most 1.0x with threads), and vok on one thread for reference;
# 2. the same searches in the committed revision with its objects packed,
#    beside the work-tree search (goal: at most 1.5x).
# Each pair is checked to find the same number of lines.
#
# Usage: bench/grep_bench.sh [path/to/vok] [files]
#        (default build/stage/bin/vok, 20000)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
files=${2:-$(sized 20000 2000)}
need grep taskset

echo "building the tree ($files files)..."
"$vok" init -q "$work/repo" 2>/dev/null
cd "$work/repo"
python3 "$here/bench/make_source_tree.py" "$files"
commit_all "bench tree" >/dev/null
"$vok" repack -a -d -q >/dev/null
printf 'files: %s, bytes: %s\n' "$("$vok" ls-files | wc -l)" \
    "$(du -sb --exclude=.vok . | cut -f1)"

# GNU grep tells of matching binary files on standard error; older ones on
# standard output.
lines() { grep -c -v '^Binary file .* matches$' "$1" || true; }
searches=(
    "fixed string|-F|static inline"
    "extended expression|-E|struct [a-z_]+ [{]"
    "case-insensitive word|-i -w|error"
)
for entry in "${searches[@]}"; do
    IFS='|' read -r label options pattern <<<"$entry"
    echo "$label: $options '$pattern'"
    # shellcheck disable=SC2086
    anchor "GNU grep -r -n" grep -r -n --exclude-dir=.vok $options -e "$pattern" .
    # shellcheck disable=SC2086
    measure "$label: grep -n (work tree)" "<= 1.0" "$vok" grep -n $options -e "$pattern"
    [ "$(lines "$work/anchor.out")" = "$(lines "$work/vok.out")" ] ||
        echo "  line counts differ: $(lines "$work/anchor.out") GNU, $(lines "$work/vok.out") vok"
    # shellcheck disable=SC2086
    measure "$label: grep -n, pinned to one CPU" "" taskset -c 0 "$vok" grep -n $options -e "$pattern"
    # shellcheck disable=SC2086
    anchor "vok grep -n (work tree)" "$vok" grep -n $options -e "$pattern"
    # shellcheck disable=SC2086
    measure "$label: grep -n HEAD (packed)" "<= 1.5" "$vok" grep -n $options -e "$pattern" HEAD
    [ "$(wc -l <"$work/vok.out")" = "$(wc -l <"$work/anchor.out")" ] ||
        echo "  revision line count differs: $(wc -l <"$work/vok.out"), $(wc -l <"$work/anchor.out") in the work tree"
done
