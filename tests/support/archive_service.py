#!/usr/bin/env python3
"""A stand-in archive service that grants the request.

usage: archive_service.py MODE [--] REPOSITORY

Reads the client's "argument WORD" packet lines up to the flush packet and
appends the words, one a line, to the file named by ARCHIVE_SERVICE_LOG.
Then, by MODE:
  serve    acknowledges, sends one progress line on band 2 and the tar that
           "$VOK_BIN archive WORDS..." writes in REPOSITORY on band 1, in
           small packets, then the flush packet;
  refuse   refuses with a reason holding an escape byte;
  garble   answers with a line that is neither answer;
  silent   answers with the flush packet alone;
  chatty   acknowledges and sends a second line instead of the flush;
  break    acknowledges, sends part of the tar and hangs up;
  fail     acknowledges and sends an error message on band 3.
"""
import os
import subprocess
import sys

inp = sys.stdin.buffer
out = sys.stdout.buffer


def read_packet():
    head = inp.read(4)
    if len(head) < 4:
        sys.exit("archive_service: the client hung up")
    size = int(head, 16)
    if size == 0:
        return None
    return inp.read(size - 4)


def packet(payload):
    out.write(b"%04x" % (len(payload) + 4) + payload)


def main():
    mode = sys.argv[1]
    repository = sys.argv[-1]
    words = []
    while True:
        payload = read_packet()
        if payload is None:
            break
        if not payload.startswith(b"argument ") or not payload.endswith(b"\n"):
            sys.exit("archive_service: bad line %r" % payload)
        words.append(payload[len(b"argument "):-1].decode())
    with open(os.environ["ARCHIVE_SERVICE_LOG"], "a") as log:
        log.write("".join(word + "\n" for word in words))

    if mode == "refuse":
        packet(b"NACK no archives \x1b[31mtoday\n")
    elif mode == "garble":
        packet(b"MAYBE\n")
    elif mode == "silent":
        out.write(b"0000")
    elif mode == "chatty":
        packet(b"ACK\n")
        packet(b"and more\n")
    else:
        packet(b"ACK\n")
        out.write(b"0000")
        if mode == "fail":
            packet(b"\x03the disk is on fire\n")
        else:
            data = subprocess.run([os.environ["VOK_BIN"], "archive"] + words,
                                  cwd=repository, stdout=subprocess.PIPE,
                                  check=True).stdout
            packet(b"\x02packing the archive\n")
            if mode == "break":
                data = data[:len(data) // 2]
            for start in range(0, len(data), 997):
                packet(b"\x01" + data[start:start + 997])
            if mode != "break":
                out.write(b"0000")
    out.flush()


main()
