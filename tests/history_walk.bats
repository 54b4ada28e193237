#!/usr/bin/env bats
# The commit walk through rev-list over the shared fixture history
# (history_fixture.bash): a table of argument vectors with the commits they
# list, ranges checked against an independent python walk of the objects
# with sort and comm, orders, limits, boundary and side marks, parents and
# children, reference selections, revisions on standard input, object
# listing and the reference-log walk.

load test_helper
load history_fixture

setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
    export HOME="$BATS_FILE_TMPDIR/home"
    mkdir -p "$HOME"
    cd "$BATS_FILE_TMPDIR" || return 1
    build_history_fixture
}

setup() {
    common_setup
    load_history_ids "$BATS_FILE_TMPDIR"
    cd "$BATS_FILE_TMPDIR/repo" || return 1
    REACH="python3 $VOK_SOURCE_DIR/tests/support/object_reach.py .vok/objects"
}

# Every case: the fixture names of the expected commits in order ('-' for
# none), ';', and the arguments, where {NAME} stands for a fixture id.
@test "argument vectors list the expected commits in order" {
    local failures=0 expected args line
    while IFS=';' read -r expected args; do
        [ -n "$expected" ] || continue
        local name
        for name in A B C M1 M2 D E E2 F G O V1; do
            args=${args//\{$name\}/${!name}}
        done
        read -ra argv <<<"$args"
        [ "$expected" = "-" ] && expected=""
        read -ra names <<<"$expected"
        local want got
        want=$(ids_of "${names[@]}")
        got=$(vok rev-list "${argv[@]}") || { echo "failed: rev-list $args"; failures=$((failures + 1)); continue; }
        if [ "$got" != "$want" ]; then
            echo "rev-list $args"
            diff <(echo "$want") <(echo "$got") || true
            failures=$((failures + 1))
        fi
    done <<'EOF'
O E2 E D M2 M1 C B F A;main
O E2 E D M2 M1 C B F A;HEAD
E M2 C B A;topic
O E2 D M1 F;topic..main
-;main..topic
O E2 D M1 F;^topic main
O E2 D M1;main --not topic side
O E2 D M1 F;main ^topic --not --not
E D M2 M1;{D}...{E}
E2 E D M2 M1 C B F A;main^@
O;main^!
D M1 C B A;v1
D M1 C B A;--tags
E M2 C B A;--branches=top*
F A;--glob=refs/heads/s*
G A;--remotes
O E2 E D M2 M1 C B F G A;--all
O E F;--no-walk main topic side
O E2 E D M2 M1 C B;--no-walk ^side main
O E2 E;-n 3 main
O E2 E;-3 main
O E2 E;-n3 main
O E2 E;--max-count=3 main
E D;--skip=2 -n2 main
-;--skip=20 main
-;-n 0 main
E E2 O;-n 3 --reverse main
O E2 E D M2 M1;--max-age=1700001300 main
O E2 E D M2 M1;--since=@1700001300 main
M1 C B F A;--min-age=1700001300 main
M1 C B F A;--until=@1700001300 main
D M2 M1;--max-age=1700001300 --min-age=1700001400 main
E2 E D C B F A;--no-merges main
O M2 M1;--merges main
O E2 D M1 B A;--first-parent main
O F E M2 E2 D M1 C B A;--topo-order main
O E2 E D M2 M1 C B F A;--date-order main
O E2 E D M2 M1;--ancestry-path {B}..main
O;--ancestry-path topic..main
D B;--author=Ilse main
D B;--author=ilse -i main
O M2 M1;--grep=^merge main
O M2 M1;--grep=MERGE --regexp-ignore-case main
E2;--fixed-strings --grep=(picked) main
D F;-E --grep=add.(c|f) main
O M2 M1 C B;--grep=merge --grep=change main
-;--grep=merge --grep=change --all-match main
D;--author=Ilse --grep=add main
-;--committer=Nobody main
-;--no-merges --merges main
EOF
    [ "$failures" -eq 0 ]
}

@test "paths limit the walk and simplify its history" {
    local failures=0 expected args got
    while IFS=';' read -r expected args; do
        read -ra argv <<<"$args"
        [ "$expected" = "-" ] && expected=""
        read -ra names <<<"$expected"
        got=$(vok rev-list "${argv[@]}") || { echo "failed: $args"; failures=$((failures + 1)); continue; }
        if [ "$got" != "$(ids_of "${names[@]}")" ]; then
            echo "rev-list $args"
            failures=$((failures + 1))
        fi
    done <<'EOF'
D;main -- c.txt
-;topic -- c.txt
E2;main -- e.txt
E;topic -- e.txt
B A;main -- a.txt
F;main -- f.txt
D;main -- c.txt f.txt.missing
O D F;main -- c.txt f.txt
D;--full-history main -- c.txt
D;--simplify-merges main -- c.txt
O E2 D M1 B A;--sparse main -- c.txt
F;--remove-empty main -- f.txt
O M2 M1;--merges --full-history --sparse main -- e.txt
EOF
    [ "$failures" -eq 0 ]
    # With parents rewritten, merges stay and name their nearest shown
    # ancestors.
    run vok rev-list --full-history --parents main -- c.txt
    assert_output "$(printf '%s %s %s\n%s %s\n%s\n%s' "$O" "$D" "$M2" "$D" "$M1" "$M2" "$M1")"
    run vok rev-list --stdin <<<"$(printf 'main\n--\nc.txt\n')"
    assert_output "$D"
}

@test "equal changes on both sides of a symmetric range cancel out" {
    run vok rev-list --left-right "$E...$E2"
    assert_output "$(printf '>%s\n<%s\n>%s\n<%s\n>%s' "$E2" "$E" "$D" "$M2" "$M1")"
    run vok rev-list --left-right --cherry-pick "$E...$E2"
    assert_output "$(printf '>%s\n<%s\n>%s' "$D" "$M2" "$M1")"
    run vok rev-list --count --cherry-pick "$E...$E2"
    assert_output 3
    # One side empty: nothing to cancel.
    run vok rev-list --cherry-pick topic...main
    assert_output "$(ids_of O E2 D M1 F)"
}

@test "ranges agree with an independent walk of the objects" {
    local failures=0 pair left right
    # Fixture names: E is topic, O main, F side, V1 the tag v1.
    for pair in E:O O:E F:E V1:E D:E B:O F:G A:O O:O; do
        left=$(ids_of "${pair%%:*}") right=$(ids_of "${pair#*:}")
        # a..b is what b reaches less what a reaches.
        if ! diff <(comm -13 <($REACH "$left" | sort) <($REACH "$right" | sort)) \
                  <(vok rev-list "$left..$right" | sort); then
            echo "range $pair"
            failures=$((failures + 1))
        fi
        # a...b is the symmetric difference of the two.
        if ! diff <(comm -3 <($REACH "$left" | sort) <($REACH "$right" | sort) | tr -d '\t' | sort) \
                  <(vok rev-list "$left...$right" | sort); then
            echo "symmetric $pair"
            failures=$((failures + 1))
        fi
        # Counts match the number of lines.
        [ "$(vok rev-list --count "$left...$right")" = "$(vok rev-list "$left...$right" | wc -l)" ] ||
            { echo "count $pair"; failures=$((failures + 1)); }
    done
    [ "$failures" -eq 0 ]
}

@test "left and right marks and counts of a symmetric range" {
    run vok rev-list --left-right side...topic
    assert_success
    assert_output "$(printf '>%s\n>%s\n>%s\n>%s\n<%s' "$E" "$M2" "$C" "$B" "$F")"
    run vok rev-list --left-right --count side...topic
    assert_output "$(printf '1\t4')"
    run vok rev-list --count side...topic
    assert_output "5"
    # The criss-cross: both merge bases of D and E stay out.
    run vok rev-list --left-right "$D...$E"
    assert_output "$(printf '>%s\n<%s\n>%s\n<%s' "$E" "$D" "$M2" "$M1")"
}

@test "boundary commits follow the listed ones, each once" {
    run vok rev-list --boundary topic..main
    assert_success
    assert_output "$(printf '%s\n' "$O" "$E2" "$D" "$M1" "$F" "-$C" "-$B" "-$A" "-$E")"
    # The count limit leaves the cut-off parents as the boundary.
    run vok rev-list --boundary -n 1 topic
    assert_output "$(printf '%s\n-%s' "$E" "$M2")"
}

@test "parents and children are printed after the id" {
    run vok rev-list --parents -n 2 main
    assert_output "$(printf '%s %s %s %s\n%s %s' "$O" "$E2" "$E" "$F" "$E2" "$D")"
    run vok rev-list --children topic
    assert_output "$(printf '%s\n%s %s\n%s %s\n%s %s\n%s %s %s' \
        "$E" "$M2" "$E" "$C" "$M2" "$B" "$M2" "$A" "$B" "$C")"
    run vok rev-list --parents --children main
    assert_failure 128
    assert_output --partial "cannot combine"
}

@test "simplification by decoration keeps the named commits and rewrites parents" {
    run vok rev-list --simplify-by-decoration --parents main
    assert_success
    assert_output "$(printf '%s %s %s %s\n%s %s\n%s %s\n%s %s\n%s %s\n%s' \
        "$O" "$D" "$E" "$F" "$F" "$A" "$E" "$C" "$D" "$C" "$C" "$A" "$A")"
}

@test "the merge-conflict mode needs both heads" {
    run vok rev-list --merge
    assert_failure 128
    assert_output --partial "MERGE_HEAD"
}

@test "revisions and paths from standard input" {
    run vok rev-list --stdin <<<"$(printf 'main\n^topic\n')"
    assert_output "$(ids_of O E2 D M1 F)"
    # An empty line ends the list.
    run vok rev-list --stdin <<<"$(printf 'side\n\nmain\n')"
    assert_output "$(ids_of F A)"
    run vok rev-list --stdin <<<"-n1"
    assert_failure 128
    run vok rev-list --stdin <<<"no-such-thing"
    assert_failure 128
    assert_output --partial "no-such-thing"
    run vok rev-list --stdin --stdin </dev/null
    assert_failure 128
}

@test "bad arguments are refused" {
    run vok rev-list
    assert_failure 129
    run vok rev-list main --no-such-option
    assert_failure 129
    run vok rev-list -- main
    assert_failure 129
    run vok rev-list ^nothing-here
    assert_failure 128
    run vok rev-list main -p
    assert_failure 129
    run vok rev-list --max-count=many main
    assert_failure 128
    run vok rev-list -n
    assert_failure 128
    run vok rev-list v1..main
    assert_success
    run vok rev-list "$(vok rev-parse 'main^{tree}')..main"
    assert_failure 128
    assert_output --partial "invalid revision range"
    run vok rev-list --ancestry-path main
    assert_failure 128
}

@test "a quiet walk prints nothing" {
    run vok rev-list --quiet main
    assert_success
    assert_output ""
    run vok rev-list --quiet --objects --count main
    assert_output ""
}

@test "a file argument ends the revisions; an unknown name that is no file is fatal" {
    run vok rev-list main no-such-file
    assert_failure 128
    assert_output --partial "no-such-file"
}

@test "object listing names every object once, with its path" {
    diff <($REACH --objects "$O" | sort) <(vok rev-list --objects main | cut -d' ' -f1 | sort)
    diff <($REACH --objects "$V1" | sort) <(vok rev-list --objects v1 | cut -d' ' -f1 | sort)
    # The tag comes with its name, trees and blobs with their paths.
    run vok rev-list --objects v1
    assert_line "$V1 v1"
    assert_line "$(vok rev-parse "$D^{tree}") "
    assert_line "$(printf 'c1\n' | vok hash-object --stdin) c.txt"
    # A range lists what the new side adds and nothing the edges hold.
    vok rev-list --objects topic..main | cut -d' ' -f1 | sort >listed
    $REACH --objects "$O" "^$E" | sort >added
    [ -z "$(comm -13 listed added)" ]
    [ -z "$(comm -23 listed <($REACH --objects "$O" | sort))" ]
    run vok rev-list --objects topic..main
    refute_line --partial "a.txt"
    run vok rev-list --objects-edge topic..main
    assert_line "-$E"
}

@test "object listing of a tagged tree and of a path with a newline" {
    local blob tree tag commit
    blob=$(printf 'odd\n' | vok hash-object -w --stdin)
    tree=$(python3 -c 'import sys
sys.stdout.buffer.write(b"100644 odd\nname\0" + bytes.fromhex(sys.argv[1]))' "$blob" |
        vok hash-object -w -t tree --stdin)
    tag=$(printf 'object %s\ntype tree\ntag tree-tag\ntagger Ilse Marrow <ilse.marrow@example.com> 1700002000 +0100\n\nthe tree\n' \
        "$tree" | vok mktag)
    run vok rev-list --objects "$tag"
    assert_success
    assert_output "$(printf '%s tree-tag\n%s \n%s odd' "$tag" "$tree" "$blob")"
    commit=$(VOK_AUTHOR_NAME=Ilse VOK_AUTHOR_EMAIL=i@example.com vok commit-tree "$tree" <<<"odd names")
    run vok rev-list --objects "$commit"
    assert_output "$(printf '%s\n%s \n%s odd' "$commit" "$tree" "$blob")"
    # Without object listing a tree named alone lists nothing.
    run vok rev-list "$tree"
    assert_output ""
}

@test "the commit date, the raw header and its terminator" {
    run vok rev-list --timestamp -n 2 main
    assert_output "$(printf '1700001700 %s\n1700001600 %s' "$O" "$E2")"
    vok rev-list --header -n 2 main >"$BATS_TEST_TMPDIR/out"
    # Two entries, each ended by a NUL; each begins with the id.
    [ "$(tr -cd '\0' <"$BATS_TEST_TMPDIR/out" | wc -c)" -eq 2 ]
    [ "$(head -1 "$BATS_TEST_TMPDIR/out")" = "$O" ]
    grep -q "^tree $(vok rev-parse "$O^{tree}")\$" "$BATS_TEST_TMPDIR/out"
    grep -q '^    merge three$' "$BATS_TEST_TMPDIR/out"
}

@test "the reference-log walk follows the log, repeated values included" {
    run vok rev-list -g main
    assert_success
    assert_output "$(ids_of O E2 D M1 B D M1 B A)"
    run vok rev-list -g main@{2}
    assert_output "$(ids_of D M1 B D M1 B A)"
    run vok rev-list -g --format='%gd %gs' -n 3 main
    assert_output "$(printf 'commit %s\nmain@{0} move to O\ncommit %s\nmain@{1} move to E2\ncommit %s\nmain@{2} move to D' "$O" "$E2" "$D")"
    run vok rev-list -g --format='%gD %gd' -n 1 refs/heads/main
    assert_line "refs/heads/main@{0} main@{0}"
    # A start by date begins at the newest entry not younger than it.
    run vok rev-list -g 'main@{@1700005055}'
    assert_output "$(ids_of B D M1 B A)"
    # A tag has no log: it is reported and nothing is walked.
    run vok rev-list -g light
    assert_failure 129
    assert_output --partial "no reference log for 'light'"
    run vok rev-list -g --reverse main
    assert_failure 128
}
