#!/usr/bin/env bats
# Diff statistics, the white-space check, binary patches, external diff
# programs and text conversions, through the diff of two paths. Counts are
# checked against diffstat, binary patches with an independent reader.

load test_helper

PAIRS_SCRIPT="$VOK_SOURCE_DIR/tests/support/diff_pairs.py"
NUMSTAT_SCRIPT="$VOK_SOURCE_DIR/tests/support/numstat_records.py"
BINARY_SCRIPT="$VOK_SOURCE_DIR/tests/support/binary_patch.py"

# counts_agree OLD NEW: the per-file counts (and the totals line) that vok
# gives for OLD and NEW equal those diffstat reads from vok's patch.
counts_agree() {
    local ours theirs totals
    # diffstat lists a file even for an empty patch.
    ! cmp -s "$1" "$2" || return 0
    ours=$("$VOK_BIN" diff --numstat -z "$1" "$2" | python3 "$NUMSTAT_SCRIPT" | sort)
    theirs=$("$VOK_BIN" diff "$1" "$2" | diffstat -p1 -t |
        awk -F, 'NR > 1 { name = $4; gsub(/^"|"$/, "", name); print $1 "\t" $2 "\t" name }' | sort)
    if [ "$ours" != "$theirs" ]; then
        echo "$1 $2: per-file counts differ from diffstat"
        diff <(printf '%s\n' "$theirs") <(printf '%s\n' "$ours")
        return 1
    fi
    totals=$(printf '%s\n' "$theirs" | awk -F'\t' '{ f++; i += $1; d += $2 } END { print f, i, d }')
    ours=$("$VOK_BIN" diff --shortstat "$1" "$2" | sed -E 's/^ ([0-9]+) files? changed, ([0-9]+) insertions?\(\+\), ([0-9]+) deletions?\(-\)$/\1 \2 \3/')
    [ "$ours" = "$totals" ] || { echo "$1 $2: totals '$ours', diffstat '$totals'"; return 1; }
}

@test "per-file counts and totals agree with diffstat over the generated pairs" {
    python3 "$PAIRS_SCRIPT" table pairs
    python3 "$PAIRS_SCRIPT" random random 5 40
    python3 "$PAIRS_SCRIPT" tree tree
    for dir in pairs/*/ random/*/; do
        dir=${dir%/}
        case $dir in *binary*) continue ;; esac
        counts_agree "$dir/old" "$dir/new"
    done
    counts_agree tree/old tree/new
}

@test "the stat table fits its width" {
    mkdir old new
    seq 1 1000 >old/big
    seq 1001 2000 >new/big
    printf 'a\n' >old/small
    printf 'b\n' >new/small
    # The graph takes what the width leaves beside the names (80 - 18 - 10
    # by default) and a one-line change still shows; a name width of 50
    # does not fit 60 and becomes 45; a width of 10 counts as 25, which
    # leaves names 10 columns.
    # columns: options ; the line of big ; the line of small
    while IFS=';' read -r options big small; do
        run "$VOK_BIN" diff $options old new
        [ "${lines[0]}" = "$big" ] || { echo "$options: ${lines[0]}"; return 1; }
        [ "${lines[1]}" = "$small" ] || { echo "$options: ${lines[1]}"; return 1; }
        [ "${lines[2]}" = " 2 files changed, 1001 insertions(+), 1001 deletions(-)" ]
    done <<EOF
--stat; {old => new}/big   | 2000 $(printf '+%.0s' {1..26})$(printf -- '-%.0s' {1..26}); {old => new}/small |    2 +-
--stat=60; {old => new}/big   | 2000 $(printf '+%.0s' {1..16})$(printf -- '-%.0s' {1..16}); {old => new}/small |    2 +-
--stat=10; .../big    | 2000 ++--; .../small  |    2 +-
--stat=40,10; .../big    | 2000 $(printf '+%.0s' {1..10})$(printf -- '-%.0s' {1..10}); .../small  |    2 +-
EOF
    # A long name is cut to the marker and its tail from a '/', where the
    # tail fits the 45 columns left by a width of 60.
    long=deep/path/to/some/directory/with/a/long/name
    mkdir -p "$long"
    printf 'x\n' >"$long/file-a"
    printf 'y\n' >"$long/file-b"
    run "$VOK_BIN" diff --stat=60 "$long/file-a" "$long/file-b"
    [ "${lines[0]}" = " .../with/a/long/name/{file-a => file-b}       |    2 +-" ]
    [ "${lines[1]}" = " 1 file changed, 1 insertion(+), 1 deletion(-)" ]
}

@test "the totals leave out ignored white space and count binary files without lines" {
    mkdir old new
    printf 'one\ntwo\n' >old/spaces
    printf 'one  \ntwo\n' >new/spaces
    printf 'kept\n' >old/text
    printf 'changed\n' >new/text
    printf '\0\1\2' >old/blob
    printf '\0\1\2\3' >new/blob
    run "$VOK_BIN" diff --stat -w old new
    [ "$status" -eq 1 ]
    [ "${#lines[@]}" -eq 3 ]
    # The names keep the width of the longest, listed or not.
    [ "${lines[0]}" = " {old => new}/blob   | Bin 3 -> 4 bytes" ]
    [ "${lines[1]}" = " {old => new}/text   |    2 +-" ]
    [ "${lines[2]}" = " 2 files changed, 1 insertion(+), 1 deletion(-)" ]
    run "$VOK_BIN" diff --shortstat -w old new
    [ "$output" = " 2 files changed, 1 insertion(+), 1 deletion(-)" ]
    run "$VOK_BIN" diff --numstat old new
    [ "${lines[0]}" = "-	-	{old => new}/blob" ]
    [ "${lines[1]}" = "1	1	{old => new}/spaces" ]
    # Statistics come before the patch, one empty line between them.
    run "$VOK_BIN" diff --stat --patch old/text new/text
    [ "${lines[1]}" = " 1 file changed, 1 insertion(+), 1 deletion(-)" ]
    [ "${lines[2]}" = "diff --vok a/old/text b/new/text" ]
}

@test "a file whose mode alone changed, or created or deleted empty, is listed with no lines" {
    vok init -q repo
    cd repo
    printf 'a\n' >a && printf 'b\n' >b && : >empty
    vok update-index --add a b empty
    vok commit -q -m base
    local c setup stat totals
    # what changes; its line in the table; the totals line
    for c in "chmod; a |    0; 1 file changed, 0 insertions(+), 0 deletions(-)" \
        "create; new |    0; 1 file changed, 0 insertions(+), 0 deletions(-)" \
        "delete; empty |    0; 1 file changed, 0 insertions(+), 0 deletions(-)" \
        "chmod-and-edit; a |    1 +; 1 file changed, 1 insertion(+), 0 deletions(-)"; do
        IFS=';' read -r setup stat totals <<<"$c"
        vok reset -q --hard
        case $setup in
        chmod) vok update-index --chmod=+x a ;;
        create) : >new && vok update-index --add new ;;
        delete) vok update-index --force-remove empty ;;
        chmod-and-edit) printf 'a\nmore\n' >a && vok update-index a && vok update-index --chmod=+x a ;;
        esac
        run vok diff --cached --stat
        assert_success
        assert_output "$stat
$totals"
        run vok diff --cached --shortstat
        assert_output "$totals"
    done
}

@test "directory shares list each directory once unless cumulative" {
    mkdir -p old/d/one old/d/two new/d/one new/d/two
    # Lines of ten bytes: the share of each file is what its lines weigh.
    seq -f '%09g' 1 10 >old/d/one/f1
    { seq -f '%09g' 1 7; seq -f '%09g' 101 103; } >new/d/one/f1
    seq -f '%09g' 11 20 >old/d/two/f2
    { seq -f '%09g' 11 19; printf '000000999\n'; } >new/d/two/f2
    seq -f '%09g' 21 30 >old/d/f3
    { seq -f '%09g' 21 28; seq -f '%09g' 201 202; } >new/d/f3
    # columns: options | expected lines, ';' between them
    while IFS='|' read -r options expected; do
        run "$VOK_BIN" diff $options old new
        [ "$status" -eq 1 ]
        want=$(printf '%s' "$expected" | tr ';' '\n')
        [ "$output" = "$want" ] || { echo "$options:"; printf '%s\n' "$output"; return 1; }
    done <<'EOF'
--dirstat|  50.0% old/d/one/;  16.6% old/d/two/;  33.3% old/d/
--dirstat=40|  50.0% old/d/one/;  50.0% old/d/
--dirstat --cumulative|  50.0% old/d/one/;  16.6% old/d/two/; 100.0% old/d/
--dirstat-by-file|  33.3% old/d/one/;  33.3% old/d/two/;  33.3% old/d/
EOF
}

@test "the check lists white-space errors and leftover conflict markers, with exit status 3" {
    # columns: new content (printf format) | expected first line
    while IFS='|' read -r content expected; do
        printf 'kept\n' >old
        printf "kept\\n$content" >new
        run "$VOK_BIN" diff --check old new
        [ "$status" -eq 3 ] || { echo "$content: status $status"; return 1; }
        [ "${lines[0]}" = "$expected" ] || { echo "$content: ${lines[0]}"; return 1; }
    done <<'EOF'
trailing \n|new:2: trailing whitespace.
 \tmixed\n|new:2: space before tab in indent.
<<<<<<< ours\n|new:2: leftover conflict marker
=======\n|new:2: leftover conflict marker
>>>>>>> theirs\n|new:2: leftover conflict marker
more\n\n\n|new:3: new blank line at EOF.
EOF
    # Markers of another length, and a clean change: only the difference.
    printf 'kept\n' >old
    printf 'kept\n<<<<<< six\n========\n' >new
    run "$VOK_BIN" diff --check old new
    [ "$status" -eq 1 ]
    [ -z "$output" ]
}

@test "binary files are written as patches that an independent reader applies" {
    mkdir cases
    head -c 4000 /dev/urandom >cases/random-old
    { cat cases/random-old; printf 'x'; } >cases/appended-new
    printf 'small unrelated content' >cases/small-new
    : >cases/empty
    printf '\0\0\0' >cases/tiny-new
    # columns: old | new | forward method | reverse method
    while IFS='|' read -r old new forward reverse; do
        run --separate-stderr "$VOK_BIN" diff --binary "cases/$old" "cases/$new"
        [ "$status" -eq 1 ]
        printf '%s\n' "$output" >patch.txt
        grep -qx 'VOK binary patch' patch.txt
        # Full ids, so that the result can be checked.
        grep -qE '^index [0-9a-f]{40}\.\.[0-9a-f]{40}' patch.txt
        method=$(python3 "$BINARY_SCRIPT" patch.txt "cases/$old" result)
        [ "$method" = "$forward" ] || { echo "$old -> $new: $method"; return 1; }
        cmp result "cases/$new"
        method=$(python3 "$BINARY_SCRIPT" patch.txt "cases/$new" result reverse)
        [ "$method" = "$reverse" ] || { echo "$new -> $old: $method"; return 1; }
        cmp result "cases/$old"
    done <<'EOF'
random-old|appended-new|delta|delta
random-old|small-new|literal|literal
empty|tiny-new|literal|literal
tiny-new|empty|literal|literal
EOF
    # Full 52-byte lines start with 'z'.
    "$VOK_BIN" diff --binary cases/empty cases/random-old >patch.txt || true
    grep -q '^z' patch.txt
    # Without the option the files are only said to differ.
    run "$VOK_BIN" diff cases/random-old cases/small-new
    [ "${lines[-1]}" = "Binary files a/cases/random-old and b/cases/small-new differ" ]
}

@test "an external diff program gets the path, both sides' files, ids and modes" {
    stub_program ext "out $TEST_ROOT/args" 'args [%s]'
    printf 'one\n' >a
    printf 'two\n' >b
    zeros=0000000000000000000000000000000000000000
    # Named by the environment; not run without --ext-diff.
    VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" run "$VOK_BIN" diff a b
    [ ! -e args ]
    [[ "$output" == *"+two"* ]]
    VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" run "$VOK_BIN" diff --ext-diff a b
    [ -z "$output" ]
    # The header lines of the pair follow the new name.
    [ "$(cat args)" = "$(printf '[%s]\n' a a $zeros 100644 b $zeros 100644 b $'index 5626abf..f719efd 100644\n')" ]
    # A deletion: the null device and "." stand for the missing side.
    rm args
    VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" run "$VOK_BIN" diff --ext-diff a /dev/null
    [ "$(sed -n 5,7p args)" = "$(printf '[%s]\n' /dev/null . .)" ]
    # Named by the configuration.
    rm args
    HOME="$TEST_ROOT/home" "$VOK_BIN" config --global diff.external "$TEST_ROOT/ext"
    run "$VOK_BIN" diff --ext-diff a b
    [ "$(head -n 1 args)" = "[a]" ]
}

@test "a path reaches an external program as an argument, never as shell text" {
    stub_program 'ext prog' "out $TEST_ROOT/args" 'args [%s]'
    printf 'one\n' >'a;touch pwned'
    printf 'two\n' >'$(touch pwned2)'
    # A program text that needs the shell natively; where no shell can run
    # one, the program itself.
    local program="'$TEST_ROOT/ext prog'"
    if on_windows; then
        program="$TEST_ROOT/ext"
        stub_program ext "out $TEST_ROOT/args" 'args [%s]'
    fi
    VOK_EXTERNAL_DIFF=$program run "$VOK_BIN" diff --ext-diff 'a;touch pwned' '$(touch pwned2)'
    [ ! -e pwned ]
    [ ! -e pwned2 ]
    [ "$(head -n 2 args)" = "$(printf '[%s]\n' 'a;touch pwned' 'a;touch pwned')" ]
    [ "$(sed -n 5p args)" = '[$(touch pwned2)]' ]
}

@test "a failing external program stops the diff with status 1" {
    stub_program ext 'exit 3'
    printf 'one\n' >a
    printf 'two\n' >b
    VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" run --separate-stderr "$VOK_BIN" diff --ext-diff a b
    [ "$status" -eq 1 ]
    [ "$stderr" = "external diff died, stopping at a" ]
}

@test "a side without a file of its own goes through a private temporary file, removed at exit" {
    stub_program ext "out $TEST_ROOT/args" 'args %s' "keep 5 $TEST_ROOT/kept"
    printf 'one\n' >a
    printf 'piped\n' | VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" "$VOK_BIN" diff --ext-diff a - || true
    file_mode_is kept 600
    [ "$(cat kept)" = piped ]
    name=$(sed -n 5p args)
    [ ! -e "$(host_path_to_unix "$name")" ]
    # In the temporary directory, written with its separators throughout
    # (on Windows as a user may set it, with backslashes; handed to the
    # program past Wine, which would take TMPDIR for its own).
    mkdir spool
    local spool setting=TMPDIR
    spool=$(typed_host_path "$TEST_ROOT/spool")
    on_windows && setting=VOK_TEST_TMPDIR
    printf 'piped\n' | env "$setting=$spool" VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" "$VOK_BIN" diff --ext-diff a - || true
    name=$(sed -n 5p args)
    [[ $name == "$spool"* ]] || { echo "$name is not in $spool"; false; }
    [[ $name != */* ]] || [[ $name != *\\* ]] || { echo "$name mixes separators"; false; }
}

@test "a temporary side goes when a signal ends the diff; a link goes as its target" {
    skip_on_windows "processes are killed with a POSIX signal"
    cat >ext <<'EOF'
#!/bin/sh
printf '%s\n' "$5" >"$TEST_ROOT/name"
cat "$5" >"$TEST_ROOT/content"
[ -z "$STOP" ] || kill -TERM "$PPID"
EOF
    chmod +x ext
    printf 'one\n' >a
    export TEST_ROOT
    run bash -c 'printf "piped\n" | STOP=1 VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" "$VOK_BIN" diff --ext-diff a -'
    [ "$status" -eq 143 ]
    [ -s name ]
    [ ! -e "$(cat name)" ]
    # A symbolic link is handed over as a file holding its target, named
    # after the link however long its name.
    long=$(printf 'l%.0s' {1..250})
    ln -s some/target "$long"
    VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" run "$VOK_BIN" diff --ext-diff a "$long"
    [ "$(cat content)" = some/target ]
    [ ! -e "$(cat name)" ]
}

@test "a diff driver's text conversion runs once per content with its cache, and its external program replaces the patch" {
    "$VOK_BIN" init -q repo
    cd repo
    # The conversion counts its runs and marks every line.
    stub_program ../upper 'log $COUNT_FILE' 'echo ran' 'out -' 'show ~'
    export COUNT_FILE="$TEST_ROOT/count"
    printf '*.up diff=upper\n' >.vokattributes
    "$VOK_BIN" config diff.upper.textconv "$TEST_ROOT/upper"
    printf 'hello\nworld\n' >x.up
    printf 'hello\nthere\n' >y.up
    run "$VOK_BIN" diff --no-index --textconv x.up y.up
    [ "$status" -eq 1 ]
    [ "$(printf '%s\n' "${lines[@]: -3}")" = "$(printf ' ~hello\n-~world\n+~there')" ]
    [ "$(wc -l <"$COUNT_FILE")" -eq 2 ]
    # Without the option, the contents themselves.
    run "$VOK_BIN" diff --no-index x.up y.up
    [ "${lines[-1]}" = "+there" ]
    # Uncached, every diff converts again; cached, each content once.
    "$VOK_BIN" diff --no-index --textconv x.up y.up >/dev/null || true
    [ "$(wc -l <"$COUNT_FILE")" -eq 4 ]
    "$VOK_BIN" config diff.upper.cachetextconv true
    rm "$COUNT_FILE"
    for round in 1 2 3; do
        run "$VOK_BIN" diff --no-index --textconv x.up y.up
        [ "${lines[-1]}" = "+~there" ]
    done
    [ "$(wc -l <"$COUNT_FILE")" -eq 2 ]
    # A changed content is converted anew.
    printf 'hello\nagain\n' >y.up
    run "$VOK_BIN" diff --no-index --textconv x.up y.up
    [ "${lines[-1]}" = "+~again" ]
    [ "$(wc -l <"$COUNT_FILE")" -eq 3 ]
    # A failing conversion is fatal.
    stub_program ../fails 'exit 1'
    "$VOK_BIN" config diff.upper.textconv "$TEST_ROOT/fails"
    run "$VOK_BIN" diff --no-index --textconv x.up y.up
    [ "$status" -eq 128 ]
    # The driver's external program replaces the given one.
    stub_program ../ext "out $TEST_ROOT/args" 'args [%s]'
    "$VOK_BIN" config diff.upper.command "$TEST_ROOT/ext"
    VOK_EXTERNAL_DIFF=/bin/false run "$VOK_BIN" diff --no-index --ext-diff x.up y.up
    [ "$(head -n 2 ../args)" = "$(printf '[%s]\n' x.up x.up)" ]
}

@test "a revision comparison hands its blobs to an external program as temporary files, removed afterwards" {
    "$VOK_BIN" init -q repo
    cd repo
    export VOK_AUTHOR_NAME='Odile Brack' VOK_AUTHOR_EMAIL=odile@example.org
    export VOK_COMMITTER_NAME='Odile Brack' VOK_COMMITTER_EMAIL=odile@example.org
    printf 'first\n' >notes.txt
    "$VOK_BIN" update-index --add notes.txt
    one=$(printf 'one\n' | "$VOK_BIN" commit-tree "$("$VOK_BIN" write-tree)")
    printf 'second\n' >notes.txt
    "$VOK_BIN" update-index notes.txt
    two=$(printf 'two\n' | "$VOK_BIN" commit-tree "$("$VOK_BIN" write-tree)" -p "$one")
    stub_program ../ext "out $TEST_ROOT/args" 'args %s'
    VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" run "$VOK_BIN" diff "$one" "$two"
    [ -z "$output" ]
    mapfile -t args <../args
    [ "${#args[@]}" -eq 7 ]
    [ "${args[0]}" = notes.txt ]
    [ "${args[2]}" = "$(printf 'first\n' | "$VOK_BIN" hash-object --stdin)" ]
    [ "${args[5]}" = "$(printf 'second\n' | "$VOK_BIN" hash-object --stdin)" ]
    [ "${args[3]}" = 100644 ]
    # Named after the path, and gone once the program has ended.
    for file in "${args[1]}" "${args[4]}"; do
        [[ "$file" == *_notes.txt ]]
        [ ! -e "$(host_path_to_unix "$file")" ]
    done
}

@test "the binary patch of two revisions applies to the old file, forwards and in reverse" {
    "$VOK_BIN" init -q repo
    cd repo
    export VOK_AUTHOR_NAME='Odile Brack' VOK_AUTHOR_EMAIL=odile@example.org
    export VOK_COMMITTER_NAME='Odile Brack' VOK_COMMITTER_EMAIL=odile@example.org
    head -c 6000 /dev/urandom >data.bin
    cp data.bin ../old.bin
    "$VOK_BIN" update-index --add data.bin
    one=$(printf 'one\n' | "$VOK_BIN" commit-tree "$("$VOK_BIN" write-tree)")
    { head -c 3000 ../old.bin; printf 'inserted'; tail -c 3000 ../old.bin; } >data.bin
    cp data.bin ../new.bin
    "$VOK_BIN" update-index data.bin
    two=$(printf 'two\n' | "$VOK_BIN" commit-tree "$("$VOK_BIN" write-tree)" -p "$one")
    "$VOK_BIN" diff --binary "$one" "$two" >../patch.txt || true
    grep -q '^delta ' ../patch.txt
    cp ../old.bin data.bin
    "$VOK_BIN" apply ../patch.txt
    cmp data.bin ../new.bin
    "$VOK_BIN" apply -R ../patch.txt
    cmp data.bin ../old.bin
}
