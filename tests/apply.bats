#!/usr/bin/env bats
# Applying patches: patches from GNU diff and vok diff, reverse, rejects
# read by GNU patch, the index, binary hunks, hostile names, and the faults
# the writer avoids.

load test_helper

BUILDERS="$VOK_SOURCE_DIR/tests/support/patch_builders.py"

setup() {
    common_setup
}

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

# Two trees: old and new differ by a modification, a creation in a new
# directory, a deletion, a line without newline and an executable file.
make_trees() {
    mkdir -p old/src old/gone new/src new/fresh/deep
    printf 'alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\n' >old/src/list
    printf 'alpha\nbeta\nGAMMA\ndelta\nepsilon\nzeta\neta\ntheta\niota\n' >new/src/list
    printf 'bye\n' >old/gone/file
    printf 'hello\n' >new/fresh/deep/file
    printf 'tail' >old/tail && printf 'tail\nmore' >new/tail
    printf 'run\n' >old/tool && printf 'run\nfast\n' >new/tool
    chmod +x old/tool new/tool
}

@test "GNU diff -urN patches apply, -R goes back, and the trees equal diff -r" {
    make_trees
    diff -urN old new >p.diff || true
    cp -r old work
    (cd work && vok apply ../p.diff)
    diff -r work new
    (cd work && vok apply -R ../p.diff)
    diff -r work old
    [ ! -e work/fresh ]
}

@test "patches of vok diff apply with their mode changes, and in reverse" {
    skip_on_windows "file modes"
    make_trees
    chmod -x new/tool
    run vok diff old new
    [ "$status" -eq 1 ]
    printf '%s\n' "$output" >p.diff
    grep -q '^old mode 100755' p.diff
    cp -r old work
    (cd work && vok apply -p2 ../p.diff)
    diff -r work new
    [ ! -x work/tool ]
    (cd work && vok apply -p2 -R ../p.diff)
    diff -r work old
    [ -x work/tool ]
}

@test "a hunk that does not fit is rejected into a file GNU patch reads" {
    seq 1 30 >f.orig && cp f.orig f
    sed -e 's/^3$/three/' -e 's/^27$/twenty-seven/' f.orig >f.new
    diff -u f.orig f.new | sed -e '1s/.*/--- a\/f/' -e '2s/.*/+++ b\/f/' >p.diff || true
    sed -i 's/^26$/changed meanwhile/' f
    run vok apply --reject p.diff
    [ "$status" -eq 1 ]
    grep -q '^three$' f
    ! grep -q 'twenty-seven' f
    [ -f f.rej ]
    cp f.orig g
    patch -s g <f.rej
    grep -q '^twenty-seven$' g
}

@test "a hunk that does not fit fails the whole patch without --reject" {
    seq 1 10 >f
    printf -- '--- a/f\n+++ b/f\n@@ -4,3 +4,3 @@\n 4\n-nope\n+5\n 6\n' >p.diff
    run vok apply p.diff
    [ "$status" -eq 1 ]
    cmp f <(seq 1 10)
    [ ! -e f.rej ]
}

@test "--stat, --numstat and --summary describe without writing" {
    make_trees
    diff -urN old new >p.diff || true
    cp -r old work
    cd work
    run vok apply --numstat ../p.diff
    [ "$status" -eq 0 ]
    [[ "$output" == *$'2\t1\tsrc/list'* ]]
    [[ "$output" == *$'0\t1\tgone/file'* ]]
    run vok apply --summary ../p.diff
    [[ "$output" == *"create fresh/deep/file"* ]]
    [[ "$output" == *"delete gone/file"* ]]
    run vok apply --stat ../p.diff
    [[ "$output" == *"5 files changed, 6 insertions(+), 3 deletions(-)"* ]]
    cd ..
    diff -r work old
}

@test "in a repository --index stages each result and --cached leaves the tree alone" {
    vok init -q repo
    cd repo
    printf 'one\ntwo\n' >a
    vok update-index --add a
    printf -- '--- a/a\n+++ b/a\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n' >../p.diff
    vok apply --index ../p.diff
    [ "$(cat a)" = "$(printf 'one\nTWO')" ]
    run vok ls-files -s a
    [[ "$output" == *"$(blob_id a)"* ]]
    vok apply -R --cached ../p.diff
    printf 'one\ntwo\n' >expected
    run vok ls-files -s a
    [[ "$output" == *"$(blob_id expected)"* ]]
    grep -q TWO a
}

@test "with several inputs, a later failing input leaves earlier writes staged" {
    vok init -q repo
    cd repo
    printf 'first\n' >a && printf 'second\n' >b
    vok update-index --add a b
    printf -- '--- a/a\n+++ b/a\n@@ -1 +1 @@\n-first\n+FIRST\n' >../ok.diff
    printf -- '--- a/b\n+++ b/b\n@@ -1 +1 @@\n-absent\n+nothing\n' >../bad.diff
    run vok apply --index ../ok.diff ../bad.diff
    [ "$status" -eq 1 ]
    [ "$(cat a)" = FIRST ]
    run vok ls-files -s a
    [[ "$output" == *"$(blob_id a)"* ]]
}

@test "a rename whose target cannot be written keeps the old file" {
    printf 'precious\n' >r
    mkdir -p x/inside && printf 'occupied\n' >x/inside/file
    printf 'diff --vok a/r b/x\nsimilarity index 100%%\nrename from r\nrename to x\n' >p.diff
    run vok apply p.diff
    [ "$status" -ne 0 ]
    [ "$(cat r)" = precious ]
    [ "$(cat x/inside/file)" = occupied ]
    [ -z "$(ls -A | grep '^\.vok-')" ]
}

@test "two renames that swap files apply" {
    printf 'left\n' >a && printf 'right\n' >b
    printf 'diff --vok a/a b/b\nsimilarity index 100%%\nrename from a\nrename to b\n' >p.diff
    printf 'diff --vok a/b b/a\nsimilarity index 100%%\nrename from b\nrename to a\n' >>p.diff
    vok apply p.diff
    [ "$(cat a)" = right ]
    [ "$(cat b)" = left ]
}

@test "hostile names are refused and nothing is written" {
    mkdir -p tree/.vok/hooks && printf 'cfg\n' >tree/keep
    cd tree
    local names=(/tmp/vok-apply-abs ../escape .vok/hooks/x .VOK/config sub/../../up)
    if on_windows; then
        names+=('a\..\x' 'c:x')
    fi
    find . | sort >../before
    for name in "${names[@]}"; do
        printf -- '--- /dev/null\n+++ %s\n@@ -0,0 +1 @@\n+planted\n' "$name" >../p.diff
        run vok apply -p0 ../p.diff
        [ "$status" -ne 0 ] || { echo "accepted: $name"; return 1; }
        printf 'diff --vok a/%s b/%s\nnew file mode 100644\n--- /dev/null\n+++ b/%s\n@@ -0,0 +1 @@\n+planted\n' \
            "$name" "$name" "$name" >../p.diff
        run vok apply ../p.diff
        [ "$status" -ne 0 ] || { echo "accepted: $name"; return 1; }
    done
    find . | sort >../after
    diff ../before ../after
    [ ! -e /tmp/vok-apply-abs ] && [ ! -e ../escape ] && [ ! -e ../up ]
}

@test "a patch that makes a link and then writes through it is refused" {
    skip_on_windows "symbolic links"
    mkdir outside tree
    cd tree
    {
        printf 'diff --vok a/l b/l\nnew file mode 120000\n--- /dev/null\n+++ b/l\n'
        printf '@@ -0,0 +1 @@\n+../outside\n\\ No newline at end of file\n'
        printf 'diff --vok a/l/x b/l/x\nnew file mode 100644\n--- /dev/null\n+++ b/l/x\n'
        printf '@@ -0,0 +1 @@\n+planted\n'
    } >../p.diff
    run vok apply ../p.diff
    [ "$status" -ne 0 ]
    [ -z "$(ls -A ../outside)" ]
    [ ! -e l ]
    ln -s ../outside l2
    printf -- '--- /dev/null\n+++ b/l2/y\n@@ -0,0 +1 @@\n+planted\n' >../q.diff
    run vok apply ../q.diff
    [ "$status" -ne 0 ]
    [ -z "$(ls -A ../outside)" ]
}

@test "binary literal hunks apply forwards and back; lies about the length are refused" {
    head -c 3000 /dev/urandom >old.bin
    { cat old.bin; printf 'tail bytes'; } >new.bin
    cp old.bin data.bin
    python3 "$BUILDERS" binary old.bin new.bin data.bin >p.diff
    vok apply p.diff
    cmp data.bin new.bin
    vok apply -R p.diff
    cmp data.bin old.bin
    python3 "$BUILDERS" binary old.bin new.bin data.bin --announce 3000000000 >big.diff
    run vok apply big.diff
    [ "$status" -ne 0 ]
    cmp data.bin old.bin
    python3 "$BUILDERS" binary - new.bin created.bin >c.diff
    vok apply c.diff
    cmp created.bin new.bin
}

@test "binary delta hunks apply to the content whose id they name" {
    head -c 2000 /dev/urandom >old.bin
    { cat old.bin; printf 'appended'; } >new.bin
    cp old.bin data.bin
    python3 "$BUILDERS" binary-delta old.bin new.bin data.bin >d.diff
    vok apply d.diff
    cmp data.bin new.bin
    run vok apply -R d.diff
    [ "$status" -eq 1 ]
    [[ "$output" == *"reverse"* ]]
    cmp data.bin new.bin
    printf 'other' >data.bin
    run vok apply d.diff
    [ "$status" -eq 1 ]
    [ "$(cat data.bin)" = other ]
}

@test "messages name the line of the patch as grep -n counts it" {
    # patch text | pattern of the line named | message, %d for the number | status
    local cases=(
        'junk\n@@ -1 +1 @@\n-x\n+y\n|^@@|patch fragment without a header at line %d: @@ -1 +1 @@|128'
        '--- a/f\n+++ b/f\n@@ -1 +1 @@\n?x\n+y\n|^?x|corrupt patch at line %d|128'
        'diff --vok a/f b/f\nold mode 100644\nnew mode 100644\n|^diff|patch with only garbage at line %d|128'
        'diff --vok a/f b/g\nold mode 100644\nnew mode 100755\n|^diff|leading components (line %d)|128'
        'diff --vok a/f b/f\ndeleted file mode 100644\n--- a/f\n+++ b/f\n@@ -1 +0,0 @@\n-x\n|^+++|expected /dev/null on line %d|128'
        '--- \n+++ \n@@ -1 +1 @@\n-x\n+y\n|^---|without a usable file name at line %d|128'
        'diff --vok a/f b/f\nindex 587be6b..0000001 100644\nVOK binary patch\nliteral 5\n!!!\n\n|^!!!|corrupt binary patch at line %d: !!!|128'
        'diff --vok a/f b/f\nindex 587be6b..0000001 100644\nVOK binary patch\nbogus\n\n|^VOK|unrecognised binary patch at line %d|128'
        'junk\n--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n x\n+b  \n|^+b|p.diff:%d: trailing whitespace.|0'
        '--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n x\n+\n|^@@|p.diff:%d: new blank line at EOF.|0'
    )
    local c text pattern message want number
    for c in "${cases[@]}"; do
        IFS='|' read -r text pattern message want <<<"$c"
        printf 'x\n' >f
        printf -- "$text" >p.diff
        number=$(grep -n -m1 -e "$pattern" p.diff | cut -d: -f1)
        # shellcheck disable=SC2059
        message=$(printf "$message" "$number")
        run vok apply p.diff
        [ "$status" -eq "$want" ] || { echo "status $status for: $text"; return 1; }
        [[ "$output" == *"$message"* ]] || { echo "want: $message"; echo "got: $output"; return 1; }
        [ "$want" -eq 0 ] || [ "$(cat f)" = x ]
    done
}

@test "white-space actions: warn applies, error refuses and writes nothing, fix repairs" {
    printf 'a\n' >f.orig
    printf -- '--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n a\n+b  \n' >p.diff
    local cases=(
        "warn|0|b  |trailing whitespace"
        "error|128|||"
        "fix|0|b|fixing"
        "nowarn|0|b  |"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r action want second message <<<"$c"
        cp f.orig f
        run vok apply --whitespace="$action" p.diff
        [ "$status" -eq "$want" ] || { echo "$action: status $status"; return 1; }
        if [ -n "$second" ]; then
            [ "$(sed -n 2p f)" = "$second" ] || { echo "$action: $(sed -n 2p f | od -c)"; return 1; }
        else
            cmp f f.orig
        fi
        if [ -n "$message" ]; then
            [[ "$output" == *"$message"* ]] || { echo "$action: $output"; return 1; }
        fi
    done
}

@test "the work tree's diff against the index applies back and forth" {
    skip_on_windows "file modes"
    vok init -q repo
    cd repo
    printf 'a\nb\nc\n' >f && printf 'x\n' >g && printf 'old\n' >h
    vok update-index --add f g h
    printf 'a\nB\nc\nd\n' >f && chmod +x g && printf 'old\nnew\n' >h
    vok diff >../wt.diff
    cp f ../f.changed && cp h ../h.changed
    vok apply -R ../wt.diff
    [ "$(vok diff | wc -c)" -eq 0 ]
    [ ! -x g ]
    vok apply --index ../wt.diff
    cmp f ../f.changed && cmp h ../h.changed && [ -x g ]
    run vok ls-files -s f g
    [[ "$output" == *"100755 $(blob_id g)"* ]]
    [[ "$output" == *"$(blob_id f)"* ]]
}

@test "--build-fake-ancestor takes hex ids from the patch and never revision expressions" {
    vok init -q repo
    cd repo
    printf 'base\n' >f
    id=$(vok hash-object -w f)
    vok update-index --add f
    local cases=("$id|0" "${id:0:9}|0" "HEAD|128" "master~1|128" "$id^{tree}|128")
    for c in "${cases[@]}"; do
        IFS='|' read -r old want <<<"$c"
        printf 'diff --vok a/f b/f\nindex %s..1234567 100644\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-base\n+next\n' "$old" >../p.diff
        rm -f ../fake.idx
        run vok apply --build-fake-ancestor=../fake.idx ../p.diff
        [ "$status" -eq "$want" ] || { echo "$old: status $status: $output"; return 1; }
        if [ "$want" -eq 0 ]; then
            VOK_INDEX_FILE=../fake.idx run vok ls-files -s
            [ "$output" = "100644 $id 0	f" ] || { echo "$old: $output"; return 1; }
        else
            [ ! -e ../fake.idx ]
        fi
    done
    [ "$(cat f)" = base ]
}

@test "our patches that create and delete files build a fake ancestor, and GNU patch still applies them" {
    vok init -q repo
    cd repo
    printf 'keep\n' >keep && printf 'old\n' >gone && printf 'bin\0ary' >gone.bin
    local keep_id gone_id bin_id
    keep_id=$(blob_id keep) && gone_id=$(blob_id gone) && bin_id=$(blob_id gone.bin)
    vok update-index --add keep gone gone.bin
    vok commit -q -m base
    printf 'keep\nmore\n' >keep && printf 'new\n' >born && printf 'fresh\0bin' >born.bin
    rm gone gone.bin
    vok update-index --add --remove keep gone gone.bin born born.bin
    local full
    for full in "" --full-index; do
        vok diff --cached --binary $full >../p.diff
        # Every file's header names both blobs, the missing side as zeros.
        run grep -c '^index ' ../p.diff
        assert_output 5
        grep -q '^index 0\{7,40\}\.\.[0-9a-f]\{7,40\}$' ../p.diff
        grep -q '^index [0-9a-f]\{7,40\}\.\.0\{7,40\}$' ../p.diff
        rm -f ../fake.idx
        vok apply --build-fake-ancestor=../fake.idx ../p.diff
        VOK_INDEX_FILE=../fake.idx run vok ls-files -s
        assert_output "100644 $gone_id 0	gone
100644 $bin_id 0	gone.bin
100644 $keep_id 0	keep"
    done
    # The text part applies with GNU patch; the whole patch goes back and
    # forth with apply.
    mkdir ../gnu && printf 'keep\n' >../gnu/keep && printf 'old\n' >../gnu/gone
    vok diff --cached -- keep gone born >../text.diff
    patch -s -p1 -d ../gnu <../text.diff
    [ ! -e ../gnu/gone ] && cmp ../gnu/born born && cmp ../gnu/keep keep
    vok apply -R --index ../p.diff
    [ "$(cat gone)" = old ] && [ ! -e born ] && [ ! -e born.bin ] && cmp gone.bin <(printf 'bin\0ary')
    vok apply --index ../p.diff
    [ ! -e gone ] && [ ! -e gone.bin ] && cmp born.bin <(printf 'fresh\0bin')
}
