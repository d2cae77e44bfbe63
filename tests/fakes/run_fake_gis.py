#!/usr/bin/env python3
"""Starts the fake GIS service on 127.0.0.1 with free ports.

Prints one JSON line with the ports ({"http_port", "udp_port", "proxy_port", "path",
"control_url"}) and serves until its standard input closes or it gets SIGTERM/SIGINT, so a
test that dies takes the fake with it. Control it with JSON posted to control_url (see
fake_gis.py).
"""

import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_gis import DEFAULT_PATH, FakeGisService  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--sign-key", default="000102030405060708090a0b0c0d0e0f",
                    help="the 16-byte signing constant, in hex")
    ap.add_argument("--namespace", default="http://fake.test/gis/")
    ap.add_argument("--path", default=DEFAULT_PATH)
    ap.add_argument("--proxy-user", default="proxyuser")
    ap.add_argument("--proxy-password", default="proxypass")
    ap.add_argument("--setup", help="a JSON file with a list of control requests to run first")
    ap.add_argument("--no-stdin", action="store_true",
                    help="do not stop when standard input closes (run until a signal)")
    args = ap.parse_args()

    key = bytes.fromhex(args.sign_key)
    if len(key) != 16:
        ap.error("the signing constant must be 16 bytes")
    fake = FakeGisService(sign_key=key, namespace=args.namespace, path=args.path,
                          proxy_user=args.proxy_user, proxy_password=args.proxy_password)
    fake.start()
    if args.setup:
        with open(args.setup, encoding="utf-8") as f:
            for req in json.load(f):
                answer = fake.control(req)
                if not answer["ok"]:
                    print("setup failed: %s" % answer["error"], file=sys.stderr)
    print(json.dumps(fake.ports()), flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    if not args.no_stdin:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except OSError:
                pass
            done.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    while not done.wait(0.5):
        pass
    fake.stop()


if __name__ == "__main__":
    main()
