#!/usr/bin/env python3
"""Writes a history of commits as loose objects, without vok.

usage: make_history.py OBJECT_DIR [--commits N] [--files F] [--seed S]
                       [--source DIR]... [--list FILE] [--head FILE]
                       [--contents FILE] [--date SECONDS] [--edge N]

The first commit holds F text files spread over two levels of directories;
every later commit edits three files, adds one and removes one. File texts
are made up from the seed, or, with --source, taken from the text files
found below the directories named (one file's text per file, cut to 64 KiB,
files that are not UTF-8 text left out). Objects go into OBJECT_DIR as
zlib-compressed loose files (existing ones are kept).

--list writes every object once as an object list for pack creation: the
commits newest first, then each commit's trees and blobs not listed yet,
trees with their directory path and blobs with their file path. With
--edge N the list leaves out the objects of the first N commits and starts
with "-<tree>" naming the N-th commit's tree (what a receiver that has
those commits offers as bases). The same seed gives the same first
commits, so a history made with --commits N matches that edge. --head
writes the last commit's id and --contents the concatenated contents of
every object (for comparing sizes with general compressors). Commit dates
count up one minute per commit from --date (default 1700000000).
"""
import hashlib
import os
import random
import sys
import zlib


def write_object(object_dir, kind, content, written):
    data = kind.encode() + b" " + str(len(content)).encode() + b"\0" + content
    oid = hashlib.sha1(data).hexdigest()
    if oid not in written:
        written[oid] = (kind, content)
        path = os.path.join(object_dir, oid[:2], oid[2:])
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path + ".tmp", "wb") as out:
                out.write(zlib.compress(data, 1))
            os.rename(path + ".tmp", path)
    return oid


def tree_bytes(entries):
    """entries: name -> (mode, hex id); sorted as trees are."""
    def key(name):
        mode = entries[name][0]
        return name.encode() + (b"/" if mode == "40000" else b"")
    out = bytearray()
    for name in sorted(entries, key=key):
        mode, oid = entries[name]
        out += mode.encode() + b" " + name.encode() + b"\0" + bytes.fromhex(oid)
    return bytes(out)


def made_up_text(rng, lines):
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
             "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho"]
    return "".join("%d %s\n" % (rng.randrange(1000), " ".join(rng.choice(words)
                                                             for _ in range(rng.randrange(3, 9))))
                   for _ in range(lines)).encode()


def source_texts(directories, wanted):
    texts = []
    for top in directories:
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                try:
                    if os.path.islink(path) or os.path.getsize(path) < 200:
                        continue
                    data = open(path, "rb").read(65536)
                    data.decode("utf-8")
                except (OSError, UnicodeDecodeError):
                    continue
                if b"\0" in data:
                    continue
                texts.append(data)
                if len(texts) >= wanted:
                    return texts
    return texts


def edit(rng, text):
    lines = text.split(b"\n")
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(lines))
        choice = rng.randrange(3)
        if choice == 0:
            lines.insert(at, b"edited line %d" % rng.randrange(100000))
        elif choice == 1 and len(lines) > 2:
            del lines[at]
        else:
            lines[at] = lines[at][::-1]
    return b"\n".join(lines)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    object_dir = args.pop(0)
    opts = {"--commits": "10", "--files": "20", "--seed": "1", "--date": "1700000000"}
    sources = []
    outputs = {}
    while args:
        flag = args.pop(0)
        if flag == "--source":
            sources.append(args.pop(0))
        elif flag in ("--list", "--head", "--contents"):
            outputs[flag] = args.pop(0)
        else:
            opts[flag] = args.pop(0)
    commits = int(opts["--commits"])
    file_count = int(opts["--files"])
    rng = random.Random(int(opts["--seed"]))
    date = int(opts["--date"])

    pool = source_texts(sources, file_count + commits) if sources else []
    def new_text():
        if pool:
            return pool.pop()
        return made_up_text(rng, rng.randrange(20, 120))

    files = {}  # path -> content
    serial = 0
    def new_path():
        nonlocal serial
        serial += 1
        return "d%02d/s%d/file%05d.txt" % (serial % 23, serial % 5, serial)
    for _ in range(file_count):
        files[new_path()] = new_text()

    written = {}
    history = []  # (commit id, tree id, {path: blob}, {dir: tree})
    parent = None
    for number in range(commits):
        if number:
            for path in rng.sample(sorted(files), min(3, len(files))):
                files[path] = edit(rng, files[path])
            files[new_path()] = new_text()
            if len(files) > 1:
                del files[rng.choice(sorted(files))]
        blobs = {path: write_object(object_dir, "blob", content, written)
                 for path, content in files.items()}
        # Trees from the deepest directories up.
        dirs = {"": {}}
        for path in blobs:
            parts = path.split("/")
            for depth in range(1, len(parts)):
                dirs.setdefault("/".join(parts[:depth]), {})
        trees = {}
        for d in sorted(dirs, key=lambda p: -p.count("/") if p else 1):
            entries = {}
            prefix = d + "/" if d else ""
            for path, oid in blobs.items():
                if path.startswith(prefix) and "/" not in path[len(prefix):]:
                    entries[path[len(prefix):]] = ("100644", oid)
            for sub, oid in trees.items():
                if sub.startswith(prefix) and sub != d and "/" not in sub[len(prefix):]:
                    entries[sub[len(prefix):]] = ("40000", oid)
            trees[d] = write_object(object_dir, "tree", tree_bytes(entries), written)
        stamp = date + 60 * number
        text = "tree %s\n" % trees[""]
        if parent:
            text += "parent %s\n" % parent
        text += ("author Ola Fjord <ola@fjord.example> %d +0100\n"
                 "committer Ola Fjord <ola@fjord.example> %d +0100\n\nchange %d\n"
                 % (stamp, stamp, number))
        parent = write_object(object_dir, "commit", text.encode(), written)
        history.append((parent, trees, blobs))

    if "--list" in outputs:
        seen = set()
        lines = []
        edge = int(opts.get("--edge", "0"))
        if edge:
            lines.append("-" + history[edge - 1][1][""])
            for commit, trees, blobs in history[:edge]:
                seen.add(commit)
                seen.update(trees.values())
                seen.update(blobs.values())
        for commit, _, _ in reversed(history):
            if commit in seen:
                continue
            lines.append(commit)
            seen.add(commit)
        for _, trees, blobs in reversed(history):
            for d in sorted(trees):
                if trees[d] not in seen:
                    seen.add(trees[d])
                    lines.append(trees[d] + " " + d)
            for path in sorted(blobs):
                if blobs[path] not in seen:
                    seen.add(blobs[path])
                    lines.append(blobs[path] + " " + path)
        with open(outputs["--list"], "w") as out:
            out.write("".join(line + "\n" for line in lines))
    if "--head" in outputs:
        with open(outputs["--head"], "w") as out:
            out.write(parent + "\n")
    if "--contents" in outputs:
        with open(outputs["--contents"], "wb") as out:
            for oid in sorted(written):
                out.write(written[oid][1])


if __name__ == "__main__":
    main()
