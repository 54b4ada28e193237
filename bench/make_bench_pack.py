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
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from make_pack import (BLOB, OFFSET_DELTA, REF_DELTA, copy_ops, distance_bytes,  # noqa: E402
                       entry_header, insert_ops, object_id, pack_header, size_varint)

LARGE = 64 << 20


def edit(base, rng):
    """A target that replaces 16 bytes in the middle of base, and its delta."""
    at = len(base) // 2
    insert = rng.randbytes(16)
    target = base[:at] + insert + base[at + 16:]
    delta = (size_varint(len(base)) + size_varint(len(target)) + copy_ops(0, at) +
             insert_ops(insert) + copy_ops(at + 16, len(base) - at - 16))
    return target, delta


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

        emit(pack_header(count))
        for size in sizes:
            base = rng.randbytes(size)
            base_id = object_id(BLOB, base)
            # A reference delta before its base.
            _, delta = edit(base, rng)
            emit(entry_header(REF_DELTA, len(delta)) + base_id + zlib.compress(delta, 1))
            previous = offset
            emit(entry_header(BLOB, len(base)) + zlib.compress(base, 1))
            content = base
            for _ in range(depth):
                content, delta = edit(content, rng)
                here = offset
                emit(entry_header(OFFSET_DELTA, len(delta)) + distance_bytes(here - previous) +
                     zlib.compress(delta, 1))
                previous = here
        out.write(sha.digest())
    print(LARGE)


if __name__ == "__main__":
    main()
