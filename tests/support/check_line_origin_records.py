#!/usr/bin/env python3
"""Checks the machine-readable (porcelain) output of line-origin annotation.

Usage: check_line_origin_records.py OUTPUT FILE

Verifies that every group starts with "<40 hex> <origin line> <final line>
<count>", that its further lines carry "<id> <origin line> <final line>"
with both numbers counting up by one, that the nine detail lines of a
commit come exactly once, before its first line, that each record is
followed by one TAB-led content line, that the final line numbers cover
1..N in order, and that the content lines are FILE byte for byte. Prints
"<final line> <commit>" for every line on standard output.
"""
import re
import sys

DETAIL_KEYS = ["author", "author-mail", "author-time", "author-tz", "committer",
               "committer-mail", "committer-time", "committer-tz", "summary"]
HEADER = re.compile(rb"^([0-9a-f]{40}) (\d+) (\d+)(?: (\d+))?$")


def fail(message):
    sys.stderr.write("porcelain check: %s\n" % message)
    sys.exit(1)


def main():
    out = open(sys.argv[1], "rb").read()
    expected = open(sys.argv[2], "rb").read()
    lines = out.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    seen_details = set()
    content = []
    owners = []
    group_left = 0
    group_id = None
    next_origin = next_final = None
    i = 0
    while i < len(lines):
        m = HEADER.match(lines[i])
        if not m:
            fail("line %d is no record: %r" % (i + 1, lines[i]))
        commit, origin, final, count = m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)
        i += 1
        if count is not None:
            if group_left:
                fail("group of %s ended early" % group_id)
            group_left = int(count)
            group_id = commit
            if commit not in seen_details:
                keys = []
                while i < len(lines) and not lines[i].startswith(b"\t") \
                        and not lines[i].startswith(b"filename "):
                    keys.append(lines[i].split(b" ", 1)[0].decode())
                    i += 1
                got = [k for k in keys if k not in ("boundary", "previous")]
                if got != DETAIL_KEYS:
                    fail("details of %s: %r" % (commit, keys))
                seen_details.add(commit)
            if i < len(lines) and lines[i].startswith(b"filename "):
                i += 1
        else:
            if not group_left or commit != group_id:
                fail("record outside its group at line %d" % i)
            if (origin, final) != (next_origin, next_final):
                fail("numbers do not count up at line %d" % i)
        if i >= len(lines) or not lines[i].startswith(b"\t"):
            fail("no content line after record %d" % i)
        if final != len(content) + 1:
            fail("final line %d out of order" % final)
        content.append(lines[i][1:])
        owners.append(commit.decode())
        i += 1
        group_left -= 1
        next_origin, next_final = origin + 1, final + 1
    if group_left:
        fail("last group is short")
    text = b"".join(line + b"\n" for line in content)
    if text != expected and text != expected + b"\n":
        fail("content differs from the file")
    for n, owner in enumerate(owners, 1):
        print(n, owner)


main()
