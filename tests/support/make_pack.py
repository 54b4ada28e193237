#!/usr/bin/env python3
"""Builds a pack file and its index for the pack reading tests.

usage: make_pack.py OUTPUT_STEM INDEX_VERSION [--large-offset] [--no-large-blob]

Writes OUTPUT_STEM.pack, OUTPUT_STEM.idx and OUTPUT_STEM.expected; the last
holds one line per object: its id in hex, its type number and its content in
hex. The objects are a commit, an empty blob, text blobs, an offset delta, a
two-step offset delta chain, a reference delta and a large blob that spans
many mapping windows. With --large-offset (version 2 only) the last object's
offset is stored in the table of 8-byte offsets. --no-large-blob leaves
the large blob out (for small fuzzing seeds).
"""
import hashlib
import struct
import sys
import zlib

TYPE_WORDS = {1: b"commit", 2: b"tree", 3: b"blob", 4: b"tag"}


def object_id(type_number, content):
    header = TYPE_WORDS[type_number] + b" " + str(len(content)).encode() + b"\0"
    return hashlib.sha1(header + content).digest()


def size_varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def make_delta(base, target):
    """Copies the common prefix of base and target, inserts the rest."""
    out = bytearray(size_varint(len(base)) + size_varint(len(target)))
    common = 0
    while common < min(len(base), len(target), 0xFFFF) and base[common] == target[common]:
        common += 1
    if common:
        command = 0x80
        args = bytearray()
        # offset 0: no offset bytes; size bytes 0 and 1
        for i in range(3):
            byte = (common >> (8 * i)) & 0xFF
            if byte:
                command |= 0x10 << i
                args.append(byte)
        out.append(command)
        out += args
    rest = target[common:]
    while rest:
        chunk = rest[:127]
        out.append(len(chunk))
        out += chunk
        rest = rest[127:]
    return bytes(out)


def entry_header(type_number, size):
    byte = (type_number << 4) | (size & 15)
    size >>= 4
    out = bytearray()
    while size:
        out.append(byte | 0x80)
        byte = size & 0x7F
        size >>= 7
    out.append(byte)
    return bytes(out)


def distance_bytes(d):
    out = bytearray([d & 0x7F])
    d >>= 7
    while d:
        d -= 1
        out.insert(0, 0x80 | (d & 0x7F))
        d >>= 7
    return bytes(out)


def main():
    stem, version = sys.argv[1], int(sys.argv[2])
    large_offset = "--large-offset" in sys.argv[3:]

    text_a = b"".join(b"line %d of the first blob\n" % i for i in range(60))
    text_b = text_a + b"an appended line\n"
    text_c = text_b + b"and one more, two deltas deep\n"
    text_d = text_a[:500] + b"a reference delta's own ending\n"
    seed = 12345
    noise = bytearray()
    for _ in range(300000):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append((seed >> 16) & 0xFF)
    large = bytes(noise)

    objects = []  # (type, content)
    entries = []  # (offset, stored bytes, id, crc)
    body = bytearray()
    offsets = {}

    def add_whole(type_number, content):
        offset = 12 + len(body)
        stored = entry_header(type_number, len(content)) + zlib.compress(content)
        oid = object_id(type_number, content)
        body.extend(stored)
        entries.append((offset, oid, zlib.crc32(stored) & 0xFFFFFFFF))
        objects.append((oid, type_number, content))
        offsets[oid] = offset
        return oid

    def add_offset_delta(base_id, base, target):
        offset = 12 + len(body)
        delta = make_delta(base, target)
        stored = (entry_header(6, len(delta)) + distance_bytes(offset - offsets[base_id]) +
                  zlib.compress(delta))
        oid = object_id(3, target)
        body.extend(stored)
        entries.append((offset, oid, zlib.crc32(stored) & 0xFFFFFFFF))
        objects.append((oid, 3, target))
        offsets[oid] = offset
        return oid

    def add_ref_delta(base_id, base, target):
        offset = 12 + len(body)
        delta = make_delta(base, target)
        stored = entry_header(7, len(delta)) + base_id + zlib.compress(delta)
        oid = object_id(3, target)
        body.extend(stored)
        entries.append((offset, oid, zlib.crc32(stored) & 0xFFFFFFFF))
        objects.append((oid, 3, target))
        offsets[oid] = offset
        return oid

    add_whole(1, b"tree 0000000000000000000000000000000000000000\n\nmessage\n")
    add_whole(3, b"")
    id_a = add_whole(3, text_a)
    id_b = add_offset_delta(id_a, text_a, text_b)
    add_offset_delta(id_b, text_b, text_c)
    add_ref_delta(id_a, text_a, text_d)
    if "--no-large-blob" not in sys.argv[3:]:
        add_whole(3, large)
    add_whole(2, b"100644 name\0" + b"\x11" * 20)

    pack = b"PACK" + struct.pack(">II", 2, len(entries)) + bytes(body)
    pack += hashlib.sha1(pack).digest()
    trailer = pack[-20:]

    order = sorted(entries, key=lambda e: e[1])
    fanout = [0] * 256
    for _, oid, _ in order:
        fanout[oid[0]] += 1
    for i in range(1, 256):
        fanout[i] += fanout[i - 1]
    fanout_bytes = b"".join(struct.pack(">I", n) for n in fanout)

    if version == 1:
        index = fanout_bytes + b"".join(struct.pack(">I", off) + oid for off, oid, _ in order)
    else:
        large_entry = max(order, key=lambda e: e[0])[1] if large_offset else None
        small, big = bytearray(), bytearray()
        for off, oid, _ in order:
            if oid == large_entry:
                small += struct.pack(">I", 0x80000000 | (len(big) // 8))
                big += struct.pack(">Q", off)
            else:
                small += struct.pack(">I", off)
        index = (b"\xfftOc" + struct.pack(">I", 2) + fanout_bytes +
                 b"".join(oid for _, oid, _ in order) +
                 b"".join(struct.pack(">I", crc) for _, _, crc in order) + bytes(small) + bytes(big))
    index += trailer
    index += hashlib.sha1(index).digest()

    with open(stem + ".pack", "wb") as f:
        f.write(pack)
    with open(stem + ".idx", "wb") as f:
        f.write(index)
    with open(stem + ".expected", "w") as f:
        for oid, type_number, content in objects:
            f.write("%s %d %s\n" % (oid.hex(), type_number, content.hex()))


if __name__ == "__main__":
    main()
