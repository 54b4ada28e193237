#!/usr/bin/env bats
# Single references from the command line: update-ref, symbolic-ref and
# check-ref-format, with their reference logs, the packed-references file
# and the names they refuse.

load test_helper

ZERO=0000000000000000000000000000000000000000

setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
}

# A fresh repository with two commit objects in $C1 and $C2 (their content
# is not looked at by these commands), a tree in $TREE, and a fixed
# committer.
repo_setup() {
    export VOK_TEMPLATE_DIR=
    export VOK_COMMITTER_NAME="Piet Oduya" VOK_COMMITTER_EMAIL="piet.oduya@example.net"
    export VOK_COMMITTER_DATE="1700000000 +0100"
    vok init -q repo 2>/dev/null
    cd repo
    printf 'tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n\nfirst\n' >c1
    printf 'tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n\nsecond\n' >c2
    C1=$(vok hash-object -w -t commit c1)
    C2=$(vok hash-object -w -t commit c2)
    : >empty
    TREE=$(vok hash-object -w -t tree empty)
}

# Every line of the log file must have the layout of a log entry.
check_log_layout() {
    python3 - "$1" <<'PY'
import re, sys
pattern = re.compile(r'[0-9a-f]{40} [0-9a-f]{40} [^<>\n]* <[^<>\n]*> [0-9]+ [+-][0-9]{4}(\t[^\t\n]+)?\n\Z')
for line in open(sys.argv[1], encoding="utf-8", newline="").read().splitlines(keepends=True):
    if not pattern.match(line):
        sys.exit("bad log line: %r" % line)
PY
}

@test "update-ref writes the value and log lines of the exact layout" {
    repo_setup
    run --separate-stderr vok update-ref -m "  create	the
branch  " refs/heads/topic "$C1"
    assert_success
    [ "$(cat .vok/refs/heads/topic)" = "$C1" ]
    VOK_COMMITTER_DATE="1700000600 -0230" vok update-ref refs/heads/topic "$C2" "$C1"
    check_log_layout .vok/logs/refs/heads/topic
    expected="$ZERO $C1 Piet Oduya <piet.oduya@example.net> 1700000000 +0100	create the branch
$C1 $C2 Piet Oduya <piet.oduya@example.net> 1700000600 -0230"
    [ "$(cat .vok/logs/refs/heads/topic)" = "$expected" ]
    [ ! -e .vok/refs/heads/topic.lock ]
}

@test "update-ref through the head updates the branch and writes both logs" {
    repo_setup
    run vok update-ref -m "commit (initial): first" HEAD "$C1"
    assert_success
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/master" ]
    [ "$(cat .vok/refs/heads/master)" = "$C1" ]
    run vok update-ref -m next refs/heads/master "$C2"
    assert_success
    cmp .vok/logs/HEAD .vok/logs/refs/heads/master
    [ "$(wc -l <.vok/logs/HEAD)" -eq 2 ]
    check_log_layout .vok/logs/HEAD
    # A short name is expanded through the rules; --no-deref detaches.
    run vok update-ref --no-deref HEAD master
    assert_success
    [ "$(cat .vok/HEAD)" = "$C2" ]
}

@test "update-ref checks old values and object types" {
    repo_setup
    vok update-ref refs/heads/b "$C1"
    run vok update-ref refs/heads/b "$C2" "$C2"
    assert_failure 128
    assert_output --partial "$C1"
    # The empty old value demands a new reference.
    run vok update-ref refs/heads/b "$C2" ""
    assert_failure 128
    run vok update-ref refs/heads/new "$C2" ""
    assert_success
    [ "$(cat .vok/refs/heads/b)" = "$C1" ]
    # A tree is refused for a branch or the head, accepted for a tag.
    run vok update-ref refs/heads/t "$TREE"
    assert_failure 128
    run vok update-ref refs/tags/t "$TREE"
    assert_success
    run vok update-ref refs/heads/x nonsense
    assert_failure 128
    assert_output --partial "nonsense"
    run vok update-ref -m "" refs/heads/x "$C1"
    assert_failure 128
    run vok update-ref refs/heads/x
    assert_failure 129
    run vok update-ref -d
    assert_failure 129
}

@test "update-ref -d removes the loose file, the packed line and the log" {
    repo_setup
    printf '# vok packed refs: peeled \n%s refs/heads/both\n%s refs/tags/v1\n^%s\n' \
        "$C1" "$C2" "$C1" >.vok/packed-refs
    vok update-ref -m loose refs/heads/both "$C2" "$C1"
    # The loose value hides its packed twin: the old value checked is C2.
    run vok update-ref -d refs/heads/both "$C1"
    assert_failure 1
    [ -e .vok/refs/heads/both ]
    run vok update-ref -d refs/heads/both "$C2"
    assert_success
    [ ! -e .vok/refs/heads/both ]
    [ ! -e .vok/logs/refs/heads/both ]
    # The header and the peeled line of the reference that stays are kept.
    [ "$(cat .vok/packed-refs)" = "$(printf '# vok packed refs: peeled \n%s refs/tags/v1\n^%s' \
        "$C2" "$C1")" ]
    run vok update-ref -d refs/tags/v1 "$C2"
    assert_success
    [ "$(cat .vok/packed-refs)" = "# vok packed refs: peeled " ]
}

@test "a link to a directory inside the reference tree is never followed" {
    skip_on_windows "symbolic links need privileges there"
    repo_setup
    mkdir ../elsewhere
    printf '%s\n' "$C1" >../elsewhere/planted
    ln -s "$PWD/../elsewhere" .vok/refs/heads/away
    run --separate-stderr vok for-each-ref --format='%(refname)'
    assert_success
    [[ "$output" != *away* ]]
    run --separate-stderr vok rev-parse --verify -q refs/heads/away/planted
    assert_failure
    run --separate-stderr vok update-ref refs/heads/away/new "$C2"
    assert_failure
    [ ! -e ../elsewhere/new ] && [ ! -e ../elsewhere/new.lock ]
}

@test "deleting through a symbolic reference removes the end of its chain, --no-deref the symbolic one" {
    repo_setup
    vok update-ref refs/heads/master "$C1"
    vok update-ref -m "made" refs/heads/other "$C1"
    vok update-ref refs/heads/last "$C2"
    vok symbolic-ref refs/heads/hop refs/heads/last
    vok symbolic-ref refs/heads/sym refs/heads/hop
    vok symbolic-ref refs/remotes/o/HEAD refs/heads/other
    # A wrong old value is checked against the end of the chain.
    run --separate-stderr vok update-ref -d refs/heads/sym "$C1"
    assert_failure 1
    [ "$(cat .vok/refs/heads/last)" = "$C2" ]
    # Named without --no-deref: the reference at the end of the chain goes,
    # with its log; the symbolic references stay.
    for case in "refs/heads/sym $C2|last" "refs/remotes/o/HEAD|other" "HEAD|master"; do
        words=${case%|*} gone=${case#*|}
        run --separate-stderr vok update-ref -d $words
        assert_success
        [ ! -e ".vok/refs/heads/$gone" ] && [ ! -e ".vok/logs/refs/heads/$gone" ]
    done
    [ "$(cat .vok/refs/heads/sym)" = "ref: refs/heads/hop" ]
    [ "$(cat .vok/refs/heads/hop)" = "ref: refs/heads/last" ]
    [ "$(cat .vok/refs/remotes/o/HEAD)" = "ref: refs/heads/other" ]
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/master" ]
    # --no-deref deletes the symbolic reference alone.
    vok update-ref refs/heads/other "$C1"
    run vok update-ref -d --no-deref refs/remotes/o/HEAD
    assert_success
    [ ! -e .vok/refs/remotes/o/HEAD ]
    [ "$(cat .vok/refs/heads/other)" = "$C1" ]
    # A packed target is dropped from the packed file.
    vok update-ref refs/heads/last "$C2"
    vok pack-refs --all
    grep -q " refs/heads/last$" .vok/packed-refs
    run --separate-stderr vok update-ref -d refs/heads/sym
    assert_success
    ! grep -q refs/heads/last .vok/packed-refs
    run vok rev-parse --verify -q refs/heads/last
    assert_failure
    [ "$(cat .vok/refs/heads/sym)" = "ref: refs/heads/hop" ]
}

@test "symbolic-ref reads chains and writes with a log line" {
    repo_setup
    run --separate-stderr vok symbolic-ref HEAD
    assert_success
    assert_output "refs/heads/master"
    vok update-ref refs/heads/a "$C1"
    vok update-ref refs/heads/b "$C2"
    vok symbolic-ref refs/heads/s2 refs/heads/a
    vok symbolic-ref refs/heads/s1 refs/heads/s2
    run --separate-stderr vok symbolic-ref refs/heads/s1
    assert_output "refs/heads/a"

    run vok symbolic-ref refs/heads/a
    assert_failure 128
    run --separate-stderr vok symbolic-ref -q refs/heads/a
    assert_failure 1
    assert_output ""
    # A reference that does not exist is no symbolic one either.
    run vok symbolic-ref refs/heads/none
    assert_failure 128
}

@test "symbolic-ref refuses a head outside the top namespace and logs with -m" {
    repo_setup
    vok update-ref refs/heads/a "$C1"
    vok update-ref refs/heads/b "$C2"
    rm -f .vok/logs/HEAD
    run vok symbolic-ref HEAD heads/a
    assert_failure 128
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/master" ]
    run vok symbolic-ref -m "checkout: moving to a" HEAD refs/heads/a
    assert_success
    vok symbolic-ref -m "checkout: moving from a to b" HEAD refs/heads/b
    check_log_layout .vok/logs/HEAD
    expected="$ZERO $C1 Piet Oduya <piet.oduya@example.net> 1700000000 +0100	checkout: moving to a
$C1 $C2 Piet Oduya <piet.oduya@example.net> 1700000000 +0100	checkout: moving from a to b"
    [ "$(cat .vok/logs/HEAD)" = "$expected" ]
    run vok symbolic-ref -m "" HEAD refs/heads/a
    assert_failure 128
    run vok symbolic-ref a b c
    assert_failure 129
}

@test "check-ref-format --branch expands the previous-branch shorthand" {
    repo_setup
    vok update-ref refs/heads/master "$C1"
    vok update-ref refs/heads/side "$C1"
    vok symbolic-ref -m "checkout: moving from master to side" HEAD refs/heads/side
    vok symbolic-ref -m "checkout: moving from side to master" HEAD refs/heads/master
    run --separate-stderr vok check-ref-format --branch @{-1}
    assert_success
    assert_output "side"
    run --separate-stderr vok check-ref-format --branch @{-2}
    assert_success
    assert_output "master"
    # Fewer switches than asked: the text is taken as it is, and refused.
    run --separate-stderr vok check-ref-format --branch @{-3}
    assert_failure 128
}

@test "check-ref-format: statuses, --print and --branch" {
    table='0 refs/heads/master
0 a/b
0 /a/b
0 a//b
1 HEAD
1 a/*
1 a*/b
1 a/.b
1 a/b.
1 a..b/c
1 a/b@{1}
1 a/b.lock
1 a.lock/b
0 a/b.loc
1 a/b~1
1 a/b^
1 a/b:c
1 a/b?
1 a/b[
1 a/b\c'
    while IFS= read -r row; do
        want=${row%% *}
        name=${row#* }
        run vok check-ref-format "$name"
        [ "$status" -eq "$want" ] || { echo "name '$name': status $status, wanted $want"; return 1; }
    done <<<"$table"
    run --separate-stderr vok check-ref-format --print 'a//b///c'
    assert_success
    assert_output "a/b/c"
    run vok check-ref-format --print 'a/.b'
    assert_failure 1
    run --separate-stderr vok check-ref-format --branch topic/x
    assert_success
    assert_output "topic/x"
    run vok check-ref-format --branch 'a..b'
    assert_failure 128
    run vok check-ref-format
    assert_failure 129
    run vok check-ref-format -h
    assert_failure 129
    run vok check-ref-format --other a/b
    assert_failure 129
}

@test "update-ref and symbolic-ref say why a name is refused" {
    repo_setup
    vok update-ref refs/heads/master "$C1"
    table="refs/heads/a..b|it holds '..'
refs/heads/a.lock/b|a component ends with '.lock'
refs/heads/a.lock|it ends with '.lock'
refs/heads/a b|it holds a space
refs/heads/|it ends with '/'
config|a one-level name must be made of capital letters and '_' only"
    while IFS='|' read -r name reason; do
        run --separate-stderr vok update-ref "$name" "$C1"
        [ "$status" -eq 128 ] || { echo "$name: status $status"; return 1; }
        [[ "$stderr" == *"'$name' is not a valid reference name: $reason"* ]] ||
            { echo "$name: $stderr"; return 1; }
        run --separate-stderr vok update-ref -d "$name"
        [ "$status" -eq 1 ] && [[ "$stderr" == *": $reason"* ]] ||
            { echo "-d $name: $status $stderr"; return 1; }
        run --separate-stderr vok symbolic-ref refs/heads/s "$name"
        [ "$status" -eq 1 ] && [[ "$stderr" == *": $reason"* ]] ||
            { echo "symbolic-ref to $name: $status $stderr"; return 1; }
    done <<<"$table"
    # Nothing below a directory named like a lock file was made.
    [ "$(cd .vok/refs && find . -name '*.lock*')" = "" ]
}

@test "names with .., @{, control characters, .lock or a leading dot are refused everywhere" {
    repo_setup
    vok update-ref refs/heads/master "$C1"
    before=$(cd .vok && find . | LC_ALL=C sort)
    ctrl=$(printf 'refs/heads/a\001b')
    tab=$(printf 'refs/heads/a\tb')
    for name in 'refs/heads/a..b' 'refs/heads/a@{1}' "$ctrl" "$tab" 'refs/heads/x.lock' \
        'refs/heads/.hidden' 'refs/.dot/x' '../outside' 'refs/../../outside' 'config' 'index'; do
        run vok update-ref "$name" "$C1"
        assert_failure 128
        run vok update-ref -d "$name"
        assert_failure 1
        run vok update-ref --no-deref -d "$name"
        assert_failure 1
        run vok symbolic-ref "$name" refs/heads/master
        assert_failure 1
        run vok symbolic-ref refs/heads/ok "$name"
        assert_failure 1
        run vok symbolic-ref "$name"
        assert_failure 128
        run vok check-ref-format "$name"
        assert_failure 1
        run vok check-ref-format --print "$name"
        assert_failure 1
    done
    after=$(cd .vok && find . | LC_ALL=C sort)
    [ "$before" = "$after" ]
    [ ! -e outside ] && [ ! -e ../outside ]
    [ "$(cat .vok/refs/heads/master)" = "$C1" ]
}
