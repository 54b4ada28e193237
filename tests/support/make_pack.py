#!/usr/bin/env python3
"""Builds a pack file and its index for the pack reading tests.

usage: make_pack.py OUTPUT_STEM INDEX_VERSION [--large-offset] [--no-large-blob]
       make_pack.py OUTPUT_STEM INDEX_VERSION --chain=DEPTH [--ref] [--base-last]
                    [--twins] [--size=BYTES]

Writes OUTPUT_STEM.pack, OUTPUT_STEM.idx and OUTPUT_STEM.expected; the last
holds one line per object: its id in hex, its type number and its content in
hex. The objects are a commit, an empty blob, text blobs, an offset delta, a
two-step offset delta chain, a reference delta and a large blob that spans
many mapping windows. With --large-offset (version 2 only) the last object's
offset is stored in the table of 8-byte offsets. --no-large-blob leaves
the large blob out (for small fuzzing seeds).

With --chain the pack holds one delta chain instead: a blob of BYTES bytes
of text (default 64, at most 65000) and DEPTH blobs, each a delta of the one
before it that keeps its first BYTES bytes and changes the line after them.
The deltas are offset deltas, or reference deltas with --ref; --base-last puts
the deepest delta first and the base at the end (reference deltas only).
With --twins every blob of the chain but the deepest also has a twin, a
second delta of it that nothing builds on, stored just before the chain's
next link.
Instead of OUTPUT_STEM.expected it writes OUTPUT_STEM.ids: the chain's ids
from the base to the deepest delta, one a line.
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


def write_pack_and_index(stem, version, body, entries, large_entry=None):
    """entries: (offset, id, crc) of every entry; large_entry: the id whose
    offset goes to the table of 8-byte offsets."""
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


def chain_main(stem, version, options):
    depth = int(options["--chain"])
    size = int(options.get("--size", "64"))
    by_reference = "--ref" in options
    base_last = "--base-last" in options
    if size > 65000 or (base_last and not by_reference):
        sys.exit("make_pack.py: --size goes up to 65000; --base-last needs --ref")
    start = b"".join(b"line %d of the start of every link\n" % i
                     for i in range(size // 30 + 1))[:size]
    contents = [start + b"the chain's base\n"]
    contents += [start + b"link %d of the chain\n" % i for i in range(1, depth + 1)]
    ids = [object_id(3, content) for content in contents]
    twins = "--twins" in options

    # Stored entries in chain order: (id, bytes after the header and base
    # reference are decided by the entry's place).
    body = bytearray()
    entries = []
    offsets = {}

    def add(oid, stored):
        offset = 12 + len(body)
        body.extend(stored)
        entries.append((offset, oid, zlib.crc32(stored) & 0xFFFFFFFF))
        offsets[oid] = offset

    def base_entry():
        add(ids[0], entry_header(3, len(contents[0])) + zlib.compress(contents[0]))

    # Every link keeps the start and inserts its own line: one copy of the
    # start (offset 0, size bytes as needed), then the inserted bytes.
    copy = bytearray([0x80])
    for i in range(3):
        byte = (size >> (8 * i)) & 0xFF
        if byte:
            copy[0] |= 0x10 << i
            copy.append(byte)
    copy = bytes(copy) if size else b""

    def delta_entry(i, content=None):
        """The delta of content (by default link i) against link i - 1."""
        content = contents[i] if content is None else content
        line = content[size:]
        delta = (size_varint(len(contents[i - 1])) + size_varint(len(content)) + copy +
                 bytes([len(line)]) + line)
        if by_reference:
            stored = entry_header(7, len(delta)) + ids[i - 1] + zlib.compress(delta)
        else:
            distance = 12 + len(body) - offsets[ids[i - 1]]
            stored = entry_header(6, len(delta)) + distance_bytes(distance) + zlib.compress(delta)
        add(ids[i] if content is contents[i] else object_id(3, content), stored)

    def link(i):
        if twins:
            delta_entry(i, start + b"the twin of link %d\n" % (i - 1))
        delta_entry(i)

    if base_last:
        for i in range(depth, 0, -1):
            link(i)
        base_entry()
    else:
        base_entry()
        for i in range(1, depth + 1):
            link(i)
    write_pack_and_index(stem, version, body, entries)
    with open(stem + ".ids", "w") as f:
        f.write("".join(oid.hex() + "\n" for oid in ids))


def main():
    stem, version = sys.argv[1], int(sys.argv[2])
    options = dict((a.split("=", 1) + [""])[:2] for a in sys.argv[3:])
    if "--chain" in options:
        chain_main(stem, version, options)
        return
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

    large_entry = max(entries, key=lambda e: e[0])[1] if large_offset else None
    write_pack_and_index(stem, version, body, entries, large_entry)
    with open(stem + ".expected", "w") as f:
        for oid, type_number, content in objects:
            f.write("%s %d %s\n" % (oid.hex(), type_number, content.hex()))


if __name__ == "__main__":
    main()
