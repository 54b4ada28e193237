#!/usr/bin/env python3
"""The bisection choice, computed from a repository's loose objects alone.

Usage: bisect_halving.py OBJECT_DIR BAD [good=ID]... [skip=ID]...

The candidates are the commits that BAD reaches and no good commit
reaches. The weight of a candidate is the number of candidates it reaches,
itself included; its distance is min(weight, all - weight). Prints

    all N
    weight ID W            (one line per candidate)
    choose ID...           (the commits a step may check out)
    steps S

Without skipped commits every candidate of the largest distance may be
chosen. With skipped commits the candidates are ordered by distance
(largest first, then by id), the skipped ones are taken out, and when the
first in that order was skipped, the one at the pseudo-random index away
from them is chosen (not the bad commit: the one before it); otherwise
the first. Nothing of vok is used: objects are zlib streams read here.
"""

import os
import sys
import zlib


def read_commit_parents(object_dir, hex_id):
    with open(os.path.join(object_dir, hex_id[:2], hex_id[2:]), "rb") as stream:
        data = zlib.decompress(stream.read())
    header, _, body = data.partition(b"\0")
    assert header.startswith(b"commit "), hex_id
    head = body.split(b"\n\n", 1)[0]
    return [line[7:].decode() for line in head.split(b"\n") if line.startswith(b"parent ")]


def reach(object_dir, starts, parents):
    seen = set()
    stack = list(starts)
    while stack:
        at = stack.pop()
        if at in seen:
            continue
        seen.add(at)
        if at not in parents:
            parents[at] = read_commit_parents(object_dir, at)
        stack.extend(parents[at])
    return seen


def int_sqrt(value):
    # Newton's iteration in single precision, as the skip-away rule says.
    import struct

    def single(number):
        return struct.unpack("f", struct.pack("f", number))[0]

    if value <= 0:
        return 0
    x = single(float(value))
    while True:
        y = single(single(x + single(value / x)) * 0.5)
        change = abs(y - x)
        x = y
        if change < 0.5:
            break
    return int(x)


def c_div(a, b):
    quotient = abs(a) // abs(b)
    return quotient if (a >= 0) == (b >= 0) else -quotient


def skip_away_index(count):
    mixed = (count * 1103515245 + 12345) & 0xFFFFFFFF
    if mixed >= 1 << 31:
        mixed -= 1 << 32
    prn = c_div(mixed, 65536) & 0x7FFF
    index = c_div(count * prn, 32768)
    return c_div(index * int_sqrt(prn), int_sqrt(32768))


def estimate_steps(total):
    if total < 3:
        return 0
    n = total.bit_length() - 1
    e = 1 << n
    return n if e < 3 * (total - e) else n - 1


def main():
    object_dir, bad = sys.argv[1], sys.argv[2]
    goods = [a[5:] for a in sys.argv[3:] if a.startswith("good=")]
    skips = {a[5:] for a in sys.argv[3:] if a.startswith("skip=")}
    parents = {}
    candidates = reach(object_dir, [bad], parents) - reach(object_dir, goods, parents)
    total = len(candidates)
    weight = {}
    for commit in candidates:
        weight[commit] = len(reach(object_dir, [commit], parents) & candidates)
    distance = {c: min(w, total - w) for c, w in weight.items()}
    print("all", total)
    for commit in sorted(candidates):
        print("weight", commit, weight[commit])
    if not skips:
        best = max(distance.values(), default=0)
        chosen = sorted(c for c in candidates if distance[c] == best)
    else:
        ordered = sorted(candidates, key=lambda c: (-distance[c], c))
        kept = [c for c in ordered if c not in skips]
        if not kept:
            chosen = []
        elif ordered[0] not in skips:
            chosen = [kept[0]]
        else:
            at = skip_away_index(len(kept))
            if at >= len(kept):
                chosen = [kept[0]]
            elif kept[at] != bad:
                chosen = [kept[at]]
            else:
                chosen = [kept[at - 1] if at > 0 else kept[0]]
    print("choose", *chosen)
    print("steps", estimate_steps(total))


if __name__ == "__main__":
    main()
