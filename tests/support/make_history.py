#!/usr/bin/env python3
"""Writes a history of commits as loose objects, without vok.

usage: make_history.py OBJECT_DIR [--commits N] [--files F] [--seed S]
                       [--source DIR]... [--list FILE] [--head FILE]
                       [--contents FILE] [--date SECONDS] [--edge N]

The first commit holds F text files spread over two levels of directories;
every later commit edits three files, adds one and removes one. File texts
are made up from the seed, or, with --source, taken from text files chosen
by the seed below the directories named, with their paths there (below the
name of the directory; cut to 64 KiB, files that are not UTF-8 left out). Objects go into OBJECT_DIR as
zlib-compressed loose files (existing ones are kept).

--list writes every object once as an object list for pack creation: the
commits newest first, then the trees and blobs each commit made first,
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


def source_texts(directories, wanted, rng):
    """(path, text) of wanted text files chosen by the seed from below the
    directories, each path under the name of its top directory."""
    found = []
    for top in directories:
        base = os.path.basename(os.path.normpath(top))
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                relative = os.path.join(base, os.path.relpath(path, top))
                if "\n" in relative or os.path.islink(path):
                    continue
                try:
                    if os.path.getsize(path) >= 200:
                        found.append((relative, path))
                except OSError:
                    continue
    rng.shuffle(found)
    texts = []
    for relative, path in found:
        try:
            data = open(path, "rb").read(65536)
            data.decode("utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        if b"\0" not in data:
            texts.append((relative, data))
            if len(texts) >= wanted:
                break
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

    pool = source_texts(sources, file_count + commits, rng) if sources else []
    files = {}  # path -> content
    serial = 0
    def new_file():
        """A path not in use with its text."""
        nonlocal serial
        while pool:
            path, text = pool.pop()
            if path not in files:
                return path, text
        serial += 1
        path = "d%02d/s%d/file%05d.txt" % (serial % 23, serial % 5, serial)
        return path, made_up_text(rng, rng.randrange(20, 120))
    for _ in range(file_count):
        path, text = new_file()
        files[path] = text

    written = {}
    history = []  # (commit id, [(tree, dir)] and [(blob, path)] first made by it)
    blob_of = {}  # path -> blob id
    tree_of = {}  # dir -> tree id
    children = {"": set()}  # dir -> names of its entries
    def link(path):
        parts = path.split("/")
        for depth in range(1, len(parts) + 1):
            parent_dir = "/".join(parts[:depth - 1])
            children.setdefault(parent_dir, set()).add(parts[depth - 1])
            if depth < len(parts):
                children.setdefault("/".join(parts[:depth]), set())
    def dirs_of(path):
        parts = path.split("/")
        return ["/".join(parts[:depth]) for depth in range(len(parts))]
    dirty = set([""])
    changed = set(files)
    for path in files:
        link(path)
        dirty.update(dirs_of(path))
    parent = None
    for number in range(commits):
        if number:
            for path in rng.sample(sorted(files), min(3, len(files))):
                files[path] = edit(rng, files[path])
                changed.add(path)
            path, text = new_file()
            files[path] = text
            link(path)
            changed.add(path)
            if len(files) > 1:
                gone = rng.choice(sorted(files))
                del files[gone]
                blob_of.pop(gone, None)
                changed.discard(gone)
                parts = gone.split("/")
                children["/".join(parts[:-1])].discard(parts[-1])
                dirty.update(dirs_of(gone))
        new_trees, new_blobs = [], []
        for path in sorted(changed):
            before = len(written)
            blob_of[path] = write_object(object_dir, "blob", files[path], written)
            if len(written) > before:
                new_blobs.append((blob_of[path], path))
            dirty.update(dirs_of(path))
        changed = set()
        # Trees from the deepest directories up.
        for d in sorted(dirty, key=lambda p: (-p.count("/") if p else 1, p)):
            entries = {}
            prefix = d + "/" if d else ""
            for name in children.get(d, ()):
                full = prefix + name
                if full in blob_of:
                    entries[name] = ("100644", blob_of[full])
                elif full in tree_of:
                    entries[name] = ("40000", tree_of[full])
            if not entries and d:
                tree_of.pop(d, None)
                continue
            before = len(written)
            tree_of[d] = write_object(object_dir, "tree", tree_bytes(entries), written)
            if len(written) > before:
                new_trees.append((tree_of[d], d))
        dirty = set()
        stamp = date + 60 * number
        text = "tree %s\n" % tree_of[""]
        if parent:
            text += "parent %s\n" % parent
        text += ("author Ola Fjord <ola@fjord.example> %d +0100\n"
                 "committer Ola Fjord <ola@fjord.example> %d +0100\n\nchange %d\n"
                 % (stamp, stamp, number))
        parent = write_object(object_dir, "commit", text.encode(), written)
        history.append((parent, tree_of[""], new_trees, new_blobs))

    if "--list" in outputs:
        lines = []
        edge = int(opts.get("--edge", "0"))
        if edge:
            lines.append("-" + history[edge - 1][1])
        for commit, _, _, _ in reversed(history[edge:]):
            lines.append(commit)
        for _, _, trees, blobs in reversed(history[edge:]):
            lines.extend(oid + " " + d for oid, d in trees)
            lines.extend(oid + " " + path for oid, path in blobs)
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
