#!/usr/bin/env python3
"""Writes a long history for the commit walk benchmark.

usage: make_history.py OBJECT_DIR COUNT

Writes COUNT commits, with their trees and blobs, into one pack with a
version 2 index under OBJECT_DIR/pack, and prints the id of the newest
commit. The history is a line with a merge every 50 commits: three commits
back a side commit leaves the tree as it was, and the merge takes both. The
tree holds ten directories d0..d9 of ten files f0..f9; every commit on the
line changes one file, in turn, so each commit brings a blob, a directory
tree and a root tree. Dates rise one second a commit. Objects are written
whole (no deltas).
"""
import hashlib
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from make_pack import entry_header, pack_header, write_pack_and_index  # noqa: E402

TYPE_WORDS = {1: b"commit", 2: b"tree", 3: b"blob"}
IDENTITY = b"Bench Writer <bench.writer@example.org>"


class PackBody:
    def __init__(self):
        self.body = bytearray()
        self.entries = []

    def add(self, type_number, content):
        oid = hashlib.sha1(TYPE_WORDS[type_number] + b" %d\0" % len(content) + content).digest()
        offset = 12 + len(self.body)
        entry = entry_header(type_number, len(content)) + zlib.compress(content, 1)
        self.body += entry
        self.entries.append((offset, oid, zlib.crc32(entry) & 0xFFFFFFFF))
        return oid

    def data(self):
        """The whole pack: header, entries and the trailer."""
        pack = pack_header(len(self.entries), 2) + bytes(self.body)
        return pack + hashlib.sha1(pack).digest()


def add_commit(pack, root_id, parents, when, message):
    """Adds a commit of the root tree with the parents, dated when."""
    text = b"tree " + root_id.hex().encode() + b"\n"
    for parent in parents:
        text += b"parent " + parent.hex().encode() + b"\n"
    text += b"author %s %d +0000\ncommitter %s %d +0000\n\n%s\n" % (
        IDENTITY, when, IDENTITY, when, message)
    return pack.add(1, text)


def store_pack(object_dir, pack):
    """Writes the pack and its index under OBJECT_DIR/pack, named by the
    pack's trailer."""
    pack_dir = os.path.join(object_dir, "pack")
    os.makedirs(pack_dir, exist_ok=True)
    stem = os.path.join(pack_dir, "pack-bench")
    write_pack_and_index(stem, 2, pack)
    with open(stem + ".pack", "rb") as f:
        f.seek(-20, os.SEEK_END)
        name = f.read().hex()
    for suffix in (".pack", ".idx"):
        os.rename(stem + suffix, os.path.join(pack_dir, "pack-" + name + suffix))


def tree(entries):
    return b"".join(mode + b" " + name + b"\0" + oid for mode, name, oid in entries)


def main():
    object_dir, count = sys.argv[1], int(sys.argv[2])
    pack = PackBody()
    files = [[pack.add(3, b"d%d/f%d start\n" % (d, f)) for f in range(10)] for d in range(10)]
    dirs = [pack.add(2, tree([(b"100644", b"f%d" % f, files[d][f]) for f in range(10)]))
            for d in range(10)]

    def root():
        return pack.add(2, tree([(b"40000", b"d%d" % d, dirs[d]) for d in range(10)]))

    def commit(root_id, parents, when, message):
        return add_commit(pack, root_id, parents, when, message)

    line = []       # (commit id, root tree id) of the commits on the line
    written = 0
    change = 0
    while written < count:
        d, f = (change // 10) % 10, change % 10
        files[d][f] = pack.add(3, b"d%d/f%d after change %d\n" % (d, f, change))
        dirs[d] = pack.add(2, tree([(b"100644", b"f%d" % g, files[d][g]) for g in range(10)]))
        root_id = root()
        parents = [line[-1][0]] if line else []
        if len(line) >= 3 and written % 50 == 49 and written + 2 <= count:
            base, base_root = line[-3]
            side = commit(base_root, [base], 1600000000 + written, b"side work %d" % written)
            written += 1
            parents.append(side)
        oid = commit(root_id, parents, 1600000000 + written, b"change %d" % change)
        written += 1
        change += 1
        line.append((oid, root_id))

    store_pack(object_dir, pack)
    print(line[-1][0].hex())


if __name__ == "__main__":
    main()
