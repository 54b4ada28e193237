#!/usr/bin/env bats
# The housekeeping command: when automatic mode finds work, the hook's
# veto, the settings it checks, and the commands it runs.

load test_helper

setup_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    tree=$(printf '' | vok mktree)
    commit=$(echo one | vok commit-tree "$tree")
    vok update-ref refs/heads/master "$commit"
    vok update-ref refs/tags/t "$commit"
}

# Writes count loose blobs whose ids start with the sampled "17", their
# texts numbered from the second argument on.
fill_sampled_dir() {
    python3 - "$1" "${2:-0}" <<'PY'
import hashlib, os, sys, zlib
wanted, batch, n = int(sys.argv[1]), int(sys.argv[2]), 0
while wanted:
    content = b"sample %d of batch %d\n" % (n, batch)
    n += 1
    data = b"blob %d\0" % len(content) + content
    oid = hashlib.sha1(data).hexdigest()
    if oid[:2] != "17":
        continue
    os.makedirs(".vok/objects/17", exist_ok=True)
    open(".vok/objects/17/" + oid[2:], "wb").write(zlib.compress(data))
    wanted -= 1
PY
}

# Whether the first child (pack-refs) ran: the tag's loose file is gone.
children_ran() {
    [ ! -e .vok/refs/tags/t ]
}

@test "automatic mode runs only with more loose objects in the sample than the limit allows" {
    setup_repo
    fill_sampled_dir 27
    vok -c gc.auto=6700 gc --auto
    ! children_ran
    fill_sampled_dir 1 1
    [ "$(ls .vok/objects/17 | wc -l)" -eq 28 ]
    run --separate-stderr vok -c gc.auto=6700 gc --auto
    children_ran
    [[ "$stderr" =~ "Auto packing the repository for optimum performance." ]]
    # A limit of 0 turns automatic mode off.
    vok update-ref refs/tags/t "$(echo two | vok commit-tree "$tree")"
    vok -c gc.auto=0 gc --auto
    ! children_ran
}

@test "automatic mode counts local packs without a keep marker" {
    setup_repo
    for i in $(seq 1 3); do
        echo "packed $i" >f$i
        id=$(vok hash-object -w f$i | vok pack-objects .vok/objects/pack/pack)
    done
    : >".vok/objects/pack/pack-$id.keep"
    vok -c gc.autopacklimit=3 gc --auto
    ! children_ran
    vok -c gc.autopacklimit=2 gc --auto -q 2>err || true
    children_ran
    grep -q "in background" err
}

@test "the automatic-housekeeping hook can veto the run" {
    setup_repo
    fill_sampled_dir 30
    mkdir -p .vok/hooks
    printf '#!/bin/sh\nexit 1\n' >.vok/hooks/pre-auto-gc
    chmod +x .vok/hooks/pre-auto-gc
    run vok -c gc.auto=256 gc --auto
    assert_success
    ! children_ran
}

@test "settings and options that are refused" {
    setup_repo
    tomorrow=$(date -d tomorrow +%Y-%m-%d)
    run --separate-stderr vok -c gc.pruneexpire="$tomorrow" gc
    assert_failure 128
    [[ "$stderr" =~ "gc.pruneexpire" ]]
    ! children_ran
    run vok gc extra
    assert_failure 129
}

support() {
    python3 "$VOK_SOURCE_DIR/tests/support/$@"
}

loose_objects() {
    find .vok/objects -path '*/objects/??/*' -type f | sort
}

@test "repack -a -d makes one pack of what is reached, staged or logged, and drops the rest" {
    vok init -q repo 2>/dev/null
    cd repo
    support make_history.py .vok/objects --commits 8 --files 20 --head "$TEST_ROOT/head"
    vok update-ref refs/heads/master "$(cat "$TEST_ROOT/head")"
    reached=$(vok rev-list --objects --all | cut -c1-40)
    # Two older packs, one of them kept, and a staged blob packed before.
    staged=$(echo "staged only" | vok hash-object -w --stdin)
    vok update-index --add --cacheinfo 100644 "$staged" staged.txt
    echo "$reached" | head -n 20 | vok pack-objects .vok/objects/pack/pack >/dev/null
    kept=$(echo "$reached" | sed -n 21,30p | vok pack-objects .vok/objects/pack/pack)
    : >".vok/objects/pack/pack-$kept.keep"
    echo "$staged" | vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    [ ! -e ".vok/objects/${staged:0:2}/${staged:2}" ]
    stray=$(echo "reached by nothing" | vok hash-object -w --stdin)

    vok repack -a -d -q
    packs=$(ls .vok/objects/pack/*.pack | wc -l)
    [ "$packs" -eq 2 ]
    [ -e ".vok/objects/pack/pack-$kept.pack" ]
    # What the kept pack holds is not copied into the new one.
    new=$(ls .vok/objects/pack/*.pack | grep -v "$kept")
    support read_pack.py "$new" | cut -d' ' -f1 | sort >new_ids
    echo "$reached" | sed -n 21,30p | sort >kept_ids
    [ -z "$(comm -12 new_ids kept_ids)" ]
    [ -z "$(loose_objects | grep -v "${stray:2}")" ]
    for id in $reached $staged; do vok cat-file -e "$id"; done
    run --separate-stderr vok fsck
    assert_success
    assert_output "dangling blob $stray"
    for pack in .vok/objects/pack/*.pack; do
        support read_pack.py "$pack" --idx "${pack%.pack}.idx" >/dev/null
    done
}

@test "repack -A -d writes the unreachable objects of the packs it drops out loose" {
    vok init -q repo 2>/dev/null
    cd repo
    support make_history.py .vok/objects --commits 3 --files 5 --head "$TEST_ROOT/head"
    vok update-ref refs/heads/master "$(cat "$TEST_ROOT/head")"
    stray=$(echo "reached by nothing" | vok hash-object -w --stdin)
    { vok rev-list --objects --all | cut -c1-40; echo "$stray"; } |
        vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    old=$(ls .vok/objects/pack/*.pack)
    touch -d '2002-03-04' "$old"
    vok repack -A -d -q
    [ ! -e "$old" ]
    [ "$(loose_objects)" = ".vok/objects/${stray:0:2}/${stray:2}" ]
    [ "$(stat -c %Y ".vok/objects/${stray:0:2}/${stray:2}")" = "$(date -d 2002-03-04 +%s)" ]
}

@test "gc packs references and objects, expires logs and prunes only what is unreachable and old" {
    vok init -q repo 2>/dev/null
    cd repo
    support make_history.py .vok/objects --commits 15 --files 30 --head "$TEST_ROOT/head"
    head=$(cat "$TEST_ROOT/head")
    vok update-ref -m start refs/heads/master "$head"
    side=$(vok rev-list master | sed -n 4p)
    vok update-ref -m side refs/heads/side "$side"
    vok update-ref refs/tags/v1 "$side"
    reached=$(vok rev-list --objects --all | cut -c1-40)
    old=$(echo "unreachable and old" | vok hash-object -w --stdin)
    young=$(echo "unreachable and young" | vok hash-object -w --stdin)
    touch -d '30 days ago' ".vok/objects/${old:0:2}/${old:2}"
    # Recorded resolutions, tidied last: an unresolved one past its expiry
    # and a fresh one.
    stale=$(printf '%040d' 7) fresh=$(printf '%040d' 8)
    mkdir -p .vok/rr-cache/$stale .vok/rr-cache/$fresh
    printf 'x\n' >.vok/rr-cache/$stale/preimage
    printf 'x\n' >.vok/rr-cache/$fresh/preimage
    touch -d '20 days ago' .vok/rr-cache/$stale/preimage

    run --separate-stderr vok gc -q
    assert_success
    [ "$(ls .vok/rr-cache)" = "$fresh" ]
    [ -s .vok/packed-refs ]
    [ ! -e .vok/refs/heads/master ] && [ ! -e .vok/refs/tags/v1 ]
    [ "$(ls .vok/objects/pack/*.pack | wc -l)" -eq 1 ]
    for id in $reached; do vok cat-file -e "$id" || { echo "lost $id"; false; }; done
    [ "$(vok rev-parse master)" = "$head" ]
    ! vok cat-file -e "$old" 2>/dev/null
    vok cat-file -e "$young"
    [ "$(loose_objects)" = ".vok/objects/${young:0:2}/${young:2}" ]
    run --separate-stderr vok fsck
    assert_success
    assert_output "dangling blob $young"
    # With an immediate expiry the young one goes too.
    vok gc --prune=now -q
    ! vok cat-file -e "$young" 2>/dev/null
    run --separate-stderr vok fsck
    assert_success
    assert_output ""
}

# A history of three commits whose last one a graft gives the first as its
# parent, loose or packed; $hidden lists the middle commit and the objects
# it made.
grafted_history() {
    vok init -q repo 2>/dev/null
    cd repo
    support make_history.py .vok/objects --commits 3 --files 4 --head "$TEST_ROOT/head"
    vok update-ref refs/heads/master "$(cat "$TEST_ROOT/head")"
    hidden=$(vok rev-list --objects master~1 --not master~2 | cut -c1-40)
    [ "$1" = loose ] || vok repack -a -d -q
    printf '%s %s\n' "$(vok rev-parse master)" "$(vok rev-parse master~2)" >.vok/info/grafts
}

@test "housekeeping keeps the parents that a graft hides" {
    while read -r stored command; do
        cd "$TEST_ROOT"
        rm -rf repo
        grafted_history "$stored"
        [ -n "$hidden" ]
        run --separate-stderr vok $command </dev/null
        assert_success
        for id in $hidden; do
            [[ "$output" != *"$id"* ]] || { echo "$command lists $id"; false; }
        done
        rm .vok/info/grafts
        for id in $hidden; do
            vok cat-file -e "$id" || { echo "$stored, $command: lost $id"; false; }
        done
        run --separate-stderr vok fsck
        assert_success
        assert_output ""
    done <<'CASES'
packed repack -a -d -q
packed gc --prune=now -q
loose prune -n
loose prune
loose gc --prune=now -q
CASES
}

@test "repack -a -d makes packs as small as pack creation over the same history, with or without an index" {
    vok init -q repo 2>/dev/null
    cd repo
    python3 - <<'PY'
import random
rng = random.Random(7)
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()
for f in range(4):
    with open("f%d.txt" % f, "w") as out:
        for i in range(300):
            out.write("%d %s\n" % (i, " ".join(rng.choice(words) for _ in range(8))))
PY
    vok add .
    vok commit -q -m 0
    for i in $(seq 1 30); do
        sed -i "$((i * 7 % 300 + 1))s/.*/edit $i/" f*.txt
        vok commit -q -a -m "$i"
    done
    vok pack-objects --revs --all --reflog --delta-base-offset "$TEST_ROOT/plain" </dev/null >/dev/null
    plain=$(stat -c %s "$TEST_ROOT"/plain-*.pack)
    cp -a . "$TEST_ROOT/unstaged"
    rm "$TEST_ROOT/unstaged/.vok/index"
    for repo in "$TEST_ROOT/repo" "$TEST_ROOT/unstaged"; do
        (cd "$repo" && vok repack -a -d -q)
        size=$(stat -c %s "$repo"/.vok/objects/pack/*.pack)
        [ $((size * 100)) -le $((plain * 105)) ] || { echo "$repo: $size against $plain"; false; }
    done
}

@test "a pack write that runs out of room leaves no temporary files, and the repository whole" {
    vok init -q repo 2>/dev/null
    cd repo
    # An object that does not compress, larger than the room left.
    head -c 300000 /dev/urandom >big
    vok add big
    vok commit -q -m big
    echo small >small
    vok add small
    vok commit -q -m small
    vok repack -a -d -q
    before=$(ls .vok/objects/pack)
    echo more >>small
    vok commit -q -a -m more
    while read -r command; do
        (
            trap '' XFSZ
            ulimit -f 100
            vok $command </dev/null >/dev/null 2>&1
        ) && { echo "$command did not fail"; false; }
        [ "$(ls .vok/objects/pack)" = "$before" ] || { echo "$command left:"; ls .vok/objects/pack; false; }
        run --separate-stderr vok fsck
        assert_success
    done <<'CASES'
pack-objects --revs --all .vok/objects/pack/pack
repack -a -d -q
gc -q
CASES
}
