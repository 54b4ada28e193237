#!/usr/bin/env python3
"""Writes the work tree of the archive and search benchmarks into the
current directory.

usage: make_source_tree.py COUNT [EXECUTABLE_EVERY]

COUNT files in 200 directories of three subdirectories each
(dNNN/subK/fNNNNN_NAME), their contents taken in turn from the machine's
headers and documentation (/usr/include, /usr/share/doc: regular files
below 1 MiB). With EXECUTABLE_EVERY, every file whose number is a multiple
of it is made executable.
"""
import os
import re
import sys


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    count = int(sys.argv[1])
    executable_every = int(sys.argv[2]) if len(sys.argv) == 3 else 0
    sources = []
    for top in ("/usr/include", "/usr/share/doc"):
        for root, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) < 1 << 20:
                    sources.append(path)
    if not sources:
        sys.exit("no source files found")
    for i in range(count):
        directory = "d%03d/sub%d" % (i % 200, i % 3)
        os.makedirs(directory, exist_ok=True)
        source = sources[i % len(sources)]
        base = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(source))
        target = os.path.join(directory, "f%05d_%s" % (i, base))
        with open(source, "rb") as src, open(target, "wb") as out:
            out.write(src.read())
        if executable_every and i % executable_every == 0:
            os.chmod(target, 0o755)


if __name__ == "__main__":
    main()
