#!/usr/bin/env python3
"""Pack files, pack indexes and loose objects written independently of vok,
for the tests and the benchmarks.

As a module (the fixture builders beside the tests and in bench/ import it):
object ids and loose files, the numbers of an entry header, delta
instructions, a PackWriter that lays out entries and their offsets, and
index_bytes for an index of either version.

As a program it builds the pack reading tests' fixture:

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
import os
import struct
import sys
import zlib

COMMIT, TREE, BLOB, TAG = 1, 2, 3, 4
OFFSET_DELTA, REF_DELTA = 6, 7
TYPE_WORDS = {COMMIT: b"commit", TREE: b"tree", BLOB: b"blob", TAG: b"tag"}


# ---------------------------------------------------------------------------
# Objects.

def object_header(type_number, size):
    return TYPE_WORDS[type_number] + b" " + str(size).encode() + b"\0"


def object_id(type_number, content):
    return hashlib.sha1(object_header(type_number, len(content)) + content).digest()


def write_loose(objects_dir, type_number, content, oid=None):
    """Stores content as a loose object below objects_dir, under its own id
    or under oid when given (a file whose content differs from its name).
    Returns the id it is stored under."""
    oid = object_id(type_number, content) if oid is None else oid
    path = os.path.join(objects_dir, oid.hex()[:2], oid.hex()[2:])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(zlib.compress(object_header(type_number, len(content)) + content))
    return oid


# ---------------------------------------------------------------------------
# Entry headers and deltas.

def size_varint(n):
    """A size in 7-bit groups, least significant first (delta headers)."""
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def entry_header(type_number, size):
    """The type in bits 4-6 of the first byte, the size in 4 then 7-bit groups."""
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
    """An offset delta's distance back to its base, most significant first,
    each continued group one less than its value."""
    out = bytearray([d & 0x7F])
    d >>= 7
    while d:
        d -= 1
        out.insert(0, 0x80 | (d & 0x7F))
        d >>= 7
    return bytes(out)


def copy_op(offset, size):
    """A delta instruction copying size bytes (at most 0xFFFFFF) of the base
    from offset: only the non-zero bytes of each are stored."""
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


def copy_ops(offset, size):
    """Delta instructions copying size bytes of the base from offset, at most
    0xFFFF bytes each."""
    return b"".join(copy_op(at, min(offset + size - at, 0xFFFF))
                    for at in range(offset, offset + size, 0xFFFF))


def insert_ops(data):
    """Delta instructions inserting data, at most 127 bytes each."""
    out = bytearray()
    for at in range(0, len(data), 127):
        chunk = data[at:at + 127]
        out.append(len(chunk))
        out += chunk
    return bytes(out)


def make_delta(base, target, source_size=None):
    """A delta that copies the common prefix of base and target, as far as
    one instruction reaches (0xFFFF bytes), and inserts the rest.
    source_size, when given, is written as the base's size in place of its
    real one."""
    out = bytearray(size_varint(len(base) if source_size is None else source_size))
    out += size_varint(len(target))
    common = 0
    limit = min(len(base), len(target), 0xFFFF)
    while common < limit and base[common] == target[common]:
        common += 1
    out += copy_ops(0, common)
    out += insert_ops(target[common:])
    return bytes(out)


# ---------------------------------------------------------------------------
# Packs and indexes.

def pack_header(count, version=2):
    return b"PACK" + struct.pack(">II", version, count)


class PackWriter:
    """Entries laid out one after another behind the 12-byte header.

    entries holds (offset, id, crc) of every entry that yields an object;
    objects maps each id to the (offset, type, content) of its first entry;
    stored counts every entry, those added raw without an id too."""

    def __init__(self, version=2):
        self.version = version
        self.body = bytearray()
        self.entries = []
        self.objects = {}
        self.stored = 0

    def offset(self):
        """Where the next entry starts."""
        return 12 + len(self.body)

    def add(self, stored, oid=None, type_number=None, content=None):
        """Appends the bytes of one entry; with an id it is indexed. Returns
        its offset."""
        at = self.offset()
        self.body += stored
        self.stored += 1
        if oid is not None:
            self.entries.append((at, oid, zlib.crc32(stored) & 0xFFFFFFFF))
            self.objects.setdefault(oid, (at, type_number, content))
        return at

    def whole(self, type_number, content, level=-1):
        oid = object_id(type_number, content)
        self.add(entry_header(type_number, len(content)) + zlib.compress(content, level), oid,
                 type_number, content)
        return oid

    def offset_delta(self, base_id, target, source_size=None):
        """target as a delta of the object base_id, stored earlier in the pack."""
        base_at, type_number, base = self.objects[base_id]
        delta = make_delta(base, target, source_size)
        stored = (entry_header(OFFSET_DELTA, len(delta)) +
                  distance_bytes(self.offset() - base_at) + zlib.compress(delta))
        oid = object_id(type_number, target)
        self.add(stored, oid, type_number, target)
        return oid

    def ref_delta(self, base_id, base, target, type_number=BLOB):
        """target as a delta of base, named by its id (anywhere, or nowhere)."""
        delta = make_delta(base, target)
        stored = entry_header(REF_DELTA, len(delta)) + base_id + zlib.compress(delta)
        oid = object_id(type_number, target)
        self.add(stored, oid, type_number, target)
        return oid

    def data(self, count=None, trailer=True):
        """The pack: header (counting every entry unless count is given),
        entries and the trailer, the SHA-1 of everything before it."""
        pack = pack_header(self.stored if count is None else count, self.version) + bytes(self.body)
        return pack + (hashlib.sha1(pack).digest() if trailer else b"")


def index_bytes(entries, trailer, version, wide_ids=()):
    """The index of the (offset, id, crc) entries of the pack whose trailer
    is given. In version 2 the offsets of wide_ids, and any that do not fit
    in 31 bits, go to the table of 8-byte offsets."""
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
            if oid in wide_ids or off >= 0x80000000:
                small += struct.pack(">I", 0x80000000 | (len(big) // 8))
                big += struct.pack(">Q", off)
            else:
                small += struct.pack(">I", off)
        index = (b"\xfftOc" + struct.pack(">I", 2) + fanout_bytes +
                 b"".join(oid for _, oid, _ in order) +
                 b"".join(struct.pack(">I", crc) for _, _, crc in order) + bytes(small) + bytes(big))
    index += trailer
    return index + hashlib.sha1(index).digest()


def pack_name(entries):
    """The name a pack gets: the SHA-1 of its sorted ids, in hex."""
    return hashlib.sha1(b"".join(sorted(oid for _, oid, _ in entries))).hexdigest()


# ---------------------------------------------------------------------------
# The pack reading tests' fixtures.

def write_pack_and_index(stem, version, pack, wide_ids=()):
    data = pack.data()
    with open(stem + ".pack", "wb") as f:
        f.write(data)
    with open(stem + ".idx", "wb") as f:
        f.write(index_bytes(pack.entries, data[-20:], version, wide_ids))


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
    ids = [object_id(BLOB, content) for content in contents]
    twins = "--twins" in options
    pack = PackWriter()

    def delta_entry(i, content=None):
        """The delta of content (by default link i) against link i - 1: one
        copy of the start, then the link's own line inserted."""
        content = contents[i] if content is None else content
        delta = (size_varint(len(contents[i - 1])) + size_varint(len(content)) +
                 copy_ops(0, size) + insert_ops(content[size:]))
        if by_reference:
            stored = entry_header(REF_DELTA, len(delta)) + ids[i - 1] + zlib.compress(delta)
        else:
            distance = pack.offset() - pack.objects[ids[i - 1]][0]
            stored = (entry_header(OFFSET_DELTA, len(delta)) + distance_bytes(distance) +
                      zlib.compress(delta))
        pack.add(stored, object_id(BLOB, content), BLOB, content)

    def link(i):
        if twins:
            delta_entry(i, start + b"the twin of link %d\n" % (i - 1))
        delta_entry(i)

    if base_last:
        for i in range(depth, 0, -1):
            link(i)
        pack.whole(BLOB, contents[0])
    else:
        pack.whole(BLOB, contents[0])
        for i in range(1, depth + 1):
            link(i)
    write_pack_and_index(stem, version, pack)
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

    pack = PackWriter()
    pack.whole(COMMIT, b"tree 0000000000000000000000000000000000000000\n\nmessage\n")
    pack.whole(BLOB, b"")
    id_a = pack.whole(BLOB, text_a)
    id_b = pack.offset_delta(id_a, text_b)
    pack.offset_delta(id_b, text_c)
    pack.ref_delta(id_a, text_a, text_d)
    if "--no-large-blob" not in sys.argv[3:]:
        pack.whole(BLOB, large)
    pack.whole(TREE, b"100644 name\0" + b"\x11" * 20)

    write_pack_and_index(stem, version, pack, {max(pack.entries)[1]} if large_offset else ())
    with open(stem + ".expected", "w") as f:
        for _, oid, _ in pack.entries:
            _, type_number, content = pack.objects[oid]
            f.write("%s %d %s\n" % (oid.hex(), type_number, content.hex()))


if __name__ == "__main__":
    main()
