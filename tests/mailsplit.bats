#!/usr/bin/env bats
# Cutting mailboxes and maildirs into numbered message files.

load test_helper

# The output directories the cases name; the command writes into an
# existing directory and makes none.
setup() {
    common_setup
    mkdir -p out a b
}

# Writes a mailbox of $1 messages built by python's email package.
make_mbox() {
    python3 - "$1" "$2" <<'PY'
import mailbox, sys, email.message
box = mailbox.mbox(sys.argv[2])
for i in range(int(sys.argv[1])):
    m = email.message.EmailMessage()
    m["From"] = "Wren Halloway <wren@example.org>"
    m["Subject"] = f"note {i + 1}"
    m.set_content(f"body of note {i + 1}\nFrom the second line\n")
    box.add(m)
box.flush()
PY
}

@test "a mailbox of three messages gives three numbered files that parse back" {
    make_mbox 3 box
    run "$VOK_BIN" mailsplit -oout box
    [ "$status" -eq 0 ]
    [ "$output" = 3 ]
    [ "$(ls out)" = "$(printf '0001\n0002\n0003')" ]
    python3 - <<'PY'
import email
for i in range(3):
    m = email.message_from_bytes(open(f"out/{i + 1:04d}", "rb").read())
    assert m["Subject"] == f"note {i + 1}", m["Subject"]
    assert f"body of note {i + 1}" in m.get_payload(), m.get_payload()
PY
}

@test "digit count and first number shape the names; the count is what was written" {
    make_mbox 2 box
    run "$VOK_BIN" mailsplit -d3 -f7 box out
    [ "$status" -eq 0 ]
    [ "$output" = 2 ]
    [ "$(ls out)" = "$(printf '008\n009')" ]
}

@test "bad options are refused" {
    mkdir -p out
    local args
    for args in "-d2 -oout" "-d10 -oout" "-dx -oout" "" "a b c"; do
        run "$VOK_BIN" mailsplit $args </dev/null
        [ "$status" -eq 129 ] || { echo "args: $args"; false; }
    done
    for args in "-fx -oout" "--bogus -oout"; do
        run "$VOK_BIN" mailsplit $args </dev/null
        [ "$status" -eq 128 ] || { echo "args: $args"; false; }
    done
    [ -z "$(ls out)" ]
}

@test "a message without a separator line needs -b, and an existing file is never replaced" {
    mkdir -p out
    printf 'Subject: bare\n\nhello\n' > bare
    echo precious > out/0001
    run "$VOK_BIN" mailsplit -oout bare
    [ "$status" -eq 1 ]
    [ "$(cat out/0001)" = precious ]
    run "$VOK_BIN" mailsplit -oout -b bare
    [ "$status" -eq 128 ]
    [ "$(cat out/0001)" = precious ]
    rm out/0001
    run "$VOK_BIN" mailsplit -oout -b bare
    [ "$status" -eq 0 ]
    cmp bare out/0001
}

@test "empty standard input writes nothing; an empty or missing file is an error" {
    mkdir -p out
    run "$VOK_BIN" mailsplit -oout </dev/null
    [ "$status" -eq 0 ]
    [ "$output" = 0 ]
    : > empty
    run "$VOK_BIN" mailsplit -oout empty
    [ "$status" -eq 1 ]
    run "$VOK_BIN" mailsplit -oout missing
    [ "$status" -eq 1 ]
    [ -z "$(ls out)" ]
}

@test "carriage returns are dropped unless --keep-cr" {
    printf 'From x@example.org Mon Mar  2 14:05:09 2026\r\nSubject: cr\r\n\r\nline\r\n' > box
    "$VOK_BIN" mailsplit -oa box
    "$VOK_BIN" mailsplit -ob --keep-cr box
    [ "$(od -An -c a/0001 | tr -d ' \n' | grep -c '\\r')" -eq 0 ]
    cmp box b/0001
}

@test "a maildir is split in sorted order of cur then new, skipping dot-files" {
    mkdir -p md/cur md/new out
    printf 'Subject: c2\n\nx\n' > md/cur/2
    printf 'Subject: c1\n\nx\n' > md/cur/1
    printf 'Subject: n1\n\nx\n' > md/new/1
    printf 'Subject: hidden\n\nx\n' > md/new/.hidden
    run "$VOK_BIN" mailsplit -oout md
    [ "$status" -eq 0 ]
    [ "$output" = 3 ]
    [ "$(head -1 -q out/0001 out/0002 out/0003)" = "$(printf 'Subject: c1\nSubject: c2\nSubject: n1')" ]
}
