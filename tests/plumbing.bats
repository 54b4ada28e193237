#!/usr/bin/env bats
# The commands that make and show single objects: mktree, mktag,
# commit-tree, ls-tree and cat-file. Expected ids are computed here with
# sha1sum over object bytes built with printf and python3.

load test_helper

setup_identities() {
    export VOK_AUTHOR_NAME="Wren Halloway" VOK_AUTHOR_EMAIL=wren.halloway@example.org
    export VOK_AUTHOR_DATE="1234567890 +0200"
    export VOK_COMMITTER_NAME="Piet Oduya" VOK_COMMITTER_EMAIL=piet.oduya@example.net
    export VOK_COMMITTER_DATE="1234567999 -0130"
}

new_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    setup_identities
}

# The id of the bytes in a file as an object of the type.
object_id() {
    local type=$1 file=$2
    { printf '%s %d\0' "$type" "$(wc -c <"$file")"; cat "$file"; } | sha1sum | cut -d' ' -f1
}

# Writes the bytes of a tree to standard output from MODE:NAME:HEX words,
# in the order given.
tree_bytes() {
    python3 -c '
import sys
out = b""
for word in sys.argv[1:]:
    mode, name, hexid = word.split(":")
    out += mode.encode() + b" " + name.encode() + b"\0" + bytes.fromhex(hexid)
sys.stdout.buffer.write(out)' "$@"
}

count_objects() {
    find .vok/objects -type f | wc -l
}

@test "a small history made with plumbing alone has the ids of its bytes" {
    new_repo
    printf 'first file\n' >one
    printf 'second\nfile\n' >two
    printf '#!/bin/sh\necho run\n' >tool
    b1=$(vok hash-object -w one)
    b2=$(vok hash-object -w two)
    b3=$(vok hash-object -w tool)

    # Nested trees: lib/ holds deep/, the top holds lib/ and files. Input
    # order is scrambled; the expected bytes are in tree order.
    tree_bytes "100644:two.txt:$b2" >deep.bytes
    deep=$(printf '100644 blob %s\ttwo.txt\n' "$b2" | vok mktree)
    [ "$deep" = "$(object_id tree deep.bytes)" ]

    tree_bytes "40000:deep:$deep" "100644:one.txt:$b1" >lib.bytes
    lib=$(printf '100644 blob %s\tone.txt\n040000 tree %s\tdeep\n' "$b1" "$deep" | vok mktree)
    [ "$lib" = "$(object_id tree lib.bytes)" ]

    tree_bytes "100644:README:$b1" "40000:lib:$lib" "100755:tool:$b3" >top.bytes
    top=$(printf '100755 blob %s\ttool\n040000 tree %s\tlib\n100644 blob %s\tREADME\n' \
        "$b3" "$lib" "$b1" | vok mktree)
    [ "$top" = "$(object_id tree top.bytes)" ]
    vok cat-file tree "$top" | cmp - top.bytes

    tree_bytes "100644:README:$b2" >side.bytes
    side=$(printf '100644 blob %s\tREADME\n' "$b2" | vok mktree)
    [ "$side" = "$(object_id tree side.bytes)" ]

    # A root commit, a second line of work, and a merge of the two.
    ident_a='Wren Halloway <wren.halloway@example.org> 1234567890 +0200'
    ident_c='Piet Oduya <piet.oduya@example.net> 1234567999 -0130'
    printf 'tree %s\nauthor %s\ncommitter %s\n\nroot\n' "$top" "$ident_a" "$ident_c" >root.bytes
    root=$(printf 'root\n' | vok commit-tree "$top")
    [ "$root" = "$(object_id commit root.bytes)" ]

    printf 'tree %s\nparent %s\nauthor %s\ncommitter %s\n\nside work\n' \
        "$side" "$root" "$ident_a" "$ident_c" >branch.bytes
    branch=$(printf 'side work\n' | vok commit-tree "$side" -p "$root")
    [ "$branch" = "$(object_id commit branch.bytes)" ]

    printf 'tree %s\nparent %s\nparent %s\nauthor %s\ncommitter %s\n\nmerge\n' \
        "$top" "$root" "$branch" "$ident_a" "$ident_c" >merge.bytes
    merge=$(printf 'merge\n' | vok commit-tree "$top" -p "$root" -p "$branch")
    [ "$merge" = "$(object_id commit merge.bytes)" ]
    vok cat-file commit "$merge" | cmp - merge.bytes

    # An annotated tag of the merge.
    printf 'object %s\ntype commit\ntag v1.0\ntagger %s\n\nfirst release\n' \
        "$merge" "$ident_c" >tag.bytes
    tag=$(vok mktag <tag.bytes)
    [ "$tag" = "$(object_id tag tag.bytes)" ]

    vok update-ref refs/heads/main "$merge"
    vok update-ref refs/tags/v1.0 "$tag"
    [ "$(cat .vok/refs/heads/main)" = "$merge" ]
    [ "$(cat .vok/refs/tags/v1.0)" = "$tag" ]

    # The names now resolve through the references.
    run --separate-stderr vok cat-file -t v1.0
    assert_output tag
    vok cat-file commit v1.0 | cmp - merge.bytes
    vok cat-file tree main | cmp - top.bytes
    run --separate-stderr vok ls-tree -r main
    assert_success
    assert_output "$(printf '%s\n' \
        "100644 blob $b1	README" \
        "100644 blob $b2	lib/deep/two.txt" \
        "100644 blob $b1	lib/one.txt" \
        "100755 blob $b3	tool")"
}

@test "mktree sorts in tree order: a directory sorts as if its name ended in '/'" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    sub=$(printf '100644 blob %s\tf\n' "$b" | vok mktree)
    # '-' < '.' < '/' < '0': the directory "a" goes between "a.c" and "a0".
    tree_bytes "100644:a-b:$b" "100644:a.c:$b" "40000:a:$sub" "100644:a0:$b" >expected
    lines=("100644 blob $b	a0" "040000 tree $sub	a" "100644 blob $b	a.c" "100644 blob $b	a-b")
    first=$(printf '%s\n' "${lines[@]}" | vok mktree)
    second=$(printf '%s\n' "${lines[3]}" "${lines[1]}" "${lines[0]}" "${lines[2]}" | vok mktree)
    [ "$first" = "$(object_id tree expected)" ]
    [ "$first" = "$second" ]
}

@test "mktree takes quoted names, NUL records, missing objects when allowed, and links" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    printf 'a\tb\nc' >name
    python3 -c '
import sys
sys.stdout.buffer.write(b"100644 " + open("name", "rb").read() + b"\0" + bytes.fromhex(sys.argv[1]))' \
        "$b" >expected
    quoted=$(printf '100644 blob %s\t"a\\tb\\nc"\n' "$b" | vok mktree)
    [ "$quoted" = "$(object_id tree expected)" ]
    raw=$(printf '100644 blob %s\ta\tb\nc\0' "$b" | vok mktree -z)
    [ "$raw" = "$quoted" ]

    absent=1111111111111111111111111111111111111111
    run --separate-stderr vok mktree <<<"100644 blob $absent	gone"
    assert_failure 128
    run --separate-stderr vok mktree --missing <<<"100644 blob $absent	gone"
    assert_success
    # A nested-repository link may name a commit this store does not hold.
    run --separate-stderr vok mktree <<<"160000 commit $absent	module"
    assert_success
    tree_bytes "160000:module:$absent" >link.bytes
    assert_output "$(object_id tree link.bytes)"
}

@test "mktree refuses bad input and writes nothing" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    sub=$(printf '100644 blob %s\tf\n' "$b" | vok mktree)
    c=$(printf 'm\n' | vok commit-tree "$sub")
    # label|a word of the message|input
    cases=(
        "duplicate name|more than once|100644 blob $b	same\n100755 blob $b	same"
        "file and directory of one name|more than once|100644 blob $b	a\n100644 blob $b	a.c\n040000 tree $sub	a"
        "dot|cannot be the name|100644 blob $b	."
        "dot dot|cannot be the name|040000 tree $sub	.."
        "empty name|empty name|100644 blob $b	"
        "quoted empty name|empty name|100644 blob $b	\"\""
        "slash|holds a '/'|100644 blob $b	a/b"
        "quoted slash|holds a '/'|100644 blob $b	\"a\\\\057b\""
        "quoted NUL|NUL byte|100644 blob $b	\"a\\\\000b\""
        "raw NUL|NUL byte|100644 blob $b	a\\0000b"
        "bad quoting|quoting|100644 blob $b	\"open"
        "text after the closing quote|quoting|100644 blob $b	\"a\"b"
        "type word against mode|mode calls for|100644 tree $sub	t"
        "object of another type|not a tree|040000 tree $b	t"
        "link to a blob|not a commit|160000 commit $b	t"
        "commit as blob|not a blob|100644 blob $c	t"
        "no mode|format|blob $b	t"
        "mode not octal|format|100648 blob $b	t"
        "group-executable file mode|not a tree entry mode|100744 blob $b	t"
        "group-writable file mode|not a tree entry mode|100664 blob $b	t"
        "directory mode with extra bits|not a tree entry mode|040755 tree $sub	t"
        "file type alone|not a tree entry mode|100000 blob $b	t"
        "two spaces|format|100644  blob $b	t"
        "short id|format|100644 blob ${b:0:39}	t"
        "no tab|format|100644 blob $b t"
        "empty line outside batch|batch mode|100644 blob $b	t\n\n100644 blob $b	u"
    )
    before=$(count_objects)
    for entry in "${cases[@]}"; do
        label=${entry%%|*}
        rest=${entry#*|}
        word=${rest%%|*}
        input=${rest#*|}
        run --separate-stderr vok mktree < <(printf "$input\n")
        [ "$status" -eq 128 ] || { echo "accepted: $label ($status, $output)"; false; }
        [ -z "$output" ] || { echo "printed an id: $label"; false; }
        [[ $stderr == *"$word"* ]] || { echo "$label refused for another reason: $stderr"; false; }
    done
    [ "$(count_objects)" -eq "$before" ]
    run --separate-stderr vok mktree extra
    assert_failure 129
}

@test "mktree --batch writes one tree per empty-line-separated group" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    tree_bytes "100644:a:$b" >a.bytes
    tree_bytes "100644:b:$b" >b.bytes
    run --separate-stderr vok mktree --batch < <(printf '100644 blob %s\ta\n\n100644 blob %s\tb\n' "$b" "$b")
    assert_success
    assert_output "$(object_id tree a.bytes)
$(object_id tree b.bytes)"
    # An empty line at the start stands for an empty tree; a trailing empty
    # line adds no second tree.
    : >empty.bytes
    run --separate-stderr vok mktree --batch < <(printf '\n100644 blob %s\ta\n\n' "$b")
    assert_success
    assert_output "$(object_id tree empty.bytes)
$(object_id tree a.bytes)"
    # Without batch mode empty input is one empty tree.
    run --separate-stderr vok mktree </dev/null
    assert_output "$(object_id tree empty.bytes)"
    # A bad second tree leaves the first one written.
    run --separate-stderr vok mktree --batch < <(printf '100644 blob %s\tc\n\n100644 blob %s\t.\n' "$b" "$b")
    assert_failure 128
    tree_bytes "100644:c:$b" >c.bytes
    assert_output "$(object_id tree c.bytes)"
    id=$(object_id tree c.bytes)
    [ -f ".vok/objects/${id:0:2}/${id:2}" ]
}

@test "mktag stores a checked tag text unchanged and refuses a bad one" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    printf 'object %s\ntype blob\ntag b1\ntagger T <t@example.com> 0 +1400\n\nsigned off\n' "$b" >tag.bytes
    run --separate-stderr vok mktag <tag.bytes
    assert_success
    assert_output "$(object_id tag tag.bytes)"
    vok cat-file tag "$output" | cmp - tag.bytes

    before=$(count_objects)
    printf 'object %s\ntype tree\ntag b1\ntagger T <t@example.com> 0 +0000\n\n' "$b" >wrong-type
    run --separate-stderr vok mktag <wrong-type
    assert_failure 128
    [[ $stderr == *"byte 7"*"$b"* ]]
    printf 'object %s\ntype blob\ntag b1\ntagger T <t@example.com> 0 +1401\n\n' "$b" >zone
    run --separate-stderr vok mktag <zone
    assert_failure 128
    head -c 83 tag.bytes >short
    run --separate-stderr vok mktag <short
    assert_failure 128
    [ "$(count_objects)" -eq "$before" ]

    run --separate-stderr vok mktag extra <tag.bytes
    assert_failure 129
}

@test "commit-tree: duplicate parents, usage errors, empty messages and bad names" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    tree=$(printf '100644 blob %s\tf\n' "$b" | vok mktree)
    root=$(printf 'root\n' | vok commit-tree "$tree")

    run --separate-stderr vok commit-tree "$tree" -p "$root" -p "$root" <<<"twice"
    assert_success
    [ "$stderr" = "error: duplicate parent $root ignored" ]
    run vok cat-file -p "$output"
    [ "$(grep -c '^parent ' <<<"$output")" -eq 1 ]

    run --separate-stderr vok commit-tree "$tree" </dev/null
    assert_success
    printf 'tree %s\nauthor Wren Halloway <wren.halloway@example.org> 1234567890 +0200\ncommitter Piet Oduya <piet.oduya@example.net> 1234567999 -0130\n\n' \
        "$tree" >empty.bytes
    assert_output "$(object_id commit empty.bytes)"

    for words in "" "-h" "$tree -p" "$tree -x $root" "$tree -p $root $root"; do
        run --separate-stderr vok commit-tree $words </dev/null
        [ "$status" -eq 129 ] || { echo "words '$words' gave $status"; false; }
    done
    for words in "nonsense" "$b" "$tree -p $tree" "$tree -p nonsense"; do
        run --separate-stderr vok commit-tree $words </dev/null
        [ "$status" -eq 128 ] || { echo "words '$words' gave $status"; false; }
    done
    # A NUL byte would silently cut the message short.
    run --separate-stderr vok commit-tree "$tree" < <(printf 'kept\0lost\n')
    assert_failure 128
}

@test "cat-file modes, existence, peeling and usage" {
    new_repo
    printf 'content\n' >file
    b=$(vok hash-object -w file)
    tree=$(printf '100644 blob %s\tf\n' "$b" | vok mktree)
    commit=$(printf 'm\n' | vok commit-tree "$tree")

    run --separate-stderr vok cat-file -t "$commit"
    assert_output commit
    run --separate-stderr vok cat-file -s "$b"
    assert_output 8
    vok cat-file blob "$b" | cmp - file
    vok cat-file -p "$b" | cmp - file
    # A type name peels a commit to its tree.
    tree_bytes "100644:f:$b" | cmp - <(vok cat-file tree "$commit")
    run --separate-stderr vok cat-file blob "$commit"
    assert_failure 128

    run --separate-stderr vok cat-file -e "$b"
    assert_success
    assert_output ""
    run --separate-stderr vok cat-file -e 1111111111111111111111111111111111111111
    assert_failure 1
    assert_output ""
    [ -z "$stderr" ]
    run --separate-stderr vok cat-file -t 1111111111111111111111111111111111111111
    assert_failure 128
    run --separate-stderr vok cat-file -p no-such-name
    assert_failure 128

    for words in "" "-t" "blob" "-t $b extra" "-t -s $b" "--batch $b" "--batch -t" "blob $b extra"; do
        run --separate-stderr vok cat-file $words
        [ "$status" -eq 129 ] || { echo "words '$words' gave $status"; false; }
    done
    # Text conversion needs a path inside a tree-ish.
    run --separate-stderr vok cat-file --textconv "$b"
    assert_failure 128
}

@test "cat-file --textconv converts a blob through its path's diff driver" {
    new_repo
    stub_program "$TEST_ROOT/conv" 'echo converted by the driver'
    printf '*.txt diff=conv\n' >.vokattributes
    vok config diff.conv.textconv "$TEST_ROOT/conv"
    printf 'plain\n' >a.txt
    printf 'plain\n' >b.dat
    vok update-index --add .vokattributes a.txt b.dat
    commit=$(printf 'm\n' | vok commit-tree "$(vok write-tree)")
    vok update-ref HEAD "$commit"
    # name | status | standard output, or a part of standard error
    local name wanted expected
    while IFS='|' read -r name wanted expected; do
        run --separate-stderr vok cat-file --textconv "$name"
        [ "$status" -eq "$wanted" ] || { echo "$name: status $status: $stderr"; false; }
        if [ "$wanted" -eq 0 ]; then
            [ "$output" = "$expected" ] || { echo "$name: $output"; false; }
        else
            [[ "$stderr" == *"$expected"* ]] || { echo "$name: $stderr"; false; }
        fi
    done <<CASES
HEAD:a.txt|0|converted by the driver
:a.txt|0|converted by the driver
HEAD:b.dat|128|no text conversion is available for HEAD:b.dat
HEAD:nothing.txt|128|not a valid object name
CASES
}

@test "cat-file -p shows a tree as its listing and a tag with its date" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    tree=$(printf '100644 blob %s\tf\n' "$b" | vok mktree)
    run --separate-stderr vok cat-file -p "$tree"
    assert_output "$(vok ls-tree "$tree")"

    printf 'object %s\ntype tree\ntag t\ntagger T <t@example.com> 1234567890 -0130\n\nkept\n  as is\n' "$tree" >tag.bytes
    tag=$(vok mktag <tag.bytes)
    run --separate-stderr vok cat-file -p "$tag"
    assert_success
    assert_output "object $tree
type tree
tag t
tagger T <t@example.com> Fri Feb 13 22:01:30 2009 -0130

kept
  as is"
}

@test "cat-file --batch and --batch-check answer each line" {
    new_repo
    printf 'one\n' >file
    b=$(vok hash-object -w file)
    run --separate-stderr vok cat-file --batch-check < <(printf '%s\nno such object\n' "$b")
    assert_success
    assert_output "$b blob 4
no such object missing"
    vok cat-file --batch < <(printf '%s\n1111111111111111111111111111111111111111\n' "$b") >out
    printf '%s blob 4\none\n\n1111111111111111111111111111111111111111 missing\n' "$b" | cmp - out
}

@test "ls-tree: patterns, directories, long form, NUL ends and quoting" {
    new_repo
    b=$(printf 'four\n' | vok hash-object -w --stdin)
    c=$(printf 'link target\n' | vok hash-object -w --stdin)
    deep=$(printf '100644 blob %s\tfile\n100644 blob %s\tother\n' "$b" "$b" | vok mktree)
    mid=$(printf '040000 tree %s\tdeep\n100644 blob %s\tm\n' "$deep" "$b" | vok mktree)
    link=2222222222222222222222222222222222222222
    top=$(printf '040000 tree %s\tmid\n100644 blob %s\ttab\there\n120000 blob %s\tsym\n160000 commit %s\tmod\n' \
        "$mid" "$b" "$c" "$link" | vok mktree)

    run --separate-stderr vok ls-tree "$top" mid/deep/file
    assert_output "100644 blob $b	mid/deep/file"
    run --separate-stderr vok ls-tree -t "$top" mid/deep/file
    assert_output "040000 tree $mid	mid
040000 tree $deep	mid/deep
100644 blob $b	mid/deep/file"

    run --separate-stderr vok ls-tree -d -r "$top"
    assert_output "040000 tree $mid	mid
040000 tree $deep	mid/deep"
    run --separate-stderr vok ls-tree -d "$top"
    assert_output "040000 tree $mid	mid"

    run --separate-stderr vok ls-tree -l "$top"
    assert_output "040000 tree $mid       -	mid
160000 commit $link       -	mod
120000 blob $c      12	sym
100644 blob $b       5	\"tab\\there\""

    run --separate-stderr vok ls-tree --name-only -r "$top"
    assert_output "mid/deep/file
mid/deep/other
mid/m
mod
sym
\"tab\\there\""
    printf 'mid\0mod\0sym\0tab\there\0' | cmp - <(vok ls-tree -z --name-status "$top")

    run --separate-stderr vok ls-tree --abbrev=8 "$top" sym
    assert_output "120000 blob ${c:0:8}	sym"

    run --separate-stderr vok ls-tree "$b"
    assert_failure 128
    run --separate-stderr vok ls-tree no-such-name
    assert_failure 128
    run --separate-stderr vok ls-tree
    assert_failure 129
}

@test "ls-tree from a subdirectory lists only what lies below it" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    deep=$(printf '100644 blob %s\tinner\n' "$b" | vok mktree)
    sub=$(printf '100644 blob %s\tfile\n040000 tree %s\tdeep\n' "$b" "$deep" | vok mktree)
    top=$(printf '040000 tree %s\tsub\n100644 blob %s\ttop\n' "$sub" "$b" | vok mktree)
    mkdir sub
    cd sub
    run --separate-stderr vok ls-tree "$top"
    assert_success
    assert_output "040000 tree $deep	deep
100644 blob $b	file"
    run --separate-stderr vok ls-tree -r "$top" deep
    assert_output "100644 blob $b	deep/inner"
    run --separate-stderr vok ls-tree --full-name "$top"
    assert_output "040000 tree $deep	sub/deep
100644 blob $b	sub/file"
    run --separate-stderr vok ls-tree --full-tree "$top"
    assert_output "040000 tree $sub	sub
100644 blob $b	top"
}

@test "ls-tree fails when a tree below cannot be read" {
    new_repo
    b=$(printf 'x\n' | vok hash-object -w --stdin)
    sub=$(printf '100644 blob %s\tf\n' "$b" | vok mktree)
    top=$(printf '040000 tree %s\tsub\n100644 blob %s\tz\n' "$sub" "$b" | vok mktree)
    rm ".vok/objects/${sub:0:2}/${sub:2}"
    run --separate-stderr vok ls-tree "$top"
    assert_success
    run --separate-stderr vok ls-tree -r "$top"
    assert_failure 128
}
