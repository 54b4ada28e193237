#!/usr/bin/env python3
"""Writes packet lines for driving a serving program by hand.

usage: pkt_request.py LINE...

Each LINE becomes one packet line (a '\\n' is added); the word "flush"
becomes the flush packet "0000". Escapes \\0 in a line stand for NUL.
"""
import sys

out = sys.stdout.buffer
for arg in sys.argv[1:]:
    if arg == "flush":
        out.write(b"0000")
        continue
    payload = arg.replace("\\0", "\0").encode() + b"\n"
    out.write(b"%04x" % (len(payload) + 4) + payload)
out.flush()
