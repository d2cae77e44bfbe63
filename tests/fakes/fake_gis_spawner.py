#!/usr/bin/env python3
"""Hands out fresh fake GIS services quickly: one process that has imported the fake already
forks a new service for every client, so a test pays neither the interpreter's start nor the
imports. CTest starts it once for the whole run (the fixture "fake_gis") and stops it at the end.

    fake_gis_spawner.py --socket PATH --detach   listen on the Unix socket PATH, in the background
    fake_gis_spawner.py --socket PATH --stop     end the spawner listening there

A client connects and sends one JSON line {"sign_key": HEX, "namespace", "path", "proxy_user",
"proxy_password"} (all optional), with its standard error attached as an SCM_RIGHTS descriptor
(optional). The forked service writes its error output there, answers with the port line of
run_fake_gis.py and serves until the client shuts its side of the connection (or goes away);
then it stops and closes the connection. {"op": "quit"} ends the spawner.
"""

import argparse
import json
import os
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_gis import DEFAULT_PATH, FakeGisService  # noqa: E402

# A spawner nobody stopped (a killed ctest) ends after this long without a client.
IDLE_LIMIT = 900.0
DEFAULT_SIGN_KEY = "000102030405060708090a0b0c0d0e0f"


def read_request(conn):
    """The request line and the descriptor sent with it (or None)."""
    data = b""
    fd = None
    while b"\n" not in data:
        chunk, fds, _flags, _addr = socket.recv_fds(conn, 65536, 1)
        for extra in fds:
            if fd is None:
                fd = extra
            else:
                os.close(extra)
        if not chunk:
            break
        data += chunk
    return json.loads(data.split(b"\n", 1)[0] or b"{}"), fd


def serve_one(conn, request, err_fd):
    """The forked child: one fake for one client."""
    if err_fd is not None:
        os.dup2(err_fd, 2)
        os.close(err_fd)
    try:
        key = bytes.fromhex(request.get("sign_key") or DEFAULT_SIGN_KEY)
        fake = FakeGisService(sign_key=key,
                              namespace=request.get("namespace") or "http://fake.test/gis/",
                              path=request.get("path") or DEFAULT_PATH,
                              proxy_user=request.get("proxy_user", "proxyuser"),
                              proxy_password=request.get("proxy_password", "proxypass"))
        fake.start()
        conn.sendall((json.dumps(fake.ports()) + "\n").encode())
    except Exception as e:  # the client sees the connection end without a port line
        print("fake_gis_spawner: %s" % e, file=sys.stderr)
        os._exit(1)
    conn.settimeout(None)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    fake.stop()
    conn.close()
    os._exit(0)


def same_file(path, ino):
    try:
        return os.stat(path).st_ino == ino
    except OSError:
        return False


def serve(listener, path):
    ino = os.stat(path).st_ino
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # children are reaped by the system
    listener.settimeout(1.0)
    last = time.monotonic()
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            # Gone when its socket was removed or replaced, or when nobody came for long.
            if not same_file(path, ino) or time.monotonic() - last > IDLE_LIMIT:
                break
            continue
        last = time.monotonic()
        err_fd = None
        try:
            conn.settimeout(10.0)
            request, err_fd = read_request(conn)
        except (OSError, ValueError) as e:
            print("fake_gis_spawner: bad request: %s" % e, file=sys.stderr)
            conn.close()
            if err_fd is not None:
                os.close(err_fd)
            continue
        if request.get("op") == "quit":
            conn.close()
            if err_fd is not None:
                os.close(err_fd)
            break
        if os.fork() == 0:
            listener.close()
            serve_one(conn, request, err_fd)
        conn.close()
        if err_fd is not None:
            os.close(err_fd)
    if same_file(path, ino):
        os.unlink(path)
    listener.close()


def stop(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        s.sendall(b'{"op": "quit"}\n')
    except OSError:
        # Nobody listens: a stale socket file goes.
        if os.path.exists(path):
            os.unlink(path)
    finally:
        s.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--socket", required=True)
    ap.add_argument("--detach", action="store_true", help="serve in the background once listening")
    ap.add_argument("--stop", action="store_true", help="end the spawner on that socket")
    args = ap.parse_args()
    path = os.path.abspath(args.socket)
    if args.stop:
        stop(path)
        return 0

    if os.path.exists(path):
        stop(path)  # an earlier run's spawner, or its leftover file
        if os.path.exists(path):
            os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o600)
    listener.listen(64)
    if args.detach:
        if os.fork() != 0:
            return 0  # listening already: the caller may connect
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        # Keep no descriptor of the caller's open (ctest waits for its output pipes to close).
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        os.close(devnull)
        os.chdir("/")
    serve(listener, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
