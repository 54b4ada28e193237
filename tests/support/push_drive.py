#!/usr/bin/env python3
"""Drives a receiving program as a pushing client would, by hand.

usage: push_drive.py [--caps WORDS] [--pack FILE] [--cmd "OLD NEW NAME"]...
                     [--raw-cmd TEXT]... -- PROGRAM [ARG...]

Starts PROGRAM, reads its reference advertisement, sends the update
commands (OLD and NEW are 40 hex digits or "zero"; the capability WORDS go
behind a NUL on the first command), then the pack file when one is given,
and reads the status report up to its flush packet, taking the side band
apart when it was asked for ("band-64k-wide" among the WORDS). --raw-cmd
sends TEXT as one command packet exactly (escapes \\n and \\0 allowed).

Prints, one per line:
  adv <hex> <name>          each advertised reference
  caps <words>              the advertised capability text
  report <line>             each status report line
  msg <line>                each line of the side band's progress stream
  exit <status>             PROGRAM's exit status
Standard error of PROGRAM passes through.
"""
import subprocess
import sys

from packet_lines import pkt, read_pkt

ZERO = "0" * 40
BAND_WORD = "band-64k-wide"


def main():
    args = sys.argv[1:]
    caps = ""
    pack = None
    commands = []
    raw = []
    while args and args[0] != "--":
        option = args.pop(0)
        if option == "--caps":
            caps = args.pop(0)
        elif option == "--pack":
            pack = args.pop(0)
        elif option == "--cmd":
            commands.append(args.pop(0))
        elif option == "--raw-cmd":
            raw.append(args.pop(0))
        else:
            sys.exit("unknown option %s" % option)
    if not args:
        sys.exit(__doc__)
    program = args[1:]

    child = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = []
    try:
        while True:
            payload = read_pkt(child.stdout)
            if payload is None:
                break
            line = payload.rstrip(b"\n")
            if b"\0" in line:
                line, advertised = line.split(b"\0", 1)
                out.append("caps " + advertised.decode())
            hex_id, name = line.decode().split(" ", 1)
            out.append("adv %s %s" % (hex_id, name))

        request = b""
        for index, command in enumerate(commands):
            old, new, name = command.split(" ", 2)
            old = ZERO if old == "zero" else old
            new = ZERO if new == "zero" else new
            text = ("%s %s %s" % (old, new, name)).encode()
            if index == 0 and caps:
                text += b"\0" + caps.encode()
            request += pkt(text + b"\n")
        for text in raw:
            request += pkt(text.replace("\\n", "\n").replace("\\0", "\0").encode())
        request += b"0000"
        if pack:
            with open(pack, "rb") as stream:
                request += stream.read()
        child.stdin.write(request)
        child.stdin.close()

        banded = BAND_WORD in caps.split()
        if commands or raw:
            report = b""
            messages = b""
            if banded:
                while True:
                    payload = read_pkt(child.stdout)
                    if payload is None:
                        break
                    band, data = payload[0], payload[1:]
                    if band == 1:
                        report += data
                    elif band == 2:
                        messages += data
                    else:
                        messages += b"band %d: " % band + data
                stream = report
                while stream:
                    length = int(stream[:4], 16)
                    if length == 0:
                        break
                    out.append("report " + stream[4:length].decode().rstrip("\n"))
                    stream = stream[length:]
            else:
                while True:
                    payload = read_pkt(child.stdout)
                    if payload is None:
                        break
                    out.append("report " + payload.decode().rstrip("\n"))
            for line in messages.decode(errors="replace").splitlines():
                out.append("msg " + line)
    except (EOFError, ValueError) as problem:
        out.append("hung up: %s" % problem)
    rest = child.stdout.read()
    if rest and rest != b"0000":
        out.append("trailing %r" % rest)
    status = child.wait()
    out.append("exit %d" % status)
    print("\n".join(out))


main()
