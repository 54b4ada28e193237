#!/usr/bin/env bats
# The history display commands: log, whatchanged, show-reflog and show, with
# their entries, patches (replayed with GNU patch), raw change lists (ids
# recomputed with sha1sum), combined diffs of merges, decorations, notes,
# the graph and early output.

load test_helper

# A small history with real files, every date fixed:
#   C1  root: greeting.txt, list.txt, tool.sh
#   C2  C1: greeting edited, notes.txt added, tool.sh made executable
#   S1  C1: list.txt's first line changed, side.txt added
#   C3  C2: list.txt's last line changed, tool.sh removed
#   M   C3 S1: takes both list.txt changes and side.txt, and changes
#       greeting.txt in a way neither parent did
# Branches main (M) and side (S1), an annotated tag v1 on C2.
setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
    export HOME="$BATS_FILE_TMPDIR/home"
    mkdir -p "$HOME"
    export VOK_AUTHOR_NAME="Odile Brandt" VOK_AUTHOR_EMAIL="odile@brandt.example"
    export VOK_COMMITTER_NAME="Pim Vasquez" VOK_COMMITTER_EMAIL="pim@vasquez.example"
    cd "$BATS_FILE_TMPDIR" || return 1
    "$VOK_BIN" init -q repo >/dev/null
    cd repo || return 1
    local when=1750000000
    stage() { "$VOK_BIN" update-index --add --remove "$@" >/dev/null; }
    commit() {
        local message=$1 parents=()
        shift
        for p in "$@"; do parents+=(-p "$p"); done
        VOK_AUTHOR_DATE="@$when +0200" VOK_COMMITTER_DATE="@$when +0200" \
            "$VOK_BIN" commit-tree "$("$VOK_BIN" write-tree)" "${parents[@]}" <<<"$message"
    }
    printf 'hello\nworld\n' >greeting.txt
    printf '%s\n' alpha beta gamma delta epsilon zeta eta theta >list.txt
    printf '#!/bin/sh\necho tool\n' >tool.sh
    stage greeting.txt list.txt tool.sh
    when=$((when + 3600))
    C1=$(commit $'Start the project\n\nThree files to begin with.')
    printf 'hello\nearth\n' >greeting.txt
    printf 'notes\n' >notes.txt
    chmod +x tool.sh
    stage greeting.txt notes.txt
    "$VOK_BIN" update-index --chmod=+x tool.sh
    when=$((when + 3600))
    C2=$(commit 'Greet the earth' "$C1")
    "$VOK_BIN" read-tree "$C1" 2>/dev/null || {
        rm -f .vok/index
        printf 'hello\nworld\n' >greeting.txt
        printf '#!/bin/sh\necho tool\n' >tool.sh
        chmod -x tool.sh
        rm -f notes.txt
        printf '%s\n' alpha beta gamma delta epsilon zeta eta theta >list.txt
        stage greeting.txt list.txt tool.sh
    }
    printf '%s\n' ALPHA beta gamma delta epsilon zeta eta theta >list.txt
    printf 'side\n' >side.txt
    stage list.txt side.txt
    when=$((when + 3600))
    S1=$(commit 'Shout the first item' "$C1")
    rm -f .vok/index
    printf 'hello\nearth\n' >greeting.txt
    printf 'notes\n' >notes.txt
    printf '%s\n' alpha beta gamma delta epsilon zeta eta THETA >list.txt
    rm -f tool.sh side.txt
    stage greeting.txt notes.txt list.txt
    when=$((when + 3600))
    C3=$(commit 'Shout the last item, drop the tool' "$C2")
    printf 'hi\nearth\n' >greeting.txt
    printf '%s\n' ALPHA beta gamma delta epsilon zeta eta THETA >list.txt
    printf 'side\n' >side.txt
    stage greeting.txt list.txt side.txt
    when=$((when + 3600))
    M=$(commit 'Merge the side line' "$C3" "$S1")
    "$VOK_BIN" update-ref -m "start" refs/heads/main "$C1"
    "$VOK_BIN" update-ref -m "grow" refs/heads/main "$M"
    "$VOK_BIN" update-ref refs/heads/side "$S1"
    "$VOK_BIN" symbolic-ref HEAD refs/heads/main
    V1=$(printf 'object %s\ntype commit\ntag v1\ntagger Pim Vasquez <pim@vasquez.example> 1750010000 +0200\n\nFirst cut\n' \
        "$C2" | "$VOK_BIN" hash-object -w -t tag --stdin)
    "$VOK_BIN" update-ref refs/tags/v1 "$V1"
    printf 'C1=%s\nC2=%s\nS1=%s\nC3=%s\nM=%s\nV1=%s\n' "$C1" "$C2" "$S1" "$C3" "$M" "$V1" >../ids.sh
}

setup() {
    common_setup
    . "$BATS_FILE_TMPDIR/ids.sh"
    export VOK_CONFIG_NOSYSTEM=1
    export HOME="$BATS_FILE_TMPDIR/home"
    cd "$BATS_FILE_TMPDIR/repo" || return 1
}

# Writes the files of a tree into a directory, through ls-tree and cat-file.
materialize() {
    local tree=$1 dir=$2 mode type id path
    mkdir -p "$dir"
    vok ls-tree -r "$tree" | while IFS=$' \t' read -r mode type id path; do
        mkdir -p "$dir/$(dirname "$path")"
        vok cat-file blob "$id" >"$dir/$path"
        [ "$mode" != 100755 ] || chmod +x "$dir/$path"
    done
}

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -c1-40
}

@test "log shows every commit newest first with its entry, merges included" {
    run --separate-stderr vok log --format='%H %s'
    assert_success
    assert_output "$M Merge the side line
$C3 Shout the last item, drop the tool
$S1 Shout the first item
$C2 Greet the earth
$C1 Start the project"

    run --separate-stderr vok log -1 "$C2"
    assert_success
    assert_output "commit $C2
Author: Odile Brandt <odile@brandt.example>
Date:   $(TZ=UTC-2 date -d @1750007200 '+%a %b %-d %H:%M:%S %Y') +0200

    Greet the earth"

    # A merge shows its entry with the parents it joins.
    run --separate-stderr vok log -1 --no-notes main
    assert_success
    assert_line --index 1 "Merge: ${C3:0:7} ${S1:0:7}"
}

@test "the patches of a range replay with GNU patch onto the older tree" {
    materialize "$C1" before
    materialize "$C3" after
    vok log -p --reverse --format=%s "$C1..$C3" >range.patch
    grep -q '^diff --vok a/tool.sh b/tool.sh' range.patch
    (cd before && patch -p1 --quiet <../range.patch)
    # GNU patch removes the deleted file; the mode change is the only thing
    # it cannot carry.
    diff -r before after
}

@test "whatchanged lists raw changes whose ids are the blobs' own" {
    materialize "$C3" c3
    materialize "$C2" c2
    run --separate-stderr vok whatchanged --no-abbrev --format=%s -1 "$C3"
    assert_success
    assert_output "Shout the last item, drop the tool

:100644 100644 $(blob_id c2/list.txt) $(blob_id c3/list.txt) M	list.txt
:100755 000000 $(blob_id c2/tool.sh) 0000000000000000000000000000000000000000 D	tool.sh"
    # Merges show nothing unless asked.
    run --separate-stderr vok whatchanged --format=%s -1 "$M"
    assert_success
    assert_output ""
}

@test "show gives a merge's dense combined diff: the evil change, not the sides it took" {
    materialize "$C3" c3
    materialize "$S1" s1
    materialize "$M" m
    run --separate-stderr vok show --format=%s "$M"
    assert_success
    # Both parents' lines are lost before the first result line.
    assert_output "Merge the side line

diff --cc greeting.txt
index $(blob_id c3/greeting.txt | cut -c1-7),$(blob_id s1/greeting.txt | cut -c1-7)..$(blob_id m/greeting.txt | cut -c1-7)
--- a/greeting.txt
+++ b/greeting.txt
@@@ -1,2 -1,2 +1,2 @@@
--hello
 -world
++hi
 +earth"
    # Not dense: list.txt took one side in each hunk and shows both; side.txt
    # is what the second parent had, so it stays out either way.
    run --separate-stderr vok show -c --format=%s "$M"
    assert_success
    assert_line "diff --combined list.txt"
    assert_line "- alpha"
    assert_line "+ ALPHA"
    assert_line " -theta"
    assert_line " +THETA"
    refute_line --partial "side.txt"
    # The raw form lists each parent's mode, id and status.
    run --separate-stderr vok show -c --raw --format=%s "$M"
    assert_success
    assert_line --regexp '^::100644 100644 100644 [0-9a-f]{7} [0-9a-f]{7} [0-9a-f]{7} MM	list.txt$'
}

@test "show: a tag with its text and then its commit, a tree listing, a blob as it is" {
    run --separate-stderr vok show --format=%s v1
    assert_success
    assert_line --index 0 "tag v1"
    assert_line --index 1 "Tagger: Pim Vasquez <pim@vasquez.example>"
    assert_line --index 2 "First cut"
    assert_line --index 3 "Greet the earth"
    assert_line "diff --vok a/notes.txt b/notes.txt"

    run --separate-stderr vok show "$C2^{tree}"
    assert_success
    assert_output "tree $C2^{tree}

greeting.txt
list.txt
notes.txt
tool.sh"
    run --separate-stderr vok show "$C2:greeting.txt"
    assert_success
    assert_output $'hello\nearth'
    run --separate-stderr vok show 0123456789012345678901234567890123456789
    assert_failure 128
}

@test "decorations: short and full names, tags, configured and turned off" {
    run --separate-stderr vok log --decorate --format='%s%d' -3 --topo-order
    assert_success
    assert_line --index 0 "Merge the side line (HEAD, main)"
    assert_line "Shout the first item (side)"
    run --separate-stderr vok log --oneline --decorate=full "$C2" -1
    assert_success
    assert_output "${C2:0:7} (tag: refs/tags/v1) Greet the earth"
    vok config log.decorate short
    run --separate-stderr vok log --oneline -1 "$C2"
    assert_output "${C2:0:7} (tag: v1) Greet the earth"
    run --separate-stderr vok log --no-decorate --oneline -1 "$C2"
    assert_output "${C2:0:7} Greet the earth"
    # An explicit raw format turns configured decorations off.
    run --separate-stderr vok log --pretty=raw -1 "$C2"
    assert_line --index 0 "commit $C2"
    vok config --unset log.decorate
    run --separate-stderr vok log --decorate=loud -1
    assert_failure 128
}

@test "notes show with entries by default and through the notes placeholder" {
    vok notes add -m "reviewed twice" "$C2"
    run --separate-stderr vok log -1 "$C2"
    assert_success
    assert_line "Notes:"
    assert_line "    reviewed twice"
    run --separate-stderr vok log --no-notes -1 "$C2"
    refute_line "Notes:"
    run --separate-stderr vok log --format='%s|%N' -1 "$C2"
    assert_output "Greet the earth|reviewed twice"
    vok notes remove "$C2"
}

@test "show-reflog lists a reference's log as history with selectors" {
    run --separate-stderr vok show-reflog main
    assert_success
    assert_output "${M:0:7} main@{0}: grow
${C1:0:7} main@{1}: start"
}

@test "the graph of a branchy history and its boundary" {
    run --separate-stderr vok log --graph --format=%s
    assert_success
    assert_output "*   Merge the side line
|\\  
| * Shout the first item
* | Shout the last item, drop the tool
* | Greet the earth
|/  
* Start the project"
    run --separate-stderr vok log --graph --boundary --format=%s "$C2..main"
    assert_success
    assert_output "*   Merge the side line
|\\  
| * Shout the first item
* | Shout the last item, drop the tool
o | Greet the earth
|/  
o Start the project"
}

@test "the graph of a merge of four parents, beside another line of history" {
    vok init -q ../octopus
    cd ../octopus
    local tree n=0
    tree=$(printf '' | vok mktree)
    mc() {
        local m=$1 a=()
        shift
        for p in "$@"; do a+=(-p "$p"); done
        n=$((n + 1))
        VOK_AUTHOR_DATE="@$((1750000000 + n)) +0000" VOK_COMMITTER_DATE="@$((1750000000 + n)) +0000" \
            vok commit-tree "$tree" "${a[@]}" <<<"$m"
    }
    local r a b c d x o top
    r=$(mc root); a=$(mc a "$r"); b=$(mc b "$r"); c=$(mc c "$r"); d=$(mc d "$r")
    x=$(mc x "$r"); o=$(mc octopus "$a" "$b" "$c" "$d"); top=$(mc top "$o" "$x")
    vok update-ref refs/heads/main "$top"
    run --separate-stderr vok log --graph --format=%s main
    assert_success
    # Four parents: the other line moves right over at most four lines, the
    # commit line is the mark, three '-' and a '.', and every parent leaves
    # on the next line.
    assert_output "*   top
|\\  
| * x
| |       
|  \\      
|   \\     
|    \\    
*---. \\   octopus
|\\ \\ \\ \\  
| | | * | d
| | | |/  
| | * | c
| | |/  
| * | b
| |/  
* | a
|/  
* root"
    # rev-list draws the same graph beside its ids.
    run --separate-stderr vok rev-list --graph main
    assert_success
    assert_line --index 0 "*   $top"
}

@test "early output prints the count first" {
    run --separate-stderr vok log --early-output --format=%s
    assert_success
    assert_line --index 0 "Final output: 5 done"
    assert_line --index 1 "Merge the side line"
}

@test "usage and argument errors" {
    run --separate-stderr vok log -h
    assert_failure 129
    run --separate-stderr vok log --follow -- list.txt greeting.txt
    assert_failure 129
    run --separate-stderr vok log --bogus-option
    assert_failure 128
    run --separate-stderr vok show no-such-revision
    assert_failure 128
}
