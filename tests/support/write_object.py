#!/usr/bin/env python3
"""Writes an object of any type as a loose object, its content taken as is.

usage: write_object.py OBJECT_DIR TYPE < CONTENT

The content is read from standard input and stored unchanged (the header
is "TYPE SIZE" and a NUL), so that commits and tags no well-behaved writer
makes can be fed to the commands that read them. Prints the object's id.
"""
import hashlib
import os
import sys
import zlib


def write_loose(object_dir, kind, content):
    """Stores the object (kind a str, content bytes); its hex id."""
    raw = kind.encode() + b" %d\0" % len(content) + content
    hex_id = hashlib.sha1(raw).hexdigest()
    path = os.path.join(object_dir, hex_id[:2], hex_id[2:])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if not os.path.exists(path):
        with open(path, "wb") as out:
            out.write(zlib.compress(raw))
    return hex_id


def main():
    object_dir, kind = sys.argv[1:3]
    print(write_loose(object_dir, kind, sys.stdin.buffer.read()))


if __name__ == "__main__":
    main()
