#!/usr/bin/env python3
"""Ids and index checks for a working tree, computed without vok's code.

  worktree_ids.py blob FILE             the blob id of the file's bytes
  worktree_ids.py tree DIR [SUBDIR]     the id of the tree the files under DIR
                                        (or DIR/SUBDIR) make, .vok left out
  worktree_ids.py check-index [--no-inode] INDEX DIR [TREE]
                                        checks the index file byte by byte
                                        against the files under DIR: header,
                                        entries (stat data from lstat, mode,
                                        blob id, flags, padding), order, the
                                        cached tree (its root id must be TREE
                                        when given), trailer; prints "ok" or
                                        the first difference and exits 1;
                                        --no-inode: device, inode and owner
                                        are 0 (hosts that have none)

Modes: 100755 for a file with the owner's execute bit, 120000 for a
symbolic link (its target is the blob), 100644 for other files.
"""
import hashlib
import os
import stat
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "index", "file", "testdata"))
import index_file  # noqa: E402  (the independent index reader)


def object_id(kind, data):
    return hashlib.sha1(b"%s %d\0" % (kind, len(data)) + data).hexdigest()


def file_bytes(path):
    if os.path.islink(path):
        return os.readlink(path).encode()
    with open(path, "rb") as f:
        return f.read()


def file_mode(path):
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode):
        return 0o120000
    return 0o100755 if st.st_mode & 0o100 else 0o100644


def tree_id(directory):
    entries = []
    for name in os.listdir(directory):
        if name == ".vok":
            continue
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            entries.append((name.encode() + b"/", b"40000", name.encode(), tree_id(path)))
        else:
            entries.append((name.encode(), b"%o" % file_mode(path), name.encode(),
                            object_id(b"blob", file_bytes(path))))
    entries.sort()
    body = b"".join(mode + b" " + name + b"\0" + bytes.fromhex(hexid)
                    for _, mode, name, hexid in entries)
    return object_id(b"tree", body)


def walk_files(directory, base=""):
    for name in sorted(os.listdir(os.path.join(directory, base) if base else directory)):
        if not base and name == ".vok":
            continue
        relative = base + "/" + name if base else name
        path = os.path.join(directory, relative)
        if os.path.isdir(path) and not os.path.islink(path):
            yield from walk_files(directory, relative)
        else:
            yield relative


def fail(text):
    print(text)
    sys.exit(1)


def check_index(index_path, directory, tree=None, inodes=True):
    with open(index_path, "rb") as f:
        data = f.read()
    if data[:4] != b"DIRC":
        fail("signature %r" % data[:4])
    if hashlib.sha1(data[:-20]).digest() != data[-20:]:
        fail("trailer is not the SHA-1 of the bytes before it")
    parsed = index_file.parse(data)
    files = list(walk_files(directory))
    paths = [e["path"] for e in parsed["entries"]]
    if parsed["version"] != 2:
        fail("version %d" % parsed["version"])
    if parsed["count"] != len(files) or paths != sorted(files, key=lambda p: p.encode()):
        fail("entries %s, files %s" % (paths, files))
    at = 12
    for entry in parsed["entries"]:
        path = os.path.join(directory, entry["path"])
        st = os.lstat(path)
        want = [int(st.st_ctime) & 0xffffffff, 0, int(st.st_mtime) & 0xffffffff, 0,
                st.st_dev & 0xffffffff, st.st_ino & 0xffffffff, st.st_uid & 0xffffffff,
                st.st_gid & 0xffffffff, st.st_size & 0xffffffff]
        if not inodes:
            want[4:8] = [0, 0, 0, 0]
        if entry["stat"] != want:
            fail("%s: stat data %s, lstat gives %s" % (entry["path"], entry["stat"], want))
        if entry["mode"] != file_mode(path):
            fail("%s: mode %o" % (entry["path"], entry["mode"]))
        if entry["id"] != object_id(b"blob", file_bytes(path)):
            fail("%s: id %s" % (entry["path"], entry["id"]))
        name = entry["path"].encode()
        if entry["flags"] != len(name) or entry["extended"] is not None:
            fail("%s: flags %04x" % (entry["path"], entry["flags"]))
        size = (62 + len(name) + 8) & ~7
        raw = data[at:at + size]
        if raw[62:62 + len(name)] != name or raw[62 + len(name):] != b"\0" * (size - 62 - len(name)):
            fail("%s: path bytes or padding %r" % (entry["path"], raw[62:]))
        if struct.unpack(">I", raw[24:28])[0] != entry["mode"]:
            fail("%s: mode field" % entry["path"])
        at += size
    signatures = [e["signature"] for e in parsed["extensions"]]
    if tree is not None:
        if signatures != ["TREE"]:
            fail("extensions %s" % signatures)
        root = parsed["extensions"][0]["tree"]
        if root.get("id") != tree or root["count"] != len(files):
            fail("cached tree root %s" % root)
    elif signatures:
        fail("extensions %s" % signatures)
    if parsed["trailing"]:
        fail("%d bytes between the extensions and the trailer" % parsed["trailing"])
    print("ok")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "blob":
        print(object_id(b"blob", file_bytes(sys.argv[2])))
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "tree":
        directory = sys.argv[2] if len(sys.argv) == 3 else os.path.join(sys.argv[2], sys.argv[3])
        print(tree_id(directory))
    elif len(sys.argv) >= 4 and sys.argv[1] == "check-index":
        arguments = sys.argv[2:]
        inodes = arguments[0] != "--no-inode"
        if not inodes:
            arguments = arguments[1:]
        if len(arguments) not in (2, 3):
            sys.exit(__doc__)
        check_index(arguments[0], arguments[1], arguments[2] if len(arguments) == 3 else None,
                    inodes)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
