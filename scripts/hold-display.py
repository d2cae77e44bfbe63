#!/usr/bin/env python3
"""Holds a connection to a local X display until its standard input closes or the display ends.

    hold-display.py :N XAUTHORITY_FILE

Prints "held" once the server has accepted the connection (with the MIT-MAGIC-COOKIE-1 entry
of the file for display N); exits with 1 when it cannot connect. scripts/demo holds its virtual
display (started with -terminate) this way for as long as the script runs: a client that comes
and goes before Orvo has connected does not end the display, and a script killed outright still
leaves the display to Orvo until Orvo leaves.
"""

import os
import select
import socket
import struct
import sys

COOKIE = b"MIT-MAGIC-COOKIE-1"


def cookie_for(path, number):
    """The cookie of the file's MIT-MAGIC-COOKIE-1 entry for the display number, or None."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0

    def field():
        nonlocal pos
        (n,) = struct.unpack_from(">H", data, pos)
        value = data[pos + 2:pos + 2 + n]
        pos += 2 + n
        return value

    while pos + 2 <= len(data):
        pos += 2  # the address family
        _address, entry_number, name, cookie = field(), field(), field(), field()
        if name == COOKIE and entry_number.decode("ascii", "replace") == number:
            return cookie
    return None


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def main(argv):
    if len(argv) != 3 or not argv[1].startswith(":"):
        print(__doc__, file=sys.stderr)
        return 2
    number = argv[1][1:].split(".")[0]
    cookie = cookie_for(argv[2], number)
    if cookie is None:
        print("hold-display: no cookie for %s in %s" % (argv[1], argv[2]), file=sys.stderr)
        return 1
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect("/tmp/.X11-unix/X%s" % number)
        # The connection setup, least significant byte first (X11 protocol, chapter 8).
        sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, len(COOKIE), len(cookie)) +
                     padded(COOKIE) + padded(cookie))
        head = b""
        while len(head) < 8:
            chunk = sock.recv(8 - len(head))
            if not chunk:
                break
            head += chunk
    except OSError as e:
        print("hold-display: cannot connect to %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    if len(head) < 8 or head[0] != 1:
        print("hold-display: %s refused the connection" % argv[1], file=sys.stderr)
        return 1
    print("held", flush=True)
    stdin = sys.stdin.fileno()
    while True:
        ready, _, _ = select.select([stdin, sock], [], [])
        if stdin in ready and not os.read(stdin, 4096):
            return 0
        if sock in ready:
            try:
                if not sock.recv(65536):
                    return 0
            except OSError:
                return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
