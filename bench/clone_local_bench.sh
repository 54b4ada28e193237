#!/usr/bin/env bash
# A clone over a local path (objects hard-linked, packs checked, references
# written) beside `cp -al` of the same object directory, and a clone
# through the upload program over a pipe (a file:// URL) beside our own pack
# creation piped into pack indexing of the same objects, in one run. Then,
# beside the clones, an incremental fetch into each of them after a few new
# commits: its time and the objects its pack brought, which must be the
# new ones only (every tag the source advertises is unmoved and already
# there).
#
# The history (tests/support/make_history.py) has 100,000 commits by
# default, with 10,000 tags written as loose references; it is repacked
# into one pack unless the fourth argument is "loose" (every object a file
# of its own, the heavier case for both sides). Each side is the best of three runs; the clone runs without a
# checkout so that both sides copy the same thing. Goals: at most 1.2x for
# the local path, at most 1.3x through the pipe.
#
# Usage: bench/clone_local_bench.sh [path/to/vok] [commits] [tags] [packed|loose] [new commits]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
commits=${2:-100000}
tags=${3:-10000}
layout=${4:-packed}
new_commits=${5:-3}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/bench/timing.sh"

export VOK_AUTHOR_NAME="Bench Writer" VOK_AUTHOR_EMAIL="bench.writer@example.org"
export VOK_COMMITTER_NAME="Bench Writer" VOK_COMMITTER_EMAIL="bench.writer@example.org"

echo "building the history ($commits commits, $tags tags)..."
"$vok" init -q "$work/src" 2>/dev/null
cd "$work/src"
python3 "$here/tests/support/make_history.py" .vok/objects --commits "$commits" --files 200 \
    --head "$work/head" >/dev/null
"$vok" update-ref refs/heads/master "$(cat "$work/head")"
"$vok" rev-list --first-parent master | head -n "$tags" | awk '{ printf "%s refs/tags/t%05d\n", $1, NR }' \
    >"$work/tags"
while read -r id name; do
    mkdir -p "$(dirname ".vok/$name")"
    echo "$id" >".vok/$name"
done <"$work/tags"
[ "$layout" = loose ] || "$vok" repack -q -a -d
cd "$work"
echo "object files: $(find src/.vok/objects -type f | wc -l), $(du -sh src/.vok/objects | cut -f1)"

clone_once() {
    rm -rf "$work/copy"
    "$vok" clone -q -n "$work/src" "$work/copy"
}
copy_once() {
    rm -rf "$work/cp"
    cp -al "$work/src/.vok/objects" "$work/cp"
}

clone_seconds=$(best_of_three clone_once)
copy_seconds=$(best_of_three copy_once)
piped_once() {
    rm -rf "$work/piped"
    "$vok" clone -q -n "file://$work/src" "$work/piped"
}
# What the pipe carries, made and indexed without the exchange around it.
pack_index_once() {
    rm -rf "$work/indexed"
    "$vok" init -q --bare "$work/indexed"
    (cd "$work/src" && "$vok" pack-objects --revs --all --stdout -q --delta-base-offset </dev/null) |
        (cd "$work/indexed" && "$vok" index-pack --stdin >/dev/null)
}
piped_seconds=$(best_of_three piped_once)
pack_index_seconds=$(best_of_three pack_index_once)
[ "$piped_seconds" != failed ] && [ "$pack_index_seconds" != failed ] ||
    { echo "the clone through the pipe or the pack and index failed" >&2; exit 1; }
[ "$("$vok" --vok-dir="$work/piped/.vok" for-each-ref refs/tags | wc -l)" -eq "$tags" ] ||
    { echo "the clone through the pipe lost tags" >&2; exit 1; }
[ "$("$vok" --vok-dir="$work/piped/.vok" rev-list --all --objects | wc -l)" -eq \
  "$("$vok" --vok-dir="$work/src/.vok" rev-list --all --objects | wc -l)" ] ||
    { echo "the clone through the pipe is incomplete" >&2; exit 1; }
[ "$clone_seconds" != failed ] || { echo "the clone failed" >&2; exit 1; }
[ "$(stat -c %h "$(find "$work/copy/.vok/objects" -type f -path '*/objects/??/*' -o -type f -name '*.pack' | head -1)")" -ge 2 ] ||
    { echo "the clone did not hard-link its pack" >&2; exit 1; }
[ "$("$vok" --vok-dir="$work/copy/.vok" for-each-ref refs/tags | wc -l)" -eq "$tags" ] ||
    { echo "the clone lost tags" >&2; exit 1; }

printf '%-44s %8s s\n' "clone -n over a local path" "$clone_seconds"
printf '%-44s %8s s\n' "cp -al of the object directory" "$copy_seconds"
echo "clone / cp -al: $(ratio "$clone_seconds" "$copy_seconds") (goal at most 1.2x)"
printf '%-44s %8s s\n' "clone -n through the upload program" "$piped_seconds"
printf '%-44s %8s s\n' "pack-objects | index-pack of the same" "$pack_index_seconds"
echo "clone / pack and index: $(ratio "$piped_seconds" "$pack_index_seconds") (goal at most 1.3x)"

# A few commits on top of master, each adding a file to its tree.
old_master=$("$vok" --vok-dir="$work/src/.vok" rev-parse master)
for ((n = 1; n <= new_commits; n++)); do
    (
        cd "$work/src"
        blob=$(printf 'new commit %s\n' "$n" | "$vok" hash-object -w --stdin)
        tree=$({ "$vok" ls-tree master; printf '100644 blob %s\tnew-%s.txt\n' "$blob" "$n"; } | "$vok" mktree)
        commit=$("$vok" commit-tree "$tree" -p master <<<"new commit $n")
        "$vok" update-ref refs/heads/master "$commit"
    )
done
new_objects=$("$vok" --vok-dir="$work/src/.vok" rev-list --objects master --not "$old_master" | wc -l)

# fetch_stage CLONE: the clone as it was before its fetch: the packs it had
# and its tracking branch where it stood.
fetch_stage() {
    local clone=$1 pack
    for pack in "$work/$clone"/.vok/objects/pack/pack-*.pack; do
        grep -qxF "$pack" "$work/$clone.packs" || rm -f "${pack%.pack}".*
    done
    "$vok" --vok-dir="$work/$clone/.vok" update-ref refs/remotes/origin/master "$old_master"
    rm -f "$work/trace"
}
fetch_once() {
    VOK_TRACE="$work/trace" "$vok" --vok-dir="$work/$1/.vok" fetch -q origin
}
# fetch_case CLONE LABEL: the best time of the fetch, and what its pack
# brought (the count its header carried, as the trace of the fetch shows
# the indexer's options).
fetch_case() {
    local clone=$1 label=$2 seconds received
    # Kept as a pack, however small, and counted.
    "$vok" --vok-dir="$work/$clone/.vok" config transfer.unpackLimit 1
    ls "$work/$clone"/.vok/objects/pack/pack-*.pack >"$work/$clone.packs" 2>/dev/null || true
    stage_clone() { fetch_stage "$clone"; }
    fetch_clone() { fetch_once "$clone"; }
    seconds=$(best_of_three_after stage_clone fetch_clone)
    [ "$seconds" != failed ] || { echo "the fetch into the $label clone failed" >&2; exit 1; }
    received=$(sed -n "s/.*'index-pack' .*'--pack_header=2,\([0-9]*\)'.*/\1/p" "$work/trace" | head -n 1)
    [ "$("$vok" --vok-dir="$work/$clone/.vok" rev-parse origin/master)" = \
      "$("$vok" --vok-dir="$work/src/.vok" rev-parse master)" ] ||
        { echo "the fetch into the $label clone did not bring master" >&2; exit 1; }
    printf '%-44s %8s s %8s objects\n' "fetch of $new_commits new commits, $label" "$seconds" "$received"
    [ "$received" = "$new_objects" ] ||
        { echo "the fetch into the $label clone received $received objects for $new_objects new ones" >&2; exit 1; }
}
echo "new objects: $new_objects"
fetch_case copy "local path"
fetch_case piped "upload program"
