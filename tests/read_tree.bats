#!/usr/bin/env bats
# read-tree: replacing the index, the three-way rule over every case of
# base, ours, theirs and the index, the two-tree move with local changes,
# files that cannot be written, and trees with hostile entry names.

load test_helper

setup() {
    common_setup
    vok init -q repo
    cd repo
    for text in x y z k; do
        printf '%s\n' "$text" >"../$text"
        eval "blob_$text=\$(vok hash-object -w ../$text)"
    done
}

# tree_of CONTENT: a tree holding k, and f with CONTENT (x, y, z; - none).
tree_of() {
    local entries
    entries=$(printf '100644 blob %s\tk' "$blob_k")
    if [ "$1" != - ]; then
        local id
        eval "id=\$blob_$1"
        entries+=$(printf '\n100644 blob %s\tf' "$id")
    fi
    printf '%s\n' "$entries" | vok mktree
}

# stages_of_f: the index's entries of f as STAGE:CONTENT words.
stages_of_f() {
    local out=() mode id stage path
    while read -r mode id stage path; do
        [ "$path" = f ] || continue
        for text in x y z; do
            local want
            eval "want=\$blob_$text"
            [ "$id" = "$want" ] && out+=("$stage:$text")
        done
    done < <(vok ls-files -s)
    echo "${out[*]}"
}

@test "the three-way rule: the stages of every case" {
    # base ours theirs index options -> stages of f afterwards (fail: refused,
    # the index left as it was)
    local cases="
x x x x  -            0:x
x x y x  -            0:y
x y x y  -            0:y
x y y y  -            0:y
x y z y  -            1:x 2:y 3:z
- y y y  -            0:y
- y z y  -            2:y 3:z
- - y -  -            0:y
- y - y  -            0:y
x - x -  -            1:x 3:x
x - x -  --aggressive
x x - x  -            1:x 2:x
x x - x  --aggressive
x - - -  -            1:x
x - - -  --aggressive
x y - y  --aggressive 1:x 2:y
x - y -  -            1:x 3:y
x y z y  --aggressive 1:x 2:y 3:z
x x y y  -            0:y
x x y z  -            fail
x y x z  -            fail
x y x x  -            fail
- - y y  -            0:y
- - y z  -            fail
x y z y  --trivial    fail
"
    local failed=0 base ours theirs index option expected
    while read -r base ours theirs index option expected; do
        [ -n "$base" ] || continue
        vok read-tree "$(tree_of "$index")"
        local before
        before=$(vok ls-files -s)
        [ "$option" = - ] && option=
        local b o t
        b=$(tree_of "$base") o=$(tree_of "$ours") t=$(tree_of "$theirs")
        if vok read-tree -m $option "$b" "$o" "$t" 2>/dev/null; then
            got=$(stages_of_f)
        else
            got=fail
            [ "$(vok ls-files -s)" = "$before" ] || got="fail, index changed"
        fi
        if [ "$got" != "$expected" ]; then
            echo "base $base ours $ours theirs $theirs index $index $option: '$got', not '$expected'"
            failed=1
        fi
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "a three-way merge over two bases takes the remote when the head is the second base" {
    vok read-tree "$(tree_of y)"
    vok read-tree -m "$(tree_of x)" "$(tree_of y)" "$(tree_of y)" "$(tree_of z)"
    [ "$(stages_of_f)" = 0:z ]
}

@test "without -m the index becomes the union of the trees, later trees winning" {
    local first second
    first=$(printf '100644 blob %s\ta\n100644 blob %s\tb\n' "$blob_x" "$blob_x" | vok mktree)
    second=$(printf '100644 blob %s\tb\n100644 blob %s\tc\n' "$blob_y" "$blob_y" | vok mktree)
    vok read-tree "$first" "$second"
    run vok ls-files -s
    assert_output "100644 $blob_x 0	a
100644 $blob_y 0	b
100644 $blob_y 0	c"
}

@test "usage errors are fatal before the index is touched" {
    vok read-tree "$(tree_of x)"
    cp .vok/index ../index.before
    local t
    t=$(tree_of x)
    local cases="
-m|needs at least one tree, 0 given
-u $t|-u is meaningless without -m
-m -u -i $t $t|-u and -i at the same time
-m --reset $t|only one of
$t $t $t $t $t $t $t $t $t|at most 8 trees
no-such-tree|not a valid object name no-such-tree
"
    local failed=0 args message
    while IFS='|' read -r args message; do
        [ -n "$args" ] || continue
        run --separate-stderr vok read-tree $args
        if [ "$status" != 128 ] || [[ "$stderr" != *"$message"* ]]; then
            echo "read-tree $args: status $status, '$stderr'"
            failed=1
        fi
        cmp .vok/index ../index.before || failed=1
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "two trees: a local change is carried, one in the way refuses and touches nothing" {
    vok read-tree "$(tree_of x)"
    vok checkout-index -a -u
    local old new
    old=$(tree_of x)
    new=$(printf '100644 blob %s\tk\n100644 blob %s\tf\n100644 blob %s\tg\n' \
        "$blob_z" "$blob_x" "$blob_y" | vok mktree)
    # f is the same in both trees: its local change stays.
    printf 'local\n' >f
    vok update-index f
    vok read-tree -m -u "$old" "$new"
    [ "$(cat f)" = local ]
    [ "$(cat k)" = z ]
    [ "$(cat g)" = y ]
    # Back again, with k changed locally: refused, nothing moves.
    printf 'mine\n' >k
    cp .vok/index ../index.before
    run --separate-stderr vok read-tree -m -u "$new" "$old"
    assert_failure 128
    [[ "$stderr" == *"'k'"* ]]
    cmp .vok/index ../index.before
    [ "$(cat k)" = mine ]
    [ -f g ]
}

@test "an untracked file in the way of a new path is refused; ignored with --exclude-per-directory" {
    vok read-tree "$(tree_of -)"
    printf 'mine\n' >f
    run --separate-stderr vok read-tree -m -u "$(tree_of -)" "$(tree_of x)"
    assert_failure 128
    [[ "$stderr" == *"Untracked file 'f' would be overwritten"* ]]
    [ "$(cat f)" = mine ]
    printf 'f\n' >.vokignore
    vok read-tree -m -u --exclude-per-directory=.vokignore "$(tree_of -)" "$(tree_of x)"
    [ "$(cat f)" = x ]
}

@test "files that cannot be written leave the new index written and fail" {
    local missing=0123456789012345678901234567890123456789
    local tree
    tree=$(printf '100644 %s k\n100644 %s m\n' "$blob_k" "$missing" |
        python3 "$BATS_TEST_DIRNAME/support/write_tree.py" .vok/objects)
    run --separate-stderr vok read-tree -u --reset "$tree"
    assert_failure 128
    [ "$(cat k)" = k ]
    [ ! -e m ]
    # The index says what the tree holds, the files written included.
    run vok ls-files -s
    assert_output "100644 $blob_k 0	k
100644 $missing 0	m"
}

@test "read-tree -m -u refuses hostile tree entries and writes nothing" {
    local write="python3 $BATS_TEST_DIRNAME/support/write_tree.py .vok/objects"
    local inner link_blob
    inner=$(printf '100644 %s config\n' "$blob_x" | $write)
    link_blob=$(printf '%s' "$BATS_TEST_TMPDIR/outside" | vok hash-object -w --stdin)
    # name | entries of the top tree (DIR stands for a tree holding config)
    # | refused with core.ignorecase only (the Windows rules; every host on
    # Windows)
    local cases="
.VOK|040000 DIR .VOK|no
.vok.|040000 DIR .vok.|yes
a/../b|100644 $blob_x a/../b|no
link then a file below it|120000 $link_blob l
040000 DIR l|no
a\\b|100644 $blob_x a\\b|yes
c:x|100644 $blob_x c:x|yes
"
    local failed=0 name entries folded
    while IFS='|' read -r name entries folded; do
        [ -n "$name" ] || continue
        # A link row runs on to the next line.
        if [ -z "$folded" ]; then
            IFS='|' read -r more folded
            entries+=$'\n'$more
        fi
        for fold in false true; do
            [ "$folded" = yes ] && [ "$fold" = false ] && ! on_windows && continue
            vok config core.ignorecase $fold
            local tree
            tree=$(printf '%s\n' "${entries//DIR/$inner}" | $write)
            find . -path ./.vok/index -prune -o -print | sort >../before
            find .vok -type f ! -path '*/objects/*' -exec sha1sum {} + | sort >../vok.before
            run vok read-tree -m -u "$tree"
            find . -path ./.vok/index -prune -o -print | sort >../after
            find .vok -type f ! -path '*/objects/*' -exec sha1sum {} + | sort >../vok.after
            if [ "$status" = 0 ] || ! cmp -s ../before ../after ||
                ! cmp -s ../vok.before ../vok.after || [ -e "$BATS_TEST_TMPDIR/outside" ]; then
                echo "$name (ignorecase $fold): status $status"
                diff ../before ../after
                failed=1
            fi
            [ -z "$(vok ls-files)" ] || { echo "$name: index changed"; failed=1; }
        done
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "a file that becomes a directory and back, beside a name that sorts between them" {
    # p is a file in one tree and a directory in the other; p.c sorts
    # between the file p and the directory's p/q.
    local as_file as_dir sub
    as_file=$(printf '100644 blob %s\tp\n100644 blob %s\tp.c\n' "$blob_x" "$blob_y" | vok mktree)
    sub=$(printf '100644 blob %s\tq\n' "$blob_z" | vok mktree)
    as_dir=$(printf '100644 blob %s\tp.c\n040000 tree %s\tp\n' "$blob_y" "$sub" | vok mktree)
    vok read-tree -m -u "$as_file"
    vok read-tree -m -u "$as_file" "$as_dir"
    [ "$(cat p/q)" = z ]
    [ "$(cat p.c)" = y ]
    run vok ls-files
    assert_output "p.c
p/q"
    vok read-tree -m -u "$as_dir" "$as_file"
    [ "$(cat p)" = x ]
    run vok ls-files
    assert_output "p
p.c"
    # Read over itself, the index keeps every entry in place.
    vok read-tree -m "$as_file" "$as_file"
    run vok ls-files
    assert_output "p
p.c"
}

@test "a sparse checkout writes only the paths its patterns keep" {
    local tree sub
    sub=$(printf '100644 blob %s\tin\n' "$blob_x" | vok mktree)
    tree=$(printf '100644 blob %s\tout\n040000 tree %s\td\n' "$blob_y" "$sub" | vok mktree)
    vok config core.sparsecheckout true
    mkdir -p .vok/info
    printf 'd/\n' >.vok/info/sparse-checkout
    vok read-tree -m -u "$tree"
    [ "$(cat d/in)" = x ]
    [ ! -e out ]
    run vok ls-files
    assert_output "d/in
out"
    # Patterns that keep nothing are refused.
    printf 'nothing-here\n' >.vok/info/sparse-checkout
    run --separate-stderr vok read-tree -m -u "$tree"
    assert_failure 128
    [[ "$stderr" == *"leave no entry"* ]]
    [ "$(cat d/in)" = x ]
}
