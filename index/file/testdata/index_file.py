#!/usr/bin/env python3
"""Builds and parses staging index files, independently of vok's code.

  index_file.py build OUT < layout.json   writes an index file described by JSON
  index_file.py parse FILE              prints the file's content as lines

Build layout:
  {"entries": [{"path": "a", "mode": 0o100644, "id": "<40 hex>",
                "stage": 0, "trust": false, "placeholder": false,
                "sparse": false, "stat": [ctime, ctime_ns, mtime, mtime_ns,
                dev, ino, uid, gid, size]}, ...],
   "extensions": [{"signature": "TREE", "tree": NODE} |
                  {"signature": "REUC", "reuc": [[path, [m1, m2, m3],
                                                  [id1, id2, id3]], ...]} |
                  {"signature": "XYZW", "hex": "..."}],
   "version": forced version (default: 3 when a mark needs the extended
              word, else 2), "count": forced entry count,
   "bad_trailer": true to spoil the checksum}
  NODE: {"name": "", "count": -1, "id": "<hex>" (when count >= 0),
         "children": [NODE, ...]}

Parse output, one item a line:
  version V / count N
  entry PATH MODE(octal) ID STAGE FLAGS(hex) EXTENDED(hex or -) DISKSIZE STAT...
  extension SIG HEX
  tree DEPTH NAME COUNT CHILDREN ID-or--     (pre-order, after a TREE line)
  reuc PATH M1 M2 M3 ID1 ID2 ID3             (octal modes, - for no id)
  trailer ok|bad / trailing BYTES
"""
import hashlib
import json
import struct
import sys


def build_tree(node, out):
    out += node["name"].encode() + b"\0"
    out += b"%d %d\n" % (node["count"], len(node.get("children", [])))
    if node["count"] >= 0:
        out += bytes.fromhex(node["id"])
    for child in node.get("children", []):
        build_tree(child, out)


def build_reuc(records):
    out = bytearray()
    for path, modes, ids in records:
        out += path.encode() + b"\0"
        for mode in modes:
            out += b"%o\0" % mode
        for mode, hexid in zip(modes, ids):
            if mode:
                out += bytes.fromhex(hexid)
    return bytes(out)


def build(layout):
    entries = layout.get("entries", [])
    extended_any = any(e.get("placeholder") or e.get("sparse") for e in entries)
    version = layout.get("version", 3 if extended_any else 2)
    body = bytearray(b"DIRC" + struct.pack(">II", version, layout.get("count", len(entries))))
    for e in entries:
        path = e["path"].encode()
        stat = e.get("stat", [0] * 9)
        flags = (e.get("stage", 0) << 12) | min(len(path), 0xFFF)
        if e.get("trust"):
            flags |= 0x8000
        extended = 0
        if e.get("placeholder"):
            extended |= 0x2000
        if e.get("sparse"):
            extended |= 0x4000
        extended |= e.get("extra_extended", 0)
        if extended:
            flags |= 0x4000
        start = len(body)
        body += struct.pack(">10I", stat[0], stat[1], stat[2], stat[3], stat[4], stat[5],
                            e.get("mode", 0o100644), stat[6], stat[7], stat[8])
        body += bytes.fromhex(e.get("id", "00" * 20))
        body += struct.pack(">H", flags)
        if extended:
            body += struct.pack(">H", extended)
        body += path
        fixed = 64 if extended else 62
        size = (fixed + len(path) + 8) & ~7
        body += b"\0" * (size - (len(body) - start))
    for ext in layout.get("extensions", []):
        if "tree" in ext:
            data = bytearray()
            build_tree(ext["tree"], data)
        elif "reuc" in ext:
            data = build_reuc(ext["reuc"])
        else:
            data = bytes.fromhex(ext.get("hex", ""))
        body += ext["signature"].encode() + struct.pack(">I", len(data)) + bytes(data)
    trailer = hashlib.sha1(bytes(body)).digest()
    if layout.get("bad_trailer"):
        trailer = bytes([trailer[0] ^ 1]) + trailer[1:]
    return bytes(body) + trailer


def parse_tree(data, at):
    nul = data.index(b"\0", at)
    name = data[at:nul].decode()
    at = nul + 1
    line_end = data.index(b"\n", at)
    count, children = (int(x) for x in data[at:line_end].split())
    at = line_end + 1
    node = {"name": name, "count": count, "children": []}
    if count >= 0:
        node["id"] = data[at:at + 20].hex()
        at += 20
    for _ in range(children):
        child, at = parse_tree(data, at)
        node["children"].append(child)
    return node, at


def parse_reuc(data):
    records = []
    at = 0
    while at < len(data):
        nul = data.index(b"\0", at)
        path = data[at:nul].decode()
        at = nul + 1
        modes = []
        for _ in range(3):
            nul = data.index(b"\0", at)
            modes.append(int(data[at:nul], 8))
            at = nul + 1
        ids = []
        for mode in modes:
            if mode:
                ids.append(data[at:at + 20].hex())
                at += 20
            else:
                ids.append(None)
        records.append([path, modes, ids])
    return records


def parse(data):
    signature, version, count = struct.unpack(">4sII", data[:12])
    assert signature == b"DIRC"
    trailer_ok = hashlib.sha1(data[:-20]).digest() == data[-20:]
    at = 12
    entries = []
    for _ in range(count):
        fields = struct.unpack(">10I", data[at:at + 40])
        hexid = data[at + 40:at + 60].hex()
        flags, = struct.unpack(">H", data[at + 60:at + 62])
        fixed = 62
        extended = None
        if flags & 0x4000:
            extended, = struct.unpack(">H", data[at + 62:at + 64])
            fixed = 64
        nul = data.index(b"\0", at + fixed)
        path = data[at + fixed:nul]
        size = (fixed + len(path) + 8) & ~7
        assert data[at + fixed + len(path):at + size] == b"\0" * (size - fixed - len(path))
        entries.append({
            "path": path.decode(), "mode": fields[6], "id": hexid,
            "stage": (flags >> 12) & 3, "flags": flags, "extended": extended,
            "stat": [fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                     fields[7], fields[8], fields[9]],
            "disk_size": size})
        at += size
    extensions = []
    while at + 8 <= len(data) - 20:
        signature = data[at:at + 4].decode("latin-1")
        size, = struct.unpack(">I", data[at + 4:at + 8])
        body = data[at + 8:at + 8 + size]
        ext = {"signature": signature, "hex": body.hex()}
        if signature == "TREE":
            ext["tree"], _ = parse_tree(body, 0)
        elif signature == "REUC":
            ext["reuc"] = parse_reuc(body)
        extensions.append(ext)
        at += 8 + size
    return {"version": version, "count": count, "entries": entries,
            "extensions": extensions, "trailer_ok": trailer_ok,
            "trailing": len(data) - 20 - at}


def print_lines(result):
    print("version %d" % result["version"])
    print("count %d" % result["count"])
    for e in result["entries"]:
        print("entry %s %o %s %d %04x %s %d %s" % (
            e["path"], e["mode"], e["id"], e["stage"], e["flags"],
            "-" if e["extended"] is None else "%04x" % e["extended"], e["disk_size"],
            " ".join(str(x) for x in e["stat"])))
    for ext in result["extensions"]:
        print("extension %s %s" % (ext["signature"], ext["hex"] or "-"))

        def walk(node, depth):
            print("tree %d %s %d %d %s" % (depth, node["name"] or "-", node["count"],
                                          len(node["children"]), node.get("id", "-")))
            for child in node["children"]:
                walk(child, depth + 1)
        if "tree" in ext:
            walk(ext["tree"], 0)
        for path, modes, ids in ext.get("reuc", []):
            print("reuc %s %o %o %o %s" % (path, modes[0], modes[1], modes[2],
                                          " ".join(i or "-" for i in ids)))
    print("trailer %s" % ("ok" if result["trailer_ok"] else "bad"))
    print("trailing %d" % result["trailing"])


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "build":
        with open(sys.argv[2], "wb") as out:
            out.write(build(json.load(sys.stdin)))
    elif len(sys.argv) == 3 and sys.argv[1] == "parse":
        with open(sys.argv[2], "rb") as f:
            print_lines(parse(f.read()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
