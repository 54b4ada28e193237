#!/usr/bin/env bash
# Line-origin annotation of a file with a long history: `blame` of
# story.txt over 2,000 commits (bench/make_annotation_history.py: edits,
# moves within the file, copies from another file), plain, with move
# detection and with copy detection, each printed with its time per commit
# of the history, beside an anchor timed in turn in the same run: `log -p`
# of the same path, which reads the same blobs and runs one line diff per
# commit. Also checks that the annotated text equals the file. Each figure
# is the best of three runs.
#
# Usage: bench/annotation_bench.sh [path/to/vok] [commits]
#        (default build/stage/bin/vok, 2000)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
count=${2:-$(sized 2000 300)}

"$vok" init -q "$work/repo" >/dev/null
cd "$work/repo"
head=$(python3 "$here/bench/make_annotation_history.py" .vok/objects "$count")
"$vok" update-ref refs/heads/bench "$head"

"$vok" blame -s bench -- story.txt | sed 's/^[^)]*) //' >"$work/annotated"
"$vok" cat-file blob "$head:story.txt" >"$work/story"
cmp "$work/annotated" "$work/story" || { echo "annotated text differs from the file" >&2; exit 1; }
echo "annotation of story.txt ($(wc -l <"$work/story") lines) over $count commits"

anchor "log -p of the path" "$vok" log -p bench -- story.txt
for options in "" -M -C; do
    # shellcheck disable=SC2086
    measure "blame${options:+ $options}" "" "$vok" blame $options bench -- story.txt
    awk -v t="${best_s[vok]}" -v a="${best_s[anchor]}" -v n="$count" \
        'BEGIN { printf "  %.1f us a commit (log -p: %.1f)\n", t * 1e6 / n, a * 1e6 / n }'
done
