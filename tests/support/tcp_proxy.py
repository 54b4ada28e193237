#!/usr/bin/env python3
"""A proxy command for TCP fetches that serves the request itself.

usage: tcp_proxy.py HOST PORT   (as the proxy command is run)

Reads the TCP request packet from standard input, logs it and the
arguments to $PROXY_LOG, and then runs the requested program on the
requested path with standard input and output left to it, as a service
would.
"""
import os
import sys



def read_exact(count):
    # Unbuffered, so that nothing meant for the program is read here.
    data = b""
    while len(data) < count:
        chunk = os.read(0, count - len(data))
        if not chunk:
            sys.exit("short request")
        data += chunk
    return data


length = int(read_exact(4), 16)
payload = read_exact(length - 4)
request, host, _ = payload.split(b"\0")
program, path = request.split(b" ", 1)
with open(os.environ["PROXY_LOG"], "a") as log:
    log.write("args=%s\n" % " ".join(sys.argv[1:]))
    log.write("program=%s path=%s %s\n" % (program.decode(), path.decode(), host.decode()))
os.execvp(program.decode(), [program.decode(), path.decode()])
