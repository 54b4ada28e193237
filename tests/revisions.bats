#!/usr/bin/env bats
# Revision expressions from the command line: a small history built with
# hash-object, update-ref and symbolic-ref, and the ids that expressions
# name, read back through the object inspection command's batch mode.

load test_helper

setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
}

# A tree file from "mode name id" lines.
make_tree() {
    python3 - "$@" <<'PY'
import sys
out = b""
for entry in sys.argv[1:]:
    mode, name, hex_id = entry.split(" ")
    out += mode.encode() + b" " + name.encode() + b"\0" + bytes.fromhex(hex_id)
sys.stdout.buffer.write(out)
PY
}

# A commit object from its tree, date, message and parents; prints its id.
make_commit() {
    local tree=$1 date=$2 message=$3
    shift 3
    {
        printf 'tree %s\n' "$tree"
        for parent in "$@"; do printf 'parent %s\n' "$parent"; done
        printf 'author Wren Halloway <wren.halloway@example.org> %s +0000\n' "$date"
        printf 'committer Wren Halloway <wren.halloway@example.org> %s +0000\n\n%s\n' "$date" "$message"
    } >commit.txt
    vok hash-object -w -t commit commit.txt
}

# c1 <- c2 <- c3 <- merge and c1 <- side <- merge; main at merge, side at
# side, the annotated tag v1 at merge, the head on main.
history_setup() {
    export VOK_TEMPLATE_DIR=
    export VOK_COMMITTER_NAME="Piet Oduya" VOK_COMMITTER_EMAIL="piet.oduya@example.net"
    export VOK_COMMITTER_DATE="1700000000 +0000"
    vok init -q repo 2>/dev/null
    cd repo
    printf 'alpha\n' >a.txt
    printf 'beta\n' >b.txt
    A=$(vok hash-object -w a.txt)
    B=$(vok hash-object -w b.txt)
    make_tree "100644 b.txt $B" >sub.tree
    SUB=$(vok hash-object -w -t tree sub.tree)
    make_tree "100644 a.txt $A" "40000 sub $SUB" >root.tree
    ROOT=$(vok hash-object -w -t tree root.tree)
    C1=$(make_commit "$ROOT" 1000 "first commit")
    C2=$(make_commit "$ROOT" 2000 "second commit" "$C1")
    C3=$(make_commit "$ROOT" 3000 "third commit" "$C2")
    SIDE=$(make_commit "$ROOT" 2500 "side work" "$C1")
    MERGE=$(make_commit "$ROOT" 4000 "merge side" "$C3" "$SIDE")
    printf 'object %s\ntype commit\ntag v1\ntagger T <t@x> 4000 +0000\n\nv1\n' "$MERGE" >tag.txt
    TAG=$(vok hash-object -w -t tag tag.txt)
    vok update-ref refs/heads/main "$MERGE"
    vok update-ref refs/heads/side "$SIDE"
    vok update-ref refs/tags/v1 "$TAG"
    vok symbolic-ref HEAD refs/heads/main
    # The inspection command is the way to see what an expression names.
    if printf 'HEAD\n' | vok cat-file --batch-check 2>&1 | grep -q 'not available yet'; then
        skip "the object inspection command is not wired yet"
    fi
}

# The id that the expression names, or "missing".
id_of() {
    printf '%s\n' "$1" | vok cat-file --batch-check 2>/dev/null | {
        read -r first second _
        if [ "$second" = missing ]; then echo missing; else echo "$first"; fi
    }
}

# Checks every "expression expected-id" pair of standard input.
check_table() {
    local expression expected got failed=0
    while IFS='|' read -r expression expected; do
        [ -n "$expression" ] || continue
        got=$(id_of "$expression")
        if [ "$got" != "$expected" ]; then
            echo "$expression: got $got, expected $expected"
            failed=1
        fi
    done
    return $failed
}

@test "expressions name the objects of a small history" {
    history_setup
    check_table <<EOF
main|$MERGE
heads/main|$MERGE
refs/heads/main|$MERGE
HEAD|$MERGE
v1|$TAG
main^|$C3
main^2|$SIDE
main^0|$MERGE
v1^0|$MERGE
main~|$C3
main~2|$C2
main~3|$C1
main^2~1|$C1
v1^{}|$MERGE
v1^{tree}|$ROOT
main:a.txt|$A
main:sub/b.txt|$B
main:sub|$SUB
$C2|$C2
${C2:0:7}|$C2
v1-2-g${C2:0:7}|$C2
:/second|$C2
:/^side|$SIDE
main^3|missing
main~4|missing
nosuch|missing
main:nosuch|missing
${C2:0:3}|missing
heads/../main|missing
EOF
}

@test "an abbreviation shared by two objects is ambiguous" {
    history_setup
    # Two blobs whose ids share their first five digits.
    python3 - <<'PY'
import hashlib
seen = {}
i = 0
while True:
    data = b"blob %d\n" % i
    prefix = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()[:5]
    if prefix in seen:
        open("one", "wb").write(seen[prefix])
        open("two", "wb").write(data)
        break
    seen[prefix] = data
    i += 1
PY
    ONE=$(vok hash-object -w one)
    TWO=$(vok hash-object -w two)
    [ "${ONE:0:5}" = "${TWO:0:5}" ]
    run --separate-stderr bash -c "printf '%s\n' '${ONE:0:5}' | \"\$VOK_BIN\" cat-file --batch-check"
    assert_output "${ONE:0:5} missing"
    [[ "$stderr" == *"short id ${ONE:0:5} is ambiguous"* ]]
    # One digit past the shared prefix tells them apart.
    n=5
    while [ "${ONE:0:n}" = "${TWO:0:n}" ]; do n=$((n + 1)); done
    [ "$(id_of "${ONE:0:n}")" = "$ONE" ]
    [ "$(id_of "${TWO:0:n}")" = "$TWO" ]
}

@test "log selectors after a few updates" {
    history_setup
    vok update-ref -d refs/heads/main
    VOK_COMMITTER_DATE="1700000000 +0000" vok update-ref -m one refs/heads/main "$C1"
    VOK_COMMITTER_DATE="1700001000 +0000" vok update-ref -m two refs/heads/main "$C2"
    VOK_COMMITTER_DATE="1700002000 +0000" vok update-ref -m three refs/heads/main "$C3"
    check_table <<EOF
main@{0}|$C3
main@{1}|$C2
main@{2}|$C1
@{1}|$C2
main@{1700001500}|$C2
main@{2023-11-14 22:38:20 +0000}|$C2
main@{1}~1|$C1
tags/v1@{0}|missing
EOF
    # Before the log: a warning and the first value.
    run --separate-stderr bash -c 'printf "main@{1600000000}\n" | "$VOK_BIN" cat-file --batch-check'
    assert_output --partial "$C1 commit"
    [[ "$stderr" == *"log for 'main' only goes back to"* ]]
    # Counting past the log ends the program.
    run --separate-stderr bash -c 'printf "main@{5}\n" | "$VOK_BIN" cat-file --batch-check'
    assert_failure 128
    [[ "$stderr" == *"log for 'main' only has 3 entries"* ]]
}

@test "previous branches after switching the head between branches" {
    history_setup
    vok update-ref refs/heads/topic "$C2"
    vok symbolic-ref -m "checkout: moving from main to side" HEAD refs/heads/side
    vok symbolic-ref -m "checkout: moving from side to topic" HEAD refs/heads/topic
    vok symbolic-ref -m "checkout: moving from topic to main" HEAD refs/heads/main
    check_table <<EOF
@{-1}|$C2
@{-2}|$SIDE
@{-3}|$MERGE
@{-1}~1|$C1
@{-4}|missing
EOF
}

@test "upstreams come from the branch configuration" {
    history_setup
    vok update-ref refs/remotes/origin/main "$C1"
    cat >>.vok/config <<'EOF'
[branch "main"]
	remote = origin
	merge = refs/heads/main
[remote "origin"]
	fetch = +refs/heads/*:refs/remotes/origin/*
EOF
    check_table <<EOF
main@{upstream}|$C1
main@{u}|$C1
@{u}|$C1
main@{u}~0|$C1
EOF
    run --separate-stderr bash -c 'printf "side@{u}\n" | "$VOK_BIN" cat-file --batch-check'
    assert_output "side@{u} missing"
    [[ "$stderr" == *"no upstream configured for branch 'side'"* ]]
}
