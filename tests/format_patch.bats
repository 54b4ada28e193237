#!/usr/bin/env bats
# format-patch: a three-commit series with a cover letter, parsed by
# python's email package (subjects and names decoded, one address per
# From, threading headers), split and read back by mailsplit and mailinfo,
# and applied with apply to reproduce the tip; numbering, standard output,
# commits already upstream, and sign-offs.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Zoë Marchetti" VOK_AUTHOR_EMAIL="zoe@marchetti.example"
    export VOK_COMMITTER_NAME="Zoë Marchetti" VOK_COMMITTER_EMAIL="zoe@marchetti.example"
    vok init -q repo
    cd repo
    vok symbolic-ref HEAD refs/heads/main
    printf 'base\n' >a.txt
    vok add a.txt
    vok commit -q -m "Base"
    base=$(vok rev-parse HEAD)
    for i in 1 2 3; do
        printf 'line %s\n' "$i" >>a.txt
        printf 'file %s\n' "$i" >"f$i.txt"
        vok add a.txt "f$i.txt"
        vok commit -q -m "Café step $i" -m "Why step $i matters."
    done
}

@test "a series with a cover letter: mail that python reads, threaded" {
    run --separate-stderr vok format-patch -o ../out --cover-letter --thread=deep "$base"
    assert_success
    assert_output "../out/0001-cover-letter.patch
../out/0002-Caf-step-1.patch
../out/0003-Caf-step-2.patch
../out/0004-Caf-step-3.patch"
    python3 - ../out <<'PY'
import email, email.header, email.utils, os, sys
d = sys.argv[1]
names = sorted(os.listdir(d))
ids = []
for n, name in enumerate(names):
    msg = email.message_from_bytes(open(os.path.join(d, name), "rb").read())
    subject = str(email.header.make_header(email.header.decode_header(msg["Subject"])))
    sender = email.utils.getaddresses([msg["From"]])
    assert len(sender) == 1, sender
    realname = str(email.header.make_header(email.header.decode_header(sender[0][0])))
    assert realname == "Zoë Marchetti", realname
    assert sender[0][1] == "zoe@marchetti.example"
    assert subject.startswith("[PATCH %d/4] " % (n + 1)), subject
    if n:
        assert subject.endswith("Café step %d" % n), subject
        refs = msg["References"].split()
        assert refs == ["<%s>" % i for i in ids], (refs, ids)
        assert msg["In-Reply-To"] == "<%s>" % ids[-1]
    ids.append(msg["Message-Id"].strip("<>"))
PY
}

@test "mailsplit, mailinfo and apply of the series reproduce the tip" {
    vok format-patch --stdout "$base" >../series.mbox
    tip=$(vok rev-parse HEAD^{tree})
    vok reset -q --hard "$base"
    mkdir ../mails
    [ "$(vok mailsplit -o../mails ../series.mbox)" = 3 ]
    for mail in ../mails/*; do
        vok mailinfo ../msg ../patch <"$mail" >../info
        grep -q '^Author: Zoë Marchetti$' ../info
        grep -q '^Subject: Café step [123]$' ../info
        grep -q '^Why step [123] matters\.$' ../msg
        vok apply --index ../patch
    done
    [ "$(vok write-tree)" = "$tip" ]
}

@test "numbering, single patches, standard output and commits already upstream" {
    run --separate-stderr vok format-patch --stdout -1
    assert_success
    assert_line "Subject: [PATCH] =?UTF-8?q?Caf=C3=A9=20step=203?="
    run --separate-stderr vok format-patch --stdout -n -1
    assert_line --partial "Subject: [PATCH 1/1]"
    run --separate-stderr vok format-patch --stdout -k -1
    assert_line --partial "Subject: =?UTF-8?q?Caf=C3=A9=20step=203?="
    run --separate-stderr vok format-patch --stdout -n -k -1
    assert_failure 128
    # The second change made again upstream is left out.
    vok checkout -q -b upstream "$base"
    printf 'line 1\n' >>a.txt
    printf 'file 1\n' >f1.txt
    vok add a.txt f1.txt
    vok commit -q -m "The first step, upstream"
    run --separate-stderr vok format-patch --stdout --ignore-if-in-upstream upstream..main
    assert_success
    [ "$(printf '%s\n' "$output" | grep -c '^From [0-9a-f]\{40\} ')" = 2 ]
    run --separate-stderr vok format-patch --stdout -s -1 main
    assert_line "Signed-off-by: Zoë Marchetti <zoe@marchetti.example>"
    run --separate-stderr vok format-patch --stdout -o x -1
    assert_failure 128
}

@test "names with specials are quoted, long subjects fold into short words, both read back" {
    long="Überarbeitung der Zeilenlogik für sehr lange Betreffzeilen mit Umlauten äöü und noch mehr Text"
    printf 'more\n' >>a.txt
    vok add a.txt
    VOK_AUTHOR_NAME="Okafor, Mira (QA)" VOK_AUTHOR_EMAIL="mira@okafor.example" \
        vok commit -q -m "Plain subject"
    printf 'again\n' >>a.txt
    vok add a.txt
    VOK_AUTHOR_NAME='Jörg "Jo" Brenner' VOK_AUTHOR_EMAIL="jo@brenner.example" \
        vok commit -q -m "$long"
    vok format-patch -o ../out -2 >/dev/null
    LONG="$long" python3 - ../out <<'PY'
import email, email.header, email.utils, os, sys
d = sys.argv[1]
want = [("Okafor, Mira (QA)", "mira@okafor.example", "Plain subject"),
        ('Jörg "Jo" Brenner', "jo@brenner.example", os.environ["LONG"])]
for n, (name, (wname, waddr, wsubject)) in enumerate(zip(sorted(os.listdir(d)), want)):
    raw = open(os.path.join(d, name), "rb").read()
    head = raw.split(b"\n\n", 1)[0]
    for line in head.split(b"\n"):
        assert b"\r" not in line
        for word in line.split():
            if word.startswith(b"=?"):
                assert len(word) <= 75, word
    msg = email.message_from_bytes(raw)
    sender = email.utils.getaddresses([msg["From"]])
    assert len(sender) == 1, sender
    realname = str(email.header.make_header(email.header.decode_header(sender[0][0])))
    assert (realname, sender[0][1]) == (wname, waddr), (realname, sender)
    subject = str(email.header.make_header(email.header.decode_header(msg["Subject"])))
    assert subject == "[PATCH %d/2] %s" % (n + 1, wsubject), subject
PY
    vok mailinfo ../msg ../patch <"$(ls ../out/*.patch | tail -1)" >../info
    grep -qx "Subject: $long" ../info
    grep -qx 'Author: Jörg "Jo" Brenner' ../info
}

@test "quiet prints no file names and writes the same whole mails, which python reads and patch applies" {
    vok format-patch -o ../loud "$base" >/dev/null
    run --separate-stderr vok format-patch --quiet -o ../quiet "$base"
    assert_success
    assert_output ""
    [ "$(ls ../quiet)" = "$(ls ../loud)" ]
    for name in ../loud/*; do
        cmp "$name" "../quiet/${name##*/}"
    done
    python3 - ../quiet <<'PY'
import email, os, re, sys
d = sys.argv[1]
for n, name in enumerate(sorted(os.listdir(d))):
    msg = email.message_from_bytes(open(os.path.join(d, name), "rb").read())
    body = msg.get_payload(decode=True).decode()
    assert "+++ b/f%d.txt\n@@ -0,0 +1 @@\n+file %d\n" % (n + 1, n + 1) in body, (name, body)
    assert re.search(r"^ f%d\.txt +\| +1 \+$" % (n + 1), body, re.M), (name, body)
PY
    mkdir ../tree
    vok show "$base:a.txt" >../tree/a.txt
    for mail in ../quiet/*; do
        patch -s -p1 -d ../tree <"$mail"
    done
    cmp ../tree/a.txt a.txt
    cmp ../tree/f3.txt f3.txt
}

@test "a subject paragraph of several lines: plain text folds, 8-bit text folds between encoded words" {
    printf 'more\n' >>a.txt
    vok add a.txt
    vok commit -q -m "$(printf 't3 twentyfive\n    Signed-off-by: Mira <mira@okafor.example>')"
    printf 'again\n' >>a.txt
    vok add a.txt
    vok commit -q -m "$(printf 'Überarbeitung der Zeilenlogik für sehr lange Betreffzeilen\nmit Umlauten äöü und noch mehr Text, der weit über eine Zeile geht')"
    vok format-patch -o ../out --subject-prefix="PATCH v12" -2 >/dev/null
    python3 - ../out <<'PY'
import email, email.header, email.policy, os, sys
d = sys.argv[1]
want = ["t3 twentyfive Signed-off-by: Mira <mira@okafor.example>",
        "Überarbeitung der Zeilenlogik für sehr lange Betreffzeilen mit Umlauten äöü"
        " und noch mehr Text, der weit über eine Zeile geht"]
for n, (name, wsubject) in enumerate(zip(sorted(os.listdir(d)), want)):
    raw = open(os.path.join(d, name), "rb").read()
    head = raw.split(b"\n\n", 1)[0].decode()
    lines = head.split("\n")
    at = [i for i, line in enumerate(lines) if line.startswith("Subject: ")][0]
    field = [lines[at]]
    while at + len(field) < len(lines) and lines[at + len(field)][:1] in (" ", "\t"):
        field.append(lines[at + len(field)])
    assert len(field) > 1, field
    for line in field:
        if "=?" in line:
            assert len(line) <= 76, line
    if n == 0:
        assert "=?" not in "".join(field), field
    lead = "[PATCH v12 %d/2] " % (n + 1)
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    subject = msg["Subject"]
    assert "\n" not in subject, repr(subject)
    assert " ".join(subject.split()) == lead + wsubject, repr(subject)
    if n == 1:
        plain = email.message_from_bytes(raw)
        decoded = str(email.header.make_header(email.header.decode_header(plain["Subject"])))
        assert decoded == lead + wsubject, repr(decoded)
PY
    for mail in ../out/*; do
        vok mailinfo ../msg ../patch <"$mail" >>../info
    done
    grep -qx 'Subject: t3 twentyfive Signed-off-by: Mira <mira@okafor.example>' ../info
    grep -qx 'Subject: Überarbeitung der Zeilenlogik für sehr lange Betreffzeilen mit Umlauten äöü und noch mehr Text, der weit über eine Zeile geht' ../info
}
