#!/usr/bin/env python3
"""Writes the input of the rename benchmark into DIR:
  renames/old, renames/new   5,000 files of 40 to 120 lines in 50 directories;
                             2,000 of them renamed (most into another
                             directory) with one to three lines edited,
                             100 others edited in place, the rest the same
Also DIR/renames/expected: "old-path new-path" for every renamed file.
Usage: make_rename_pairs.py DIR"""
import os
import random
import sys

top = os.path.join(sys.argv[1], "renames")
rng = random.Random(2027)
words = ["amber", "birch", "cobalt", "dune", "ember", "fjord", "glade", "heron", "iris",
         "juniper", "kelp", "lichen", "moss", "nectar", "opal", "pine", "quartz", "reed",
         "sage", "thistle", "umber", "vale", "willow", "yarrow", "zephyr"]


def line(file_no, k):
    picked = " ".join(rng.choice(words) for _ in range(rng.randrange(3, 9)))
    return "%05d.%03d %s\n" % (file_no, k, picked)


def edit(lines):
    lines = list(lines)
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(lines))
        lines[at] = "edited %d %s\n" % (at, rng.choice(words))
    return lines


files = {}
for n in range(5000):
    path = "d%02d/f%04d.txt" % (n % 50, n)
    files[path] = [line(n, k) for k in range(rng.randrange(40, 121))]

renamed = set(rng.sample(sorted(files), 2000))
edited = set(rng.sample(sorted(set(files) - renamed), 100))
expected = []
for side in ("old", "new"):
    for d in range(50):
        os.makedirs(os.path.join(top, side, "d%02d" % d), exist_ok=True)
for path, lines in files.items():
    with open(os.path.join(top, "old", path), "w") as f:
        f.writelines(lines)
    if path in renamed:
        directory = "d%02d" % rng.randrange(50)
        new_path = "%s/moved-%s" % (directory, os.path.basename(path))
        expected.append("%s %s\n" % (path, new_path))
        lines = edit(lines)
    else:
        new_path = path
        if path in edited:
            lines = edit(lines)
    with open(os.path.join(top, "new", new_path), "w") as f:
        f.writelines(lines)
with open(os.path.join(top, "expected"), "w") as f:
    f.writelines(sorted(expected))
