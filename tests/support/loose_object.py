#!/usr/bin/env python3
"""Reads a loose object of a repository with zlib and checks its id.

usage: loose_object.py OBJECT_DIR ID COMMAND [ARGS...]

Inflates OBJECT_DIR/xx/yyyy..., checks that the SHA-1 of the inflated
bytes is ID (except for "raw"), and then:

  raw                   writes the inflated bytes, header included, to
                        standard output (for an outside check of the id)
  content FILE          writes the object's content to FILE
  tag-fields            prints the tag's header lines as NAME=VALUE, then
                        "message=" and the message in Python's repr
  tag-split PAYLOAD SIG writes the signed part (everything before the line
                        that opens the signature) and the signature block
  tree                  prints one line per entry: mode, name, hex id
"""
import hashlib
import sys
import zlib

MARKER = b"-----BEGIN PGP SIGNATURE-----"


def read_object(object_dir, hex_id):
    path = "%s/%s/%s" % (object_dir, hex_id[:2], hex_id[2:])
    raw = zlib.decompress(open(path, "rb").read())
    if hashlib.sha1(raw).hexdigest() != hex_id:
        sys.exit("id mismatch for %s" % hex_id)
    header, content = raw.split(b"\0", 1)
    kind, size = header.split(b" ")
    if int(size) != len(content):
        sys.exit("size mismatch for %s" % hex_id)
    return kind.decode(), content


def split_signature(content):
    at = 0
    while at < len(content):
        if content.startswith(MARKER, at):
            return content[:at], content[at:]
        newline = content.find(b"\n", at)
        if newline < 0:
            break
        at = newline + 1
    return content, b""


def main():
    object_dir, hex_id, command = sys.argv[1:4]
    if command == "raw":
        path = "%s/%s/%s" % (object_dir, hex_id[:2], hex_id[2:])
        sys.stdout.buffer.write(zlib.decompress(open(path, "rb").read()))
        return
    kind, content = read_object(object_dir, hex_id)
    if command == "content":
        open(sys.argv[4], "wb").write(content)
    elif command == "tag-fields":
        if kind != "tag":
            sys.exit("not a tag: %s" % kind)
        head, message = content.split(b"\n\n", 1)
        for line in head.split(b"\n"):
            name, value = line.split(b" ", 1)
            print("%s=%s" % (name.decode(), value.decode()))
        print("message=%r" % message.decode())
    elif command == "tag-split":
        payload, signature = split_signature(content)
        open(sys.argv[4], "wb").write(payload)
        open(sys.argv[5], "wb").write(signature)
    elif command == "tree":
        if kind != "tree":
            sys.exit("not a tree: %s" % kind)
        at = 0
        while at < len(content):
            space = content.index(b" ", at)
            nul = content.index(b"\0", space)
            mode = content[at:space].decode()
            name = content[space + 1:nul].decode()
            print("%s %s %s" % (mode, name, content[nul + 1:nul + 21].hex()))
            at = nul + 21
    else:
        sys.exit("unknown command %s" % command)


main()
