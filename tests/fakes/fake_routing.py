"""A fake OSRM routing server (HTTP API version 5) on 127.0.0.1, Python standard library only.

GET /route/v1/car/<lon>,<lat>;<lon>,<lat>...?<query> is answered as scripted. The same port is
also a forward proxy: a request whose target is an absolute "http://..." address is served as if
it had reached the server, and its Proxy-Authorization header is recorded.

Run as a process: prints one JSON line {"port": N} and then reads commands from its standard
input, one JSON object a line, answering each with one JSON line. It ends when the input closes.

    {"op": "answer", "mode": "ok", "coordinates": [[37.5, 55.75], ...]}   a route through them
    {"op": "answer", "mode": "raw", "body": "..."}                        this body, status 200
    {"op": "answer", "mode": "huge", "size": N}                           N bytes of a JSON text
    {"op": "answer", "mode": "stall"}          headers and half an answer, then silence until
                                               the next command or the end
    {"op": "requests"}                         {"requests": [{"path", "query", "target",
                                               "via_proxy", "headers"}]} of the requests so far
"""

import json
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.answer = {"mode": "ok", "coordinates": [[37.5, 55.75], [37.6, 55.8]]}
        self.requests = []
        self.release = threading.Event()


STATE = State()


def route_body(coordinates):
    """An OSRM answer with one route whose GeoJSON geometry has these coordinates."""
    return json.dumps({
        "code": "Ok",
        "routes": [{
            "geometry": {"coordinates": coordinates, "type": "LineString"},
            "legs": [{"steps": [], "summary": "", "weight": 1.0, "duration": 1.0, "distance": 1.0}],
            "weight_name": "routability", "weight": 1.0, "duration": 1.0, "distance": 1.0,
        }],
        "waypoints": [{"hint": "", "distance": 0.0, "name": "", "location": c} for c in coordinates[:1]],
    }, separators=(",", ":")).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        target = self.path
        via_proxy = target.startswith("http://")
        parsed = urllib.parse.urlsplit(target)
        with STATE.lock:
            STATE.requests.append({
                "path": parsed.path,
                "query": parsed.query,
                "target": target,
                "via_proxy": via_proxy,
                "headers": {k: v for k, v in self.headers.items()},
            })
            answer = dict(STATE.answer)
        if not parsed.path.startswith("/route/v1/car/"):
            self.send_error(404)
            return
        mode = answer.get("mode")
        if mode == "ok":
            self.reply(route_body(answer.get("coordinates", [])))
        elif mode == "raw":
            self.reply(answer.get("body", "").encode("utf-8"))
        elif mode == "huge":
            size = int(answer.get("size", 1 << 20))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b" " * 65536
            try:
                self.wfile.write(b"{")
                left = size - 1
                while left > 0:
                    n = min(left, len(chunk))
                    self.wfile.write(chunk[:n])
                    left -= n
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif mode == "stall":
            body = route_body([[37.5, 55.75], [37.6, 55.8]])
            try:
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                return
            STATE.release.wait(120)
            self.close_connection = True
        else:
            self.send_error(500)

    def reply(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def command(line):
    cmd = json.loads(line)
    op = cmd.get("op")
    if op == "answer":
        with STATE.lock:
            STATE.answer = cmd
            # A stalled request ends with the next command.
            STATE.release.set()
            STATE.release = threading.Event()
        return {"ok": True}
    if op == "requests":
        with STATE.lock:
            return {"requests": list(STATE.requests)}
    return {"error": "unknown op %r" % op}


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            reply = command(line)
        except Exception as e:  # a bad command is the test's fault; say so and go on
            reply = {"error": str(e)}
        print(json.dumps(reply), flush=True)
    STATE.release.set()
    server.shutdown()


if __name__ == "__main__":
    main()
