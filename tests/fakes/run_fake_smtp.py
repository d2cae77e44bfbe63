#!/usr/bin/env python3
"""Runs the scripted SMTP server (fake_smtp.py) on 127.0.0.1 with a free port.

Prints one JSON line {"port"} and then answers JSON requests, one per line on its standard
input, with one JSON line {"ok": true, "result": ...} or {"ok": false, "error": ...}:
  {"op": "configure", "scenario": {...}}       a new scenario; forgets the sessions
  {"op": "sessions", "count": N, "timeout": S}  waits until N sessions ended (at most S
                                                seconds) and returns those that did
  {"op": "accepted"}                            connections accepted since configure
It ends when its standard input closes.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_smtp import FakeSmtpServer  # noqa: E402


def main():
    fake = FakeSmtpServer()
    fake.start()
    print(json.dumps({"port": fake.port}), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            req = json.loads(line)
            op = req.get("op")
            if op == "configure":
                result = fake.configure(req.get("scenario", {}))
            elif op == "accepted":
                with fake.lock:
                    result = fake.accepted
            elif op == "sessions":
                result = fake.wait_sessions(int(req.get("count", 1)), float(req.get("timeout", 20)))
            else:
                raise ValueError("unknown op %r" % op)
            answer = {"ok": True, "result": result}
        except Exception as e:  # noqa: BLE001 - every failure goes back to the test
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        print(json.dumps(answer), flush=True)
    fake.configure({})
    fake.stop()


if __name__ == "__main__":
    main()
