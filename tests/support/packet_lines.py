"""Packet-line framing shared by the test drivers: a four-hex-digit length
that counts itself, then the payload; "0000" is a flush packet."""


def pkt(payload):
    """One packet carrying payload (bytes)."""
    return b"%04x" % (len(payload) + 4) + payload


def read_exact(stream, count, short_ok=False):
    """count bytes from stream; fewer at the end of the stream only when
    short_ok, else EOFError."""
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            if short_ok:
                break
            raise EOFError("the other side hung up")
        data += chunk
    return data


def read_pkt(stream):
    """The payload of one packet, None for a flush packet."""
    length = int(read_exact(stream, 4), 16)
    if length == 0:
        return None
    if length < 4:
        raise ValueError("bad packet length %d" % length)
    return read_exact(stream, length - 4)
