#!/usr/bin/env python3
"""The fake map-page server of the web-map tabs, on 127.0.0.1 with a free port.

Serves what the service's map-page web server and the map APIs give the pages:
- /OpenLayers/lib/OpenLayers.js and /OpenLayers/img/..., /OpenLayers/theme/... from Debian's
  libjs-openlayers (OpenLayers 2);
- /Map1/Icons/Icon2?fileName=...&argb=... and /Map1/images/NAME.png: small PNG images;
- /tiles/Z/X/Y.png: blank tiles;
- /OrvoOsm/Google2.htm: the page given with --osm-page, its %CONFIG% filled with this server;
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
import struct
import sys
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

OPENLAYERS = "/usr/share/javascript/openlayers"


def png(width, height, rgba):
    raw = b"".join(b"\x00" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


ICON = png(21, 25, (255, 0, 0, 255))
IMAGE = png(16, 16, (0, 0, 255, 255))
TILE = png(256, 256, (240, 240, 240, 255))

TYPES = {".js": "application/javascript", ".png": "image/png", ".gif": "image/gif", ".css": "text/css",
         ".htm": "text/html; charset=utf-8", ".html": "text/html; charset=utf-8", ".json": "application/json"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--osm-page")
    ap.add_argument("--ymaps")
    ap.add_argument("--stub-dir")
    args = ap.parse_args()
    lock = threading.Lock()
    seen = []
    state = {"ymaps": "ready"}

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

        def file(self, path):
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                return self.reply(b"not found", "text/plain", 404)
            self.reply(body, TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))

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
            server = "http://%s" % self.headers.get("Host", "127.0.0.1:%d" % port)
            if path.startswith("/OpenLayers/"):
                rest = path[len("/OpenLayers/"):]
                if rest.startswith("lib/"):
                    rest = rest[len("lib/"):]
                target = os.path.normpath(os.path.join(OPENLAYERS, rest))
                if not target.startswith(OPENLAYERS + "/"):
                    return self.reply(b"", "text/plain", 404)
                return self.file(target)
            if path == "/Map1/Icons/Icon2":
                return self.reply(ICON, "image/png")
            if path.startswith("/Map1/images/"):
                return self.reply(IMAGE, "image/png")
            if path.startswith("/tiles/"):
                return self.reply(TILE, "image/png")
            if path == "/OrvoOsm/Google2.htm" and args.osm_page:
                with open(args.osm_page, encoding="utf-8-sig") as f:
                    text = f.read()
                config = {"server": server, "library": server + "/OpenLayers/lib/OpenLayers.js",
                          "tiles": server + "/tiles/${z}/${x}/${y}.png"}
                text = text.replace("%CONFIG%", json.dumps(config))
                return self.reply(text.encode("utf-8"), TYPES[".htm"])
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
                return self.file(os.path.join(args.stub_dir, name))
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
