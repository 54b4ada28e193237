#!/usr/bin/env bats
# mailinfo on messages built with python's email package, and patch-id on
# commit streams, checked against an independent hash in python.

load test_helper

BUILDERS="$VOK_SOURCE_DIR/tests/support/patch_builders.py"

# mail_case KIND: runs mailinfo on the built message; info, msg and patch
# are left in files of those names.
mail_case() {
    python3 "$BUILDERS" mail "$1" >mail.eml
    vok mailinfo "${@:2}" msg patch <mail.eml >info
}

@test "mailinfo gives back author, subject, message and patch of MIME messages" {
    mail_case multipart
    grep -qx 'Author: Renée Quill' info
    grep -qx 'Email: renee@quill.example' info
    grep -qx 'Subject: café au lait' info
    grep -qx 'Date: Sun, 27 Dec 2026 01:00:00 +0000' info
    grep -q '^Greets in élève style.$' msg
    grep -q '^Second paragraph.$' msg
    grep -q '^+grüß dich$' patch
    grep -q '^diff --vok a/greet b/greet$' patch
    ! grep -q 'diff' msg
}

@test "mailinfo keeps the last bytes of a padded base-64 body" {
    mail_case base64
    grep -q '^Make greet friendlier.$' msg
    [ "$(tail -c 3 patch)" = "+ok" ]
    grep -qx 'Subject: grüße' info
    grep -qx 'Author: Odo Brackwater' info
}

@test "mailinfo re-encodes quoted-printable Latin-1 into UTF-8, or not with -n" {
    mail_case latin1
    grep -qx 'Author: Jörg Späth' info
    grep -q '^Straße und Flüsse, a long line that the encoder has to fold because it runs on past seventy-six characters.$' msg
    mail_case latin1 -n
    grep -q "$(printf 'Stra\xdfe')" msg
}

@test "in-body headers override the mail's, and a scissors line cuts what is above it" {
    mail_case inbody
    grep -qx 'Author: Ida Real' info
    grep -qx 'Subject: right title' info
    grep -qx 'The message.' msg
    mail_case scissors --scissors
    ! grep -q Chatter msg
    grep -qx 'Kept text.' msg
    grep -qx 'Subject: after the cut' info
    mail_case scissors --no-scissors
    grep -q Chatter msg
}

@test "mailinfo subjects: prefixes and brackets" {
    local cases=(
        'Re: [PATCH 1/2] title|title|'
        '[PATCH] [ui] title|[ui] title|-b'
        '[PATCH] [ui] title|title|'
        '[PATCH] keep all|[PATCH] keep all|-k'
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r subject expected option <<<"$c"
        printf 'From: Pia Tester <pia@tester.example>\nSubject: %s\n\nbody\n' "$subject" >m
        vok mailinfo $option msg patch <m >info
        grep -qxF "Subject: $expected" info || { echo "$subject -> $(grep Subject info)"; return 1; }
    done
}

# A commit stream of one commit whose patch is PATCH-TEXT.
stream() {
    printf 'commit %s\nAuthor: Pia Tester <pia@tester.example>\n\n    message %s\n\n' "$1" "$1"
    cat "$2"
}

@test "patch-id: a cherry-pick with other context and line numbers has the same identity" {
    printf 'diff --vok a/f b/f\nindex 1111111..2222222 100644\n--- a/f\n+++ b/f\n@@ -10,3 +10,3 @@\n ctx\n-old line\n+new  line\n ctx\n' >one
    printf 'diff --vok a/f b/f\nindex 3333333..4444444 100644\n--- a/f\n+++ b/f\n@@ -52,3 +54,3 @@\n ctx\n-old line\n+new line\n ctx\n' >two
    local c1=1234567890abcdef1234567890abcdef12345678 c2=fedcba0987654321fedcba0987654321fedcba09
    { stream $c1 one; stream $c2 two; } | vok patch-id >ids
    [ "$(wc -l <ids)" -eq 2 ]
    [ "$(cut -d' ' -f1 ids | sort -u | wc -l)" -eq 1 ]
    grep -q " $c1\$" ids && grep -q " $c2\$" ids
    [ "$(head -1 ids | cut -d' ' -f1)" = "$(python3 "$BUILDERS" patchid one)" ]
}

@test "patch-id reads a 5,000-byte line whole" {
    python3 -c "print('diff --vok a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-short\n+' + 'w' * 4000 + ' ' + '-' * 999)" >long
    stream 1234567890abcdef1234567890abcdef12345678 long | vok patch-id >ids
    [ "$(wc -l <ids)" -eq 1 ]
    [ "$(cut -d' ' -f1 ids)" = "$(python3 "$BUILDERS" patchid long)" ]
}

@test "patch-id prints nothing for a commit without a patch" {
    printf 'commit 1234567890abcdef1234567890abcdef12345678\n\n    only a message\n' | vok patch-id >ids
    [ ! -s ids ]
}
