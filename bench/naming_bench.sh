#!/usr/bin/env bash
# Naming commits over the 100,000-commit history of the commit walk
# benchmark (bench/make_history.py) with 1,000 annotated tags spread along
# its first-parent line (bench/make_tags.py): describe of the tip (five
# commits above the newest tag), of a commit in the middle and of the
# oldest one, describe --contains of an old commit, and name-rev of the
# tip, of an old commit and of every object read. Each figure is the best
# of three runs, in seconds, printed with the start of its answer.
#
# Usage: bench/naming_bench.sh [path/to/vok] [commits] [tags]
#        (default build/stage/bin/vok, 100000, 1000)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
commits=${2:-$(sized 100000 10000)}
tags=${3:-$(sized 1000 100)}

repo=$work/repo
"$vok" init -q "$repo" 2>/dev/null
head=$(python3 "$here/bench/make_history.py" "$repo/.vok/objects" "$commits")
python3 "$here/bench/make_tags.py" "$repo/.vok" "$head" "$tags" >"$work/line"
cd "$repo"
"$vok" update-ref refs/heads/main "$head"
line_length=$(wc -l <"$work/line")
middle=$(sed -n "$((line_length / 2))p" "$work/line")
oldest=$(tail -1 "$work/line")

report() {
    measure "$@"
    echo "  answer: $(head -c 60 "$work/vok.out" | head -1)"
}

echo "history: $commits commits ($line_length on the first-parent line), $tags annotated tags"
anchor none
report "describe (tip)" "" "$vok" describe main
report "describe (middle)" "" "$vok" describe "$middle"
report "describe (oldest)" "" "$vok" describe --always "$oldest"
report "describe --contains (oldest)" "" "$vok" describe --contains "$oldest"
report "name-rev (tip)" "" "$vok" name-rev main
report "name-rev (middle)" "" "$vok" name-rev "$middle"
report "name-rev --tags (oldest)" "" "$vok" name-rev --tags "$oldest"
report "name-rev --all" "" "$vok" name-rev --all
