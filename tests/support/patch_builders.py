#!/usr/bin/env python3
"""Builders of patch and mail fixtures made without vok.

  binary OLD NEW PATH [--announce N]   a binary literal patch turning file
                                       OLD into file NEW at PATH (OLD may be
                                       '-' for a creation); --announce
                                       overrides the announced length
  binary-delta OLD NEW PATH            the same as a delta hunk: NEW is OLD
                                       with bytes appended, so the delta is
                                       one copy of OLD and one insertion
  mail KIND                            a message built with the email
                                       package, on standard output
  patchid FILE                         the identity of the patch stream in
                                       FILE: SHA-1 of its patch lines with
                                       white space removed, hunk headers
                                       left out
"""
import base64
import hashlib
import re
import sys
import zlib
from email.header import Header
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import charset as email_charset


def blob_id(data):
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


def base85_lines(data):
    out = []
    for i in range(0, len(data), 52):
        chunk = data[i:i + 52]
        n = len(chunk)
        letter = chr(ord('A') + n - 1) if n <= 26 else chr(ord('a') + n - 27)
        padded = chunk + b"\0" * (-n % 4)
        out.append(letter + base64.b85encode(padded).decode() + "\n")
    return "".join(out)


def binary(old_path, new_path, path, announce=None):
    old = b"" if old_path == "-" else open(old_path, "rb").read()
    new = open(new_path, "rb").read()
    comp = zlib.compress(new, 9)
    length = len(new) if announce is None else announce
    head = "diff --vok a/%s b/%s\n" % (path, path)
    if old_path == "-":
        head += "new file mode 100644\nindex %s..%s\n" % ("0" * 40, blob_id(new))
    else:
        head += "index %s..%s 100644\n" % (blob_id(old), blob_id(new))
    back = zlib.compress(old, 9)
    body = "VOK binary patch\nliteral %d\n%s\nliteral %d\n%s\n" % (
        length, base85_lines(comp), len(old), base85_lines(back))
    sys.stdout.write(head + body)


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7f
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def binary_delta(old_path, new_path, path):
    old = open(old_path, "rb").read()
    new = open(new_path, "rb").read()
    assert new.startswith(old) and 0 < len(new) - len(old) <= 127 and len(old) < 1 << 16
    # Copy OLD (offset 0, size in two bytes), then insert the rest.
    delta = varint(len(old)) + varint(len(new))
    delta += bytes([0x80 | 0x10 | 0x20, len(old) & 0xff, len(old) >> 8])
    tail = new[len(old):]
    delta += bytes([len(tail)]) + tail
    comp = zlib.compress(delta, 9)
    head = "diff --vok a/%s b/%s\nindex %s..%s 100644\n" % (path, path, blob_id(old), blob_id(new))
    sys.stdout.write(head + "VOK binary patch\ndelta %d\n%s\n" % (len(delta), base85_lines(comp)))


PATCH = ("---\n greet | 1 +\n 1 file changed\n\n"
         "diff --vok a/greet b/greet\n--- a/greet\n+++ b/greet\n"
         "@@ -1 +1,2 @@\n hallo\n+gr\u00fc\u00df dich\n")


def mail(kind):
    if kind == "multipart":
        m = MIMEMultipart()
        m["From"] = Header("Ren\u00e9e Quill", "iso-8859-1").encode() + " <renee@quill.example>"
        m["Subject"] = Header("[PATCH 2/3] caf\u00e9 au lait", "utf-8").encode()
        m["Date"] = "Sun, 27 Dec 2026 01:00:00 +0000"
        m.attach(MIMEText("Greets in \u00e9l\u00e8ve style.\n\nSecond paragraph.\n", "plain", "iso-8859-1"))
        m.attach(MIMEText(PATCH, "plain", "utf-8"))
        out = m.as_string()
    elif kind == "base64":
        # One part, base-64 with padding: the text's length is not a
        # multiple of three, so its last group is padded.
        cs = email_charset.Charset("utf-8")
        cs.body_encoding = email_charset.BASE64
        text = "Make greet friendlier.\n" + PATCH + "+ok"
        t = MIMEText("", "plain")
        t.set_payload(text, cs)
        t["From"] = "Odo Brackwater <odo@brackwater.example>"
        t["Subject"] = "=?utf-8?q?Re=3A_=5BPATCH=5D_gr=C3=BC=C3=9Fe?="
        out = t.as_string()
    elif kind == "latin1":
        # Quoted-printable Latin-1 text; the target encoding is UTF-8.
        cs = email_charset.Charset("iso-8859-1")
        cs.body_encoding = email_charset.QP
        t = MIMEText("", "plain")
        t.set_payload("Stra\u00dfe und Fl\u00fcsse, a long line that the encoder has to fold "
                      "because it runs on past seventy-six characters.\n" + PATCH, cs)
        t["From"] = "=?iso-8859-1?q?J=F6rg_Sp=E4th?= <joerg@spaeth.example>"
        t["Subject"] = "[PATCH] tidy"
        out = t.as_string()
    elif kind == "inbody":
        out = ("From: Mail Sender <sender@relay.example>\nSubject: [PATCH] wrong title\n\n"
               "From: Ida Real <ida@real.example>\nSubject: right title\n\n"
               "The message.\n" + PATCH)
    elif kind == "scissors":
        out = ("From: Tam Cutter <tam@cutter.example>\nSubject: [PATCH] cut here\n\n"
               "Chatter above the cut.\n-- >8 --\nSubject: after the cut\n\nKept text.\n" + PATCH)
    else:
        raise SystemExit("unknown mail kind " + kind)
    sys.stdout.buffer.write(out.encode("utf-8", "surrogateescape"))


def patchid(path):
    h = hashlib.sha1()
    for line in open(path, "rb").read().split(b"\n"):
        if line.startswith(b"@@ ") or line.startswith(b"index ") or line.startswith(b"commit "):
            continue
        h.update(re.sub(rb"\s", b"", line))
    print(h.hexdigest())


if __name__ == "__main__":
    if sys.argv[1] == "binary":
        announce = None
        if "--announce" in sys.argv:
            announce = int(sys.argv[sys.argv.index("--announce") + 1])
        binary(sys.argv[2], sys.argv[3], sys.argv[4], announce)
    elif sys.argv[1] == "binary-delta":
        binary_delta(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "mail":
        mail(sys.argv[2])
    elif sys.argv[1] == "patchid":
        patchid(sys.argv[2])
