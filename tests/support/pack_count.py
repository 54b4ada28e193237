#!/usr/bin/env python3
"""Prints the object count of a pack file, read from its 12-byte header.

usage: pack_count.py PACK

Checks the signature and the version (2 or 3) first.
"""
import struct
import sys

with open(sys.argv[1], "rb") as stream:
    header = stream.read(12)
signature, version, count = struct.unpack(">4sII", header)
if signature != b"PACK" or version not in (2, 3):
    sys.exit("not a pack: %r" % header)
print(count)
