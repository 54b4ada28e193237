#!/usr/bin/env bats
# A commit made with the plumbing alone: update-index stages a nested
# layout, write-tree writes its trees, commit-tree and update-ref record
# it. Every id is checked against sha1sum over bytes built with printf and
# python3, the trees against trees built by tests/support/worktree_ids.py,
# and the index file byte by byte by the same independent reader.

load test_helper

ids() {
    python3 "$VOK_SOURCE_DIR/tests/support/worktree_ids.py" "$@"
}

# The id of the bytes in a file as an object of the type.
object_id() {
    local type=$1 file=$2
    { printf '%s %d\0' "$type" "$(wc -c <"$file")"; cat "$file"; } | sha1sum | cut -d' ' -f1
}

# The Windows build records no device, inode or owner numbers.
check_options() {
    on_windows && printf -- '--no-inode'
}

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Ilse Varga" VOK_AUTHOR_EMAIL=ilse.varga@example.org
    export VOK_AUTHOR_DATE="1300000000 +0100"
    export VOK_COMMITTER_NAME="Tomas Rueda" VOK_COMMITTER_EMAIL=tomas.rueda@example.net
    export VOK_COMMITTER_DATE="1300000500 -0300"
    vok init -q repo
    cd repo
    mkdir -p lib/deep docs
    printf 'top level\n' >README
    printf 'one\n' >lib/one.txt
    printf 'two\nlines\n' >lib/deep/two.txt
    printf '' >docs/empty
    printf '#!/bin/sh\necho run\n' >tool
    # Windows keeps neither executable bits nor symbolic links.
    if ! on_windows; then
        chmod +x tool
        ln -s lib/one.txt link
    fi
}

@test "a commit made with update-index, write-tree, commit-tree and update-ref" {
    # Paths from the command line and from standard input.
    vok update-index --add README tool
    on_windows || vok update-index --add link
    printf 'lib/one.txt\nlib/deep/two.txt\ndocs/empty\n' | vok update-index --add --stdin

    for f in README tool lib/one.txt lib/deep/two.txt docs/empty; do
        [ "$(vok cat-file -t ":$f")" = blob ]
        [ "$(vok hash-object "$f")" = "$(object_id blob "$f")" ]
        vok cat-file blob ":$f" | cmp - "$f"
    done
    expected=(
        "100644 $(object_id blob README) 0	README"
        "100644 $(object_id blob docs/empty) 0	docs/empty"
        "100644 $(object_id blob lib/deep/two.txt) 0	lib/deep/two.txt"
        "100644 $(object_id blob lib/one.txt) 0	lib/one.txt")
    if on_windows; then
        expected+=("100644 $(object_id blob tool) 0	tool")
    else
        printf 'lib/one.txt' >link.bytes
        vok cat-file blob :link | cmp - link.bytes
        expected+=("120000 $(object_id blob link.bytes) 0	link"
            "100755 $(object_id blob tool) 0	tool")
        rm link.bytes
    fi
    run --separate-stderr vok ls-files -s
    assert_success
    assert_output "$(printf '%s\n' "${expected[@]}")"

    run --separate-stderr ids check-index $(check_options) .vok/index .
    assert_output ok
    # The trailer is sha1sum of everything before it.
    [ "$(head -c -20 .vok/index | sha1sum | cut -d' ' -f1)" = \
        "$(tail -c 20 .vok/index | od -An -tx1 | tr -d ' \n')" ]

    tree=$(vok write-tree)
    [ "$tree" = "$(ids tree .)" ]
    [ "$(vok write-tree --prefix=lib/)" = "$(ids tree . lib)" ]
    [ "$(vok write-tree --prefix=lib/deep/)" = "$(ids tree . lib/deep)" ]
    # The trees are in the store with exactly the bytes of their ids.
    vok cat-file tree "$tree" >top.bytes
    [ "$(object_id tree top.bytes)" = "$tree" ]
    rm top.bytes
    # The index now carries the cached tree, still byte for byte right.
    run --separate-stderr ids check-index $(check_options) .vok/index . "$tree"
    assert_output ok

    printf 'tree %s\nauthor Ilse Varga <ilse.varga@example.org> 1300000000 +0100\ncommitter Tomas Rueda <tomas.rueda@example.net> 1300000500 -0300\n\nfirst\n' \
        "$tree" >commit.bytes
    commit=$(printf 'first\n' | vok commit-tree "$tree")
    [ "$commit" = "$(object_id commit commit.bytes)" ]
    vok update-ref refs/heads/main "$commit"
    [ "$(cat .vok/refs/heads/main)" = "$commit" ]
    vok cat-file commit main | cmp - commit.bytes
    [ "$(vok cat-file -p main:lib/deep/two.txt)" = "$(printf 'two\nlines')" ]
}

@test "write-tree twice writes nothing new and prints the same id" {
    rm -rf docs tool link
    vok update-index --add README lib/one.txt lib/deep/two.txt
    first=$(vok write-tree)
    count=$(find .vok/objects -type f | wc -l)
    second=$(vok write-tree)
    [ "$first" = "$second" ]
    [ "$(find .vok/objects -type f | wc -l)" -eq "$count" ]
    # A changed file makes only its directories stale: one blob and the
    # three trees on its path are new.
    printf 'changed\n' >lib/deep/two.txt
    vok update-index lib/deep/two.txt
    third=$(vok write-tree)
    [ "$third" = "$(ids tree .)" ]
    [ "$(find .vok/objects -type f | wc -l)" -eq $((count + 4)) ]
}

# set_cached_tree NODE: replaces the extensions of the index by a cached
# tree given as a JSON node of the independent index writer.
set_cached_tree() {
    python3 - "$VOK_SOURCE_DIR/index/file/testdata" "$1" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import index_file
layout = index_file.parse(open(".vok/index", "rb").read())
layout["extensions"] = [{"signature": "TREE", "tree": json.loads(sys.argv[2])}]
open(".vok/index", "wb").write(index_file.build(layout))
PY
}

@test "write-tree rebuilds cached trees that name another object or miscount their entries" {
    rm -rf docs tool link
    vok update-index --add README lib/one.txt lib/deep/two.txt
    local root lib deep readme older
    root=$(ids tree .) lib=$(ids tree . lib) deep=$(ids tree . lib/deep)
    readme=$(object_id blob README)
    # The trees are in the store, and the older root too.
    [ "$(vok write-tree)" = "$root" ]
    older=$(printf '100644 %s README\n' "$readme" |
        python3 "$VOK_SOURCE_DIR/tests/support/write_tree.py" .vok/objects)
    # One case a line: the root's count and id, lib's count and id, an
    # extra child of the root (name, count, id, or -), the prefix asked
    # for (- for the root), and what write-tree must print.
    local cases="3 $readme 2 $lib - - $root
3 $root 2 $readme - lib/ $lib
1 $older 2 $lib - - $root
3 $root 1 $deep - lib/ $lib
3 $root 2 $lib ghost:1:$deep ghost/ not-found"
    local count id lib_count lib_id extra prefix want nodes
    while read -r count id lib_count lib_id extra prefix want; do
        nodes="{\"name\": \"lib\", \"count\": $lib_count, \"id\": \"$lib_id\", \"children\":
            [{\"name\": \"deep\", \"count\": 1, \"id\": \"$deep\"}]}"
        if [ "$extra" != - ]; then
            IFS=: read -r name extra_count extra_id <<<"$extra"
            nodes+=", {\"name\": \"$name\", \"count\": $extra_count, \"id\": \"$extra_id\"}"
        fi
        set_cached_tree "{\"name\": \"\", \"count\": $count, \"id\": \"$id\", \"children\": [$nodes]}"
        local -a asked=()
        [ "$prefix" = - ] || asked=(--prefix="$prefix")
        run --separate-stderr vok write-tree "${asked[@]}"
        if [ "$want" = not-found ]; then
            assert_failure 128
            [[ "$stderr" == *"prefix $prefix not found"* ]]
        else
            assert_success
            assert_output "$want"
            # The index now holds the mended trees: the root is the tree.
            [ "$(vok write-tree)" = "$root" ]
        fi
    done <<<"$cases"
}

@test "write-tree refuses an unmerged index and a missing prefix" {
    vok update-index --add README
    b=$(object_id blob README)
    zero=0000000000000000000000000000000000000000
    printf '0 %s\tREADME\n100644 %s 1\tREADME\n100644 %s 2\tREADME\n' "$zero" "$b" "$b" |
        vok update-index --index-info
    run --separate-stderr vok write-tree
    assert_failure 128
    assert_output ''
    [[ "$stderr" == *"README: unmerged"* ]]

    printf '100644 %s 0\tREADME\n' "$b" | vok update-index --index-info
    run --separate-stderr vok write-tree --prefix=nowhere/
    assert_failure 128
    [[ "$stderr" == *"prefix nowhere/ not found"* ]]
}

@test "the index forms :path and :N:path name index entries" {
    vok update-index --add README
    ours=$(printf 'ours\n' | vok hash-object -w --stdin)
    theirs=$(printf 'theirs\n' | vok hash-object -w --stdin)
    printf '100644 %s 2\tboth\n100644 %s 3\tboth\n' "$ours" "$theirs" | vok update-index --index-info
    [ "$(vok cat-file blob :README)" = "top level" ]
    [ "$(vok cat-file blob :0:README)" = "top level" ]
    [ "$(vok cat-file blob :2:both)" = ours ]
    [ "$(vok cat-file blob :3:both)" = theirs ]
    run --separate-stderr vok cat-file blob :1:both
    assert_failure
    run --separate-stderr vok cat-file blob :nothing
    assert_failure
}
