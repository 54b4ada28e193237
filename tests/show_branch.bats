#!/usr/bin/env bats
# The branch graph over a three-branch history built with plumbing:
#
#   A - B - C          main (HEAD)
#        \
#         D - E        topic
#   A - F              fix (from A)
#
# Every commit line's column markers are checked against reachability
# computed independently (tests/support/object_reach.py); names, the
# common-ancestor and independent modes, list mode, version-sorted branch
# listing, patterns and the reference-log mode.

load test_helper

setup() {
    common_setup
    export VOK_CONFIG_NOSYSTEM=1 VOK_TEMPLATE_DIR=
    export VOK_AUTHOR_NAME="Tove Arkell" VOK_AUTHOR_EMAIL="tove@example.com"
    export VOK_COMMITTER_NAME="Tove Arkell" VOK_COMMITTER_EMAIL="tove@example.com"
    vok init -q repo >/dev/null
    cd repo || return 1
    A=$(commit_named A 10)
    B=$(commit_named B 20 "$A")
    C=$(commit_named C 30 "$B")
    D=$(commit_named D 25 "$B")
    E=$(commit_named E 35 "$D")
    F=$(commit_named F 15 "$A")
    vok update-ref refs/heads/main "$C"
    vok update-ref refs/heads/topic "$E"
    vok update-ref refs/heads/fix "$F"
    vok symbolic-ref HEAD refs/heads/main
    REACH="python3 $VOK_SOURCE_DIR/tests/support/object_reach.py .vok/objects"
}

commit_named() {
    local name=$1 when=$2 tree
    shift 2
    tree=$(printf '100644 blob %s\tfile\n' "$(printf '%s\n' "$name" | vok hash-object -w --stdin)" |
        vok mktree)
    local args=() parent
    for parent in "$@"; do args+=(-p "$parent"); done
    VOK_AUTHOR_DATE="$((1770000000 + when)) +0000" VOK_COMMITTER_DATE="$((1770000000 + when)) +0000" \
        vok commit-tree "$tree" "${args[@]}" <<<"commit $name"
}

@test "three branches: header, separator, and columns that match reachability" {
    run vok show-branch main topic fix
    assert_success
    assert_line --index 0 "* [main] commit C"
    assert_line --index 1 " ! [topic] commit E"
    assert_line --index 2 "  ! [fix] commit F"
    assert_line --index 3 -- "---"

    local -A reach
    local branch
    for branch in main topic fix; do
        reach[$branch]=" $($REACH "$(vok rev-parse $branch)" | tr '\n' ' ') "
    done
    local line columns rest name subject id shown=""
    for line in "${lines[@]:4}"; do
        columns=${line:0:3}
        rest=${line:4}
        name=${rest#\[}
        name=${name%%\]*}
        subject=${rest#*\] }
        id=$(vok rev-parse "$name")
        [ "$subject" = "commit ${subject#commit }" ]
        # The name leads to the commit whose subject is shown.
        [ "$(vok cat-file commit "$id" | tail -n 1)" = "$subject" ]
        local i=0 want mark
        for branch in main topic fix; do
            mark=' '
            if [[ "${reach[$branch]}" == *" $id "* ]]; then
                mark='+'
                [ "$branch" = main ] && mark='*'
            fi
            want+=$mark
            i=$((i + 1))
        done
        [ "$columns" = "$want" ] || fail "line '$line': columns '$columns', reachability says '$want'"
        want=""
        shown+="${subject#commit } "
    done
    # Everything down to the first commit that all three reach, and no more.
    [ "$(tr ' ' '\n' <<<"$shown" | sort | tr -d '\n')" = "ABCDEF" ]
    [[ "${lines[-1]}" == "*++ ["*"] commit A" ]]
    # The first revision in the commit list names the first-parent line
    # below it; a second parent would be named NAME^2.
    assert_line " +  [topic^] commit D"
    assert_line "*+  [topic~2] commit B"
}

@test "more, no-name and sha1-name change what each commit line shows" {
    run vok show-branch --no-name main fix
    assert_success
    assert_line --index 3 "*  commit C"
    run vok show-branch --sha1-name main fix
    assert_line "*  [$(vok rev-parse --short=7 "$C")] commit C"
    # A single revision shows its tip only, and more commits when asked.
    run vok show-branch topic
    assert_output "[topic] commit E"
    run vok show-branch --more=2 topic
    assert_output "$(printf '[topic] commit E\n[topic^] commit D\n[topic~2] commit B')"

    # A merge (made with commit-tree) is marked '-' in the columns that
    # reach it; the merged tip is where both meet.
    local merge
    merge=$(commit_named M 40 "$C" "$E")
    vok update-ref refs/heads/main "$merge"
    run vok show-branch main topic
    assert_output "$(printf '* [main] commit M\n ! [topic] commit E\n--\n-  [main] commit M\n*+ [topic] commit E')"
    run vok show-branch --more=1 main topic
    assert_line --index 5 "*+ [topic^] commit D"
}

@test "merge-base and independent modes print ids; list mode prints headers only" {
    run vok show-branch --merge-base main topic fix
    assert_success
    assert_output "$A"
    run vok show-branch --merge-base main topic
    assert_output "$B"
    run vok show-branch --independent main topic fix "$B" main
    assert_success
    assert_output "$(printf '%s\n%s\n%s' "$C" "$E" "$F")"
    run vok show-branch --list main topic
    assert_output "$(printf '* [main] commit C\n  [topic] commit E')"
    run vok show-branch --merge-base --more=1 main topic
    [ "$status" -eq 129 ]
}

@test "branch listing sorts numbers by value; patterns and bad names" {
    vok update-ref refs/heads/x10 "$A"
    vok update-ref refs/heads/x2 "$A"
    vok update-ref refs/heads/x1 "$B"
    run vok show-branch --list
    assert_success
    assert_output "$(printf '  [fix] commit F\n* [main] commit C\n  [topic] commit E\n  [x1] commit B\n  [x2] commit A\n  [x10] commit A')"
    run vok show-branch --list 'x*'
    assert_output "$(printf '  [x1] commit B\n  [x2] commit A\n  [x10] commit A')"
    run vok show-branch 'nothing*'
    assert_success
    assert_output --partial "no matching refs with nothing*"
    run vok show-branch no-such-branch
    [ "$status" -eq 128 ]
}

@test "twenty-six branches: the last is left out with a warning" {
    local i
    for i in $(seq 1 26); do vok update-ref "refs/heads/b$i" "$C"; done
    run --separate-stderr vok show-branch 'b*'
    assert_success
    # References come in name order, so b9 is the twenty-sixth; the
    # columns are then sorted by number.
    [[ "$stderr" == *"ignoring b9;"* ]]
    assert_line --index 0 "! [b1] commit C"
    assert_line --index 8 "$(printf '%8s! [b10] commit C' '')"
    assert_line --index 24 "$(printf '%24s! [b26] commit C' '')"
    assert_line --index 25 "$(printf '%025d' 0 | tr 0 -)"
}

@test "the reference-log mode shows entries of one reference" {
    VOK_COMMITTER_DATE="1770000100 +0000" vok update-ref -m "first move" refs/heads/main "$A"
    VOK_COMMITTER_DATE="1770000200 +0000" vok update-ref -m "second move" refs/heads/main "$B"
    VOK_COMMITTER_DATE="1770000300 +0000" vok update-ref -m "third move" refs/heads/main "$C"
    run vok show-branch -g main
    assert_success
    assert_line --index 0 --regexp '^! \[main@\{0\}\] \(.*\) third move$'
    assert_line --index 1 --regexp '^ ! \[main@\{1\}\] \(.*\) second move$'
    assert_line --index 2 --regexp '^  ! \[main@\{2\}\] \(.*\) first move$'
    # Four entries by default: the creation in the set-up has no message.
    assert_line --index 3 --regexp '^   ! \[main@\{3\}\] \(.*\) \(none\)$'
    assert_line --index 4 -- "----"
    run vok show-branch --reflog=2,1 main
    assert_success
    assert_line --index 0 --regexp '^! \[main@\{1\}\] \(.*\) second move$'
    run vok show-branch -g main topic
    [ "$status" -eq 128 ]
    run vok show-branch -g --all
    [ "$status" -eq 128 ]
}
