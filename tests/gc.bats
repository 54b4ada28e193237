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
