#!/usr/bin/env python3
"""Talks to the TCP service as a client would, without vok.

tcp_probe.py PORT PROGRAM PATH   sends the request line and prints the
                                 packet lines answered, one a line (the
                                 capability words cut off), "FLUSH" for a
                                 flush packet, up to the first flush
tcp_probe.py PORT --idle         connects, sends nothing and prints the
                                 seconds until the service hangs up
tcp_probe.py PORT --hold N       connects, sends nothing and stays N seconds
tcp_probe.py PORT --trickle N PROGRAM PATH
                                 sends the request line one byte every N
                                 seconds and prints the seconds until the
                                 service hangs up, or "served" when the
                                 advertisement comes instead
tcp_probe.py PORT --stall PROGRAM PATH LINE...
                                 sends the request line, reads the
                                 advertisement, sends the LINEs as packet
                                 lines ("flush" for a flush packet), then
                                 goes silent and prints the seconds until
                                 the service hangs up
"""
import select
import socket
import sys
import time


def packets(data):
    at = 0
    while at + 4 <= len(data):
        length = int(data[at:at + 4], 16)
        if length == 0:
            yield "FLUSH"
            return
        yield data[at + 4:at + length].split(b"\0")[0].decode().rstrip("\n")
        at += length


def request_line(program, path, port):
    payload = ("%s %s\0host=127.0.0.1:%d\0" % (program, path, port)).encode()
    return b"%04x" % (len(payload) + 4) + payload


def trickle(conn, interval, line):
    """Sends the line a byte at a time; what the service answered."""
    answer = b""
    start = time.monotonic()
    for at in range(len(line)):
        try:
            conn.sendall(line[at:at + 1])
        except OSError:
            break
        readable, _, _ = select.select([conn], [], [], interval)
        if readable:
            break
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            answer += chunk
            if answer.endswith(b"0000"):
                break
    except OSError:
        pass
    if answer and not answer[4:].startswith(b"ERR"):
        return "served"
    return "%d" % round(time.monotonic() - start)


def main():
    port = int(sys.argv[1])
    conn = socket.create_connection(("127.0.0.1", port), timeout=20)
    if sys.argv[2] == "--trickle":
        print(trickle(conn, float(sys.argv[3]), request_line(sys.argv[4], sys.argv[5], port)))
        return
    if sys.argv[2] == "--idle":
        start = time.monotonic()
        while conn.recv(4096):
            pass
        print("%d" % round(time.monotonic() - start))
        return
    if sys.argv[2] == "--hold":
        time.sleep(float(sys.argv[3]))
        return
    stall = sys.argv[2] == "--stall"
    if stall:
        del sys.argv[2]
    conn.sendall(request_line(sys.argv[2], sys.argv[3], port))
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
        if data.endswith(b"0000") and list(packets(data))[-1] == "FLUSH":
            break
    if stall:
        for line in sys.argv[4:]:
            if line == "flush":
                conn.sendall(b"0000")
            else:
                body = (line + "\n").encode()
                conn.sendall(b"%04x" % (len(body) + 4) + body)
        start = time.monotonic()
        try:
            while conn.recv(4096):
                pass
        except ConnectionResetError:
            pass
        print("%d" % round(time.monotonic() - start))
        return
    # A listing client ends with a flush packet: nothing wanted.
    try:
        conn.sendall(b"0000")
    except OSError:
        pass
    print("\n".join(packets(data)))


main()
