#!/usr/bin/env bash
# Line-origin annotation of a file with a long history: `blame` of
# story.txt over 2,000 commits (bench/make_annotation_history.py: edits,
# moves within the file, copies from another file), plain, with move
# detection and with copy detection, each printed with its time per commit
# of the history, beside an anchor measured in the same run: `log -p` of the
# same path, which reads the same blobs and runs one line diff per commit.
# Also checks that the annotated text equals the file. Each figure is the
# best of three runs.
#
# Usage: bench/annotation_bench.sh [path/to/vok] [commits]
#        (default build/stage/bin/vok, 2000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
count=${2:-2000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VOK_CONFIG_NOSYSTEM=1 HOME="$work"

best_of_three() {
    local best="" run start end took
    for run in 1 2 3; do
        start=$(date +%s.%N)
        "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; echo "failed"; return; }
        end=$(date +%s.%N)
        took=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
        if [ -z "$best" ] || awk -v a="$took" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$took
        fi
    done
    echo "$best"
}

"$vok" init -q "$work/repo" >/dev/null
cd "$work/repo"
head=$(python3 "$here/bench/make_annotation_history.py" .vok/objects "$count")
"$vok" update-ref refs/heads/bench "$head"

"$vok" blame -s bench -- story.txt | sed 's/^[^)]*) //' >"$work/annotated"
"$vok" cat-file blob "$head:story.txt" >"$work/story"
cmp "$work/annotated" "$work/story" || { echo "annotated text differs from the file" >&2; exit 1; }

per_commit() {
    awk -v t="$1" -v n="$count" 'BEGIN { printf "%8.3f s  %7.1f us/commit", t, t * 1e6 / n }'
}

anchor=$(best_of_three "$vok" log -p bench -- story.txt)
plain=$(best_of_three "$vok" blame bench -- story.txt)
moves=$(best_of_three "$vok" blame -M bench -- story.txt)
copies=$(best_of_three "$vok" blame -C bench -- story.txt)
lines=$(wc -l <"$work/story")

echo "annotation of story.txt ($lines lines) over $count commits"
printf '  %-28s %s\n' "log -p (anchor)" "$(per_commit "$anchor")"
for row in "blame:$plain" "blame -M:$moves" "blame -C:$copies"; do
    t=${row#*:}
    printf '  %-28s %s  %5.2fx anchor\n' "${row%%:*}" "$(per_commit "$t")" \
        "$(awk -v a="$t" -v b="$anchor" 'BEGIN { print a / b }')"
done
