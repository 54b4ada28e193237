#!/usr/bin/env bats
# checkout -m: local changes carried to another branch by a merge, cleanly
# or with the conflict left in the file; restoring the merged contents of
# unmerged paths, conflict markers and all, with the stages kept; paths
# missing a version.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Rhea Tomsk" VOK_AUTHOR_EMAIL="rhea@tomsk.example"
    export VOK_COMMITTER_NAME="Rhea Tomsk" VOK_COMMITTER_EMAIL="rhea@tomsk.example"
    export VOK_AUTHOR_DATE="@1782000000 +0000" VOK_COMMITTER_DATE="@1782000000 +0000"
    vok init -q repo
    cd repo
    printf 'one\ntwo\nthree\n' >f.txt
    vok add f.txt
    vok commit -q -m "Start"
}

# unmerged PATH BASE OURS THEIRS: stages of the path from the texts (an
# empty text leaves that stage out).
unmerged() {
    local path=$1 stage=1 text id info=''
    shift
    info=$(printf '0 %040d\t%s\n' 0 "$path")
    for text in "$@"; do
        if [ -n "$text" ]; then
            id=$(printf '%b' "$text" | vok hash-object -w --stdin)
            info+=$(printf '\n100644 %s %d\t%s' "$id" "$stage" "$path")
        fi
        stage=$((stage + 1))
    done
    printf '%s\n' "$info" | vok update-index --index-info
}

@test "the merged contents of an unmerged path are written with markers" {
    unmerged f.txt 'one\ntwo\nthree\n' 'one\nours\nthree\n' 'one\ntwo\nthree\nfour\n'
    unmerged g.txt 'a\nb\n' 'a\nb, ours\n' 'a\nb, theirs\n'
    before=$(vok ls-files -s)
    rm f.txt
    run vok checkout -m -- f.txt g.txt
    assert_success
    # A clean merge of both sides' edits.
    [ "$(cat f.txt)" = "$(printf 'one\nours\nthree\nfour')" ]
    # Overlapping edits: the markers named by the sides.
    [ "$(cat g.txt)" = "$(printf 'a\n<<<<<<< ours\nb, ours\n=======\nb, theirs\n>>>>>>> theirs')" ]
    [ "$(vok ls-files -s)" = "$before" ]
}

@test "a path without all three versions is refused and left alone" {
    unmerged f.txt '' 'one\nours\n' 'one\ntheirs\n'
    printf 'kept\n' >f.txt
    run --separate-stderr vok checkout -m -- f.txt
    assert_failure 1
    [[ "$stderr" == *"f.txt"* ]]
    [ "$(cat f.txt)" = "kept" ]
}

@test "a local change is carried across branches by a merge" {
    seq 1 9 >g.txt
    vok add g.txt
    vok commit -q -m "Nine lines"
    vok branch other
    sed -i 's/^5$/main five/' g.txt
    vok commit -q -a -m "Main edits five"
    vok checkout -q other
    sed -i 's/^9$/other nine/' g.txt
    vok commit -q -a -m "Other edits nine"
    vok checkout -q master
    # A local edit of a file that the switch changes: refused without -m.
    sed -i 's/^1$/local one/' g.txt
    run vok checkout other
    assert_failure 1
    [ "$(vok symbolic-ref HEAD)" = "refs/heads/master" ]
    [ "$(head -1 g.txt)" = "local one" ]
    # With -m the edit lands on the other branch's content, and the one
    # local change is listed.
    run --separate-stderr vok checkout -m other
    assert_success
    assert_output "M	g.txt"
    [ "$(vok symbolic-ref HEAD)" = "refs/heads/other" ]
    [ "$(sed -n '1p;5p;9p' g.txt | tr '\n' '|')" = "local one|5|other nine|" ]
    [ "$(vok cat-file blob :g.txt)" = "$(vok cat-file blob other:g.txt)" ]
    run vok status --short -uno
    assert_output " M g.txt"
}

@test "a carried change that collides leaves the conflict in the file" {
    vok branch other
    printf 'one\nmain two\nthree\n' >f.txt
    vok commit -q -a -m "Main edits two"
    printf 'one\nlocal two\nthree\n' >f.txt
    # The list of local changes has one line for the unmerged path, not
    # one per stage.
    run --separate-stderr vok checkout -m other
    assert_success
    assert_output "M	f.txt"
    [ "$(vok symbolic-ref HEAD)" = "refs/heads/other" ]
    [ "$(cat f.txt)" = "$(printf 'one\n<<<<<<< other\ntwo\n=======\nlocal two\n>>>>>>> local\nthree')" ]
    run vok ls-files -u f.txt
    [ "${#lines[@]}" -eq 3 ]
}

@test "a forced switch or a hard reset after a collision puts the branch's version back" {
    vok branch other
    printf 'one\nmain two\nthree\n' >f.txt
    vok commit -q -a -m "Main edits two"
    main_blob=$(vok rev-parse master:f.txt)
    other_blob=$(vok rev-parse other:f.txt)
    local command branch blob failed=0
    # Each row: the command that leaves the collision behind, the branch
    # it ends on, and the version of f.txt it must leave.
    while IFS='|' read -r command branch blob; do
        vok checkout -q -f master
        printf 'one\nlocal two\nthree\n' >f.txt
        vok checkout -q -m other 2>/dev/null
        [ "$(vok ls-files -u f.txt | wc -l)" -eq 3 ] || { echo "no collision before '$command'"; failed=1; }
        $command >/dev/null 2>&1 || { echo "'$command' failed"; failed=1; }
        [ "$(vok ls-files -s f.txt)" = "100644 ${!blob} 0	f.txt" ] ||
            { echo "after '$command': $(vok ls-files -s f.txt)"; failed=1; }
        [ "$(vok hash-object f.txt)" = "${!blob}" ] || { echo "after '$command': $(cat f.txt)"; failed=1; }
        [ -z "$(vok status --porcelain)" ] || { echo "after '$command': $(vok status --porcelain)"; failed=1; }
        [ "$(vok symbolic-ref HEAD)" = "refs/heads/$branch" ] || { echo "after '$command': on $(vok symbolic-ref HEAD)"; failed=1; }
    done <<'ROWS'
vok checkout -f master|master|main_blob
vok checkout -f other|other|other_blob
vok reset --hard|other|other_blob
vok reset --hard master|other|main_blob
ROWS
    [ "$failed" -eq 0 ]
}
