#!/usr/bin/env python3
"""Writes the work tree of the refresh, status and switch benchmarks into
the current directory.

usage: make_flat_tree.py DIRECTORIES LIST_DIR

DIRECTORIES directories d000, d001, ... of 100 small files each
(dNNN/fMMM.txt, each holding its own path), every file dated long ago so
that none is racily clean in an index written afterwards. Writes
LIST_DIR/sorted.list (the paths in order, one a line) and
LIST_DIR/shuffled.list (the same paths in a fixed shuffled order).
"""
import os
import random
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    directories, list_dir = int(sys.argv[1]), sys.argv[2]
    paths = []
    for d in range(directories):
        name = "d%03d" % d
        os.mkdir(name)
        for f in range(100):
            path = "%s/f%03d.txt" % (name, f)
            with open(path, "w") as out:
                out.write("file %s\n" % path)
            paths.append(path)
    old = 1_000_000_000
    for path in paths:
        os.utime(path, (old, old))
    with open(os.path.join(list_dir, "sorted.list"), "w") as out:
        out.write("\n".join(paths) + "\n")
    random.seed(5)
    random.shuffle(paths)
    with open(os.path.join(list_dir, "shuffled.list"), "w") as out:
        out.write("\n".join(paths) + "\n")


if __name__ == "__main__":
    main()
