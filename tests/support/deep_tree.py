#!/usr/bin/env python3
"""Writes chains of nested trees and a commit of them as loose objects.

usage: deep_tree.py OBJECT_DIR LEVELS:NAME...

Each chain is LEVELS directories deep: the outermost, named NAME, sits in
the commit's tree, every other one is named "d", and the innermost holds
the file "f". The deepest directory of a chain is thus LEVELS levels down,
and its path, with its '/', is len(NAME) + 1 + 2 * (LEVELS - 1) bytes long.
Chains share no tree: each file holds the chain's number. Objects are
hashed and compressed here (make_pack.py: hashlib, zlib), not by the
program under test. Prints the id of the commit's tree, the
commit's id, and for each chain, in the order given, the id of its
innermost tree (the one holding "f"), one a line.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pack import BLOB, COMMIT, TREE, write_loose  # noqa: E402


def main():
    object_dir = sys.argv[1]
    tops, innermost = [], []
    for number, chain in enumerate(sys.argv[2:]):
        levels, name = chain.split(":", 1)
        # A file of its own, so that chains share no tree.
        blob = write_loose(object_dir, BLOB, b"deep %d\n" % number)
        tree = write_loose(object_dir, TREE, b"100644 f\0" + blob)
        innermost.append(tree)
        for _ in range(int(levels) - 1):
            tree = write_loose(object_dir, TREE, b"40000 d\0" + tree)
        tops.append((name.encode(), tree))
    # Directory names sort as if followed by '/'.
    tops.sort(key=lambda top: top[0] + b"/")
    top = write_loose(object_dir, TREE,
                      b"".join(b"40000 " + name + b"\0" + tree for name, tree in tops))
    commit = write_loose(object_dir, COMMIT,
                         b"tree %s\nauthor Ines Varga <ines@example.org> 1100000000 +0000\n"
                         b"committer Ines Varga <ines@example.org> 1100000000 +0000\n\ndeep\n"
                         % top.hex().encode())
    print(top.hex())
    print(commit.hex())
    for tree in innermost:
        print(tree.hex())


main()
