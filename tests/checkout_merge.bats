#!/usr/bin/env bats
# checkout -m: restoring the merged contents of unmerged paths, conflict
# markers and all, with the stages kept; paths missing a version.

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
