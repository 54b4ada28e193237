#!/usr/bin/env python3
"""The lower bound of the commit walk benchmark: every commit of a pack
inflated and its header parsed once, nothing else.

usage: read_commit_headers.py PACK_FILE

Reads the offsets from the version 2 index beside the pack, takes the
entries whose type is commit, inflates each and reads its tree, parent and
committer lines; prints the number of commits, of parent links and the
seconds the pass took (the interpreter's start-up not counted).
"""
import mmap
import struct
import sys
import time
import zlib


def main():
    start = time.perf_counter()
    pack_path = sys.argv[1]
    with open(pack_path[:-5] + ".idx", "rb") as f:
        index = f.read()
    count = struct.unpack(">I", index[8 + 255 * 4:8 + 256 * 4])[0]
    offsets_at = 8 + 256 * 4 + count * 24
    offsets = struct.unpack(">%dI" % count, index[offsets_at:offsets_at + 4 * count])
    with open(pack_path, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    commits = parents = 0
    for offset in offsets:
        byte = data[offset]
        if (byte >> 4) & 7 != 1:
            continue
        at = offset + 1
        while byte & 0x80:
            byte = data[at]
            at += 1
        text = zlib.decompressobj().decompress(data[at:at + 4096])
        header = text.split(b"\n\n", 1)[0]
        for line in header.split(b"\n"):
            if line.startswith(b"parent "):
                parents += 1
            elif line.startswith(b"committer "):
                int(line.rsplit(b" ", 2)[1])
        commits += 1
    print(commits, parents, "%.3f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
