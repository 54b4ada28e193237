#!/usr/bin/env python3
"""Runs a receiving program with the side band taken out of its offer.

usage: band_strip.py PROGRAM [ARG...]

PROGRAM gets this process's standard input and standard error; of its
standard output, the first packet line (the advertisement line that carries
the capability words) is passed on without the side-band word, everything
after it unchanged. A client that reads the offer therefore never asks for
the side band, and the receiver answers the plain way. Exits with
PROGRAM's status.
"""
import subprocess
import sys

from packet_lines import read_exact

BAND_WORD = b"band-64k-wide"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE)
    out = sys.stdout.buffer
    head = read_exact(child.stdout, 4, short_ok=True)
    if len(head) == 4 and head != b"0000":
        payload = read_exact(child.stdout, int(head, 16) - 4, short_ok=True)
        line, _, caps = payload.partition(b"\0")
        words = [word for word in caps.rstrip(b"\n").split(b" ") if word != BAND_WORD]
        payload = line + b"\0" + b" ".join(words) + (b"\n" if caps.endswith(b"\n") else b"")
        head = b"%04x" % (len(payload) + 4)
        out.write(head + payload)
    else:
        out.write(head)
    out.flush()
    while True:
        chunk = child.stdout.read1(65536)
        if not chunk:
            break
        out.write(chunk)
        out.flush()
    sys.exit(child.wait())


main()
