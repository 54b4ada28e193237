#!/usr/bin/env bats
# The integrity check on repositories with one damage each, built by hand
# with python (objects written as loose files without vok).

load test_helper

# Writes the content on standard input as a loose object of the type and
# prints its id.
write_loose() {
    python3 -c '
import hashlib, os, sys, zlib
kind, content = sys.argv[1].encode(), sys.stdin.buffer.read()
data = kind + b" " + str(len(content)).encode() + b"\0" + content
oid = hashlib.sha1(data).hexdigest()
path = os.path.join(".vok/objects", oid[:2], oid[2:])
os.makedirs(os.path.dirname(path), exist_ok=True)
open(path, "wb").write(zlib.compress(data))
print(oid)' "$1"
}

# A tree of the "mode name id" lines on standard input, entries in the
# order given.
write_tree() {
    python3 -c '
import sys
out = b""
for line in sys.stdin.read().split("\n"):
    if line:
        mode, name, oid = line.split(" ")
        out += mode.encode() + b" " + name.encode() + b"\0" + bytes.fromhex(oid)
sys.stdout.buffer.write(out)' | write_loose tree
}

write_commit() {
    local tree=$1 parent=$2 text
    text="tree $tree"$'\n'
    [ -z "$parent" ] || text+="parent $parent"$'\n'
    text+="author Ana Silva <ana@silva.example> 1700000000 +0000"$'\n'
    text+="committer Ana Silva <ana@silva.example> 1700000000 +0000"$'\n\n'"work"$'\n'
    printf '%s' "$text" | write_loose commit
}

# Replaces the loose file of the id with the given bytes, compressed.
replace_loose() {
    local path=".vok/objects/${1:0:2}/${1:2}"
    chmod u+w "$path"
    printf "$2" | python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))' >"$path"
}

object_path() {
    echo ".vok/objects/${1:0:2}/${1:2}"
}

# A healthy repository: two commits on master, a tag, a file in a
# subdirectory. Sets $blob $sub $tree $first $commit $tag.
make_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    blob=$(printf 'the first file\n' | write_loose blob)
    other=$(printf 'the second file\n' | write_loose blob)
    sub=$(printf '100644 inner %s\n' "$other" | write_tree)
    tree=$(printf '100644 file %s\n40000 sub %s\n' "$blob" "$sub" | write_tree)
    first=$(write_commit "$tree")
    commit=$(write_commit "$tree" "$first")
    tag=$(printf 'object %s\ntype commit\ntag v1\ntagger Ana Silva <ana@silva.example> 1700000000 +0000\n\nrelease\n' \
        "$commit" | write_loose tag)
    vok update-ref refs/heads/master "$commit"
    vok update-ref refs/tags/v1 "$tag"
}

@test "a healthy repository gives no report at all" {
    make_repo
    run --separate-stderr vok fsck
    assert_success
    assert_output ""
    [ -z "$stderr" ]
    # Packed, it is just as healthy.
    printf '%s\n' "$blob" "$other" "$sub" "$tree" "$first" "$commit" "$tag" |
        vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    run --separate-stderr vok fsck
    assert_success
    assert_output ""
    run --separate-stderr vok fsck --no-full
    assert_success
}

# A branch whose commit has a tree with its entries out of order.
bad_tree() {
    local t
    t=$(printf '100644 zz %s\n100644 aa %s\n' "$blob" "$blob" | write_tree)
    vok update-ref refs/heads/bad "$(write_commit "$t")"
    echo "$t" >treeid
}

# A tag of a commit that is not there, under refs/tags/gone.
break_tag() {
    local t
    t=$(printf 'object %s\ntype commit\ntag gone\n\nx\n' 2222222222222222222222222222222222222222 |
        write_loose tag)
    echo "$t" >.vok/refs/tags/gone
    echo "$t" >tagid
}

@test "each damage is reported with its message and exit status" {
    # name | damage | exit status | standard output pattern | standard error pattern
    while IFS='|' read -r name damage want out err; do
        cd "$TEST_ROOT"
        rm -rf repo
        make_repo
        eval "$damage"
        run --separate-stderr vok fsck
        [ "$status" -eq "$want" ] || { echo "$name: status $status"; false; }
        [ -z "$out" ] || [[ "$output" =~ $(eval echo "\"$out\"") ]] ||
            { echo "$name: output $output"; false; }
        [ -z "$err" ] || [[ "$stderr" =~ $(eval echo "\"$err\"") ]] ||
            { echo "$name: stderr $stderr"; false; }
    done <<'EOF'
missing blob|rm "$(object_path "$other")"|2|broken link from    tree $sub.*to    blob $other||
corrupt loose object|p=$(object_path "$blob"); chmod u+w "$p"; printf 'not zlib' >"$p"|3|missing blob $blob|$blob: object corrupt or missing|
object not matching its name|replace_loose "$other" 'blob 3\0abc'|3||$other: object corrupt or missing|
tree with a bad entry|bad_tree|1||error in tree $(cat treeid): has entries out of order|
dangling commit|write_commit "$tree" "$commit" >dangling|0|dangling commit $(cat dangling)||
broken reference|echo 1111111111111111111111111111111111111111 >.vok/refs/heads/broken|2||refs/heads/broken: invalid sha1 pointer|
broken tag|break_tag|2|broken link from     tag $(cat tagid).*to  commit 2222222222222222222222222222222222222222||
missing parent|rm "$(object_path "$first")"|2|broken link from  commit $commit.*to  commit $first||
EOF
}

@test "reachability: dangling and unreachable objects, reflogs, named heads, lost-found" {
    make_repo
    loose=$(printf 'referenced by nothing\n' | write_loose blob)
    old=$(write_commit "$tree" "$commit")
    vok update-ref -m step refs/heads/master "$old"
    vok update-ref -m back refs/heads/master "$commit"
    run --separate-stderr vok fsck
    assert_success
    assert_output "dangling blob $loose"
    run --separate-stderr vok fsck --no-reflogs
    assert_output --partial "dangling commit $old"
    run --separate-stderr vok fsck --unreachable --no-reflogs
    assert_output --partial "unreachable blob $loose"
    assert_output --partial "unreachable commit $old"
    refute_output --partial dangling
    # Only what the named object reaches counts.
    run --separate-stderr vok fsck "$first"
    assert_output --partial "dangling tag $tag"
    run --separate-stderr vok fsck --root --tags
    assert_output --partial "root $first"
    assert_output --partial "tagged commit $commit (v1) in $tag"

    run --separate-stderr vok fsck --lost-found
    [ "$(cat .vok/lost-found/other/"$loose")" = "referenced by nothing" ]
    [ "$(cat .vok/lost-found/commit/"$old")" = "$old" ]
}

@test "stray names in fan-out directories are reported and the scan goes on" {
    make_repo
    dir=.vok/objects/${blob:0:2}
    echo junk >"$dir/0123456789"
    echo tmp >"$dir/tmp_obj_abcdef"
    # A name of an object name's length that is no hex comes before the
    # object in listing order or after it: either way the object is checked.
    echo junk >"$dir/$(printf 'z%.0s' $(seq 1 38))"
    echo junk >"$dir/$(printf '0%.0s' $(seq 1 37))G"
    run --separate-stderr vok fsck
    assert_success
    assert_output ""
    [[ "$stderr" =~ "bad sha1 file: $dir/0123456789" ]]
    [[ "$stderr" =~ "bad sha1 file: $dir/zzzz" ]]
    [[ ! "$stderr" =~ tmp_obj ]]
}

@test "the head: unborn, detached, pointing elsewhere" {
    vok init -q repo 2>/dev/null
    cd repo
    run --separate-stderr vok fsck
    assert_success
    assert_output ""
    [[ "$stderr" =~ "notice: HEAD points to an unborn branch (master)" ]]
    blob=$(printf 'x\n' | write_loose blob)
    tree=$(printf '100644 x %s\n' "$blob" | write_tree)
    commit=$(write_commit "$tree")
    echo "$commit" >.vok/HEAD
    run --separate-stderr vok fsck
    assert_success
    assert_output ""
    echo "ref: refs/tags/elsewhere" >.vok/HEAD
    vok update-ref refs/tags/elsewhere "$commit"
    run --separate-stderr vok fsck
    [ "$status" -eq 2 ]
    [[ "$stderr" =~ "HEAD points to something strange (refs/tags/elsewhere)" ]]
}
