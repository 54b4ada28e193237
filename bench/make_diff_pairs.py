#!/usr/bin/env python3
"""Writes the inputs of the two-path diff benchmark into DIR:
  big/old, big/new       about 100 MB of text, 1,000 scattered lines changed
  apart/old, apart/new   about 20 MB each, no line in common
  trees/old, trees/new   10,000 files of a few KB, 100 of them changed
With SCALE (default 1), every size and count is that fraction of these.
Usage: make_diff_pairs.py DIR [SCALE]"""
import os
import random
import sys

top = sys.argv[1]
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
rng = random.Random(2026)


def text_lines(count, tag):
    return ["%s %09d %s\n" % (tag, i, "the quick brown fox jumps over the lazy dog " * (1 + i % 2))
            for i in range(count)]


os.makedirs(os.path.join(top, "big"), exist_ok=True)
old = text_lines(int(1_300_000 * scale), "row")
new = list(old)
for at in rng.sample(range(len(new)), int(1000 * scale)):
    new[at] = "changed %d %s\n" % (at, "x" * rng.randrange(10, 60))
with open(os.path.join(top, "big", "old"), "w") as f:
    f.writelines(old)
with open(os.path.join(top, "big", "new"), "w") as f:
    f.writelines(new)

os.makedirs(os.path.join(top, "apart"), exist_ok=True)
with open(os.path.join(top, "apart", "old"), "w") as f:
    f.writelines(text_lines(int(250_000 * scale), "left"))
with open(os.path.join(top, "apart", "new"), "w") as f:
    f.writelines(text_lines(int(250_000 * scale), "right"))

files = int(10_000 * scale)
changed = set(rng.sample(range(files), int(100 * scale)))
for side in ("old", "new"):
    for n in range(files):
        d = os.path.join(top, "trees", side, "d%02d" % (n % 100))
        os.makedirs(d, exist_ok=True)
        body = text_lines(40, "file%05d" % n)
        if side == "new" and n in changed:
            body[17] = "edited line of file %d\n" % n
        with open(os.path.join(d, "f%05d.txt" % n), "w") as f:
            f.writelines(body)
