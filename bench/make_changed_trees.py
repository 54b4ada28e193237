#!/usr/bin/env python3
"""Writes two checkouts of a source tree into DIR/old and DIR/new, for the
diff of two commits:
  2,000 text files of about 30 KB that change (one line in a hundred,
        scattered), 2,000 of about 10 KB that stay the same
  3 large text files of about 5 MB that change (one line in five hundred)
  20 files only in old, 20 only in new
so that about 150 MB of content differ (both sides together) and the
largest changed pair holds about 10 MB. With SCALE (default 1), every count
and size is that fraction of these. The largest pair's size in bytes (both
sides) is written to DIR/largest-pair.
Usage: make_changed_trees.py DIR [SCALE]"""
import os
import random
import sys

top = sys.argv[1]
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
rng = random.Random(2027)
words = ("state", "buffer", "count", "index", "value", "entry", "offset", "length",
         "result", "record", "table", "cursor", "window", "header", "source")


def body(lines, tag):
    out = []
    for i in range(lines):
        a, b, c = rng.choice(words), rng.choice(words), rng.choice(words)
        out.append("    %s_%d = %s(%s, %d); /* %s %06d */\n" % (a, i, b, c, i * 7 % 1000, tag, i))
    return out


def edited(lines, every):
    new = list(lines)
    for at in rng.sample(range(len(new)), max(1, len(new) // every)):
        new[at] = "    changed_%d = %s(); /* edited */\n" % (at, rng.choice(words))
    return new


def write(side, path, lines):
    full = os.path.join(top, side, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.writelines(lines)


largest = 0
changed = int(2000 * scale)
for n in range(changed):
    path = "src/m%02d/changed%04d.c" % (n % 50, n)
    old = body(int(560 * scale) or 1, "c%d" % n)
    new = edited(old, 100)
    write("old", path, old)
    write("new", path, new)
for n in range(int(2000 * scale)):
    path = "lib/u%02d/same%04d.c" % (n % 50, n)
    lines = body(int(170 * scale) or 1, "s%d" % n)
    write("old", path, lines)
    write("new", path, lines)
for n in range(3):
    path = "data/large%d.c" % n
    old = body(int(92_000 * scale) or 1, "l%d" % n)
    new = edited(old, 500)
    write("old", path, old)
    write("new", path, new)
    largest = max(largest, sum(map(len, old)) + sum(map(len, new)))
for n in range(int(20 * scale) or 1):
    write("old", "gone/removed%02d.c" % n, body(200, "r%d" % n))
    write("new", "fresh/added%02d.c" % n, body(200, "a%d" % n))
with open(os.path.join(top, "largest-pair"), "w") as f:
    f.write("%d\n" % largest)
