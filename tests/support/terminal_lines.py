#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and tells whose text each line held.

usage: terminal_lines.py COMMAND [ARG...]

The command's output is taken as a terminal shows it: a line ends at a line
feed, and a carriage return starts the line over, so that the next text
overwrites it. For every line one output line is printed: "remote" when
each text written over it began with the other side's "remote:" lead,
"local" when none did, "mixed" when both kinds took turns on it; then a
blank and the last text written on it, with clear-to-end-of-line sequences
(and the cursor hiding and showing that Wine's console adds) taken out.
Exits with the command's status (1 when it was killed).
"""
import os
import pty
import re
import select
import sys

CLEAR = re.compile(rb"\x1b\[(K|\?25[lh])")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    output = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 120)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    _, status = os.waitpid(pid, 0)
    for line in output.replace(b"\r\n", b"\n").split(b"\n"):
        texts = [CLEAR.sub(b"", text) for text in line.split(b"\r")]
        texts = [text for text in texts if text.strip()]
        if not texts:
            continue
        kinds = {text.startswith(b"remote:") for text in texts}
        kind = "mixed" if len(kinds) > 1 else ("remote" if True in kinds else "local")
        print(kind, texts[-1].decode(errors="replace").rstrip())
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 1)


main()
