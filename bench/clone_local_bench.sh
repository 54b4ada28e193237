#!/usr/bin/env bash
# A clone over a local path (objects hard-linked, packs checked, references
# written) beside `cp -al` of the same object directory, and a clone
# through the upload program over a pipe (a file:// URL) beside our own pack
# creation piped into pack indexing of the same objects, in one run.
#
# The history (tests/support/make_history.py) has 100,000 commits by
# default, with 10,000 tags written as loose references; it is repacked
# into one pack unless the fourth argument is "loose" (every object a file
# of its own, the heavier case for both sides). Each side is timed in turn
# with its anchor, best of three runs, each into a new directory; the clone
# runs without a checkout so that both sides copy the same thing. Goals: at
# most 1.2x for the local path, at most 1.3x through the pipe.
#
# Usage: bench/clone_local_bench.sh [path/to/vok] [commits] [tags] [packed|loose]
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
commits=${2:-$(sized 100000 2000)}
tags=${3:-$(sized 10000 500)}
layout=${4:-packed}

echo "building the history ($commits commits, $tags tags)..."
history_repo "$work/src" --commits "$commits" --files 200
cd "$work/src"
"$vok" rev-list --first-parent master | head -n "$tags" | awk '{ printf "%s refs/tags/t%05d\n", $1, NR }' \
    >"$work/tags"
while read -r id name; do
    mkdir -p "$(dirname ".vok/$name")"
    echo "$id" >".vok/$name"
done <"$work/tags"
[ "$layout" = loose ] || "$vok" repack -q -a -d
cd "$work"
echo "object files: $(find src/.vok/objects -type f | wc -l), $(du -sh src/.vok/objects | cut -f1)"

# Every run writes into a directory of its own that does not exist yet.
removed() { rm -rf "$work/into-$1"; }
before removed
anchor "cp -al of the object directory" cp -al "$work/src/.vok/objects" "$work/into-anchor"
measure "clone -n over a local path" "<= 1.2" "$vok" clone -q -n "$work/src" "$work/into-vok"
[ "$(stat -c %h "$(find "$work/into-vok/.vok/objects" -type f -path '*/objects/??/*' -o -type f -name '*.pack' | head -1)")" -ge 2 ] ||
    { echo "the clone did not hard-link its pack" >&2; exit 1; }
[ "$("$vok" --vok-dir="$work/into-vok/.vok" for-each-ref refs/tags | wc -l)" -eq "$tags" ] ||
    { echo "the clone lost tags" >&2; exit 1; }

# What the pipe carries, made and indexed without the exchange around it.
anchor "pack-objects | index-pack of the same" sh -c '"$1" init -q --bare "$2" &&
    (cd "$3" && "$1" pack-objects --revs --all --stdout -q --delta-base-offset </dev/null) |
        (cd "$2" && "$1" index-pack --stdin >/dev/null)' - "$vok" "$work/into-anchor" "$work/src"
measure "clone -n through the upload program" "<= 1.3" "$vok" clone -q -n "file://$work/src" "$work/into-vok"
before
[ "$("$vok" --vok-dir="$work/into-vok/.vok" for-each-ref refs/tags | wc -l)" -eq "$tags" ] ||
    { echo "the clone through the pipe lost tags" >&2; exit 1; }
[ "$("$vok" --vok-dir="$work/into-vok/.vok" rev-list --all --objects | wc -l)" -eq \
  "$("$vok" --vok-dir="$work/src/.vok" rev-list --all --objects | wc -l)" ] ||
    { echo "the clone through the pipe is incomplete" >&2; exit 1; }
