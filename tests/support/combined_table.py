#!/usr/bin/env python3
"""Judges the combined diffs of random merges by the texts they were made of.

usage: combined_table.py merges SEED COUNT
       combined_table.py conflicts SEED COUNT

Runs in a repository that "vok init" made; VOK_BIN names the program.

merges: writes COUNT random merges as loose objects, without vok: two
parents mostly, three now and then, each with up to three files that the
parents and the merge edit, that a parent lacks, that the merge deletes or
makes executable, and now and then one with a NUL byte. The work tree gets
a decoy file of every path, which no listing of a commit may show. Then
"show" lists every merge, dense (the default) and with -c, at several
context sizes.

conflicts: puts COUNT unmerged paths in the index (stages 1, 2 and 3),
writes a resolution of each into the work tree and lists them with "diff"
and "diff -c", at the same context sizes.

Each listing is judged by rules that need no diff of their own:
- the paths shown: with -c, exactly those that differ from every parent; a
  dense listing shows no other, and does show those whose mode differs,
  that are binary, or that hold a line no parent has; a conflict shows every
  path;
- each header: the path line, the index line with prefixes of the real ids,
  the mode line exactly when a mode differs, the file lines, or for binary
  contents the line that says they differ instead of any hunk;
- each hunk: its header's counts are the lines shown in each parent's
  column and the result's; each column, read as that side ('-' and blank
  for a parent, every line but the removed ones for the result), is that
  file's lines at the place the header names; hunks come in order and have
  a change;
- with -c the listing is complete and its context exact: between hunks each
  parent's lines equal the result's; each hunk has the context size of
  unchanged lines before its first change and after its last (fewer only at
  the file's ends), at most twice that between two of its changes, and more
  than twice that between two hunks (with no context, a line that removed
  lines stand before is shown with them);
- dense with two parents: each hunk differs from both parents' sides; in
  every mode a result line that no parent has is shown as added to all.

Every vok run is under a time limit; when a listing does not finish, each
case is listed alone to name those that do not, and the table stops. Prints each fault with its
case and exits 1 when there is one.
"""
import hashlib
import os
import random
import re
import subprocess
import sys
import zlib

VOK = os.environ.get("VOK_BIN", "vok")
CONTEXTS = [None, 0, 1, 2, 1000]  # None: the default (3)
BATCH_SECONDS = 120
CASE_SECONDS = 10
WORDS = ["a", "b", "c", "a", "b", "", "x y", "{", "}", "_f(", "  z"]
DECOY = b"decoy line\nanother decoy\n"

faults = []


def fault(case, text):
    faults.append("%s: %s" % (case, text))


# ---------------------------------------------------------------------------
# Objects, written as loose files.

def write_object(kind, content):
    data = kind.encode() + b" %d\0" % len(content) + content
    oid = hashlib.sha1(data).hexdigest()
    path = os.path.join(".vok", "objects", oid[:2], oid[2:])
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(zlib.compress(data))
    return oid


def write_tree(files):
    """files: {name: (mode, bytes)}; names hold no slash."""
    body = b""
    for name in sorted(files):
        mode, text = files[name]
        body += b"%o %s\0" % (mode, name.encode()) + bytes.fromhex(write_object("blob", text))
    return write_object("tree", body)


def write_commit(tree, parents, message):
    stamp = "Tess Table <tess@table.example> 1700000000 +0000"
    text = "tree %s\n" % tree
    text += "".join("parent %s\n" % parent for parent in parents)
    text += "author %s\ncommitter %s\n\n%s\n" % (stamp, stamp, message)
    return write_object("commit", text.encode())


def blob_id(text):
    return hashlib.sha1(b"blob %d\0" % len(text) + text).hexdigest()


# ---------------------------------------------------------------------------
# Random texts.

def edited(rng, lines, fresh):
    out = list(lines)
    for _ in range(rng.randint(1, 3)):
        at = rng.randint(0, len(out))
        kind = rng.randrange(3)
        if kind == 0 and out:  # remove a run
            del out[at:at + rng.randint(1, 3)]
        else:  # insert, or replace a run
            new = []
            for _ in range(rng.randint(1, 3)):
                if rng.random() < 0.3:
                    fresh[0] += 1
                    new.append("new %d" % fresh[0])
                else:
                    new.append(rng.choice(WORDS))
            count = rng.randint(1, 2) if kind == 2 else 0
            out[at:at + count] = new
    return out


def as_text(rng, lines):
    text = "".join(line + "\n" for line in lines).encode()
    if text and rng.random() < 0.1:
        text = text[:-1]  # no newline at the end
    return text


def split(text):
    """The lines of a text, each with its newline when it has one."""
    return re.findall(b"[^\n]*\n|[^\n]+$", text)


def is_binary(text):
    return b"\0" in text[:8000]


def random_path(rng, parents, fresh):
    """One path: a (mode, text) or None for each parent and the result."""
    base = [rng.choice(WORDS) for _ in range(rng.randint(0, 14))]
    sides = [edited(rng, base, fresh) if rng.random() < 0.8 else list(base)
             for _ in range(parents)]
    roll = rng.random()
    if roll < 0.15:
        result = list(rng.choice(sides))  # took one side
    elif roll < 0.3:
        result = list(base)
    else:
        result = edited(rng, rng.choice(sides + [base]), fresh)
    texts = [as_text(rng, side) for side in sides]
    result_text = as_text(rng, result)
    if rng.random() < 0.03:
        result_text = b"bin\0ary\n" + result_text
    modes = [0o100644] * parents
    result_mode = 0o100644
    if rng.random() < 0.05:
        result_mode = 0o100755
    if rng.random() < 0.05:
        modes[rng.randrange(parents)] = 0o100755
    out = [(mode, text) for mode, text in zip(modes, texts)]
    if rng.random() < 0.1:
        out[rng.randrange(parents)] = None  # added by the other side
        if rng.random() < 0.2:
            out = [None] * parents  # added by the merge
    result_side = (result_mode, result_text)
    if rng.random() < 0.05:
        result_side = None  # deleted by the merge
    return out, result_side


# ---------------------------------------------------------------------------
# Reading a listing.

HUNK = re.compile(rb"^(@{2,}) ((?:-\d+,\d+ )+)\+(\d+),(\d+) (@{2,})(?: (.*))?$")


def parse_listing(lines, case_line):
    """Splits a listing into {case: [path block]}; each block a list of
    lines. case_line turns a line into a case name, or None."""
    cases = {}
    current = None
    block = None
    for line in lines:
        name = case_line(line)
        if name is not None:
            current = name
            cases.setdefault(current, [])
            block = None
            continue
        if line.startswith(b"diff --cc ") or line.startswith(b"diff --combined "):
            block = [line]
            cases.setdefault(current, []).append(block)
            continue
        if line == b"":
            block = None
            continue
        if block is None:
            cases.setdefault(current, []).append([b"?unexpected", line])
            continue
        block.append(line)
    return cases


class Path:
    def __init__(self, name, parents, result):
        self.name = name
        self.parents = parents  # (mode, text) or None each
        self.result = result    # (mode, text), or None where the merge deleted it

    def side(self, p):
        return self.parents[p] if self.parents[p] else (0, b"")

    def result_side(self):
        return self.result if self.result else (0, b"")

    def differs_from_all(self):
        return all(self.side(p) != self.result_side() for p in range(len(self.parents)))

    def binary_differs(self, dense):
        """Whether binary contents are said to differ: from every parent's
        when dense, else from some parent's."""
        differ = [self.side(p)[1] != self.result_side()[1] for p in range(len(self.parents))]
        return all(differ) if dense else any(differ)

    def binary(self):
        return any(is_binary(self.side(p)[1]) for p in range(len(self.parents))) or \
            is_binary(self.result_side()[1])


def judge_block(case, path, block, dense, context, worktree):
    """Judges the lines that a listing shows of one path."""
    n = len(path.parents)
    where = "%s %s (%s, context %s)" % (case, path.name, "dense" if dense else "-c",
                                        3 if context is None else context)
    context = 3 if context is None else context
    lines = list(block)

    def fail(text):
        fault(where, text + "\n    " + "\n    ".join(l.decode("latin-1") for l in block[:40]))

    head = (b"diff --cc " if dense else b"diff --combined ") + path.name.encode()
    if lines.pop(0) != head:
        fail("the path line is not %r" % head)
        return
    index = lines.pop(0) if lines else b""
    m = re.match(rb"^index ([0-9a-f,]+)\.\.([0-9a-f]+)$", index)
    ids = [blob_id(path.side(p)[1]) if path.parents[p] else "0" * 40 for p in range(n)]
    result_id = "0" * 40 if worktree or not path.result else blob_id(path.result[1])
    if not m or len(m.group(1).split(b",")) != n or not all(
            len(short) >= 7 and full.startswith(short.decode())
            for short, full in zip(m.group(1).split(b",") + [m.group(2)], ids + [result_id])):
        fail("the index line does not name the ids")
        return
    result_mode, result_text = path.result_side()
    modes = [path.side(p)[0] for p in range(n)]
    if any(mode != result_mode for mode in modes):
        if all(not side for side in path.parents):
            want = b"new file mode %06o" % result_mode
        else:
            want = (b"deleted file " if not result_mode else b"") + b"mode " + \
                b",".join(b"%06o" % mode for mode in modes) + \
                (b"..%06o" % result_mode if result_mode else b"")
        if not lines or lines.pop(0) != want:
            fail("the mode line is not %r" % want)
            return
    old_label = b"/dev/null" if all(not side for side in path.parents) else b"a/" + path.name.encode()
    new_label = b"/dev/null" if not result_mode else b"b/" + path.name.encode()
    if path.binary():
        want = [b"Binary files %s and %s differ" % (old_label, new_label)]
        if not path.binary_differs(dense):
            want = []
        if lines != want:
            fail("binary contents are not said to differ" if want else
                 "binary contents that a parent has are said to differ")
        return
    if lines[:2] != [b"--- " + old_label, b"+++ " + new_label]:
        fail("the file lines are not %r, %r" % (old_label, new_label))
        return
    lines = lines[2:]

    parent_lines = [split(path.side(p)[1]) for p in range(n)]
    result_lines = split(result_text)
    strip = lambda line: line[:-1] if line.endswith(b"\n") else line
    hunks = []
    while lines:
        header = lines.pop(0)
        m = HUNK.match(header)
        if not m or len(m.group(1)) != n + 1 or m.group(5) != m.group(1) or \
                len(m.group(2).split()) != n:
            fail("not a hunk header: %r" % header)
            return
        ranges = [tuple(int(x) for x in r[1:].split(b",")) for r in m.group(2).split()]
        ranges.append((int(m.group(3)), int(m.group(4))))
        body = []
        while lines and not HUNK.match(lines[0]):
            body.append(lines.pop(0))
        hunks.append((ranges, body))

    ends = [0] * (n + 1)
    shown_added_all = set()
    prev_change_end = None
    for number, (ranges, body) in enumerate(hunks):
        sides = [[] for _ in range(n + 1)]  # the lines of each parent and the result
        firsts = [start - 1 if count else start for start, count in ranges]
        changes = []  # (start, end) in result lines
        result_at = firsts[n]
        for line in body:
            columns, text = line[:n], line[n:]
            if len(line) < n:
                fail("a line shorter than its columns: %r" % line)
                return
            removed = b"-" in columns
            if columns.strip(b"- " if removed else b"+ "):
                fail("a line with marks of both kinds: %r" % line)
                return
            # A parent has the removed lines marked for it and the result's
            # lines not marked as added to it.
            for p in range(n):
                if columns[p:p + 1] == (b"-" if removed else b" "):
                    sides[p].append(text)
            if removed:
                span = (result_at, min(result_at + 1, len(result_lines))) if context == 0 \
                    else (result_at, result_at)
                if not changes or changes[-1] != span:
                    changes.append(span)
            else:
                sides[n].append(text)
                if b"+" in columns:
                    if changes and changes[-1][1] > result_at:
                        changes[-1] = (changes[-1][0], result_at + 1)
                    else:
                        changes.append((result_at, result_at + 1))
                if columns == b"+" * n:
                    shown_added_all.add(result_at)
                result_at += 1
        files = parent_lines + [result_lines]
        for c in range(n + 1):
            name = "the result" if c == n else "parent %d" % (c + 1)
            start, count = ranges[c]
            if len(sides[c]) != count:
                fail("hunk %d: %s has %d lines, its header says %d" %
                     (number + 1, name, len(sides[c]), count))
                return
            if firsts[c] < ends[c]:
                fail("hunk %d: %s starts before the end of the hunk before" % (number + 1, name))
                return
            real = [strip(line) for line in files[c][firsts[c]:firsts[c] + count]]
            if real != sides[c]:
                fail("hunk %d: %s's lines are not those of its file at %d" %
                     (number + 1, name, start))
                return
            if not dense and number == 0 and files[c][:firsts[c]] != result_lines[:firsts[n]]:
                fail("%s differs from the result before the first hunk" % name)
                return
            if not dense and number > 0:
                gap = files[c][ends[c]:firsts[c]]
                if gap != result_lines[ends[n]:firsts[n]]:
                    fail("between hunks %d and %d %s differs from the result" %
                         (number, number + 1, name))
                    return
        for c in range(n + 1):
            ends[c] = firsts[c] + ranges[c][1]
        if not changes:
            fail("hunk %d has no change" % (number + 1))
            return
        if not dense:
            lead = changes[0][0] - firsts[n]
            trail = ends[n] - changes[-1][1]
            if lead != min(context, changes[0][0]):
                fail("hunk %d has %d lines of context before its first change" % (number + 1, lead))
                return
            if trail != min(context, len(result_lines) - changes[-1][1]):
                fail("hunk %d has %d lines of context after its last change" % (number + 1, trail))
                return
            for a, b in zip(changes, changes[1:]):
                if b[0] - a[1] > 2 * context:
                    fail("hunk %d holds %d unchanged lines between two changes" %
                         (number + 1, b[0] - a[1]))
                    return
            if prev_change_end is not None and changes[0][0] - prev_change_end <= 2 * context:
                fail("hunks %d and %d are %d unchanged lines apart" %
                     (number, number + 1, changes[0][0] - prev_change_end))
                return
            prev_change_end = changes[-1][1]
        if dense and n == 2:
            result_part = result_lines[firsts[n]:ends[n]]
            for p in range(n):
                if parent_lines[p][firsts[p]:ends[p]] == result_part:
                    fail("hunk %d is what parent %d has" % (number + 1, p + 1))
                    return
    if not dense:
        for c in range(n):
            if parent_lines[c][ends[c]:] != result_lines[ends[n]:]:
                fail("parent %d differs from the result after the last hunk" % (c + 1))
                return
    everywhere = set()
    for p in range(n):
        everywhere.update(parent_lines[p])
    for i, line in enumerate(result_lines):
        if line not in everywhere and i not in shown_added_all:
            fail("result line %d, which no parent has, is not shown added" % (i + 1))
            return
    return


def judge_case(case, paths, blocks, dense, context, worktree):
    by_name = {}
    for block in blocks:
        if block[0].startswith(b"?"):
            fault(case, "a line outside any path: %r" % block[1])
            return
        name = block[0].split(b" ", 2)[2].decode()
        if name in by_name:
            fault(case, "%s is shown twice" % name)
            return
        by_name[name] = block
    for path in paths:
        block = by_name.pop(path.name, None)
        must = worktree or (path.differs_from_all() and (
            not dense or (path.binary() and path.binary_differs(True)) or
            any(path.side(p)[0] != path.result_side()[0] for p in range(len(path.parents)))))
        if block is None:
            if must:
                fault(case, "%s is not shown (%s)" % (path.name, "dense" if dense else "-c"))
            elif path.differs_from_all() and not dense:
                fault(case, "%s differs from every parent and is not shown" % path.name)
            elif dense and path.differs_from_all() and not path.binary():
                everywhere = set()
                for p in range(len(path.parents)):
                    everywhere.update(split(path.side(p)[1]))
                if any(line not in everywhere for line in split(path.result_side()[1])):
                    fault(case, "%s holds a line no parent has and is not shown" % path.name)
            continue
        if not worktree and not path.differs_from_all():
            fault(case, "%s is shown but is what a parent has" % path.name)
            continue
        judge_block(case, path, block, dense, context, worktree)
    for name in by_name:
        fault(case, "%s is shown but is no path of the case" % name)


def run(args, stdin=None, seconds=BATCH_SECONDS):
    try:
        done = subprocess.run([VOK] + args, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=seconds)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        sys.exit("vok %s exited %d: %s" % (" ".join(args[:4]), done.returncode,
                                            done.stderr.decode("latin-1")[:2000]))
    return done.stdout


def context_args(context):
    return [] if context is None else ["-U%d" % context]


# ---------------------------------------------------------------------------
# The two tables.

def merges(seed, count):
    rng = random.Random(seed)
    fresh = [0]
    cases = {}
    ids = []
    for number in range(count):
        parents = 3 if rng.random() < 0.15 else 2
        paths = [Path("p%d" % k, *random_path(rng, parents, fresh))
                 for k in range(rng.randint(1, 3))]
        trees = [write_tree({path.name: path.parents[p] for path in paths if path.parents[p]})
                 for p in range(parents)]
        parent_ids = [write_commit(tree, [], "side %d of case %d" % (p + 1, number))
                      for p, tree in enumerate(trees)]
        result = write_tree({path.name: path.result for path in paths if path.result})
        name = "case %d of seed %d" % (number, seed)
        ids.append(write_commit(result, parent_ids, name))
        cases[name] = (paths, ids[-1])
    for k in range(3):
        with open("p%d" % k, "wb") as out:
            out.write(DECOY)

    def case_line(line):
        return line[4:].decode() if line.startswith(b"=== ") else None

    for dense in (True, False):
        for context in CONTEXTS:
            args = ["show", "--format==== %s"] + ([] if dense else ["-c"]) + context_args(context)
            out = run(args + ids)
            if out is None:
                stuck = []
                for name, (paths, commit) in cases.items():
                    if run(args + [commit], seconds=CASE_SECONDS) is None:
                        stuck.append(name)
                        if len(stuck) == 5:
                            break
                fault("vok " + " ".join(args), "did not finish; nor did: " + "; ".join(stuck))
                return
            listing = parse_listing(out.split(b"\n")[:-1], case_line)
            for name, (paths, commit) in cases.items():
                judge_case(name, paths, listing.get(name, []), dense, context, False)


def conflicts(seed, count):
    rng = random.Random(seed)
    fresh = [0]
    entries = []
    paths = []
    for number in range(count):
        sides, result = random_path(rng, 2, fresh)
        base = [rng.choice(WORDS) for _ in range(rng.randint(0, 6))]
        sides = [side if side else (0o100644, as_text(rng, edited(rng, base, fresh)))
                 for side in sides]
        sides = [(0o100644, text) for mode, text in sides]
        text = result[1] if result else b""
        name = "c%03d" % number
        with open(name, "wb") as out:
            out.write(text)
        entries.append("100644 %s 1\t%s\n" % (write_object("blob", as_text(rng, base)), name))
        for stage, (mode, side) in enumerate(sides, 2):
            entries.append("100644 %s %d\t%s\n" % (write_object("blob", side), stage, name))
        paths.append(Path(name, sides, (0o100644, text)))
    if run(["update-index", "--index-info"], stdin="".join(entries).encode()) is None:
        sys.exit("update-index did not finish")

    def no_case(line):
        return None

    for dense in (True, False):
        for context in CONTEXTS:
            args = ["diff"] + ([] if dense else ["-c"]) + context_args(context)
            out = run(args)
            if out is None:
                fault("vok " + " ".join(args), "did not finish")
                return
            listing = parse_listing(out.split(b"\n")[:-1], no_case)
            judge_case("conflicts of seed %d" % seed, paths, listing.get(None, []), dense,
                       context, True)


def main():
    table, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    {"merges": merges, "conflicts": conflicts}[table](seed, count)
    for text in faults[:20]:
        print(text)
    if faults:
        print("%d faults" % len(faults))
        sys.exit(1)


main()
