#!/usr/bin/env python3
"""Writes pairs of texts for the tests of the two-path diff.

Usage: diff_pairs.py table DIR      the named pairs: DIR/NAME/old, DIR/NAME/new
       diff_pairs.py random DIR SEED COUNT
                                   COUNT random small pairs from a fixed seed
       diff_pairs.py tree DIR      a directory pair DIR/old, DIR/new with
                                   changed, added and removed files

A pair whose name ends in "-single" has one change region that can be
placed only one way, so any diff of it gives the same hunks.
"""
import os
import random
import sys


def lines(count, word="line", start=0):
    return "".join("%s %d\n" % (word, i) for i in range(start, start + count))


def code(functions, body=6, name="func"):
    out = []
    for f in range(functions):
        out.append("int %s_%d(void)\n{\n" % (name, f))
        out.extend("    step(%d, %d);\n" % (f, k) for k in range(body))
        out.append("}\n\n")
    return "".join(out)


def table():
    base = lines(40)
    pairs = {}
    pairs["add-single"] = (base, base.replace("line 20\n", "line 20\nadded a\nadded b\n"))
    pairs["delete-single"] = (base, base.replace("line 7\nline 8\nline 9\n", ""))
    pairs["replace-single"] = (base, base.replace("line 30\n", "line thirty\n"))
    pairs["scattered"] = (base, base.replace("line 3\n", "").replace("line 19\n", "line 19\nnew\n")
                          .replace("line 35\n", "line 35 changed\n"))
    block = lines(8, "block")
    pairs["block-moved"] = (lines(10) + block + lines(10, start=10),
                            lines(10) + lines(10, start=10) + block)
    pairs["crlf-single"] = (base.replace("\n", "\r\n"),
                            base.replace("\n", "\r\n").replace("line 12\r\n", "line twelve\r\n"))
    pairs["crlf-to-lf"] = (base.replace("\n", "\r\n"), base)
    pairs["no-newline-single"] = (base, base + "tail without newline")
    pairs["newline-lost-single"] = (base, base[:-1])
    pairs["newline-added-single"] = (base + "last", base + "last\n")
    pairs["both-without-newline"] = (base + "end a", base.replace("line 5\n", "line five\n") + "end b")
    pairs["empty-to-text-single"] = ("", lines(3))
    pairs["text-to-empty-single"] = (lines(3), "")
    pairs["one-line-single"] = ("only\n", "changed\n")
    pairs["utf8-function-single"] = (
        code(2, name="grüße").replace("func", "x"),
        code(2, name="grüße").replace("step(1, 4)", "step(1, 40)"))
    pairs["functions"] = (code(6), code(6).replace("step(2, 3)", "jump(2, 3)")
                          .replace("step(5, 1)", "").replace("int func_4", "long func_4"))
    pairs["binary"] = ("text\0with nul\n" + lines(3), "text\0with nul\n" + lines(4))
    pairs["binary-equal-size"] = ("ab\0cd\n", "ab\0ce\n")
    pairs["repeated-run"] = ("a\n" + "x\n" * 6 + "b\n", "a\n" + "x\n" * 8 + "b\n")
    pairs["blank-lines"] = (code(3), code(3).replace("}\n\nint func_2", "}\n\nint extra(void)\n{\n}\n\nint func_2"))
    return pairs


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("utf-8", "surrogateescape"))


def random_text(rng, count, alphabet):
    words = ["alpha", "beta", "", "gamma  ", "\tdelta", "eps", "zeta", "eta", "theta"][:alphabet]
    text = "".join(rng.choice(words) + "\n" for _ in range(count))
    if text and rng.random() < 0.2:
        text = text[:-1]
    return text


def mutate(rng, text, alphabet):
    parts = text.splitlines(True)
    for _ in range(rng.randrange(1, 5)):
        at = rng.randrange(len(parts) + 1)
        kind = rng.randrange(3)
        if kind == 0:
            parts[at:at] = random_text(rng, rng.randrange(1, 4), alphabet).splitlines(True)
        elif kind == 1 and at < len(parts):
            del parts[at]
        elif at < len(parts):
            parts[at] = random_text(rng, 1, alphabet)
    out = ""
    for k, part in enumerate(parts):
        if out and not out.endswith("\n"):
            out += "\n"
        out += part
    return out


def main():
    mode, top = sys.argv[1], sys.argv[2]
    if mode == "table":
        for name, (old, new) in table().items():
            os.makedirs(os.path.join(top, name), exist_ok=True)
            write(os.path.join(top, name, "old"), old)
            write(os.path.join(top, name, "new"), new)
    elif mode == "random":
        rng = random.Random(int(sys.argv[3]))
        for n in range(int(sys.argv[4])):
            alphabet = rng.randrange(2, 10)
            old = random_text(rng, rng.randrange(0, 30), alphabet)
            new = mutate(rng, old, alphabet) if rng.random() < 0.8 else random_text(rng, rng.randrange(0, 30), alphabet)
            d = os.path.join(top, "r%04d" % n)
            os.makedirs(d, exist_ok=True)
            write(os.path.join(d, "old"), old)
            write(os.path.join(d, "new"), new)
    elif mode == "tree":
        old, new = os.path.join(top, "old"), os.path.join(top, "new")
        for d in (old, new):
            os.makedirs(os.path.join(d, "sub", "deeper"), exist_ok=True)
        write(os.path.join(old, "same.txt"), lines(5))
        write(os.path.join(new, "same.txt"), lines(5))
        write(os.path.join(old, "changed.txt"), lines(20))
        write(os.path.join(new, "changed.txt"), lines(20).replace("line 9\n", "line nine\n"))
        write(os.path.join(old, "sub", "removed.txt"), lines(4, "gone"))
        write(os.path.join(new, "sub", "added.txt"), lines(4, "fresh"))
        write(os.path.join(old, "sub", "deeper", "edit.c"), code(2))
        write(os.path.join(new, "sub", "deeper", "edit.c"), code(2).replace("step(1, 2)", "stop(1, 2)"))
        os.makedirs(os.path.join(new, "only-new"), exist_ok=True)
        write(os.path.join(new, "only-new", "file"), "new directory\n")
        os.makedirs(os.path.join(old, "only-old"), exist_ok=True)
        write(os.path.join(old, "only-old", "file"), "old directory\n")


if __name__ == "__main__":
    main()
