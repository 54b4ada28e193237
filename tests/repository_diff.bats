#!/usr/bin/env bats
# Diffs inside a repository: diff-files (work tree against the index),
# diff-tree (trees, a commit against its parents, lines from standard
# input) and the general diff (the work tree, trees, blobs, a blob against a
# file), with ids recomputed by sha1sum, patches replayed by GNU patch and
# the exit statuses of --exit-code and --quiet.

load test_helper

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -c1-40
}

zero=0000000000000000000000000000000000000000

# A commit B with four files; then, in the work tree and the index:
# keep.txt untouched, edit.txt edited (not staged), staged.txt edited and
# staged, gone.txt deleted, run.sh made executable.
setup() {
    common_setup
    export VOK_AUTHOR_NAME="Rune Halvard" VOK_AUTHOR_EMAIL="rune@halvard.example"
    export VOK_COMMITTER_NAME="Rune Halvard" VOK_COMMITTER_EMAIL="rune@halvard.example"
    export VOK_AUTHOR_DATE="@1760000000 +0000" VOK_COMMITTER_DATE="@1760000000 +0000"
    vok init -q repo
    cd repo
    printf 'same\n' >keep.txt
    printf 'line one\nline two\nline three\n' >edit.txt
    printf 'first\n' >staged.txt
    printf 'to be removed\n' >gone.txt
    printf 'echo run\n' >run.sh
    vok update-index --add keep.txt edit.txt staged.txt gone.txt run.sh
    B=$(echo base | vok commit-tree "$(vok write-tree)")
    vok update-ref refs/heads/main "$B"
    vok symbolic-ref HEAD refs/heads/main
    cp -r . ../base-copy
    printf 'line one\nline 2\nline three\n' >edit.txt
    printf 'second\n' >staged.txt
    vok update-index staged.txt
    rm gone.txt
    chmod +x run.sh
}

@test "diff-files: each change with its letter, the index id and the zero id of unhashed content" {
    skip_on_windows "the executable bit is not kept by the file system"
    run --separate-stderr vok diff-files
    assert_success
    assert_output ":100644 100644 $(blob_id ../base-copy/edit.txt) $zero M	edit.txt
:100644 000000 $(blob_id ../base-copy/gone.txt) $zero D	gone.txt
:100644 100755 $(blob_id run.sh) $zero M	run.sh"
    # -q leaves out removed files; a path limits the listing.
    run --separate-stderr vok diff-files -q
    refute_line --partial gone.txt
    run --separate-stderr vok diff-files --name-status -- edit.txt
    assert_output "M	edit.txt"
    run --separate-stderr vok diff-files --bogus-word
    assert_failure 129
    run --separate-stderr vok diff-files main
    assert_failure 129
}

@test "the general diff compares the work tree with the index, and its patch replays" {
    run --separate-stderr vok diff --name-status
    assert_success
    assert_line "M	edit.txt"
    assert_line "D	gone.txt"
    refute_line --partial staged.txt
    # The patch of the work tree against the index, applied to a copy of
    # what the index holds, gives the work tree.
    mkdir ../indexed
    for f in keep.txt edit.txt staged.txt gone.txt run.sh; do
        vok cat-file blob ":$f" >"../indexed/$f"
    done
    vok diff >../work.patch
    (cd ../indexed && patch -p1 --quiet <../work.patch)
    for f in keep.txt edit.txt staged.txt run.sh; do cmp "$f" "../indexed/$f"; done
    [ ! -e ../indexed/gone.txt ]
}

@test "exit statuses: --exit-code and --quiet say whether anything differs" {
    run vok diff --quiet
    assert_failure 1
    assert_output ""
    run vok diff --exit-code -- keep.txt
    assert_success
    run vok diff-files --quiet -- keep.txt
    assert_success
    run vok diff-files --exit-code -- edit.txt
    assert_failure 1
}

@test "trees: two revisions, a symmetric range, and diff-tree with a commit and from standard input" {
    vok update-index --remove gone.txt edit.txt
    C=$(echo next | vok commit-tree "$(vok write-tree)" -p "$B")
    vok update-ref refs/heads/main "$C"
    expected=":100644 100644 $(blob_id ../base-copy/edit.txt) $(blob_id edit.txt) M	edit.txt
:100644 000000 $(blob_id ../base-copy/gone.txt) $zero D	gone.txt
:100644 100644 $(blob_id ../base-copy/staged.txt) $(blob_id staged.txt) M	staged.txt"
    run --separate-stderr vok diff-tree -r "$B" "$C"
    assert_success
    assert_output "$expected"
    run --separate-stderr vok diff --raw --no-abbrev "$B" "$C"
    assert_output "$expected"
    # A...B compares the merge base with B.
    run --separate-stderr vok diff --raw --no-abbrev "$B...$C"
    assert_output "$expected"
    run --separate-stderr vok diff --raw "$C...$B"
    assert_output ""
    # One commit: its id, then the changes against its parent.
    run --separate-stderr vok diff-tree "$C"
    assert_line --index 0 "$C"
    assert_line --index 1 --partial "M	edit.txt"
    # Standard input: commits, tree pairs, and other lines passed through.
    tb=$(vok rev-parse "$B^{tree}")
    tc=$(vok rev-parse "$C^{tree}")
    run --separate-stderr vok diff-tree --stdin <<<"$C
a line of text
$tb $tc"
    assert_success
    assert_line --index 0 "$C"
    assert_line "a line of text"
    assert_line "$tb $tc"
    [ "$(printf '%s\n' "$output" | grep -c 'M	edit.txt')" -eq 2 ]
    run --separate-stderr vok diff-tree --stdin <<<"$tb $B"
    [[ "$stderr" == *"need two trees"* ]]
    run --separate-stderr vok diff-tree
    assert_failure 129
}

@test "blobs: two blobs by id, a blob against a file with the file's mode" {
    old=$(vok rev-parse "$B:edit.txt")
    new=$(vok hash-object -w edit.txt)
    run --separate-stderr vok diff --raw --no-abbrev "$old" "$new"
    assert_success
    assert_output ":100644 100644 $old $new M	$old"
    run --separate-stderr vok diff "$old" "$new"
    assert_line "-line two"
    assert_line "+line 2"
    if ! on_windows; then
        run --separate-stderr vok diff --raw "$B:run.sh" -- run.sh
        assert_success
        assert_output --regexp "^:100644 100755 [0-9a-f]{7} 0000000 M	run.sh$"
    fi
    run --separate-stderr vok diff "$old" "$new" "$(vok rev-parse "$B:gone.txt")"
    assert_failure 128
    run --separate-stderr vok diff "$B" "$old"
    assert_failure 129
}

@test "a diff that finds only stat changes refreshes the index" {
    vok update-index --refresh >/dev/null || true
    printf 'line one\nline two\nline three\n' >edit.txt
    touch -d '2 minutes ago' edit.txt
    vok update-index edit.txt
    touch edit.txt
    run --separate-stderr vok diff-files --name-only
    assert_line edit.txt
    run --separate-stderr vok diff -- edit.txt
    assert_success
    assert_output ""
    run --separate-stderr vok diff-files --name-only -- edit.txt
    assert_output ""
}

# staged.txt staged as "eeee", then rewritten as "QQQQ" within the second
# of the index file: racily clean for certain, as the size stays, the
# times are set, and the change time (which could give the rewrite away)
# is not compared.
stage_then_rewrite() {
    printf 'eeee\n' >staged.txt
    touch -d @1700000000 staged.txt
    vok update-index staged.txt
    printf 'QQQQ\n' >staged.txt
    touch -d @1700000000 staged.txt .vok/index
}

@test "a file rewritten within the index's second keeping its size: every view tells staged from rewritten" {
    vok config core.trustctime false
    stub_program "$TEST_ROOT/no-message" 'exit 1'
    # The external program compares the two files it is handed.
    printf '#!/bin/sh\ndiff -u "$2" "$5"\nexit 0\n' >"$TEST_ROOT/ext"
    chmod +x "$TEST_ROOT/ext"
    # Each command, the changed lines of staged.txt it must show and its
    # exit status (the commit is refused for want of a message).
    local cases=(
        "diff --cached|-first;+eeee|0"
        "diff --cached --ext-diff|-first;+eeee|0"
        "diff -- staged.txt|-eeee;+QQQQ|0"
        "diff --exit-code -- staged.txt|-eeee;+QQQQ|1"
        "status -v|-first;+eeee|0"
        "commit -v|-first;+eeee|1"
    )
    local c command want status got rc failed=0
    for c in "${cases[@]}"; do
        IFS='|' read -r command want status <<<"$c"
        # (A shell script is no program on Windows.)
        if on_windows && [[ $command == *--ext-diff* ]]; then continue; fi
        stage_then_rewrite
        rc=0
        case $command in
            "commit -v")
                VOK_EDITOR="$TEST_ROOT/no-message" vok commit -v >/dev/null 2>&1 || rc=$?
                got=$(<.vok/COMMIT_EDITMSG) ;;
            *--ext-diff*) got=$(VOK_EXTERNAL_DIFF="$TEST_ROOT/ext" vok $command 2>/dev/null) || rc=$? ;;
            *) got=$(vok $command 2>/dev/null) || rc=$? ;;
        esac
        got=$(printf '%s\n' "$got" | grep -E '^[-+]' | grep -vE '^(---|[+][+][+]) ' | paste -sd ';' -)
        [ "$got|$rc" = "$want|$status" ] || { echo "$command: got '$got' ($rc), want '$want' ($status)"; failed=1; }
    done
    [ "$failed" = 0 ]
    # Nor is the rewrite lost once the index has been written again.
    stage_then_rewrite
    printf 'more\n' >more.txt
    vok add more.txt
    [ "$(stat -c %Y .vok/index)" != 1700000000 ]
    run vok diff --exit-code -- staged.txt
    assert_failure 1
    assert_line "+QQQQ"
}

@test "unmerged paths: an unmerged pair, a stage, or the combined diff of both sides" {
    printf 'ours\n' >ours.txt
    printf 'theirs\n' >theirs.txt
    printf 'base\n' >base.txt
    o=$(vok hash-object -w ours.txt)
    t=$(vok hash-object -w theirs.txt)
    b=$(vok hash-object -w base.txt)
    printf '0 %s\tboth.txt\n' "$zero" | vok update-index --index-info
    printf '100644 %s 1\tboth.txt\n100644 %s 2\tboth.txt\n100644 %s 3\tboth.txt\n' "$b" "$o" "$t" |
        vok update-index --index-info
    printf 'resolved by hand\n' >both.txt
    run --separate-stderr vok diff-files --name-status -- both.txt
    assert_success
    assert_line "U	both.txt"
    run --separate-stderr vok diff-files --raw --theirs -- both.txt
    assert_line --regexp "^:100644 100644 $t $zero M	both.txt$"
    run --separate-stderr vok diff -- both.txt
    assert_success
    assert_output "diff --cc both.txt
index ${o:0:7},${t:0:7}..0000000
--- a/both.txt
+++ b/both.txt
@@@ -1,1 -1,1 +1,1 @@@
- ours
 -theirs
++resolved by hand"
    # The statistics, like the patch, show the path once, as one file,
    # also when a stage is compared with the work tree.
    for stage in "" --ours --theirs; do
        run --separate-stderr vok diff --stat $stage -- both.txt
        assert_output " both.txt | Unmerged
 1 file changed, 0 insertions(+), 0 deletions(-)"
        run --separate-stderr vok diff --numstat $stage -- both.txt
        assert_output "0	0	both.txt"
    done
}

@test "a tree against the index (--cached) and through it against the work tree" {
    printf 'brand new\n' >new.txt
    vok update-index --add new.txt
    run --separate-stderr vok diff-index --cached main
    assert_success
    assert_output ":000000 100644 $zero $(blob_id new.txt) A	new.txt
:100644 100644 $(blob_id ../base-copy/staged.txt) $(blob_id staged.txt) M	staged.txt"
    run --separate-stderr vok diff --cached --name-status
    assert_output "A	new.txt
M	staged.txt"
    # Against the work tree: the unstaged edit and the deleted file too.
    run --separate-stderr vok diff-index --name-status main
    assert_success
    # (Windows keeps no executable bit, so the mode change is not seen there.)
    if on_windows; then
        assert_output "M	edit.txt
D	gone.txt
A	new.txt
M	staged.txt"
    else
        assert_output "M	edit.txt
D	gone.txt
A	new.txt
M	run.sh
M	staged.txt"
    fi
    run --separate-stderr vok diff --name-status main -- edit.txt staged.txt
    assert_output "M	edit.txt
M	staged.txt"
    # The patch of the head against the work tree replays onto the head's
    # files.
    vok diff main >../head.patch
    (cd ../base-copy && rm -rf .vok && patch -p1 --quiet <../head.patch)
    for f in keep.txt edit.txt staged.txt new.txt; do cmp "$f" "../base-copy/$f"; done
    [ ! -e ../base-copy/gone.txt ]
    run vok diff-index --quiet --cached main -- keep.txt
    assert_success
    run vok diff-index --quiet --cached main
    assert_failure 1
    run --separate-stderr vok diff-index
    assert_failure 129
    run --separate-stderr vok diff-index --cached main main
    assert_failure 129
}

@test "trees of 100,000 entries differing in 10 files: only the subtrees that differ are read" {
    # Two root trees of 100 directories of 1,000 entries each, written as
    # loose objects by python; then every directory tree the two share is
    # deleted from the store, so a comparison that read one would fail.
    python3 - <<'PY' >pair.txt
import hashlib, os, zlib
def write(kind, body):
    data = b"%s %d\0" % (kind, len(body)) + body
    oid = hashlib.sha1(data).hexdigest()
    path = os.path.join(".vok/objects", oid[:2], oid[2:])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(zlib.compress(data, 1))
    return oid
def tree(entries):
    return b"".join(b"%s %s\0" % (mode, name) + bytes.fromhex(oid) for mode, name, oid in entries)
changed = {(7, 3), (7, 500), (21, 0), (33, 999), (50, 12), (64, 64), (64, 65), (80, 1), (99, 2), (99, 998)}
roots, dirs = [], []
for side in (0, 1):
    entries = []
    for d in range(100):
        files = []
        for f in range(1000):
            salt = b"%d" % side if (d, f) in changed else b""
            files.append((b"100644", b"f%04d" % f, hashlib.sha1(b"%d/%d" % (d, f) + salt).hexdigest()))
        sub = write(b"tree", tree(files))
        entries.append((b"40000", b"d%02d" % d, sub))
        if side == 0:
            dirs.append(sub)
        elif sub == dirs[d]:
            os.remove(os.path.join(".vok/objects", sub[:2], sub[2:]))
    roots.append(write(b"tree", tree(entries)))
print(roots[0], roots[1])
PY
    read -r t1 t2 <pair.txt
    run --separate-stderr vok diff-tree -r --name-only "$t1" "$t2"
    assert_success
    assert_output "d07/f0003
d07/f0500
d21/f0000
d33/f0999
d50/f0012
d64/f0064
d64/f0065
d80/f0001
d99/f0002
d99/f0998"
}

@test "renames are found in repository diffs, and log statistics agree with diffstat" {
    vok update-index --remove gone.txt edit.txt
    C=$(echo next | vok commit-tree "$(vok write-tree)" -p "$B")
    vok update-ref refs/heads/main "$C"
    vok mv keep.txt kept.txt
    run --separate-stderr vok diff --cached -M --name-status
    assert_success
    assert_output "R100	keep.txt	kept.txt"
    run --separate-stderr vok diff-index --cached -M --raw --no-abbrev main
    assert_output --regexp "^:100644 100644 $(blob_id kept.txt) $(blob_id kept.txt) R100	keep.txt	kept.txt$"
    # The statistics of a commit's patch are what diffstat counts in it.
    vok log -1 -p --format=tformat: main >../c.patch
    [ "$(vok log -1 --numstat --format=tformat: main | awk '{a += $1; d += $2} END {print a, d}')" = \
      "$(diffstat -p1 -t ../c.patch | awk -F, 'NR > 1 {a += $1; d += $2} END {print a, d}')" ]
}

@test "each built-in driver names its language's function lines in hunk headers" {
    local failures=0 driver outer inner other i name want
    # driver | an outer line (class, section) | a function line | a line that is neither
    while IFS='|' read -r driver outer inner other; do
        printf '*.%s diff=%s\n' "$driver" "$driver" >>.vokattributes
        name=sample.$driver
        # inner at line 3 and the change at line 11: the hunk starts at
        # line 8 and looks back past the filler and the other line.
        for want in "$inner" "$outer"; do
            {
                printf '%s\n' "$outer" '  ;'
                if [ "$want" = "$inner" ]; then printf '%s\n' "$inner"; else printf '  ;\n'; fi
                printf '%s\n' "$other"
                for i in 5 6 7 8 9 10 11 12; do printf '  ; %s\n' "$i"; done
            } >"$name"
            vok update-index --add "$name"
            sed -i 's/^  ; 11$/  ; eleven/' "$name"
            local header
            header=$(vok diff -- "$name" | grep '^@@ ')
            if [ "$header" != "@@ -8,5 +8,5 @@ ${want#"${want%%[! ]*}"}" ]; then
                printf '%s: %s, not the line %s\n' "$driver" "$header" "$want"
                failures=$((failures + 1))
            fi
        done
    done <<'EOF2'
cpp|class Widget {|int parse_line(char *text)|    return count;
csharp|namespace Demo|    public void Run(int count)|        if (ready)
fortran|program main|subroutine solve(a, b)|  x = 1
html|<h1>Top</h1>|<h2>Part</h2>|<p>text</p>
java|public class Parser {|    public String[] split(String text) {|        if (ready) {
objc|@implementation AppDelegate|- (void)viewDidLoad|    if (x) {
pascal|interface|procedure Run(Sender: TObject);|  x := 1;
perl|package Foo::Bar;|sub parse {|my $x = 1;
php|final class Foo|    public function run($x)|  $x = 1;
python|class Parser(object):|    def parse(self, text):|        return x
ruby|class Parser < Base|  def parse(text)|    x = 1
tex|\chapter{One}|\section{Intro}|Some text.
EOF2
    [ "$failures" -eq 0 ]
}

# A second commit over $B's tree in a new repository "moves" with every
# kind of change beside the first: an edited rename, an exact rename, a
# copy of a file that stays, a rewrite, a mode change with an edit, lines
# with white-space errors, a removal, an addition and an edited binary file;
# the rewrite and the white-space errors in a directory of their own, which
# the directory statistics list. The two commits are $M1 and $M2.
commits_with_moves() {
    vok init -q ../moves
    cd ../moves
    local k
    for ((k = 0; k < 40; k++)); do printf 'line %02d of the file that moves\n' "$k"; done >moved.txt
    for ((k = 0; k < 20; k++)); do printf 'exact line %02d\n' "$k"; done >exact.txt
    for ((k = 0; k < 30; k++)); do printf 'source line %02d, copied later\n' "$k"; done >source.txt
    mkdir sub
    for ((k = 0; k < 30; k++)); do printf 'old text %02d of the rewrite\n' "$k"; done >sub/rewrite.txt
    printf 'echo one\necho two\necho three\n' >script.sh
    printf 'clean one\nclean two\n' >sub/spaces.txt
    printf 'removed\n' >gone.txt
    printf 'bin\0ary\001\002old\n' >data.bin
    vok add -A
    vok commit -q -m first
    M1=$(vok rev-parse HEAD)
    mkdir dir
    sed 's/^line 0[3-6]/edited/' moved.txt >dir/renamed.txt
    rm moved.txt
    mv exact.txt exact-moved.txt
    sed 's/line 1[0-2],/copy line,/' source.txt >copy.txt
    sed -i 's/line 29,/last line,/' source.txt
    for ((k = 0; k < 30; k++)); do printf 'all new %02d in its place\n' "$k"; done >sub/rewrite.txt
    printf 'echo one\necho 2\necho three\n' >script.sh
    chmod +x script.sh
    printf 'clean one  \n\tspace after tab \nclean two\n' >sub/spaces.txt
    rm gone.txt
    printf 'new file\n' >added.txt
    printf 'bin\0ary\001\002new\n' >data.bin
    vok add -A
    vok commit -q -m second
    M2=$(vok rev-parse HEAD)
}

@test "formats written together over two commits with moves: each as it is alone" {
    commits_with_moves
    # Each case: the options of one run, then those of the runs whose
    # outputs make it up, the patch last (after the empty line that ends
    # the other formats). Every pass but the first loads the contents
    # again, which the first released.
    local -a cases=(
        "-M --stat -p|-M --stat|-M -p"
        "-M --numstat --stat --shortstat -p|-M --numstat|-M --stat|-M --shortstat|-M -p"
        "-M --stat --summary -p|-M --stat|-M --summary|-M -p"
        "-B -M --stat --summary -p|-B -M --stat|-B -M --summary|-B -M -p"
        "-C -C --stat --summary -p|-C -C --stat|-C -C --summary|-C -C -p"
        "-M --raw --stat --summary -p|-M --raw|-M --stat|-M --summary|-M -p"
        "-M --raw --dirstat=0 -p|-M --raw|-M --dirstat=0|-M -p"
        "-M --stat --binary -p|-M --stat|-M --binary -p"
        "-S line --stat -p|-S line --stat|-S line -p"
        "-S ^edited --pickaxe-ere --stat -p|-S ^edited --pickaxe-ere --stat|-S ^edited --pickaxe-ere -p"
        "-S copy --pickaxe-whole -C --stat -p|-S copy --pickaxe-whole -C --stat|-S copy --pickaxe-whole -C -p"
        "-M --stat -p --word-diff|-M --stat|-M -p --word-diff"
    )
    local failed=0 entry combined piece expected got
    for entry in "${cases[@]}"; do
        IFS='|' read -r -a pieces <<<"$entry"
        combined=${pieces[0]}
        expected=
        for piece in "${pieces[@]:1:${#pieces[@]}-2}"; do
            # shellcheck disable=SC2086
            expected+=$(vok diff $piece "$M1" "$M2"; echo .)
            expected=${expected%.}
        done
        # shellcheck disable=SC2086
        expected+=$'\n'$(vok diff ${pieces[-1]} "$M1" "$M2"; echo .)
        # shellcheck disable=SC2086
        got=$(vok diff $combined "$M1" "$M2"; echo .)
        if [ "$got" != "$expected" ] || [ ${#got} -lt 400 ]; then
            printf '%s:\n--- expected\n%s\n--- got\n%s\n' "$combined" "$expected" "$got"
            failed=1
        fi
    done
    return "$failed"
}

@test "a long queue reads its blobs ahead: its patch is each file's own, from loose and packed objects" {
    vok init -q ../many
    cd ../many
    local k n
    for ((k = 0; k < 40; k++)); do
        for ((n = 0; n < 30; n++)); do printf 'file %02d line %02d\n' "$k" "$n"; done >"f$k.txt"
    done
    # Beyond what is read ahead; compared without loading; a mode alone
    # (where the file system keeps it).
    for ((n = 0; n < 20000; n++)); do printf 'large line %05d\n' "$n"; done >large.txt
    printf 'raw\0data\n' >opaque.bin
    printf '*.bin -diff\n' >.vokattributes
    printf 'echo run\n' >run.sh
    printf 'removed\n' >gone.txt
    vok add -A
    vok commit -q -m first
    for ((k = 0; k < 40; k++)); do sed -i "s/line $(printf %02d $((k % 30)))\$/edited/" "f$k.txt"; done
    sed -i 's/^large line 12345$/edited/' large.txt
    printf 'raw\0other\n' >opaque.bin
    chmod +x run.sh
    rm gone.txt
    printf 'added\n' >new.txt
    vok add -A
    vok commit -q -m second
    local objects path expected got failed=0
    for objects in loose packed; do
        [ "$objects" = loose ] || { vok repack -a -d -q && vok prune; }
        expected=
        while IFS= read -r path; do
            expected+=$(vok diff HEAD~ HEAD -- "$path"; echo .)
            expected=${expected%.}
        done < <(vok diff --name-only HEAD~ HEAD)
        got=$(vok diff HEAD~ HEAD; echo .)
        if [ "$got" != "$expected." ] || [ "$(grep -c "^diff --vok" <<<"$got")" -lt 40 ]; then
            diff <(printf '%s\n' "$expected.") <(printf '%s\n' "$got") || true
            echo "$objects objects: the patch differs"
            failed=1
        fi
    done
    return "$failed"
}
