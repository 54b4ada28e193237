#!/usr/bin/env python3
"""Tags a long history for the naming benchmark.

usage: make_tags.py REPO_DIR TIP COUNT

Reads the commits of the packs below REPO_DIR/objects/pack (whole objects,
as bench/make_history.py writes them), follows first parents from TIP and
puts COUNT annotated tags on commits spread evenly along that line, the
newest tag a few commits below the tip. The tag objects are written loose,
the references into the packed-references file. Prints, one a line, the
ids of the line from the tip down (the tip first).
"""
import glob
import hashlib
import os
import struct
import sys
import zlib

IDENTITY = b"Bench Writer <bench.writer@example.org>"


def first_parents(repo_dir):
    parents = {}
    for idx_path in glob.glob(os.path.join(repo_dir, "objects", "pack", "*.idx")):
        index = open(idx_path, "rb").read()
        count = struct.unpack(">I", index[8 + 255 * 4:8 + 256 * 4])[0]
        ids_at = 8 + 256 * 4
        offsets_at = ids_at + count * 24
        offsets = struct.unpack(">%dI" % count, index[offsets_at:offsets_at + 4 * count])
        data = open(idx_path[:-4] + ".pack", "rb").read()
        for n, offset in enumerate(offsets):
            byte = data[offset]
            if (byte >> 4) & 7 != 1:
                continue
            at = offset + 1
            while byte & 0x80:
                byte = data[at]
                at += 1
            text = zlib.decompressobj().decompress(data[at:at + 4096])
            oid = index[ids_at + 20 * n:ids_at + 20 * n + 20].hex()
            parent = None
            for line in text.split(b"\n\n", 1)[0].split(b"\n"):
                if line.startswith(b"parent "):
                    parent = line[7:].decode()
                    break
            parents[oid] = parent
    return parents


def write_loose(repo_dir, kind, content):
    raw = kind + b" %d\0" % len(content) + content
    oid = hashlib.sha1(raw).hexdigest()
    directory = os.path.join(repo_dir, "objects", oid[:2])
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, oid[2:]), "wb") as f:
        f.write(zlib.compress(raw, 1))
    return oid


def main():
    repo_dir, tip, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    parents = first_parents(repo_dir)
    line = []
    at = tip
    while at:
        line.append(at)
        at = parents.get(at)
    step = max(1, (len(line) - 5) // count)
    refs = []
    for n in range(count):
        position = 5 + n * step
        if position >= len(line):
            break
        name = b"v%d" % (count - n)
        text = b"object %s\ntype commit\ntag %s\ntagger %s %d +0000\n\nrelease %s\n" % (
            line[position].encode(), name, IDENTITY, 1700000000 - n, name)
        refs.append((b"refs/tags/" + name, write_loose(repo_dir, b"tag", text),
                     line[position]))
    with open(os.path.join(repo_dir, "packed-refs"), "wb") as f:
        f.write(b"# vok packed refs with: peeled \n")
        for name, oid, target in sorted(refs):
            f.write(b"%s %s\n^%s\n" % (oid.encode(), name, target.encode()))
    sys.stdout.write("".join(oid + "\n" for oid in line))


if __name__ == "__main__":
    main()
