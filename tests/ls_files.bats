#!/usr/bin/env bats
# ls-files: the selections and tags, paths relative to the current
# directory, stages and resolve-undo records, killed paths, an overlaid
# tree, and patterns that match nothing.

load test_helper

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

setup() {
    common_setup
    vok init -q repo
    cd repo
    mkdir -p sub/deep
    printf 'top\n' >top
    printf 'one\n' >sub/one
    printf 'two\n' >sub/deep/two
    vok update-index --add top sub/one sub/deep/two
}

@test "paths are relative to the current directory; --full-name gives them from the top" {
    cd sub
    run --separate-stderr vok ls-files
    assert_output "$(printf 'deep/two\none')"
    run --separate-stderr vok ls-files --full-name
    assert_output "$(printf 'sub/deep/two\nsub/one')"
    run --separate-stderr vok ls-files ../top
    assert_output ../top
    printf 'umlaut\n' >deep/über
    vok update-index --add deep/über
    [ "$(vok ls-files -z deep | tr '\0' '|')" = "deep/two|deep/über|" ]
    run --separate-stderr vok ls-files deep
    assert_output "$(printf 'deep/two\n"deep/\\303\\274ber"')"
}

@test "tags for cached, deleted, modified, other and killed paths" {
    printf 'changed\n' >sub/one
    rm sub/deep/two
    printf 'new\n' >untracked
    run --separate-stderr vok ls-files -t -c -d -m -o
    assert_success
    # Scanned paths first, then the index, then the working-tree checks.
    assert_output "$(printf '%s\n' '? untracked' 'H sub/deep/two' 'H sub/one' 'H top' \
        'R sub/deep/two' 'C sub/deep/two' 'C sub/one')"
}

@test "killed: a file where the index has a directory, and one below an indexed file" {
    rm -r sub
    printf 'file now\n' >sub
    mkdir -p extra
    vok update-index --add --cacheinfo 100644 "$(blob_id top)" extra
    run --separate-stderr vok ls-files -k
    assert_output sub
    rmdir extra 2>/dev/null || true
    rm -f extra
    mkdir top.d
    mv top top.d/in
    mkdir top
    printf 'below a file\n' >top/x
    run --separate-stderr vok ls-files -k
    assert_output "$(printf 'sub\ntop/x')"
}

@test "stage details, unmerged entries and resolve-undo records" {
    a=$(blob_id top)
    b=$(printf 'b\n' | vok hash-object -w --stdin)
    printf '100644 %s 1\tc\n100644 %s 2\tc\n100644 %s 3\tc\n' "$a" "$b" "$a" |
        vok update-index --index-info
    run --separate-stderr vok ls-files -u
    assert_output "$(printf '%s\n' "100644 $a 1	c" "100644 $b 2	c" "100644 $a 3	c")"
    run --separate-stderr vok ls-files -s --abbrev=8 c
    assert_output "$(printf '%s\n' "100644 ${a:0:8} 1	c" "100644 ${b:0:8} 2	c" "100644 ${a:0:8} 3	c")"
    run --separate-stderr vok ls-files -t c
    assert_output "$(printf 'M c\nM c\nM c')"
    # Resolving records the stages; the record lists them again.
    printf '100644 %s 0\tc\n' "$b" | vok update-index --index-info
    run --separate-stderr vok ls-files --resolve-undo
    assert_output "$(printf '%s\n' "100644 $a 1	c" "100644 $b 2	c" "100644 $a 3	c")"
    vok update-index --clear-resolve-undo
    run --separate-stderr vok ls-files --resolve-undo
    assert_output ''
}

@test "ignored paths need rules: -x, -X, --exclude-standard, per-directory files" {
    printf 'x\n' >build.log
    printf 'x\n' >keep.log
    printf 'x\n' >notes.txt
    run --separate-stderr vok ls-files -o -i
    assert_failure 128
    run --separate-stderr vok ls-files -o -i -x '*.log'
    assert_output "$(printf 'build.log\nkeep.log')"
    run --separate-stderr vok ls-files -o -x '*.log' -x '!keep.log'
    assert_output "$(printf 'keep.log\nnotes.txt')"
    printf '*.txt\n' >rules
    run --separate-stderr vok ls-files -o -X rules -x rules
    assert_output "$(printf 'build.log\nkeep.log')"
    printf '*.log\n' >.vokignore
    run --separate-stderr vok ls-files -o --exclude-standard
    assert_output "$(printf '.vokignore\nnotes.txt\nrules')"
    # Index entries the rules exclude, with -c -i.
    run --separate-stderr vok ls-files -c -i -x one -x 'tw?'
    assert_output "$(printf 'sub/deep/two\nsub/one')"
}

@test "untracked directories as one entry, empty ones left out on request" {
    mkdir -p new/inner empty
    printf 'x\n' >new/inner/f
    run --separate-stderr vok ls-files -o --directory
    assert_output "$(printf 'empty/\nnew/')"
    run --separate-stderr vok ls-files -o --directory --no-empty-directory
    assert_output new/
}

@test "--with-tree overlays a tree: its entries equal to staged ones are hidden" {
    tree=$(vok write-tree)
    vok update-index --force-remove sub/one
    printf 'other\n' >other
    vok update-index --add other
    run --separate-stderr vok ls-files --with-tree="$tree"
    assert_success
    assert_output "$(printf 'other\nsub/deep/two\nsub/one\ntop')"
    run --separate-stderr vok ls-files -s --with-tree="$tree"
    assert_failure 128
}

@test "--error-unmatch reports each pattern that matched nothing" {
    run --separate-stderr vok ls-files --error-unmatch top nothing nothing
    assert_failure 1
    assert_output top
    [ "$(grep -c "pathspec 'nothing' did not match" <<<"$stderr")" -eq 2 ]
    run --separate-stderr vok ls-files --error-unmatch top top
    assert_success
    run --separate-stderr vok ls-files --error-unmatch 'sub/*'
    assert_success
}

@test "-v lower-cases the tags of trusted entries; --debug shows the stat data" {
    vok update-index --assume-unchanged top
    run --separate-stderr vok ls-files -v top sub/one
    assert_output "$(printf 'H sub/one\nh top')"
    run --separate-stderr vok ls-files --debug top
    assert_line --index 0 top
    assert_line --index 5 --regexp '^  size: 4	flags: '
}
