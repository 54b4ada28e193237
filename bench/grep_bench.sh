#!/usr/bin/env bash
# The search command on a 20,000-file work tree beside GNU grep -r.
#
# The tree holds 20,000 files in 200 directories, their contents taken
# from the machine's headers and documentation (/usr/include,
# /usr/share/doc), staged and committed. Measured, best of three runs each,
# every search writing its lines to a file (GNU grep stops at the first
# match when its output is the null device):
# 1. a fixed string, an extended expression and a case-insensitive whole
#    word: vok grep -n beside grep -r -n with the same options (goal: at
#    most 1.0x with threads), and vok on one thread for reference;
# 2. the same searches in the committed revision with its objects packed
#    (goal: at most 2x the work-tree search).
# Each pair is checked to find the same number of lines.
#
# Usage: bench/grep_bench.sh [path/to/vok] [files]
#        (default build/stage/bin/vok, 20000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
files=${2:-20000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed at /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec 3>&1


echo "building the tree ($files files)..."
"$vok" init -q "$work/repo" 2>/dev/null
cd "$work/repo"
python3 - "$files" <<'EOF'
import os, re, sys
count = int(sys.argv[1])
sources = []
for top in ("/usr/include", "/usr/share/doc"):
    for root, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) < 1 << 20:
                sources.append(path)
if not sources:
    sys.exit("no source files found")
for i in range(count):
    directory = "d%03d/sub%d" % (i % 200, i % 3)
    os.makedirs(directory, exist_ok=True)
    base = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(sources[i % len(sources)]))
    target = os.path.join(directory, "f%05d_%s" % (i, base))
    with open(sources[i % len(sources)], "rb") as src, open(target, "wb") as out:
        out.write(src.read())
EOF
find . -path ./.vok -prune -o -type f -print | sed 's|^\./||' | xargs "$vok" update-index --add
tree=$("$vok" write-tree)
commit=$(echo "bench tree" | "$vok" commit-tree "$tree")
"$vok" update-ref refs/heads/main "$commit"
"$vok" symbolic-ref HEAD refs/heads/main

"$vok" repack -a -d -q >/dev/null
printf 'files: %s, bytes: %s\n' "$("$vok" ls-files | wc -l)" \
    "$(du -sb --exclude=.vok . | cut -f1)"

searches=(
    "fixed string|-F|static inline"
    "extended expression|-E|struct [a-z_]+ [{]"
    "case-insensitive word|-i -w|error"
)
for entry in "${searches[@]}"; do
    IFS='|' read -r label options pattern <<<"$entry"
    echo
    echo "$label: $options '$pattern'"
    # shellcheck disable=SC2086
    best "GNU grep -r -n" sh -c 'grep -r -n --exclude-dir=.vok "$@" . >"$0" 2>/dev/null' \
        "$work/gnu.out" $options -e "$pattern"
    gnu=$best_seconds
    # shellcheck disable=SC2086
    best "vok grep -n (work tree)" sh -c 'v=$1; shift; "$v" grep -n "$@" >"$0"' "$work/vok.out" "$vok" \
        $options -e "$pattern"
    worktree=$best_seconds
    echo "  ratio to GNU grep: $(ratio "$worktree" "$gnu")" >&3
    # GNU grep tells of matching binary files on standard error.
    lines() { grep -c -v '^Binary file .* matches$' "$1" || true; }
    [ "$(lines "$work/gnu.out")" = "$(lines "$work/vok.out")" ] ||
        echo "  line counts differ: $(lines "$work/gnu.out") GNU, $(lines "$work/vok.out") vok" >&3
    # shellcheck disable=SC2086
    best "vok grep -n (work tree, pinned to one CPU)" sh -c \
        'v=$1; shift; taskset -c 0 "$v" grep -n "$@" >"$0"' "$work/vok1.out" "$vok" $options -e "$pattern"
    # shellcheck disable=SC2086
    best "vok grep -n HEAD (packed)" sh -c 'v=$1; shift; "$v" grep -n "$@" HEAD >"$0"' "$work/rev.out" "$vok" \
        $options -e "$pattern"
    echo "  ratio to the work-tree search: $(ratio "$best_seconds" "$worktree")" >&3
    [ "$(wc -l <"$work/rev.out")" = "$(wc -l <"$work/vok.out")" ] ||
        echo "  revision line count differs: $(wc -l <"$work/rev.out")" >&3
done
