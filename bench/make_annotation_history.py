#!/usr/bin/env python3
"""Writes a history of one file for the line-origin annotation benchmark.

usage: make_annotation_history.py OBJECT_DIR COUNT

Writes COUNT commits of a tree holding story.txt and helpers.txt into one
pack with a version 2 index under OBJECT_DIR/pack, and prints the id of
the newest commit. Every commit changes story.txt: most edit one line and
insert another, every seventh moves a block of five lines elsewhere in the
file, every thirteenth copies three lines from helpers.txt into it (and
changes helpers.txt too); insertions stop at a thousand lines, so the
file ends at some 1,300. A fixed pseudo-random sequence makes the history the same on
every run. Dates rise one second a commit.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_history import PackBody, add_commit, store_pack, tree  # noqa: E402


def main():
    object_dir, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20261227)
    pack = PackBody()
    story = [b"opening line %d of the story with some words" % i for i in range(200)]
    helpers = [b"helper routine %d computes a value from its inputs" % i for i in range(60)]
    parent = None
    for n in range(count):
        kind = n % 13 == 12 and "copy" or n % 7 == 6 and "move" or "edit"
        if kind == "copy":
            at = rng.randrange(len(helpers) - 3)
            block = helpers[at:at + 3]
            where = rng.randrange(len(story))
            story[where:where] = block
            helpers[rng.randrange(len(helpers))] = b"helper routine changed in commit %d" % n
        elif kind == "move" and len(story) > 20:
            at = rng.randrange(len(story) - 5)
            block = story[at:at + 5]
            del story[at:at + 5]
            where = rng.randrange(len(story))
            story[where:where] = block
        else:
            story[rng.randrange(len(story))] = b"line rewritten in commit %d with words" % n
            if len(story) < 1000:
                story.insert(rng.randrange(len(story) + 1),
                             b"line added in commit %d to the story text" % n)
        story_id = pack.add(3, b"\n".join(story) + b"\n")
        helpers_id = pack.add(3, b"\n".join(helpers) + b"\n")
        root = pack.add(2, tree([(b"100644", b"helpers.txt", helpers_id),
                                 (b"100644", b"story.txt", story_id)]))
        parent = add_commit(pack, root, [parent] if parent else [], 1600000000 + n,
                            b"%s %d" % (kind.encode(), n))
    store_pack(object_dir, pack)
    print(parent.hex())


if __name__ == "__main__":
    main()
