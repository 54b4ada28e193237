#!/usr/bin/env python3
"""Writes a tree object as a loose object, taking names as they are.

usage: write_tree.py OBJECT_DIR < ENTRIES

Each line of standard input is "MODE HEX NAME": an octal mode, the 40-digit
id and the entry name, whose bytes are used unchanged (slashes, dots,
backslashes and colons included), so that trees no well-behaved writer
makes can be fed to the commands that read them. Entries are written in
the order given. Prints the tree's id.
"""
import sys

from write_object import write_loose


def main():
    object_dir = sys.argv[1]
    body = b""
    for line in sys.stdin.buffer.read().split(b"\n"):
        if not line:
            continue
        mode, hex_id, name = line.split(b" ", 2)
        body += mode + b" " + name + b"\0" + bytes.fromhex(hex_id.decode())
    print(write_loose(object_dir, "tree", body))


main()
