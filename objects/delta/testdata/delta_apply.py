#!/usr/bin/env python3
"""Rebuilds a target from a source and a delta, by the delta format alone.

Usage: delta_apply.py SOURCE DELTA OUT

Written apart from the C++ code so that the encoder's output is checked by a
second reader of the format. Writes the target to OUT and prints one line
"copies C inserts I largest L" counting the instructions and giving the
largest copy; any breach of the format is reported on standard error with
exit status 1.
"""
import sys


def fail(message):
    sys.stderr.write("delta_apply.py: %s\n" % message)
    sys.exit(1)


def read_size(delta, at):
    value = 0
    shift = 0
    while True:
        if at >= len(delta):
            fail("size runs past the end of the delta")
        byte = delta[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def apply(source, delta):
    source_size, at = read_size(delta, 0)
    target_size, at = read_size(delta, at)
    if source_size != len(source):
        fail("source size %d, but the source has %d bytes" % (source_size, len(source)))
    target = bytearray()
    copies = inserts = largest = 0
    while at < len(delta):
        op = delta[at]
        at += 1
        if op & 0x80:
            fields = []
            for bit in range(7):
                if op & (1 << bit):
                    if at >= len(delta):
                        fail("copy parameters run past the end")
                    fields.append(delta[at])
                    at += 1
                else:
                    fields.append(0)
            offset = sum(fields[i] << (8 * i) for i in range(4))
            size = sum(fields[4 + i] << (8 * i) for i in range(3)) or 0x10000
            if offset + size > len(source):
                fail("copy of %d bytes at %d past the source's end" % (size, offset))
            target += source[offset:offset + size]
            copies += 1
            largest = max(largest, size)
        elif op:
            if at + op > len(delta):
                fail("insert runs past the end")
            target += delta[at:at + op]
            at += op
            inserts += 1
        else:
            fail("instruction 0")
        if len(target) > target_size:
            fail("target longer than its recorded size")
    if len(target) != target_size:
        fail("target of %d bytes, recorded size %d" % (len(target), target_size))
    return bytes(target), copies, inserts, largest


def main():
    if len(sys.argv) != 4:
        fail("usage: delta_apply.py SOURCE DELTA OUT")
    with open(sys.argv[1], "rb") as f:
        source = f.read()
    with open(sys.argv[2], "rb") as f:
        delta = f.read()
    target, copies, inserts, largest = apply(source, delta)
    with open(sys.argv[3], "wb") as f:
        f.write(target)
    print("copies %d inserts %d largest %d" % (copies, inserts, largest))


main()
