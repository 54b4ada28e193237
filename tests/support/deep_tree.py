#!/usr/bin/env python3
"""Writes a chain of nested trees and a commit of it as loose objects.

usage: deep_tree.py OBJECT_DIR LEVELS [TOP_NAME]

The chain is LEVELS directories deep: the outermost is named TOP_NAME
(default "d"), every other one "d", and the innermost holds the file "f".
The deepest directory's path, with its '/', is therefore
len(TOP_NAME) + 1 + 2 * (LEVELS - 1) bytes long. Objects are hashed and
compressed here (hashlib, zlib), not by the program under test. Prints the
outermost tree's id, the commit's id and the innermost tree's id (the one
holding "f"), one a line.
"""
import hashlib
import os
import sys
import zlib


def put(object_dir, kind, body):
    raw = b"%s %d\0" % (kind, len(body)) + body
    hex_id = hashlib.sha1(raw).hexdigest()
    path = os.path.join(object_dir, hex_id[:2], hex_id[2:])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if not os.path.exists(path):
        with open(path, "wb") as out:
            out.write(zlib.compress(raw))
    return hex_id


def main():
    object_dir, levels = sys.argv[1], int(sys.argv[2])
    top_name = (sys.argv[3] if len(sys.argv) > 3 else "d").encode()
    blob = put(object_dir, b"blob", b"deep\n")
    innermost = tree = put(object_dir, b"tree", b"100644 f\0" + bytes.fromhex(blob))
    for level in range(levels):
        name = top_name if level == levels - 1 else b"d"
        tree = put(object_dir, b"tree", b"40000 " + name + b"\0" + bytes.fromhex(tree))
    commit = put(object_dir, b"commit",
                 b"tree %s\nauthor Ines Varga <ines@example.org> 1100000000 +0000\n"
                 b"committer Ines Varga <ines@example.org> 1100000000 +0000\n\ndeep\n"
                 % tree.encode())
    print(tree)
    print(commit)
    print(innermost)


main()
