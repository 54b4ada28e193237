#!/usr/bin/env bats
# History export: every stream goes through an independent python checker
# (tests/support/export_stream_check.py) for data lengths, marks defined
# before use, record order, and blobs, identities and messages against the
# objects; incremental runs through marks files; file-change order and
# quoting; tags (signed and of filtered objects); no-data; progress; and a
# marks file that cannot be written.

load test_helper

setup() {
    common_setup
    export VOK_CONFIG_NOSYSTEM=1 VOK_TEMPLATE_DIR=
    export VOK_AUTHOR_NAME="Mireille Santo" VOK_AUTHOR_EMAIL="mireille@example.net"
    export VOK_COMMITTER_NAME="Mireille Santo" VOK_COMMITTER_EMAIL="mireille@example.net"
    vok init -q repo >/dev/null
    cd repo || return 1
    CHECK="python3 $VOK_SOURCE_DIR/tests/support/export_stream_check.py"
}

blob() {
    printf '%s' "$1" | vok hash-object -w --stdin
}

# tree_of LINE...: each line "MODE TYPE ID<TAB>NAME".
tree_of() {
    printf '%s\n' "$@" | vok mktree
}

commit_of() {
    local tree=$1 when=$2 message=$3
    shift 3
    local args=() parent
    for parent in "$@"; do args+=(-p "$parent"); done
    VOK_AUTHOR_DATE="$((1760000000 + when)) +0200" VOK_COMMITTER_DATE="$((1760000000 + when)) +0200" \
        vok commit-tree "$tree" "${args[@]}" <<<"$message"
}

@test "one commit of two files: two blobs, a root reset, the commit and its changes" {
    local one two tree c
    one=$(blob $'first\n')
    two=$(blob $'second\n')
    tree=$(tree_of "100644 blob $one"$'\t'"one.txt" "100644 blob $two"$'\t'"two.txt")
    c=$(commit_of "$tree" 10 "the start")
    vok update-ref refs/heads/trunk "$c"
    run vok fast-export trunk
    assert_success
    local expected
    expected=$(printf 'blob\nmark :1\ndata 6\nfirst\n\nblob\nmark :2\ndata 7\nsecond\n\n'
        printf 'reset refs/heads/trunk\ncommit refs/heads/trunk\nmark :3\n'
        printf 'author Mireille Santo <mireille@example.net> 1760000010 +0200\n'
        printf 'committer Mireille Santo <mireille@example.net> 1760000010 +0200\n'
        printf 'data 10\nthe start\nM 100644 :1 one.txt\nM 100644 :2 two.txt\n')
    assert_output "$expected"
}

# A history with a merge made with commit-tree, a rename, a deletion and
# paths with blanks, a newline and a quote; trunk at c5.
build_history() {
    local a b c d e nl t1 t2 t3 t4 t5 side
    a=$(blob $'alpha\n')
    b=$(blob $'beta\n')
    c=$(blob $'gamma\n')
    d=$(blob $'delta\n')
    e=$(blob $'epsilon\n')
    nl=$(blob $'odd name\n')
    t1=$(tree_of "100644 blob $a"$'\t'"a.txt" "100644 blob $b"$'\t'"b c.txt")
    c1=$(commit_of "$t1" 10 "one")
    t2=$(tree_of "100644 blob $a"$'\t'"a.txt" "100644 blob $b"$'\t'"b c.txt" \
        "100644 blob $c"$'\t'"g.txt")
    c2=$(commit_of "$t2" 20 "two" "$c1")
    side=$(tree_of "100644 blob $a"$'\t'"a.txt" "100644 blob $b"$'\t'"b c.txt" \
        "100755 blob $d"$'\t'"run.sh")
    s1=$(commit_of "$side" 25 "side" "$c1")
    t3=$(tree_of "100644 blob $a"$'\t'"a.txt" "100644 blob $b"$'\t'"b c.txt" \
        "100644 blob $c"$'\t'"g.txt" "100755 blob $d"$'\t'"run.sh")
    m=$(commit_of "$t3" 30 "merge side" "$c2" "$s1")
    # The newline name goes through python: mktree reads one entry a line.
    t4=$(python3 -c 'import sys
entries = sorted([(b"a.txt", sys.argv[1]), (b"g.txt", sys.argv[2]), (b"run.sh", sys.argv[3]),
                  (b"new\nline \"q\".txt", sys.argv[4])])
out = b""
for name, hexid in entries:
    mode = b"100755" if name == b"run.sh" else b"100644"
    out += mode + b" " + name + b"\0" + bytes.fromhex(hexid)
sys.stdout.buffer.write(out)' "$a" "$c" "$d" "$nl" | vok hash-object -w -t tree --stdin)
    c4=$(commit_of "$t4" 40 $'four\n\nwith a body' "$m")
    t5=$(tree_of "100644 blob $e"$'\t'"a.txt" "100644 blob $c"$'\t'"h.txt" \
        "100755 blob $d"$'\t'"run.sh")
    c5=$(commit_of "$t5" 50 "five" "$c4")
    vok update-ref refs/heads/trunk "$c5"
}

@test "the stream passes the checker, and a second run with the marks exports only new history" {
    build_history
    vok update-ref refs/heads/trunk "$c4"
    vok fast-export --export-marks=../marks1 trunk >../stream1
    run $CHECK ../stream1 --marks ../marks1 --objects .vok/objects
    assert_success
    assert_equal "$(grep -c '^commit' <<<"$output")" 5
    # The merge names both parents, the first through from.
    run grep -A8 '^commit' ../stream1
    assert_output --regexp $'data 11\nmerge side\nfrom :[0-9]+\nmerge :[0-9]+\n'
    # The odd path is quoted; the blank is too.
    run grep '^M ' ../stream1
    assert_line --regexp '^M 100644 :[0-9]+ "new\\nline \\"q\\".txt"$'
    assert_line --regexp '^M 100644 :[0-9]+ "b c.txt"$'
    assert_line --regexp '^M 100755 :[0-9]+ run.sh$'
    [ "$(wc -l <../marks1)" -eq 5 ]

    vok update-ref refs/heads/trunk "$c5"
    vok fast-export --import-marks=../marks1 --export-marks=../marks2 trunk >../stream2
    run $CHECK ../stream2 --known ../marks1 --marks ../marks2 --objects .vok/objects
    assert_success
    assert_equal "$(grep '^commit' <<<"$output" | cut -d' ' -f3-)" "five"
    # Continued from the old mark of c4, and every old mark stays.
    local old
    old=$(awk -v id="$c4" '$2 == id { print $1 }' ../marks1)
    run grep -x "from $old" ../stream2
    assert_success
    run sort ../marks1
    local before=$output
    run sh -c "grep -v '$c5' ../marks2 | sort"
    assert_equal "$output" "$before"
    # Nothing new: no commit at all.
    run vok fast-export --import-marks=../marks2 trunk
    assert_success
    refute_output --partial "commit "
}

@test "file changes: deeper paths first, renames last, deletions and renames quoted" {
    local x y z tree1 tree2 c1 c2
    x=$(blob $'inside\n')
    y=$(blob $'outside\n')
    z=$(blob $'the file now\n')
    tree1=$(tree_of "040000 tree $(tree_of "100644 blob $x"$'\t'"b")"$'\t'"a" \
        "100644 blob $y"$'\t'"keep me.txt")
    c1=$(commit_of "$tree1" 10 "dir")
    tree2=$(tree_of "100644 blob $z"$'\t'"a" "100644 blob $y"$'\t'"moved here.txt")
    c2=$(commit_of "$tree2" 20 "file" "$c1")
    vok update-ref refs/heads/trunk "$c2"
    vok fast-export -M trunk >../stream
    run $CHECK ../stream
    assert_success
    run sed -n '/^data 5$/,$p' ../stream
    assert_line --index 3 "D a/b"
    assert_line --index 4 --regexp '^M 100644 :4 a$'
    assert_line --index 5 'R "keep me.txt" "moved here.txt"'
    [ "${#lines[@]}" -eq 6 ]
}

@test "tags: signed ones by mode, tags of filtered commits dropped, fatal or rewritten" {
    local f g t1 t2 c1 c2 signed plain
    f=$(blob $'f\n')
    g=$(blob $'g\n')
    t1=$(tree_of "100644 blob $f"$'\t'"f")
    c1=$(commit_of "$t1" 10 "add f")
    t2=$(tree_of "100644 blob $f"$'\t'"f" "100644 blob $g"$'\t'"g")
    c2=$(commit_of "$t2" 20 "add g" "$c1")
    vok update-ref refs/heads/trunk "$c2"
    signed=$(printf 'object %s\ntype commit\ntag sealed\ntagger Mireille Santo <mireille@example.net> 1760000100 +0200\n\nsealed release\n-----BEGIN PGP SIGNATURE-----\nnot really\n-----END PGP SIGNATURE-----\n' \
        "$c2" | vok mktag)
    vok update-ref refs/tags/sealed "$signed"

    run vok fast-export trunk sealed
    [ "$status" -eq 128 ]
    assert_output --partial "signed tag $signed"
    local mode
    for mode in verbatim ignore warn; do
        run vok fast-export --signed-tags=$mode trunk sealed
        assert_success
        assert_output --partial $'data 84\nsealed release\n-----BEGIN PGP SIGNATURE-----'
    done
    run --separate-stderr vok fast-export --signed-tags=warn trunk sealed
    [[ "$stderr" == *"$signed"* ]]
    vok fast-export --signed-tags=strip trunk sealed >../stream
    run cat ../stream
    assert_output --partial $'tag sealed\nfrom :4\ntagger Mireille Santo <mireille@example.net> 1760000100 +0200\ndata 15\nsealed release'
    run $CHECK ../stream
    assert_success
    run vok fast-export --signed-tags=bogus trunk
    [ "$status" -eq 129 ]

    # A tag of c2 while only f is exported: c2 changes nothing in f.
    plain=$(printf 'object %s\ntype commit\ntag marker\ntagger Mireille Santo <mireille@example.net> 1760000200 +0200\n\nmarks g\n' \
        "$c2" | vok mktag)
    vok update-ref refs/tags/marker "$plain"
    run vok fast-export marker -- f
    [ "$status" -eq 128 ]
    run vok fast-export --tag-of-filtered-object=drop marker -- f
    assert_success
    refute_output --partial "tag marker"
    vok fast-export --tag-of-filtered-object=rewrite marker -- f >../stream
    run cat ../stream
    assert_output --partial $'tag marker\nfrom :2\n'
    run $CHECK ../stream
    assert_success
}

@test "no data names blobs by id; progress counts blobs, commits and resets" {
    build_history
    run vok fast-export --no-data trunk
    assert_success
    refute_line "blob"
    assert_line --regexp '^M 100644 [0-9a-f]{40} a.txt$'
    vok fast-export --progress=3 trunk >../stream
    run $CHECK ../stream
    assert_success
    local counted
    counted=$(grep -c -e '^blob ' -e '^commit ' <<<"$output")
    assert_equal "$(grep -c '^progress ' <<<"$output")" $((counted / 3))
    run grep '^progress ' ../stream
    assert_line --index 0 "progress 3 objects"
}

@test "bad marks files: a corrupt line is fatal, an unwritable file fails and keeps the old one" {
    build_history
    printf ':0 %s\n' "$c1" >../bad-marks
    run vok fast-export --import-marks=../bad-marks trunk
    [ "$status" -eq 128 ]
    assert_output --partial "corrupt mark line"
    printf ':1 %s' "$c1" >../bad-marks
    run vok fast-export --import-marks=../bad-marks trunk
    [ "$status" -eq 128 ]

    skip_on_windows "file size limits and signal dispositions are POSIX"
    printf ':1 %s\n' "$c1" >../marks
    cp ../marks ../marks.before
    # Writes to files are refused past zero bytes; standard output is a pipe.
    run bash -c 'trap "" XFSZ; ulimit -f 0; "$VOK_BIN" fast-export --export-marks=../marks trunk | cat >/dev/null; exit ${PIPESTATUS[0]}'
    [ "$status" -ne 0 ]
    assert_output --partial "cannot write the marks file"
    cmp ../marks ../marks.before
    [ ! -e ../marks.lock ]
}

@test "a commit in another encoding: message and both identities come out in UTF-8" {
    local tree c
    tree=$(tree_of "100644 blob $(blob $'x\n')"$'\t'"x.txt")
    # Names, an e-mail address and the message in the stated encoding.
    c=$(python3 - "$tree" <<'PY' | vok hash-object -w -t commit --stdin
import sys
tree = sys.argv[1]
lat = lambda s: s.encode("latin-1")
text = (b"tree " + tree.encode() + b"\n"
        + b"author " + lat("Zoë Ångström <zoë@example.net>") + b" 1760000000 +0200\n"
        + b"committer " + lat("Jürgen Weiß <jw@example.net>") + b" 1760000001 +0200\n"
        + b"encoding ISO-8859-1\n\n" + lat("Café crème\n"))
sys.stdout.buffer.write(text)
PY
)
    vok update-ref refs/heads/latin "$c"
    vok fast-export latin >../stream
    $CHECK ../stream >/dev/null
    python3 - ../stream <<'PY'
import sys
stream = open(sys.argv[1], "rb").read()
commit = stream[stream.index(b"commit refs/heads/latin\n"):]
lines = commit.split(b"\n")
assert lines[2].decode("utf-8") == "author Zoë Ångström <zoë@example.net> 1760000000 +0200", lines[2]
assert lines[3].decode("utf-8") == "committer Jürgen Weiß <jw@example.net> 1760000001 +0200", lines[3]
message = "Café crème\n".encode("utf-8")
assert lines[4] == b"data %d" % len(message), lines[4]
assert commit.split(b"\n", 5)[5].startswith(message), commit
PY
}
