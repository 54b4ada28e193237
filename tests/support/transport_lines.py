"""A stand-in transport program that answers by lines, without "connect".

Usage: transport_lines.py REMOTE-NAME ADDRESS

Serves the repository at ADDRESS with vok's own commands: "list" from its
references, "fetch" as a pack of what the ids need, "push" by storing the
pack that follows and moving each reference from its old to its new id
(vok update-ref checks the old one). A fetch leaves out what the "have" ids
reach, and with "depth N" it cuts the history N commits below the ids and
names the cut commits in "shallow ID" lines before the pack; the client's
own "shallow ID" lines name where its history stops, so no "have" spares the
commits behind them, which the pack holds down to the new cut. Where it misbehaves on purpose is
chosen by the environment:
  STAND_IN_CAPS     the capability words (default "list fetch push")
  STAND_IN_PACK     "tips": the fetch pack holds the asked-for objects only;
                    "ids:ID|ID...": those objects alone
  STAND_IN_REPORT   "stranger": the push answer names a reference not pushed
  STAND_IN_REJECT   a reference name whose push is refused
  STAND_IN_SHALLOW  the lines sent before the pack in place of the shallow
                    lines ("|" between lines)
  STAND_IN_LOG      a file that gets every command line
"""

import os
import subprocess
import sys
import tempfile

repo = sys.argv[2]
out = sys.stdout.buffer


def vok(*words, **kw):
    return subprocess.run(["vok", *words], cwd=repo, check=False, **kw)


def answer(lines):
    out.write(b"".join(line.encode() + b"\n" for line in lines) + b"\n")
    out.flush()


def command():
    # A byte at a time: the pack of a push follows its last line.
    line = b""
    while not line.endswith(b"\n"):
        byte = os.read(0, 1)
        if not byte:
            break
        line += byte
    if os.environ.get("STAND_IN_LOG") and line:
        with open(os.environ["STAND_IN_LOG"], "ab") as log:
            log.write(line)
    return line.decode().rstrip("\n") if line else None


def batch(first):
    """The lines of a fetch or push batch, up to the blank line, as words."""
    lines = [first]
    while True:
        line = command()
        if not line:
            return [l.split(" ") for l in lines]
        lines.append(line)


def listing(for_push):
    words = ["show-ref"] if for_push else ["show-ref", "--head", "-d"]
    return vok(*words, capture_output=True, text=True).stdout.splitlines()


def boundary(tips, depth):
    """The commits depth commits below tips (a tip is at depth 1) that have
    parents."""
    walked = vok("rev-list", "--parents", *tips, capture_output=True, text=True)
    parents = {words[0]: words[1:] for words in map(str.split, walked.stdout.splitlines())}
    level, seen = [vok("rev-parse", tip + "^{commit}", capture_output=True,
                       text=True).stdout.strip() for tip in tips], set()
    for _ in range(depth - 1):
        seen.update(level)
        level = [p for c in level for p in parents.get(c, []) if p not in seen]
    return sorted({c for c in level if c and parents.get(c)} - seen)


def fetch(lines):
    wanted = [words[1] for words in lines if words[0] == "fetch"]
    haves = [words[1] for words in lines if words[0] == "have"
             and vok("cat-file", "-e", words[1]).returncode == 0]
    depth = next((int(words[1]) for words in lines if words[0] == "depth"), 0)
    theirs = [words[1] for words in lines if words[0] == "shallow"]
    if theirs and (not depth or any(vok("cat-file", "-e", c).returncode for c in theirs)):
        sys.stderr.write("stand-in: a shallow line without a depth or for an unknown commit\n")
        sys.exit(2)
    if theirs:
        haves = []
    env = dict(os.environ)
    if "depth" in os.environ.get("STAND_IN_CAPS", "").split():
        cut = boundary(wanted, depth) if depth else []
        shallow = [f"shallow {c}" for c in cut]
        if "STAND_IN_SHALLOW" in os.environ:
            shallow = os.environ["STAND_IN_SHALLOW"].split("|")
        answer(shallow)
        grafts = tempfile.NamedTemporaryFile("w", delete=False)
        grafts.write("".join(c + "\n" for c in cut))
        grafts.close()
        env["VOK_GRAFT_FILE"] = grafts.name
    ids = "".join([i + "\n" for i in wanted] + ["^" + i + "\n" for i in haves]).encode()
    words = ["pack-objects", "--stdout", "-q"]
    pack = os.environ.get("STAND_IN_PACK", "")
    if pack.startswith("ids:"):
        ids = "".join(i + "\n" for i in pack[4:].split("|")).encode()
    elif pack != "tips":
        words.insert(1, "--revs")
    out.flush()
    made = vok(*words, input=ids, stdout=out, env=env)
    if "VOK_GRAFT_FILE" in env and "VOK_GRAFT_FILE" not in os.environ:
        os.unlink(env["VOK_GRAFT_FILE"])
    sys.exit(made.returncode)


def push(updates):
    if any(new != "0" * 40 for _, new, _ in updates):
        stored = vok("unpack-objects", "-q", stdin=0)
        if stored.returncode:
            sys.exit(stored.returncode)
    report = []
    for old, new, name in updates:
        if name == os.environ.get("STAND_IN_REJECT"):
            report.append(f"rejected {name} refused by the stand-in")
            continue
        if new == "0" * 40:
            moved = vok("update-ref", "-d", name, old, capture_output=True, text=True)
        else:
            moved = vok("update-ref", name, new, old, capture_output=True, text=True)
        report.append(f"ok {name}" if moved.returncode == 0
                      else f"rejected {name} could not move it")
    if os.environ.get("STAND_IN_REPORT") == "stranger":
        report.append("ok refs/heads/stranger")
    answer(report)


while True:
    line = command()
    if line is None:
        break
    if line == "capabilities":
        answer(os.environ.get("STAND_IN_CAPS", "list fetch push").split())
    elif line in ("list", "list for-push"):
        answer(listing(line == "list for-push"))
    elif line.startswith("fetch "):
        fetch(batch(line))
    elif line.startswith("push "):
        push([words[1:] for words in batch(line)])
        break
    else:
        sys.stderr.write(f"stand-in: unknown command '{line}'\n")
        sys.exit(2)
