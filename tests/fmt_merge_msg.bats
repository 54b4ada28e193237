#!/usr/bin/env bats
# The merge-message command: titles grouped by the repository the merged
# references came from, the branch merged into, the short log of what each
# merged commit brings in (20 subjects at most, merges left out), and
# malformed fetch-result lines.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Pavel Quist" VOK_AUTHOR_EMAIL="pavel@quist.example"
    export VOK_COMMITTER_NAME="Pavel Quist" VOK_COMMITTER_EMAIL="pavel@quist.example"
    export VOK_AUTHOR_DATE="@1781000000 +0000" VOK_COMMITTER_DATE="@1781000000 +0000"
    vok init -q repo
    cd repo
    printf 'seed\n' >seed.txt
    vok add seed.txt
    vok commit -q -m "Seed"
    id=$(vok rev-parse HEAD)
}

# fetch_line ID FIELD NOTE: one line of a fetch-result file.
fetch_line() {
    printf '%s\t%s\t%s\n' "$1" "$2" "$3"
}

@test "titles group the merged references by where they came from" {
    url=/srv/shared/widgets
    # input lines (| between lines) -> expected title
    while IFS='>' read -r input expected; do
        : >fr
        IFS='|' read -ra lines <<<"$input"
        for line in "${lines[@]}"; do
            field=''
            [[ $line == '!'* ]] && field=not-for-merge line=${line#!}
            fetch_line "$id" "$field" "${line//URL/$url}" >>fr
        done
        run vok fmt-merge-msg -F fr
        assert_success
        assert_output "${expected//URL/$url}"
    done <<'CASES'
branch 'one' of URL>Merge branch 'one' of URL
branch 'one' of URL|branch 'two' of URL|branch 'three' of URL>Merge branches 'one', 'two' and 'three' of URL
URL|branch 'one' of URL>Merge HEAD, branch 'one' of URL
URL>Merge URL
tag 'v1' of URL|remote branch 'origin/x' of URL>Merge remote branch 'origin/x', tag 'v1' of URL
'refs/notes/x' of URL>Merge commit 'refs/notes/x' of URL
branch 'local' of .>Merge branch 'local'
branch 'one' of URL|branch 'two' of /srv/other>Merge branch 'one' of URL; branch 'two' of /srv/other
!branch 'one' of URL|branch 'two' of URL>Merge branch 'two' of URL
!branch 'one' of URL|!branch 'two' of URL>
CASES
}

@test "a branch other than the default one is named as the target" {
    vok checkout -q -b feature
    fetch_line "$id" "" "branch 'one' of /srv/w" >fr
    run vok fmt-merge-msg <fr
    assert_success
    assert_output "Merge branch 'one' of /srv/w into feature"
}

@test "the short log lists 20 subjects, then an ellipsis and the count" {
    vok branch side
    vok checkout -q side
    for n in $(seq 1 22); do
        printf '%s\n' "$n" >seed.txt
        vok commit -q -a -m "Step $n"
    done
    # A commit without a subject is listed by its id; merges are left out.
    tree=$(vok rev-parse HEAD^{tree})
    blank=$(printf '' | vok commit-tree "$tree" -p HEAD)
    merge=$(printf 'Join\n' | vok commit-tree "$tree" -p "$blank" -p "$id")
    vok checkout -q master
    fetch_line "$merge" "" "branch 'side' of /srv/w" >fr
    run vok fmt-merge-msg --log -F fr
    assert_success
    assert_line --index 0 "Merge branch 'side' of /srv/w"
    assert_line --index 1 "* branch 'side' of /srv/w: (23 commits)"
    assert_line --index 2 "  $blank"
    assert_line --index 3 "  Step 22"
    assert_line --index 21 "  Step 4"
    assert_line --index 22 "  ..."
    [ "${#lines[@]}" -eq 23 ]
    refute_line --partial "Join"
    # A given message gets the short log appended; alone it is printed as is.
    run vok fmt-merge-msg -m "Take the side" -F fr
    assert_output "Take the side"
    run vok fmt-merge-msg --log -m "Take the side" -F fr
    assert_line --index 0 "Take the side"
    assert_line --index 1 "* branch 'side' of /srv/w: (23 commits)"
    # The configuration turns the short log on too.
    vok config merge.log true
    run vok fmt-merge-msg -F fr
    assert_line --index 1 "* branch 'side' of /srv/w: (23 commits)"
}

@test "malformed lines and missing files are fatal" {
    while IFS='>' read -r text number; do
        printf '%b' "$text" >fr
        run --separate-stderr vok fmt-merge-msg -F fr
        assert_failure 128
        [[ "$stderr" == *"Error in line $number"* ]]
    done <<CASES
short line\n>1
$id\t\tbranch 'a' of /x\n$id x\tbranch 'b' of /x\n>2
${id:0:39}z\t\tbranch 'a' of /x\n>1
$id\tfor-merge\tbranch 'a' of /x\n>1
CASES
    run vok fmt-merge-msg -F no-such-file
    assert_failure 128
    run vok fmt-merge-msg extra
    assert_failure 129
}
