#!/usr/bin/env python3
"""Reads a pack file on its own, without vok, and checks it whole.

usage: read_pack.py PACK [--idx INDEX] [--thin] [--stats]

Parses the header, every entry (type, size, base reference), inflates each
entry's data with zlib, applies deltas (offset and reference bases), names
every object by the SHA-1 of its header and content, and checks the
pack's trailer. With --idx the index (version 1 or 2) must list exactly
the pack's objects at their offsets, with the entries' CRC-32s (version 2)
and the pack's checksum, and end with its own checksum. A reference delta
whose base is not in the pack is an error unless --thin is given; such
bases are then listed as "base <id>" lines.

Prints one line per object in pack order: "<id> <type> <size> <stored>",
where stored is "whole", "ofs" or "ref". With --stats only a summary line
"objects N deltas D ofs O ref R depth L" follows, L being the longest
delta chain. Exit status 0 when every check
passes, 1 with a message on standard error otherwise.
"""
import hashlib
import struct
import sys
import zlib

TYPE_WORDS = {1: "commit", 2: "tree", 3: "blob", 4: "tag"}


class PackError(Exception):
    pass


def object_id(type_number, content):
    header = TYPE_WORDS[type_number].encode() + b" " + str(len(content)).encode() + b"\0"
    return hashlib.sha1(header + content).hexdigest()


def read_varint(data, pos):
    """The size fields of a delta: 7 bits per byte, least significant first."""
    value = shift = 0
    while True:
        if pos >= len(data):
            raise PackError("delta header runs past its data")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def apply_delta(base, delta):
    source_size, pos = read_varint(delta, 0)
    target_size, pos = read_varint(delta, pos)
    if source_size != len(base):
        raise PackError("delta source size %d, base has %d" % (source_size, len(base)))
    out = bytearray()
    while pos < len(delta):
        op = delta[pos]
        pos += 1
        if op & 0x80:
            offset = size = 0
            for i in range(4):
                if op & (1 << i):
                    offset |= delta[pos] << (8 * i)
                    pos += 1
            for i in range(3):
                if op & (0x10 << i):
                    size |= delta[pos] << (8 * i)
                    pos += 1
            if size == 0:
                size = 0x10000
            if offset + size > len(base):
                raise PackError("delta copies past the end of its base")
            out += base[offset:offset + size]
        elif op:
            out += delta[pos:pos + op]
            pos += op
        else:
            raise PackError("delta holds the reserved instruction 0")
    if len(out) != target_size:
        raise PackError("delta gives %d bytes, says %d" % (len(out), target_size))
    return bytes(out)


def inflate_at(pack, pos, expected_size):
    """The inflated data of the zlib stream at pos, and the offset after it."""
    stream = zlib.decompressobj()
    data = stream.decompress(pack[pos:len(pack) - 20])
    if not stream.eof:
        raise PackError("entry data at %d does not end" % pos)
    if len(data) != expected_size:
        raise PackError("entry data at %d inflates to %d bytes, header says %d"
                        % (pos, len(data), expected_size))
    end = len(pack) - 20 - len(stream.unused_data)
    return data, end


def parse_pack(pack, thin):
    if len(pack) < 32 or pack[:4] != b"PACK":
        raise PackError("no pack signature")
    version, count = struct.unpack(">II", pack[4:12])
    if version not in (2, 3):
        raise PackError("pack version %d" % version)
    if hashlib.sha1(pack[:-20]).digest() != pack[-20:]:
        raise PackError("pack trailer is not the SHA-1 of the pack")

    entries = []  # dicts in pack order
    by_offset = {}
    pos = 12
    for _ in range(count):
        start = pos
        if pos >= len(pack) - 20:
            raise PackError("pack ends before its %d objects" % count)
        byte = pack[pos]
        pos += 1
        type_number = (byte >> 4) & 7
        size = byte & 15
        shift = 4
        while byte & 0x80:
            byte = pack[pos]
            pos += 1
            size |= (byte & 0x7F) << shift
            shift += 7
        entry = {"offset": start, "pack_type": type_number}
        if type_number == 6:
            byte = pack[pos]
            pos += 1
            distance = byte & 0x7F
            while byte & 0x80:
                byte = pack[pos]
                pos += 1
                distance = ((distance + 1) << 7) | (byte & 0x7F)
            if distance <= 0 or distance > start - 12:
                raise PackError("offset delta at %d points outside the pack" % start)
            entry["base_offset"] = start - distance
        elif type_number == 7:
            entry["base_id"] = pack[pos:pos + 20].hex()
            pos += 20
        elif type_number not in TYPE_WORDS:
            raise PackError("entry type %d at %d" % (type_number, start))
        entry["data"], pos = inflate_at(pack, pos, size)
        entry["end"] = pos
        entry["crc"] = zlib.crc32(pack[start:pos]) & 0xFFFFFFFF
        entries.append(entry)
        by_offset[start] = entry
    if pos != len(pack) - 20:
        raise PackError("%d bytes between the last entry and the trailer" % (len(pack) - 20 - pos))

    by_id = {}
    external = set()
    pending = list(entries)
    while pending:
        left = []
        for entry in pending:
            if entry["pack_type"] in TYPE_WORDS:
                entry["type"] = entry["pack_type"]
                entry["content"] = entry["data"]
            else:
                if entry["pack_type"] == 6:
                    base = by_offset.get(entry["base_offset"])
                    if base is None:
                        raise PackError("offset delta at %d has no entry at its base"
                                        % entry["offset"])
                else:
                    base = by_id.get(entry["base_id"])
                if base is None or "content" not in base:
                    left.append(entry)
                    continue
                entry["type"] = base["type"]
                entry["content"] = apply_delta(base["content"], entry["data"])
            entry["id"] = object_id(entry["type"], entry["content"])
            by_id[entry["id"]] = entry
        if len(left) == len(pending):
            for entry in left:
                if entry["pack_type"] == 7 and entry["base_id"] not in by_id:
                    external.add(entry["base_id"])
            if not thin or any(e["pack_type"] == 6 for e in left):
                raise PackError("%d deltas have no base in the pack" % len(left))
            break
        pending = left
    return entries, external, pack[-20:]


def check_index(index, entries, pack_sha1):
    if hashlib.sha1(index[:-20]).digest() != index[-20:]:
        raise PackError("index trailer is not the SHA-1 of the index")
    if index[-40:-20] != pack_sha1:
        raise PackError("index names another pack")
    records = {}
    if index[:4] == b"\xfftOc":
        version, = struct.unpack(">I", index[4:8])
        if version != 2:
            raise PackError("index version %d" % version)
        fanout = struct.unpack(">256I", index[8:8 + 1024])
        n = fanout[255]
        ids_at = 8 + 1024
        crcs_at = ids_at + 20 * n
        offsets_at = crcs_at + 4 * n
        large_at = offsets_at + 4 * n
        for i in range(n):
            oid = index[ids_at + 20 * i:ids_at + 20 * i + 20].hex()
            crc, = struct.unpack(">I", index[crcs_at + 4 * i:crcs_at + 4 * i + 4])
            offset, = struct.unpack(">I", index[offsets_at + 4 * i:offsets_at + 4 * i + 4])
            if offset & 0x80000000:
                k = offset & 0x7FFFFFFF
                offset, = struct.unpack(">Q", index[large_at + 8 * k:large_at + 8 * k + 8])
            records[oid] = (offset, crc)
        ids = [index[ids_at + 20 * i:ids_at + 20 * i + 20] for i in range(n)]
    else:
        fanout = struct.unpack(">256I", index[:1024])
        n = fanout[255]
        ids = []
        for i in range(n):
            at = 1024 + 24 * i
            offset, = struct.unpack(">I", index[at:at + 4])
            ids.append(index[at + 4:at + 24])
            records[ids[-1].hex()] = (offset, None)
    if ids != sorted(ids) or len(set(ids)) != len(ids):
        raise PackError("index ids are not strictly sorted")
    for b in range(256):
        if fanout[b] != sum(1 for i in ids if i[0] <= b):
            raise PackError("fan-out entry %d is wrong" % b)
    if len(records) != len(entries):
        raise PackError("index lists %d objects, pack holds %d" % (len(records), len(entries)))
    for entry in entries:
        record = records.get(entry["id"])
        if record is None:
            raise PackError("index lacks %s" % entry["id"])
        if record[0] != entry["offset"]:
            raise PackError("index puts %s at %d, pack at %d" % (entry["id"], record[0],
                                                               entry["offset"]))
        if record[1] is not None and record[1] != entry["crc"]:
            raise PackError("index CRC-32 of %s is wrong" % entry["id"])


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    thin = "--thin" in args
    stats = "--stats" in args
    index_path = None
    if "--idx" in args:
        index_path = args[args.index("--idx") + 1]
    pack = open(args[0], "rb").read()
    try:
        entries, external, pack_sha1 = parse_pack(pack, thin)
        if index_path:
            check_index(open(index_path, "rb").read(), entries, pack_sha1)
    except (PackError, zlib.error, IndexError, struct.error) as error:
        sys.stderr.write("read_pack: %s: %s\n" % (args[0], error))
        sys.exit(1)
    if stats:
        ofs = sum(1 for e in entries if e["pack_type"] == 6)
        ref = sum(1 for e in entries if e["pack_type"] == 7)
        by_offset = {e["offset"]: e for e in entries}
        by_id = {e["id"]: e for e in entries if "id" in e}
        def depth(entry):
            length = 0
            while entry is not None and entry["pack_type"] in (6, 7):
                length += 1
                entry = (by_offset.get(entry["base_offset"]) if entry["pack_type"] == 6
                         else by_id.get(entry["base_id"]))
            return length
        print("objects %d deltas %d ofs %d ref %d depth %d"
              % (len(entries), ofs + ref, ofs, ref, max([depth(e) for e in entries] or [0])))
        return
    words = {6: "ofs", 7: "ref"}
    for entry in entries:
        if "id" in entry:
            print("%s %s %d %s" % (entry["id"], TYPE_WORDS[entry["type"]], len(entry["content"]),
                                   words.get(entry["pack_type"], "whole")))
    for base in sorted(external):
        print("base %s" % base)


if __name__ == "__main__":
    main()
