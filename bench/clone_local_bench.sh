#!/usr/bin/env bash
# A clone over a local path (objects hard-linked, packs checked, references
# written) beside `cp -al` of the same object directory, and a clone
# through the upload program over a pipe (a file:// URL) beside our own pack
# creation piped into pack indexing of the same objects, in one run. Then,
# beside each full clone, an incremental fetch into a clone after a few new
# commits: its time, and the objects its pack brought, which must be the
# new ones only (every tag the source advertises is unmoved and already
# there).
#
# The history (tests/support/make_history.py) has 100,000 commits by
# default, with 10,000 tags written as loose references; it is repacked
# into one pack unless the fourth argument is "loose" (every object a file
# of its own, the heavier case for both sides). Each side is timed in turn
# with its anchor, best of three runs, each into a new directory; the clone
# runs without a checkout so that both sides copy the same thing. Goals: at
# most 1.2x for the local path, at most 1.3x through the pipe.
#
# Usage: bench/clone_local_bench.sh [path/to/vok] [commits] [tags] [packed|loose] [new commits]
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
commits=${2:-$(sized 100000 2000)}
tags=${3:-$(sized 10000 500)}
layout=${4:-packed}
new_commits=${5:-3}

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

# The clones the fetches go into, made once; a few commits on top of master
# in the source, each adding a file to its tree.
"$vok" clone -q -n "$work/src" "$work/copy"
"$vok" clone -q -n "file://$work/src" "$work/piped"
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
echo "new objects: $new_objects"
for clone in copy piped; do
    # Kept as a pack, however small, so that it can be counted.
    "$vok" --vok-dir="$work/$clone/.vok" config transfer.unpackLimit 1
    ls "$work/$clone"/.vok/objects/pack/pack-*.pack >"$work/$clone.packs" 2>/dev/null || true
done

# Before each run: the anchor's clone goes, and the fetching clone is put
# back as it was: the packs it had, its tracking branch where it stood.
fetch_clone=
fetch_stage() {
    local pack
    if [ "$1" = anchor ]; then
        rm -rf "$work/into-anchor"
        return
    fi
    for pack in "$work/$fetch_clone"/.vok/objects/pack/pack-*.pack; do
        grep -qxF "$pack" "$work/$fetch_clone.packs" || rm -f "${pack%.pack}".*
    done
    "$vok" --vok-dir="$work/$fetch_clone/.vok" update-ref refs/remotes/origin/master "$old_master"
    rm -f "$work/trace"
}
before fetch_stage

# fetch_case CLONE URL LABEL: the fetch beside a full clone over the same
# way, and what the fetch's pack brought (the count its header carried, as
# the trace shows the indexer's options).
fetch_case() {
    local url=$2 label=$3 received
    fetch_clone=$1
    anchor "clone -n $label" "$vok" clone -q -n "$url" "$work/into-anchor"
    measure "fetch of $new_commits new commits, $label" "" \
        env VOK_TRACE="$work/trace" "$vok" --vok-dir="$work/$fetch_clone/.vok" fetch -q origin
    [ "$("$vok" --vok-dir="$work/$fetch_clone/.vok" rev-parse origin/master)" = \
      "$("$vok" --vok-dir="$work/src/.vok" rev-parse master)" ] ||
        { echo "the fetch into the $label clone did not bring master" >&2; exit 1; }
    received=$(sed -n "s/.*'index-pack' .*'--pack_header=2,\([0-9]*\)'.*/\1/p" "$work/trace" | head -n 1)
    row --unit objects "objects the fetch brought, $label" "${received:-0}" \
        "new objects" "$new_objects" "value = $new_objects"
}
fetch_case copy "$work/src" "over a local path"
fetch_case piped "file://$work/src" "through the upload program"
before
