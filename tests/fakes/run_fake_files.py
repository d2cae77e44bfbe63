#!/usr/bin/env python3
"""Starts the fake version and tile-archive server on 127.0.0.1 with a free port.

Prints one JSON line {"port", "control_url"} and serves until its standard input closes or it
gets SIGTERM/SIGINT. Control it with JSON posted to control_url (see fake_files.py).
"""

import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_files import FakeFileServer  # noqa: E402


def main():
    fake = FakeFileServer()
    fake.start()
    print(json.dumps({"port": fake.port, "control_url": "http://127.0.0.1:%d/__control" % fake.port}),
          flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())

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
