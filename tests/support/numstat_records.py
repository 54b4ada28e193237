#!/usr/bin/env python3
"""Reads per-file counts written with NUL terminators (from standard input)
and prints one line per file: added, deleted and the file's new name,
separated by tabs, so that they compare with other tools' counts.

A record is "ADDED<TAB>DELETED<TAB>NAME<NUL>", or for a renamed file
"ADDED<TAB>DELETED<TAB><NUL>OLD<NUL>NEW<NUL>"; binary files have "-" for
both counts.
"""
import sys


def main():
    fields = sys.stdin.buffer.read().split(b"\0")
    at = 0
    while at < len(fields) and fields[at]:
        added, deleted, name = fields[at].split(b"\t", 2)
        at += 1
        if not name:
            name = fields[at + 1]
            at += 2
        sys.stdout.buffer.write(b"%s\t%s\t%s\n" % (added, deleted, name))


main()
