#!/usr/bin/env python3
"""Runs a receiving program with the side band taken out of its offer.

usage: band_strip.py [--flip-last-byte] PROGRAM [ARG...]

PROGRAM gets this process's standard input and standard error; of its
standard output, the first packet line (the advertisement line that carries
the capability words) is passed on without the side-band words, everything
after it unchanged. A client that reads the offer therefore never asks for
the side band, and the receiver answers the plain way. With
--flip-last-byte the last byte of the output goes out with its lowest bit
flipped once a pack has begun: a pack sent the plain way ends the output,
so its trailer no longer matches. Exits with PROGRAM's status.
"""
import subprocess
import sys

from packet_lines import read_exact

BAND_WORDS = (b"band-64k-wide", b"band-mini")


def main():
    args = sys.argv[1:]
    flip = args[:1] == ["--flip-last-byte"]
    if flip:
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    child = subprocess.Popen(args, stdout=subprocess.PIPE)
    out = sys.stdout.buffer
    head = read_exact(child.stdout, 4, short_ok=True)
    if len(head) == 4 and head != b"0000":
        payload = read_exact(child.stdout, int(head, 16) - 4, short_ok=True)
        line, _, caps = payload.partition(b"\0")
        words = [word for word in caps.rstrip(b"\n").split(b" ") if word not in BAND_WORDS]
        payload = line + b"\0" + b" ".join(words) + (b"\n" if caps.endswith(b"\n") else b"")
        head = b"%04x" % (len(payload) + 4)
        out.write(head + payload)
    else:
        out.write(head)
    out.flush()
    # Once the pack has begun the last byte read is held back: it may be
    # the last of all.
    sent, held, in_pack = b"", b"", False
    while True:
        chunk = child.stdout.read1(65536)
        if not chunk:
            break
        if flip:
            in_pack = in_pack or b"PACK" in sent[-3:] + chunk
            sent = chunk
            if in_pack:
                chunk, held = held + chunk[:-1], chunk[-1:]
        out.write(chunk)
        out.flush()
    if held:
        out.write(bytes([held[0] ^ 1]))
    out.flush()
    sys.exit(child.wait())


main()
