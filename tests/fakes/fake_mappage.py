#!/usr/bin/env python3
"""The fake map-page server of the web-map tabs, on 127.0.0.1 with a free port.

Serves what the service's map-page web server and the map APIs give the pages:
- the map-page server's paths of fake_webmap.py: /OrvoOsm/Google2.htm (the page given with
  --osm-page), /OpenLayers/..., /Map1/... and /tiles/Z/X/Y.png (plain tiles);
- /2.1/: the script given with --ymaps (a stand-in for the Yandex Maps API), after a line
  `var YMAPS_STUB_MODE = "MODE";` where MODE ("ready", "hold" or "fail") is the one last set
  with GET /__ymaps?mode=MODE;
- /stub/NAME: files of the folder given with --stub-dir.
GET /__requests answers the requests seen so far as JSON [{"path", "host"}].

Prints one JSON line {"port"} and serves until its standard input closes or SIGTERM.
"""

import argparse
import json
import os
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_webmap import TYPES, MapPages, serve_file  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--osm-page")
    ap.add_argument("--ymaps")
    ap.add_argument("--stub-dir")
    args = ap.parse_args()
    lock = threading.Lock()
    seen = []
    state = {"ymaps": "ready"}
    pages = MapPages(osm_page=args.osm_page)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def reply(self, body, ctype, status=200):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urlsplit(self.path)
            path = url.path
            if path == "/__ymaps":
                mode = url.query.split("mode=", 1)[-1]
                if mode not in ("ready", "hold", "fail"):
                    return self.reply(b"bad mode", "text/plain", 400)
                with lock:
                    state["ymaps"] = mode
                return self.reply(b"{}", "application/json")
            if path == "/__requests":
                with lock:
                    body = json.dumps(seen).encode()
                return self.reply(body, "application/json")
            with lock:
                seen.append({"path": self.path, "host": self.headers.get("Host", "")})
            answer = pages.answer(self.path, self.headers.get("Host", "127.0.0.1:%d" % port))
            if answer:
                status, ctype, body = answer
                return self.reply(body, ctype, status)
            if path.startswith("/2.1") and args.ymaps:
                with open(args.ymaps, "rb") as f:
                    body = f.read()
                with lock:
                    mode = state["ymaps"]
                return self.reply(("var YMAPS_STUB_MODE = %s;\n" % json.dumps(mode)).encode() + body, TYPES[".js"])
            if path.startswith("/stub/") and args.stub_dir:
                name = path[len("/stub/"):]
                if "/" in name or name.startswith("."):
                    return self.reply(b"", "text/plain", 404)
                status, ctype, body = serve_file(args.stub_dir, name)
                return self.reply(body, ctype, status)
            self.reply(b"not found", "text/plain", 404)

    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    port = httpd.server_address[1]
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    print(json.dumps({"port": port}), flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())

    def watch():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            done.set()

    threading.Thread(target=watch, daemon=True).start()
    done.wait()
    httpd.shutdown()


if __name__ == "__main__":
    main()
