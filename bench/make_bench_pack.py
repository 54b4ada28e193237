#!/usr/bin/env python3
"""Writes a large pack for the pack indexing benchmark.

usage: make_bench_pack.py OUTPUT.pack [MEGABYTES]   (default 1024)

The pack holds many blobs of random bytes (4 KiB to 1 MiB), each the root of
an offset delta chain 8 deep, with one reference delta per root placed
before its base, and one blob of 64 MiB with a chain of its own. Data is
stored at compression level 1 so that the pack is about as large as asked.
Prints the size of the largest object.
"""
import hashlib
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from make_pack import distance_bytes, entry_header, size_varint  # noqa: E402

LARGE = 64 << 20


def copy_op(offset, size):
    command, args = 0x80, bytearray()
    for i in range(4):
        byte = (offset >> (8 * i)) & 0xFF
        if byte:
            command |= 1 << i
            args.append(byte)
    for i in range(3):
        byte = (size >> (8 * i)) & 0xFF
        if byte:
            command |= 0x10 << i
            args.append(byte)
    return bytes([command]) + bytes(args)


def edit(base, rng):
    """A target that replaces 16 bytes in the middle of base, and its delta."""
    at = len(base) // 2
    insert = rng.randbytes(16)
    target = base[:at] + insert + base[at + 16:]
    delta = bytearray(size_varint(len(base)) + size_varint(len(target)))
    for start in range(0, at, 0xFFFF):
        delta += copy_op(start, min(0xFFFF, at - start))
    delta += bytes([16]) + insert
    for start in range(at + 16, len(base), 0xFFFF):
        delta += copy_op(start, min(0xFFFF, len(base) - start))
    return target, bytes(delta)


def blob_id(content):
    return hashlib.sha1(b"blob %d\0" % len(content) + content).digest()


def main():
    path = sys.argv[1]
    budget = (int(sys.argv[2]) if len(sys.argv) > 2 else 1024) << 20
    rng = random.Random(2024)
    depth = 8

    # Plan the roots first: the count goes into the header.
    sizes = [LARGE]
    total = LARGE
    while total < budget:
        size = rng.randint(4096, 1 << 20)
        sizes.append(size)
        total += size
    count = len(sizes) * (depth + 2)

    sha = hashlib.sha1()
    offset = 0
    with open(path, "wb") as out:
        def emit(data):
            nonlocal offset
            out.write(data)
            sha.update(data)
            offset += len(data)

        emit(b"PACK" + struct.pack(">II", 2, count))
        for size in sizes:
            base = rng.randbytes(size)
            base_id = blob_id(base)
            # A reference delta before its base.
            _, delta = edit(base, rng)
            emit(entry_header(7, len(delta)) + base_id + zlib.compress(delta, 1))
            previous = offset
            emit(entry_header(3, len(base)) + zlib.compress(base, 1))
            content = base
            for _ in range(depth):
                content, delta = edit(content, rng)
                here = offset
                emit(entry_header(6, len(delta)) + distance_bytes(here - previous) +
                     zlib.compress(delta, 1))
                previous = here
        out.write(sha.digest())
    print(LARGE)


if __name__ == "__main__":
    main()
