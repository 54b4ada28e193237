#!/usr/bin/env python3
"""Applies the binary patch of one file to its old content.

Usage: binary_patch.py PATCH OLD OUT [reverse]

PATCH holds one file's patch with a binary patch: after the line
"VOK binary patch" come two hunks (old to new, then new to old), each a
method line ("literal SIZE" or "delta SIZE"), data lines and an empty
line. A data line is a length character ('A'-'Z' for 1-26 bytes, 'a'-'z'
for 27-52) and base-85 text, five characters per four bytes. The data of
a hunk is one zlib stream. A literal is the new content; a delta starts
with the source and target sizes (7-bit groups, least significant first)
and then copies from the source (a byte with bit 7 set, followed by the
offset and size bytes its low bits name) or inserts (a byte of 1-127 and
that many bytes), as in a pack (read_pack.py applies it). Writes the result of the first hunk applied to OLD, or
of the second with "reverse", to OUT; prints the method used.
"""
import base64
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from read_pack import PackError, apply_delta  # noqa: E402


def fail(message):
    sys.exit("binary_patch.py: " + message)


def decode_line(line):
    first = line[0]
    if ord("A") <= first <= ord("Z"):
        count = first - ord("A") + 1
    elif ord("a") <= first <= ord("z"):
        count = first - ord("a") + 27
    else:
        fail("bad length character in %r" % line)
    text = line[1:]
    if len(text) % 5:
        fail("data line of %d characters" % len(text))
    # The alphabet is the one of RFC 1924, which python's decoder reads
    # (and refuses a character outside it or a group out of range).
    try:
        out = base64.b85decode(text)
    except ValueError as error:
        fail("bad data line: %s" % error)
    if not len(out) - 4 < count <= len(out):
        fail("length %d does not fit %d decoded bytes" % (count, len(out)))
    return out[:count]


def read_hunks(lines):
    start = lines.index(b"VOK binary patch") + 1
    hunks = []
    at = start
    while len(hunks) < 2:
        method, size = lines[at].split(b" ")
        at += 1
        pieces = []
        while lines[at]:
            pieces.append(decode_line(lines[at]))
            at += 1
        at += 1
        content = zlib.decompress(b"".join(pieces))
        if len(content) != int(size):
            fail("%s of %d bytes announced %s" % (method, len(content), size))
        hunks.append((method.decode(), content))
    return hunks


def main():
    patch, old_path, out_path = sys.argv[1:4]
    reverse = len(sys.argv) > 4 and sys.argv[4] == "reverse"
    lines = open(patch, "rb").read().split(b"\n")
    method, content = read_hunks(lines)[1 if reverse else 0]
    old = open(old_path, "rb").read()
    try:
        result = content if method == "literal" else apply_delta(old, content)
    except PackError as error:
        fail(str(error))
    open(out_path, "wb").write(result)
    print(method)


main()
