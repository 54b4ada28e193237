#!/usr/bin/env python3
"""Checks a history export stream, reading nothing of vok.

Usage: export_stream_check.py STREAM [--marks MARKS --objects OBJECT_DIR]
                              [--known MARKS_BEFORE]

Verifies the record grammar: every "data N" is followed by exactly N bytes
(and then the line end the export writes); every mark is defined once and
before any record uses it (marks listed in the --known file count as
defined before the stream); commit records hold mark, author, committer
and data in that order, then from, merge, deleteall and file changes;
tags hold from, an optional tagger and data. With --marks and --objects,
each commit mark of the marks file is checked against the commit object
(read with zlib): its author, committer and message equal the stream's,
and every blob that a file change names by mark hashes (sha1 of the blob
object) to the id that the commit's tree holds at that path.

Prints one summary line per record: "blob MARK", "commit MARK FIRST-LINE",
"reset REF", "tag NAME", "progress N". Exits 1 with a message on the
first fault.
"""

import hashlib
import os
import sys
import zlib


class StreamError(Exception):
    pass


def c_unquote(text):
    if not text.startswith('"'):
        return text.encode()
    if not text.endswith('"') or len(text) < 2:
        raise StreamError("bad quoted path " + text)
    body = text[1:-1].encode("latin-1")
    out = bytearray()
    i = 0
    escapes = {ord("n"): 10, ord("t"): 9, ord('"'): 34, ord("\\"): 92, ord("a"): 7,
               ord("b"): 8, ord("f"): 12, ord("r"): 13, ord("v"): 11}
    while i < len(body):
        c = body[i]
        if c == 92:
            nxt = body[i + 1]
            if nxt in escapes:
                out.append(escapes[nxt])
                i += 2
            elif 48 <= nxt <= 55:
                out.append(int(body[i + 1:i + 4], 8))
                i += 4
            else:
                raise StreamError("bad escape in " + text)
        elif c == 34:
            raise StreamError("unescaped quote in " + text)
        else:
            out.append(c)
            i += 1
    return bytes(out)


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def peek_line(self):
        if self.at >= len(self.data):
            return None
        end = self.data.find(b"\n", self.at)
        if end < 0:
            raise StreamError("last line has no line end")
        return self.data[self.at:end].decode("latin-1")

    def line(self):
        text = self.peek_line()
        if text is None:
            raise StreamError("stream ends inside a record")
        self.at += len(text) + 1
        return text

    def data_block(self):
        header = self.line()
        if not header.startswith("data "):
            raise StreamError("expected data, got " + repr(header))
        size = int(header[5:])
        if self.at + size > len(self.data):
            raise StreamError("data %d runs past the end of the stream" % size)
        block = self.data[self.at:self.at + size]
        self.at += size
        return block


def read_object(object_dir, hex_id):
    with open(os.path.join(object_dir, hex_id[:2], hex_id[2:]), "rb") as stream:
        raw = zlib.decompress(stream.read())
    header, _, body = raw.partition(b"\0")
    return header.split(b" ")[0].decode(), body


def tree_lookup(object_dir, tree_id, path):
    parts = path.split(b"/")
    for depth, part in enumerate(parts):
        kind, body = read_object(object_dir, tree_id)
        assert kind == "tree"
        at, found = 0, None
        while at < len(body):
            space = body.index(b" ", at)
            nul = body.index(b"\0", space)
            if body[space + 1:nul] == part:
                found = body[nul + 1:nul + 21].hex()
            at = nul + 21
        if found is None:
            return None
        tree_id = found
    return found


def check(stream_path, marks_path, object_dir, known_path):
    with open(stream_path, "rb") as f:
        reader = Reader(f.read())
    defined = set()
    known = set()
    if known_path:
        with open(known_path) as f:
            known.update(int(line.split()[0][1:]) for line in f if line.strip())
        defined.update(known)
    blobs = {}
    commits = {}
    summary = []

    def define(line):
        if not line.startswith("mark :"):
            raise StreamError("expected a mark, got " + repr(line))
        mark = int(line[6:])
        if mark in defined:
            raise StreamError("mark :%d defined twice" % mark)
        defined.add(mark)
        return mark

    def use(text):
        if not text.startswith(":"):
            return None
        mark = int(text[1:])
        if mark not in defined:
            raise StreamError("mark :%d used before it is defined" % mark)
        return mark

    while True:
        line = reader.peek_line()
        if line is None:
            break
        reader.line()
        if line == "":
            continue
        if line == "blob":
            mark = define(reader.line())
            blobs[mark] = reader.data_block()
            if reader.line() != "":
                raise StreamError("blob :%d data not followed by a line end" % mark)
            summary.append("blob %d" % mark)
        elif line.startswith("commit "):
            mark = define(reader.line())
            author = reader.line()
            committer = reader.line()
            if not author.startswith("author ") or not committer.startswith("committer "):
                raise StreamError("commit :%d lacks author or committer" % mark)
            message = reader.data_block()
            parents, changes = [], []
            order = ["from", "merge", "deleteall", "change"]
            stage = 0
            while True:
                nxt = reader.peek_line()
                if nxt is None or nxt == "":
                    if nxt == "":
                        reader.line()
                    break
                word = nxt.split(" ", 1)[0]
                kind = {"from": "from", "merge": "merge", "deleteall": "deleteall"}.get(
                    word, "change" if word in ("M", "D", "R", "C") else None)
                if kind is None:
                    raise StreamError("unknown line in commit :%d: %r" % (mark, nxt))
                position = order.index(kind)
                if position < stage or (kind == "from" and stage > 0 and parents):
                    raise StreamError("out of order in commit :%d: %r" % (mark, nxt))
                stage = position
                reader.line()
                if kind in ("from", "merge"):
                    parent = use(nxt.split(" ", 1)[1])
                    if parent is None or (parent not in commits and parent not in known):
                        raise StreamError("parent of :%d is no exported commit" % mark)
                    parents.append(parent)
                elif kind == "change":
                    changes.append(nxt)
            for change in changes:
                if change.startswith("M "):
                    _, mode, ref, path = change.split(" ", 3)
                    if ref.startswith(":"):
                        blob = use(ref)
                        if blob in commits:
                            raise StreamError("file change names commit :%d" % blob)
            commits[mark] = (author, committer, message, changes)
            first = message.split(b"\n", 1)[0].decode("utf-8", "replace")
            summary.append("commit %d %s" % (mark, first))
        elif line.startswith("reset "):
            nxt = reader.peek_line()
            if nxt is not None and nxt.startswith("from "):
                reader.line()
                if use(nxt[5:]) is None:
                    raise StreamError("reset from no mark")
            summary.append(line)
        elif line.startswith("tag "):
            nxt = reader.line()
            if not nxt.startswith("from ") or use(nxt[5:]) is None:
                raise StreamError("tag %s without from mark" % line[4:])
            if reader.peek_line().startswith("tagger "):
                reader.line()
            reader.data_block()
            if reader.line() != "":
                raise StreamError("tag data not followed by a line end")
            summary.append(line)
        elif line.startswith("progress "):
            summary.append(line)
        else:
            raise StreamError("unknown record " + repr(line))

    if marks_path and object_dir:
        with open(marks_path) as f:
            for entry in f:
                mark_text, hex_id = entry.split()
                mark = int(mark_text[1:])
                if mark not in commits:
                    continue
                kind, body = read_object(object_dir, hex_id)
                if kind != "commit":
                    raise StreamError("mark :%d names a %s" % (mark, kind))
                head, _, message = body.partition(b"\n\n")
                lines = head.decode().split("\n")
                author, committer, stream_message, changes = commits[mark]
                if author not in lines or committer not in lines:
                    raise StreamError("identities of :%d differ from %s" % (mark, hex_id))
                if stream_message != message:
                    raise StreamError("message of :%d differs from %s" % (mark, hex_id))
                tree = lines[0].split()[1]
                for change in changes:
                    if not change.startswith("M "):
                        continue
                    _, mode, ref, path = change.split(" ", 3)
                    if not ref.startswith(":") or int(ref[1:]) not in blobs:
                        continue
                    data = blobs[int(ref[1:])]
                    blob_id = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
                    want = tree_lookup(object_dir, tree, c_unquote(path))
                    if blob_id != want:
                        raise StreamError("blob for %s in :%d is %s, the tree holds %s"
                                          % (path, mark, blob_id, want))
    return summary


def main():
    args = sys.argv[1:]
    options = {}
    stream = args.pop(0)
    while args:
        key = args.pop(0)
        options[key] = args.pop(0)
    try:
        summary = check(stream, options.get("--marks"), options.get("--objects"),
                        options.get("--known"))
    except StreamError as error:
        print("bad stream: %s" % error, file=sys.stderr)
        sys.exit(1)
    for line in summary:
        print(line)


if __name__ == "__main__":
    main()
