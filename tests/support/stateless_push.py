#!/usr/bin/env python3
"""Carries a stateless push as a request/response transport would.

usage: stateless_push.py VOK DIRECTORY -- SENDER [ARG...]

Asks `VOK receive-pack --stateless-rpc --advertise-refs DIRECTORY` for the
advertisement and gives it to SENDER (a send-pack in stateless mode) on its
standard input. Then reads SENDER's standard output as band-less packet
lines up to a flush: their payloads, joined, are the request body. When the
body is not empty it is handed whole to `VOK receive-pack --stateless-rpc
DIRECTORY`, and that program's whole output goes back to SENDER, whose
standard input is then closed. What SENDER writes after that is kept.

Prints, one per line:
  packet <size>        each packet of the request whose payload is larger
                       than a packet may carry (none expected)
  cmd <line>           each update command in the body (capabilities cut)
  caps <words>         the capabilities asked for on the first command
  pack <count> ok|bad  the pack behind the commands: its object count and
                       whether its trailing SHA-1 matches its bytes
  extra <n>            bytes in the body after the pack (none expected)
  body empty           when SENDER sent nothing to carry
  receiver <status>    the receiving program's exit status
  no closing flush     when SENDER did not end with a flush after the
                       response
  then <line>          each line SENDER wrote after that (its status lines)
  exit <status>        SENDER's exit status
Standard error of both programs passes through.
"""
import hashlib
import struct
import subprocess
import sys

from packet_lines import read_exact

MAX_PACKET = 65520


def describe_body(body, out):
    cursor = 0
    first = True
    while True:
        length = int(body[cursor:cursor + 4], 16)
        if length == 0:
            cursor += 4
            break
        line = body[cursor + 4:cursor + length].rstrip(b"\n")
        cursor += length
        if b"\0" in line:
            line, caps = line.split(b"\0", 1)
            if first:
                out.append("caps " + caps.decode().strip())
        first = False
        out.append("cmd " + line.decode())
    pack = body[cursor:]
    if not pack:
        return
    if pack[:4] != b"PACK" or len(pack) < 32:
        out.append("extra %d" % len(pack))
        return
    count = struct.unpack(">I", pack[8:12])[0]
    # The pack runs to the end of the body; its last 20 bytes are the SHA-1
    # of everything before them.
    good = hashlib.sha1(pack[:-20]).digest() == pack[-20:]
    out.append("pack %d %s" % (count, "ok" if good else "bad"))


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[2] != "--":
        sys.exit(__doc__)
    vok, directory, sender = args[0], args[1], args[3:]
    advert = subprocess.run([vok, "receive-pack", "--stateless-rpc", "--advertise-refs",
                             directory], stdout=subprocess.PIPE, check=True).stdout
    child = subprocess.Popen(sender, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = []
    body = b""
    try:
        child.stdin.write(advert)
        child.stdin.flush()
        while True:
            length = int(read_exact(child.stdout, 4), 16)
            if length == 0:
                break
            if length > MAX_PACKET:
                out.append("packet %d" % length)
            body += read_exact(child.stdout, length - 4)
        if body:
            describe_body(body, out)
            receiver = subprocess.run([vok, "receive-pack", "--stateless-rpc", directory],
                                      input=body, stdout=subprocess.PIPE)
            out.append("receiver %d" % receiver.returncode)
            child.stdin.write(receiver.stdout)
        else:
            out.append("body empty")
    except (EOFError, ValueError, BrokenPipeError) as problem:
        out.append("hung up: %s" % problem)
    try:
        child.stdin.close()
    except BrokenPipeError:
        pass
    rest = child.stdout.read()
    # With nothing carried, the flush that ended the (empty) request was the
    # last one; otherwise one more flush ends the conversation.
    if body:
        if rest.startswith(b"0000"):
            rest = rest[4:]
        else:
            out.append("no closing flush")
    for line in rest.decode(errors="replace").splitlines():
        out.append("then " + line)
    out.append("exit %d" % child.wait())
    print("\n".join(out))


main()
