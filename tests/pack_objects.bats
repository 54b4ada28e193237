#!/usr/bin/env bats
# The pack creation command, on histories written by
# tests/support/make_history.py; every pack it writes is read back by the
# independent reader tests/support/read_pack.py and by index-pack and
# verify-pack.

load test_helper

support() {
    python3 "$VOK_SOURCE_DIR/tests/support/$@"
}

# A repository with a history of loose objects and its object list in
# $TEST_ROOT/list.
setup_history() {
    vok init -q repo 2>/dev/null
    cd repo
    support make_history.py .vok/objects --commits "${1:-30}" --files "${2:-50}" \
        --list "$TEST_ROOT/list" --head "$TEST_ROOT/head"
}

# The pack ids a run printed, one a line, checked as 40 hex digits.
pack_of() {
    printf '%s\n' "$1" | grep -Ex '[0-9a-f]{40}'
}

# Checks a written pack and its index every way we have: the independent
# reader (objects, deltas, ids, trailer and index), sha1sum of the trailer,
# verify-pack, and index-pack giving the same index.
check_pack() {
    local stem=$1 version=${2:-2}
    support read_pack.py "$stem.pack" --idx "$stem.idx" >"$stem.objects"
    [ "$(head -c -20 "$stem.pack" | sha1sum | cut -c1-40)" = "$(tail -c 20 "$stem.pack" | xxd -p)" ]
    vok verify-pack "$stem.idx"
    cp "$stem.pack" "$TEST_ROOT/copy.pack"
    vok index-pack --index-version="$version" -o "$TEST_ROOT/copy.idx" "$TEST_ROOT/copy.pack" >/dev/null
    cmp "$TEST_ROOT/copy.idx" "$stem.idx"
}

# Object ids of a list, sorted.
list_ids() {
    grep -v '^-' "$1" | cut -c1-40 | sort -u
}

@test "a pack of every listed object reads back whole, in both index versions" {
    setup_history 30 50
    for version in 1 2; do
        run --separate-stderr vok pack-objects --index-version=$version "$TEST_ROOT/v$version" \
            <"$TEST_ROOT/list"
        assert_success
        id=$(pack_of "$output")
        check_pack "$TEST_ROOT/v$version-$id" $version
        # The pack id is the SHA-1 of the sorted ids.
        [ "$(list_ids "$TEST_ROOT/list" | xxd -r -p | sha1sum | cut -c1-40)" = "$id" ]
        [ "$(cut -d' ' -f1 "$TEST_ROOT/v$version-$id.objects" | sort)" = \
          "$(list_ids "$TEST_ROOT/list")" ]
    done
    stats=$(support read_pack.py "$TEST_ROOT/v2-$id.pack" --stats)
    [[ "$stats" =~ deltas\ ([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -gt 50 ]
}

@test "the pack is byte for byte the same with 1, 2, 4 and 8 threads" {
    setup_history 40 80
    for threads in 1 2 4 8; do
        vok pack-objects --threads=$threads "$TEST_ROOT/t$threads" <"$TEST_ROOT/list" >/dev/null
    done
    sums=$(cat "$TEST_ROOT"/t*.pack | wc -c; sha1sum "$TEST_ROOT"/t*.pack | cut -d' ' -f1 | sort -u)
    [ "$(printf '%s\n' "$sums" | wc -l)" -eq 2 ]
    vok -c pack.threads=3 pack-objects --stdout <"$TEST_ROOT/list" >"$TEST_ROOT/out.pack"
    tail -c 20 "$TEST_ROOT/out.pack" | cmp - <(tail -c 20 "$TEST_ROOT"/t1-*.pack)
}

@test "settings shape the deltas: depth, window, offset bases, the delta attribute" {
    setup_history 30 40
    stats() {
        vok pack-objects "$@" --stdout <"$TEST_ROOT/list" >"$TEST_ROOT/s.pack"
        support read_pack.py "$TEST_ROOT/s.pack" --stats
    }
    [[ "$(stats --depth=1)" =~ depth\ 1$ ]]
    [[ "$(stats --depth=3)" =~ depth\ [23]$ ]]
    [[ "$(stats --window=0)" =~ deltas\ 0\  ]]
    [[ "$(stats --depth=0)" =~ deltas\ 0\  ]]
    [[ "$(stats --delta-base-offset)" =~ ref\ 0\  ]]
    [[ "$(stats)" =~ ofs\ 0\  ]]
    [[ "$(stats --window-memory=1 --compression=0)" =~ objects\ ([0-9]+) ]]
    # Paths whose delta attribute is unset are stored whole.
    printf '*.txt -delta\n' >.vok/info/attributes
    [[ "$(stats)" =~ deltas\ ([0-9]+) ]]
    blob_deltas=$(support read_pack.py "$TEST_ROOT/s.pack" | awk '$2 == "blob" && $4 != "whole"' | wc -l)
    [ "$blob_deltas" -eq 0 ]
    # The attribute files of directories, read for names listed in any
    # order: the paths below the two directories alone are stored whole.
    rm .vok/info/attributes
    mkdir -p d01 d02/s2
    printf '*.txt -delta\n' >d01/.vokattributes
    printf '*.txt -delta\n' >d02/s2/.vokattributes
    stats >/dev/null
    support read_pack.py "$TEST_ROOT/s.pack" | awk '$2 == "blob" { print $1, $4 }' | sort >"$TEST_ROOT/stored"
    awk 'NF == 2' "$TEST_ROOT/list" | sort | join - "$TEST_ROOT/stored" >"$TEST_ROOT/paths"
    ! grep -E '^[^ ]+ (d01/|d02/s2/)[^ ]+ (ofs|ref)$' "$TEST_ROOT/paths"
    grep -Eq '^[^ ]+ d02/s[013]/[^ ]+ (ofs|ref)$' "$TEST_ROOT/paths"
    grep -Eq '^[^ ]+ d01/[^ ]+ whole$' "$TEST_ROOT/paths"
}

@test "repacking copies stored deltas and data, and checks them before copying" {
    setup_history 30 40
    out=$(vok pack-objects .vok/objects/pack/pack <"$TEST_ROOT/list")
    first=.vok/objects/pack/pack-$out
    run --separate-stderr vok pack-objects --progress --stdout <"$TEST_ROOT/list"
    assert_success
    [[ "$stderr" =~ reused\ ([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -gt 0 ]
    vok pack-objects --stdout <"$TEST_ROOT/list" | cmp - "$first.pack"

    # Damage one whole stored blob and one stored delta whose loose copies
    # are still there: the pack written (to a file or sent on standard
    # output) gets them from the loose copies, never the damaged bytes.
    listing=$(support read_pack.py "$first.pack")
    whole=$(awk '$2 == "blob" && $4 == "whole" { print $1; exit }' <<<"$listing")
    delta=$(awk '$2 == "blob" && $4 == "ref" { print $1; exit }' <<<"$listing")
    offsets=$(vok verify-pack -v "$first.idx" |
        awk -v a="$whole" -v b="$delta" '$1 == a || $1 == b { print $5 + $4 - 2 }')
    chmod u+w "$first.pack"
    for offset in $offsets; do
        printf '\377' | dd of="$first.pack" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    done
    for target in file stdout; do
        if [ $target = file ]; then
            run --separate-stderr vok pack-objects "$TEST_ROOT/fixed" <"$TEST_ROOT/list"
            assert_success
            pack="$TEST_ROOT/fixed-$(pack_of "$output").pack"
        else
            vok pack-objects --stdout <"$TEST_ROOT/list" >"$TEST_ROOT/sent.pack" 2>"$TEST_ROOT/err"
            pack="$TEST_ROOT/sent.pack"
            stderr=$(cat "$TEST_ROOT/err")
        fi
        for victim in "$whole" "$delta"; do
            [[ "$stderr" =~ $victim ]]
            support read_pack.py "$pack" | grep -q "^$victim blob"
        done
    done
}

@test "a thin pack on standard output is completed by index-pack only where its bases are" {
    setup_history 12 30
    support make_history.py .vok/objects --commits 12 --files 30 --edge 8 --list "$TEST_ROOT/edge"
    vok pack-objects --stdout <"$TEST_ROOT/edge" >"$TEST_ROOT/thin.pack"
    support read_pack.py "$TEST_ROOT/thin.pack" --thin >"$TEST_ROOT/thin.objects"
    grep -q '^base ' "$TEST_ROOT/thin.objects"
    run support read_pack.py "$TEST_ROOT/thin.pack"
    assert_failure

    cd "$TEST_ROOT"
    vok init -q has-bases 2>/dev/null
    support make_history.py has-bases/.vok/objects --commits 8 --files 30
    vok init -q empty 2>/dev/null
    (cd has-bases && vok index-pack --stdin --fix-thin <"$TEST_ROOT/thin.pack") >reply
    pack=$(ls has-bases/.vok/objects/pack/*.pack)
    support read_pack.py "$pack" --idx "${pack%.pack}.idx" >/dev/null
    run bash -c 'cd empty && "$VOK_BIN" index-pack --stdin --fix-thin <"$TEST_ROOT/thin.pack"'
    assert_failure

    # Written to a file, the same list never uses the bases it names.
    cd repo
    out=$(vok pack-objects "$TEST_ROOT/whole" <"$TEST_ROOT/edge")
    support read_pack.py "$TEST_ROOT/whole-$out.pack" --idx "$TEST_ROOT/whole-$out.idx" >/dev/null
}

@test "a size limit splits the objects over packs, each complete and one second older" {
    vok init -q repo 2>/dev/null
    cd repo
    : >"$TEST_ROOT/list"
    for i in 1 2 3 4 5 6; do
        head -c 400000 /dev/urandom >big$i
        echo "$(vok hash-object -w big$i) big$i" >>"$TEST_ROOT/list"
    done
    run --separate-stderr vok pack-objects --max-pack-size=1000 "$TEST_ROOT/part" <"$TEST_ROOT/list"
    assert_success
    [[ "$stderr" =~ "1 MiB" ]]
    ids=($output)
    [ "${#ids[@]}" -ge 2 ]
    all=
    previous=
    for id in "${ids[@]}"; do
        check_pack "$TEST_ROOT/part-$id"
        all+=$(cut -d' ' -f1 "$TEST_ROOT/part-$id.objects")$'\n'
        count=$(od -An -tu1 -j8 -N4 "$TEST_ROOT/part-$id.pack" | awk '{ print $4 + 256 * $3 }')
        [ "$count" -eq "$(wc -l <"$TEST_ROOT/part-$id.objects")" ]
        time=$(stat -c %Y "$TEST_ROOT/part-$id.pack")
        [ -z "$previous" ] || [ "$time" -eq $((previous - 1)) ]
        previous=$time
    done
    [ "$(printf '%s' "$all" | sort)" = "$(list_ids "$TEST_ROOT/list")" ]
}

@test "objects leave the list as the local, incremental and keep options say" {
    vok init -q other 2>/dev/null
    echo "only borrowed" >other/borrowed
    borrowed=$(cd other && vok hash-object -w borrowed)
    vok init -q repo 2>/dev/null
    cd repo
    mkdir -p .vok/objects/info
    echo "$TEST_ROOT/other/.vok/objects" >.vok/objects/info/alternates
    echo "kept here" >kept
    echo "packed here" >packed
    echo "only loose" >loose
    kept=$(vok hash-object -w kept)
    packed=$(vok hash-object -w packed)
    loose=$(vok hash-object -w loose)
    id=$(echo "$kept" | vok pack-objects .vok/objects/pack/pack)
    : >.vok/objects/pack/pack-$id.keep
    echo "$packed" | vok pack-objects .vok/objects/pack/pack >/dev/null
    printf '%s\n' "$borrowed" "$kept" "$packed" "$loose" >"$TEST_ROOT/list"
    members() {
        vok pack-objects "$@" --stdout <"$TEST_ROOT/list" >"$TEST_ROOT/o.pack"
        support read_pack.py "$TEST_ROOT/o.pack" | cut -d' ' -f1 | sort | tr '\n' ' '
    }
    sorted() { printf '%s\n' "$@" | sort | tr '\n' ' '; }
    [ "$(members)" = "$(sorted "$borrowed" "$kept" "$packed" "$loose")" ]
    [ "$(members --local)" = "$(sorted "$kept" "$packed" "$loose")" ]
    [ "$(members --incremental)" = "$(sorted "$borrowed" "$loose")" ]
    [ "$(members --honor-pack-keep)" = "$(sorted "$borrowed" "$packed" "$loose")" ]
}

@test "the object list: duplicates, preferred bases, tags, empty input" {
    vok init -q repo 2>/dev/null
    cd repo
    seq 1 300 >a
    a=$(vok hash-object -w a)
    tree=$(printf '100644 blob %s\ta\n' "$a" | vok mktree)
    commit=$(echo msg | vok commit-tree "$tree")
    printf 'object %s\ntype commit\ntag v1\ntagger Ines Ruiz <ines@ruiz.example> 1700000000 +0000\n\nv1\n' \
        "$commit" >tagtext
    tag=$(vok mktag <tagtext)
    vok update-ref refs/tags/v1 "$tag"
    members() {
        vok pack-objects "$@" --stdout >"$TEST_ROOT/o.pack"
        support read_pack.py "$TEST_ROOT/o.pack" | cut -d' ' -f1,2 | sort | tr '\n' ' '
    }
    [ "$(printf '%s\n%s a\n%s a\n' "$commit" "$a" "$a" | members)" = \
      "$(printf '%s\n' "$a blob" "$commit commit" | sort | tr '\n' ' ')" ]
    # A tree the receiver has makes its objects bases, not members.
    [ "$(printf -- '-%s\n%s a\n%s\n' "$tree" "$a" "$commit" | members)" = "$commit commit " ]
    # The last line needs no newline.
    [ "$(printf '%s\n%s a' "$commit" "$a" | members)" = \
      "$(printf '%s\n' "$a blob" "$commit commit" | sort | tr '\n' ' ')" ]
    [ "$(echo "$commit" | members --include-tag)" = \
      "$(printf '%s\n' "$commit commit" "$tag tag" | sort | tr '\n' ' ')" ]
    # Nothing to write: an empty pack, or with --non-empty nothing at all.
    vok pack-objects --stdout </dev/null >"$TEST_ROOT/empty.pack"
    [ "$(support read_pack.py "$TEST_ROOT/empty.pack" --stats)" = "objects 0 deltas 0 ofs 0 ref 0 depth 0" ]
    run --separate-stderr vok pack-objects --non-empty --stdout </dev/null
    assert_success
    assert_output ""
    run --separate-stderr vok pack-objects --non-empty "$TEST_ROOT/none" </dev/null
    assert_output ""
    [ -z "$(ls "$TEST_ROOT" | grep '^none')" ]
    # A path longer than any line buffer is still one name.
    long=$(printf 'd%.0s' $(seq 1 400))
    printf '%s %s\n' "$a" "$long" | vok pack-objects --stdout >/dev/null
}

@test "--include-tag takes the tags of packed members, whatever each reference names" {
    vok init -q repo 2>/dev/null
    cd repo
    echo one >a
    a=$(vok hash-object -w a)
    tree=$(printf '100644 blob %s\ta\n' "$a" | vok mktree)
    commit=$(echo msg | vok commit-tree "$tree")
    other=$(echo other | vok commit-tree "$tree")
    tag_of() { printf 'object %s\ntype %s\ntag %s\ntagger Ines Ruiz <ines@ruiz.example> 1700000000 +0000\n\n%s\n' \
        "$1" "$2" "$3" "$3" | vok mktag; }
    packed_tag=$(tag_of "$commit" commit packed)
    outer=$(tag_of "$packed_tag" tag outer)
    tree_tag=$(tag_of "$tree" tree of-tree)
    other_tag=$(tag_of "$other" commit other)
    for ref in "light $commit" "packed $packed_tag" "outer $outer" "of-tree $tree_tag" \
               "other $other_tag" "light-tree $tree" "light-blob $a"; do
        set -- $ref
        vok update-ref "refs/tags/$1" "$2"
    done
    vok repack -q -a -d
    # Written after the repack: a loose tag object.
    loose_tag=$(tag_of "$commit" commit loose)
    vok update-ref refs/tags/loose "$loose_tag"
    [ -f ".vok/objects/${loose_tag:0:2}/${loose_tag:2}" ]
    members() {
        vok pack-objects "$@" --stdout >"$TEST_ROOT/o.pack"
        support read_pack.py "$TEST_ROOT/o.pack" | cut -d' ' -f1,2 | sort | tr '\n' ' '
    }
    # Only tags whose chain ends at a member come along; the commit itself,
    # a tree or a blob named by a reference never does.
    [ "$(echo "$commit" | members --include-tag)" = \
      "$(printf '%s\n' "$commit commit" "$packed_tag tag" "$outer tag" "$loose_tag tag" | sort | tr '\n' ' ')" ]
    [ "$(printf '%s\n%s\n' "$tree" "$a" | members --include-tag)" = \
      "$(printf '%s\n' "$tree tree" "$a blob" "$tree_tag tag" | sort | tr '\n' ' ')" ]
}

@test "bad options and input are refused with the usage or a fatal error" {
    vok init -q repo 2>/dev/null
    cd repo
    cases=(
        "129|--stdout extra|"
        "129||"
        "129|--bogus --stdout|"
        "129|--window=12x --stdout|"
        "129|--depth= --stdout|"
        "128|--compression=10 --stdout|"
        "128|--thin out|"
        "128|--max-pack-size=2m --stdout|"
        "128|--keep-unreachable --unpack-unreachable --stdout|"
        "128|--stdout|not an id\\n"
        "128|--stdout|-0123\\n"
        "128|--stdout|\\n"
        "128|--stdout|0123"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r want args input <<<"$c"
        run --separate-stderr bash -c "printf -- '$input' | \"\$VOK_BIN\" pack-objects $args"
        [ "$status" -eq "$want" ] || { echo "$args: $status"; false; }
    done
}

@test "the revision walk chooses the objects: revisions, exclusions and the walk options" {
    setup_history 12 30
    head=$(cat "$TEST_ROOT/head")
    vok update-ref refs/heads/master "$head"
    members() {
        vok pack-objects "$@" --stdout >"$TEST_ROOT/o.pack"
        support read_pack.py "$TEST_ROOT/o.pack" | cut -d' ' -f1 | sort
    }
    all=$(vok rev-list --objects --all | cut -c1-40 | sort)
    [ "$(echo master | members --revs)" = "$all" ]
    [ "$(members --all </dev/null)" = "$all" ]
    base=$(vok rev-list master | sed -n 8p)
    want=$(vok rev-list --objects master "^$base" | cut -c1-40 | sort)
    [ "$(printf 'master\n--not\n%s\n' "$base" | members --revs)" = "$want" ]
    [ "$(printf 'master\n^%s\n' "$base" | members --revs)" = "$want" ]
    # With --unpacked the walk skips packed commits, and --incremental
    # leaves out every packed object: what is left is the new work.
    vok rev-list --objects "$base" | cut -c1-40 | vok pack-objects .vok/objects/pack/pack >/dev/null
    [ "$(members --all --unpacked --incremental </dev/null)" = "$want" ]
    run --separate-stderr vok pack-objects --revs --stdout <<<"no-such-revision"
    assert_failure 128
    run --separate-stderr vok pack-objects --revs --stdout <<<"--bogus"
    assert_failure 128
}

@test "--thin with the walk sends deltas on the excluded commits' trees" {
    setup_history 12 30
    vok update-ref refs/heads/master "$(cat "$TEST_ROOT/head")"
    base=$(vok rev-list master | sed -n 5p)
    printf 'master\n--not\n%s\n' "$base" | vok pack-objects --revs --thin --stdout >"$TEST_ROOT/thin.pack"
    support read_pack.py "$TEST_ROOT/thin.pack" --thin | grep -q '^base '
    cd "$TEST_ROOT"
    vok init -q receiver 2>/dev/null
    support make_history.py receiver/.vok/objects --commits 8 --files 30
    (cd receiver && vok index-pack --stdin --fix-thin <"$TEST_ROOT/thin.pack" >/dev/null)
    (cd receiver && vok update-ref refs/heads/master "$(cat "$TEST_ROOT/head")" && vok fsck)
}

@test "unreached objects of the local packs are kept in the new pack or written out loose" {
    setup_history 6 20
    vok update-ref refs/heads/master "$(cat "$TEST_ROOT/head")"
    echo "reached by nothing" >stray
    stray=$(vok hash-object -w stray)
    { vok rev-list --objects --all | cut -c1-40; echo "$stray"; } |
        vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    [ ! -e ".vok/objects/${stray:0:2}/${stray:2}" ]
    vok pack-objects --all --keep-unreachable --stdout </dev/null >"$TEST_ROOT/kept.pack"
    support read_pack.py "$TEST_ROOT/kept.pack" | grep -q "^$stray blob"
    vok pack-objects --all --stdout </dev/null >"$TEST_ROOT/plain.pack"
    ! support read_pack.py "$TEST_ROOT/plain.pack" | grep -q "^$stray"
    pack=$(ls .vok/objects/pack/*.pack)
    touch -d '2001-02-03 04:05:06' "$pack"
    vok pack-objects --all --unpack-unreachable --stdout </dev/null >/dev/null
    loose=".vok/objects/${stray:0:2}/${stray:2}"
    [ -e "$loose" ]
    [ "$(stat -c %Y "$loose")" = "$(stat -c %Y "$pack")" ]
    # Only the unreached one: the packed objects the walk reached stay packed.
    [ "$(find .vok/objects -path '*/objects/??/*' -type f | wc -l)" -eq 1 ]
}
