#!/usr/bin/env bats
# The diff of two paths: its patches read by GNU patch and compared with
# GNU diff, its other formats, exit statuses and the faults it avoids.

load test_helper

PAIRS_SCRIPT="$VOK_SOURCE_DIR/tests/support/diff_pairs.py"

setup() {
    common_setup
}

# round_trip DIR [vok diff options]: the patch of DIR/old and DIR/new,
# applied with patch -p1 to a copy of the old side, gives the new side,
# patch -R gives the old side back, and the exit status agrees with diff -q.
round_trip() {
    local dir=$1
    shift
    local status expected
    (cd "$dir" && "$VOK_BIN" diff "$@" old new >patch.txt) && status=0 || status=$?
    diff -q "$dir/old" "$dir/new" >/dev/null && expected=0 || expected=$?
    if [ "$status" != "$expected" ]; then
        echo "$dir: vok diff exited $status, diff -q $expected"
        return 1
    fi
    rm -rf "$dir/work" && mkdir "$dir/work" && cp "$dir/old" "$dir/work/old"
    if ! (cd "$dir/work" && patch -s -p1 <../patch.txt >../patch.log 2>&1); then
        echo "$dir: patch failed"; cat "$dir/patch.log" "$dir/patch.txt"
        return 1
    fi
    if ! cmp -s "$dir/work/old" "$dir/new"; then
        echo "$dir: patched file differs from the new side"; cat "$dir/patch.txt"
        return 1
    fi
    if ! (cd "$dir/work" && patch -s -R -p1 <../patch.txt >../patch.log 2>&1) ||
        ! cmp -s "$dir/work/old" "$dir/old"; then
        echo "$dir: patch -R did not give the old side back"; cat "$dir/patch.log"
        return 1
    fi
}

@test "every generated text pair round-trips through GNU patch" {
    python3 "$PAIRS_SCRIPT" table pairs
    local count=0
    for dir in pairs/*/; do
        dir=${dir%/}
        case $dir in *binary*) continue ;; esac
        round_trip "$dir"
        count=$((count + 1))
    done
    [ "$count" -ge 15 ]
}

@test "the same pairs round-trip with the patience variant and without context" {
    python3 "$PAIRS_SCRIPT" table pairs
    for dir in pairs/*/; do
        dir=${dir%/}
        case $dir in *binary*) continue ;; esac
        round_trip "$dir" --patience
        round_trip "$dir" -U0 --inter-hunk-context=2
    done
}

@test "pairs with one change region give the hunks of diff -U3 byte for byte" {
    python3 "$PAIRS_SCRIPT" table pairs
    for dir in pairs/*-single; do
        run --separate-stderr "$VOK_BIN" diff "$dir/old" "$dir/new"
        [ "$status" -eq 1 ]
        ours=$(printf '%s\n' "$output" | sed -n '/^@@/,$p')
        theirs=$(diff -U3 -F '^[[:alpha:]$_]' "$dir/old" "$dir/new" | sed -n '/^@@/,$p')
        if [ "$ours" != "$theirs" ]; then
            echo "$dir:"; diff <(printf '%s\n' "$theirs") <(printf '%s\n' "$ours")
            return 1
        fi
    done
}

@test "random small pairs round-trip through GNU patch" {
    for seed in 11 29 47; do
        python3 "$PAIRS_SCRIPT" random "random$seed" "$seed" 80
        for dir in "random$seed"/*/; do
            round_trip "${dir%/}"
        done
    done
}

@test "binary files are reported as differing, with the exit status of diff -q" {
    python3 "$PAIRS_SCRIPT" table pairs
    for dir in pairs/binary pairs/binary-equal-size; do
        run --separate-stderr "$VOK_BIN" diff "$dir/old" "$dir/new"
        [ "$status" -eq 1 ]
        [ "${lines[-1]}" = "Binary files a/$dir/old and b/$dir/new differ" ]
        [[ "$output" != *"@@"* ]]
    done
    cp pairs/binary/old same.bin
    run "$VOK_BIN" diff pairs/binary/old same.bin
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    # Taken as text on request.
    run "$VOK_BIN" diff --text pairs/binary/old pairs/binary/new
    [ "$status" -eq 1 ]
    [[ "$output" == *"+line 3"* ]]
}

@test "a directory pair with added, removed and changed files round-trips" {
    python3 "$PAIRS_SCRIPT" tree tree
    cd tree
    run "$VOK_BIN" diff --no-prefix old new
    [ "$status" -eq 1 ]
    printf '%s\n' "$output" >patch.txt
    grep -qx -- '--- /dev/null' patch.txt
    grep -qx -- '+++ /dev/null' patch.txt
    grep -qx 'new file mode 100644' patch.txt
    grep -qx 'deleted file mode 100644' patch.txt
    cp -r old work
    (cd work && patch -s -p1 <../patch.txt)
    diff -r work new
    (cd work && patch -s -R -p1 <../patch.txt)
    diff -r work old
    run "$VOK_BIN" diff --name-status old new
    [ "$status" -eq 1 ]
    [ "$output" = "$(printf 'M\told/changed.txt\nA\tnew/only-new/file\nD\told/only-old/file\nA\tnew/sub/added.txt\nM\told/sub/deeper/edit.c\nD\told/sub/removed.txt')" ]
    # A removed file is named by its own path, not by the null device.
    run "$VOK_BIN" diff --name-only old new
    [ "${lines[2]}" = "old/only-old/file" ]
    run "$VOK_BIN" diff old old
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "the exit status follows whether any pair differs, in every output format" {
    printf 'one\n' >a
    printf 'two\n' >b
    cp a a2
    printf 'one  \n' >a_space
    for format in "" --quiet --raw --name-only --name-status --summary -s --check; do
        run "$VOK_BIN" diff $format a b
        [ "$status" -eq 1 ] || { echo "$format on different files: $status"; return 1; }
        run "$VOK_BIN" diff $format a a2
        [ "$status" -eq 0 ] || { echo "$format on equal files: $status"; return 1; }
    done
    run "$VOK_BIN" diff --quiet a b
    [ -z "$output" ]
    # With white space ignored, only real changes count, whatever is shown.
    for format in --quiet --name-only --raw -s; do
        run "$VOK_BIN" diff -w $format a b
        [ "$status" -eq 1 ] || { echo "-w $format on a real change: $status"; return 1; }
        run "$VOK_BIN" diff -b $format a a_space
        [ "$status" -eq 0 ] || { echo "-b $format on a white-space change: $status"; return 1; }
    done
    run "$VOK_BIN" diff -w a a_space
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "raw output with -z separates the fields with NUL bytes" {
    printf 'one\n' >'a file'
    printf 'two\n' >b
    "$VOK_BIN" diff --raw -z 'a file' b >raw.out || true
    run od -c raw.out
    [ "${lines[0]}" = "0000000   :   1   0   0   6   4   4       1   0   0   6   4   4       0" ]
    od -An -c raw.out | tr -s ' ' | tr -d '\n' >flat
    grep -q ' M \\0 a f i l e \\0$' flat
    "$VOK_BIN" diff --name-status -z 'a file' b | od -An -c | tr -s ' ' | tr -d '\n' >flat2
    [ "$(cat flat2)" = " M \\0 a f i l e \\0" ]
}

@test "colours mark each part of a patch and close before the line end" {
    printf 'keep\nold\ncr\r\n' >a
    printf 'keep\nnew \n' >b
    run "$VOK_BIN" diff --color a b
    [ "$status" -eq 1 ]
    printf '%s\n' "$output" | cat -v >shown
    grep -qxF '^[[1mdiff --vok a/a b/b^[[m' shown
    grep -qxF '^[[1m--- a/a^[[m' shown
    grep -qxF '^[[36m@@ -1,3 +1,2 @@^[[m' shown
    grep -qxF ' keep' shown
    grep -qxF '^[[31m-old^[[m' shown
    grep -qxF '^[[31m-cr^[[m^M' shown
    # The trailing blank of the added line is a white-space error.
    grep -qxF '^[[32m+^[[m^[[32mnew^[[m^[[41m ^[[m' shown
    run "$VOK_BIN" diff --color=never a b
    [[ "$output" != *$'\e'* ]]
    printf 'int f()\n{\n 1\n 2\n 3\n 4\n}\n' >f1
    printf 'int f()\n{\n 1\n 2\n 3\n 5\n}\n' >f2
    "$VOK_BIN" diff --color f1 f2 | cat -v >hunk || true
    grep -qxF '^[[36m@@ -3,5 +3,5 @@^[[m int f()' hunk
}

@test "the index line names the blob ids of both files" {
    printf 'alpha\n' >a
    printf 'beta\n' >b
    ids=$(python3 -c '
import hashlib, sys
for p in sys.argv[1:]:
    data = open(p, "rb").read()
    print(hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest())' a b)
    old=$(echo "$ids" | sed -n 1p)
    new=$(echo "$ids" | sed -n 2p)
    run "$VOK_BIN" diff --full-index a b
    [ "${lines[1]}" = "index $old..$new 100644" ]
    run "$VOK_BIN" diff a b
    [ "${lines[1]}" = "index ${old:0:7}..${new:0:7} 100644" ]
}

@test "options change the patch as asked" {
    printf 'a\nb\nc\nd\ne\nf\ng\n' >old
    printf 'a\nB\nc\nd\ne\nF\ng\n' >new
    run "$VOK_BIN" diff -U0 old new
    [ "${lines[4]}" = "@@ -2 +2 @@ a" ]
    run "$VOK_BIN" diff -U1 --inter-hunk-context=1 old new
    [ "${lines[4]}" = "@@ -1,7 +1,7 @@" ]
    run "$VOK_BIN" diff -R old new
    [ "${lines[0]}" = "diff --vok b/new a/old" ]
    [ "${lines[6]}" = "-B" ]
    [ "${lines[7]}" = "+b" ]
    run "$VOK_BIN" diff --src-prefix=left/ --dst-prefix=right/ old new
    [ "${lines[2]}" = "--- left/old" ]
    [ "${lines[3]}" = "+++ right/new" ]
    run "$VOK_BIN" diff --no-prefix old new
    [ "${lines[2]}" = "--- old" ]
    VOK_DIFF_OPTS=--unified=0 run "$VOK_BIN" diff old new
    [ "${lines[4]}" = "@@ -2 +2 @@ a" ]
    printf 'x y\n' >w1
    printf 'x   y \n' >w2
    run "$VOK_BIN" diff -b w1 w2
    [ "$status" -eq 0 ]
    run "$VOK_BIN" diff --ignore-space-at-eol w1 w2
    [ "$status" -eq 1 ]
    printf 'x y\r\n' >w3
    run "$VOK_BIN" diff --ignore-space-at-eol w1 w3
    [ "$status" -eq 0 ]
    run "$VOK_BIN" diff --output=out.patch old new
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    grep -qx -- '-b' out.patch
}

@test "word diff shows changed words in the three styles" {
    printf 'the quick brown fox\nsame\n' >a
    printf 'the slow brown fox\nsame\n' >b
    run "$VOK_BIN" diff --word-diff a b
    [ "${lines[5]}" = "the [-quick-]{+slow+} brown fox" ]
    [ "${lines[6]}" = "same" ]
    run "$VOK_BIN" diff --word-diff=porcelain a b
    [ "$(printf '%s\n' "${lines[@]:5:5}")" = "$(printf ' the \n-quick\n+slow\n  brown fox\n~')" ]
    run "$VOK_BIN" diff --color-words a b
    [ "$(printf '%s\n' "${lines[5]}" | cat -v)" = 'the ^[[31mquick^[[m^[[32mslow^[[m brown fox' ]
    run "$VOK_BIN" diff --word-diff-regex='[a-z]' a b
    [[ "${lines[5]}" == *"[-"*"-]"* ]]
    run "$VOK_BIN" diff --word-diff=bogus a b
    [ "$status" -eq 128 ]
}

@test "standard input and the null device stand in for one side" {
    printf 'one\ntwo\n' >a
    run "$VOK_BIN" diff a - <<<"one
three"
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "+three" ]
    # Read once, standard input serves both the counts and the patch.
    run "$VOK_BIN" diff --numstat -p a - <<<"one
six"
    [ "${lines[0]}" = "$(printf '1\t1\ta => -')" ]
    [ "${lines[-1]}" = "+six" ]
    run "$VOK_BIN" diff /dev/null a
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "new file mode 100644" ]
    local id
    id=$({ printf 'blob %d\0' "$(wc -c <a)"; cat a; } | sha1sum | cut -c1-7)
    [ "${lines[2]}" = "index 0000000..$id" ]
    [ "${lines[3]}" = "--- /dev/null" ]
    run "$VOK_BIN" diff a /dev/null
    [ "${lines[1]}" = "deleted file mode 100644" ]
    [ "${lines[2]}" = "index $id..0000000" ]
    [ "${lines[-1]}" = "-two" ]
}

@test "deep paths are compared whole, however long" {
    deep=old
    deep2=new
    for i in $(seq 1 30); do
        deep="$deep/directory-level-$i"
        deep2="$deep2/directory-level-$i"
    done
    mkdir -p "$deep" "$deep2"
    printf 'left\n' >"$deep/file.txt"
    printf 'right\n' >"$deep2/file.txt"
    [ "${#deep}" -gt 400 ]
    run "$VOK_BIN" diff --no-prefix old new
    [ "$status" -eq 1 ]
    [ "${lines[2]}" = "--- $deep/file.txt" ]
    [ "${lines[3]}" = "+++ $deep2/file.txt" ]
    [ "${lines[-1]}" = "+right" ]
}

@test "files of 4 GiB or more are refused with a clear error" {
    truncate -s 4G huge || skip "no sparse files here"
    printf 'small\n' >small
    run --separate-stderr "$VOK_BIN" diff huge small
    [ "$status" -eq 128 ]
    [[ "$stderr" == *"huge is too big to compare (4 GiB or more)"* ]]
}

@test "bad arguments and unreadable paths fail with the documented status" {
    printf 'x\n' >a
    mkdir d
    run --separate-stderr "$VOK_BIN" diff a
    [ "$status" -eq 129 ]
    [[ "$stderr" == *"vok diff [--no-index] [<options>] <path> <path>"* ]]
    run --separate-stderr "$VOK_BIN" diff -M/x a a
    [ "$status" -eq 128 ]
    [[ "$stderr" == *"-M/x"* ]]
    run --separate-stderr "$VOK_BIN" diff --name-only --name-status a a
    [ "$status" -eq 128 ]
    run --separate-stderr "$VOK_BIN" diff a d
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"cannot compare a directory to a file"* ]]
    run --separate-stderr "$VOK_BIN" diff a missing
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"missing"* ]]
}

@test "inside a repository two paths need the no-index word; without it they limit the work tree's comparison" {
    "$VOK_BIN" init -q repo
    cd repo
    printf 'one\n' >a
    printf 'two\n' >b
    # Neither file is staged: the work tree and the index agree on them.
    run --separate-stderr "$VOK_BIN" diff a b
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    run --separate-stderr "$VOK_BIN" diff --exit-code
    [ "$status" -eq 0 ]
    run "$VOK_BIN" diff --no-index a b
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "+two" ]
    # A path outside the work tree is compared as it is.
    printf 'three\n' >"$TEST_ROOT/outside"
    run "$VOK_BIN" diff a "$(host_path "$TEST_ROOT/outside")"
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "+three" ]
}

@test "function names in hunk headers keep whole UTF-8 characters" {
    python3 - <<'PY'
body = "".join("  s%d;\n" % i for i in range(8))
for name, head in (("long", "int x" + "ä" * 39 + "_function(void)\n"),
                   ("bad", "int bad\udcff\udcfename(void)\n")):
    for side, text in (("1", body), ("2", body.replace("s6", "t6"))):
        with open(name + side, "wb") as f:
            f.write((head + "{\n" + text + "}\n").encode("utf-8", "surrogateescape"))
PY
    run "$VOK_BIN" diff long1 long2
    header=$(printf '%s\n' "$output" | grep '^@@')
    # Cut to 80 bytes, then back to the last whole character.
    [ "$header" = "@@ -6,6 +6,6 @@ int x$(printf 'ä%.0s' $(seq 1 37))" ]
    run "$VOK_BIN" diff bad1 bad2
    [ "$(printf '%s\n' "$output" | grep '^@@')" = "@@ -6,6 +6,6 @@ int bad" ]
}

@test "a bad word expression is refused before anything is written" {
    printf 'the quick brown fox\n' >a
    printf 'the slow brown fox\n' >b
    # program options | diff options
    local c global options
    for c in "|--word-diff-regex=[" "|--color-words=[" "|--stat --word-diff-regex=(" \
        "-c diff.wordregex=[|--word-diff"; do
        IFS='|' read -r global options <<<"$c"
        # shellcheck disable=SC2086
        run --separate-stderr "$VOK_BIN" $global diff $options a b
        [ "$status" -eq 128 ] || { echo "$c: status $status"; return 1; }
        [ -z "$output" ] || { echo "$c wrote: $output"; return 1; }
        [[ "$stderr" == *"invalid regular expression"* ]]
    done
    # A driver's expression, in a repository where attributes name it.
    "$VOK_BIN" init -q repo
    cd repo
    printf '*.txt diff=words\n' >.vokattributes
    cp ../a f.txt
    "$VOK_BIN" add f.txt
    cp ../b f.txt
    run --separate-stderr "$VOK_BIN" -c 'diff.words.wordregex=[' diff --word-diff
    [ "$status" -eq 128 ]
    [ -z "$output" ]
    [[ "$stderr" == *"invalid regular expression"* ]]
}
