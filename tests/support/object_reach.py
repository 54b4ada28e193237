#!/usr/bin/env python3
"""Reachability over a repository's loose objects, read with zlib alone.

Usage: object_reach.py OBJECT_DIR [--objects] ID...

Prints, one per line and unsorted, the ids of the commits reachable from
the given ids (tags are followed to what they tag); with --objects every
commit, tree, blob and tag reachable. An id written as ^ID takes what it
reaches away from the result. Nothing of vok is used: each object is the
zlib stream of "TYPE SIZE\\0" and the content, parsed here.
"""

import os
import sys
import zlib


def read_object(object_dir, hex_id):
    with open(os.path.join(object_dir, hex_id[:2], hex_id[2:]), "rb") as stream:
        data = zlib.decompress(stream.read())
    header, _, body = data.partition(b"\0")
    kind, size = header.split(b" ")
    assert int(size) == len(body), hex_id
    return kind.decode(), body


def header_lines(body):
    head = body.split(b"\n\n", 1)[0]
    return [line.split(b" ", 1) for line in head.split(b"\n") if b" " in line]


def tree_entries(body):
    at = 0
    while at < len(body):
        space = body.index(b" ", at)
        nul = body.index(b"\0", space)
        mode = body[at:space].decode()
        yield mode, body[nul + 1:nul + 21].hex()
        at = nul + 21


def links(object_dir, hex_id, with_objects):
    kind, body = read_object(object_dir, hex_id)
    if kind == "commit":
        for key, value in header_lines(body):
            if key == b"parent" or (key == b"tree" and with_objects):
                yield value.decode()
    elif kind == "tag":
        for key, value in header_lines(body):
            if key == b"object":
                yield value.decode()
    elif kind == "tree":
        for mode, entry in tree_entries(body):
            if mode != "160000":
                yield entry


def reach(object_dir, starts, with_objects):
    seen = set()
    kinds = {}
    stack = list(starts)
    while stack:
        hex_id = stack.pop()
        if hex_id in seen:
            continue
        seen.add(hex_id)
        kinds[hex_id] = read_object(object_dir, hex_id)[0]
        stack.extend(links(object_dir, hex_id, with_objects))
    if with_objects:
        return seen
    return {hex_id for hex_id in seen if kinds[hex_id] == "commit"}


def main(argv):
    object_dir = argv[1]
    with_objects = "--objects" in argv[2:]
    ids = [arg for arg in argv[2:] if arg != "--objects"]
    wanted = reach(object_dir, [i for i in ids if not i.startswith("^")], with_objects)
    unwanted = reach(object_dir, [i[1:] for i in ids if i.startswith("^")], with_objects)
    for hex_id in wanted - unwanted:
        print(hex_id)


if __name__ == "__main__":
    main(sys.argv)
