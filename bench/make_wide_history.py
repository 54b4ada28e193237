#!/usr/bin/env python3
"""Writes a long history over a wide tree for the history display benchmark.

usage: make_wide_history.py OBJECT_DIR COUNT

Like make_history.py (a line with a merge every 50 commits, dates rising one
second a commit, one pack with a version 2 index, the newest commit's id
printed), but the tree holds 10,000 paths: d0..d9/e0..e9/f00..f99. Every
commit on the line changes one file, in turn, so each brings a blob and
three trees (the file's directory, its parent and the root).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_history import PackBody, add_commit, store_pack, tree  # noqa: E402


def main():
    object_dir, count = sys.argv[1], int(sys.argv[2])
    pack = PackBody()
    files = [[[pack.add(3, b"d%d/e%d/f%02d start\n" % (d, e, f)) for f in range(100)]
              for e in range(10)] for d in range(10)]

    def leaf(d, e):
        return pack.add(2, tree([(b"100644", b"f%02d" % f, files[d][e][f]) for f in range(100)]))

    leaves = [[leaf(d, e) for e in range(10)] for d in range(10)]

    def middle(d):
        return pack.add(2, tree([(b"40000", b"e%d" % e, leaves[d][e]) for e in range(10)]))

    middles = [middle(d) for d in range(10)]

    def root():
        return pack.add(2, tree([(b"40000", b"d%d" % d, middles[d]) for d in range(10)]))

    def commit(root_id, parents, when, message):
        return add_commit(pack, root_id, parents, when, message)

    line = []
    written = 0
    change = 0
    while written < count:
        # Spread the changes: consecutive commits touch different directories.
        d, e, f = change % 10, (change // 10) % 10, (change // 100) % 100
        files[d][e][f] = pack.add(3, b"d%d/e%d/f%02d after change %d\n" % (d, e, f, change))
        leaves[d][e] = leaf(d, e)
        middles[d] = middle(d)
        root_id = root()
        parents = [line[-1][0]] if line else []
        if len(line) >= 3 and written % 50 == 49 and written + 2 <= count:
            base, base_root = line[-3]
            side = commit(base_root, [base], 1600000000 + written, b"side work %d" % written)
            written += 1
            parents.append(side)
        oid = commit(root_id, parents, 1600000000 + written, b"change %d" % change)
        written += 1
        change += 1
        line.append((oid, root_id))

    store_pack(object_dir, pack)
    print(line[-1][0].hex())


if __name__ == "__main__":
    main()
