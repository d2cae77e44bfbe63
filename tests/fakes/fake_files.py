"""The fake version server and tile-archive server: plain HTTP GET of stored files.

Files are put through the control endpoint (POST /__control with a JSON request); zip archives
are built here with the standard library's zipfile, independently of the client's zip code.
Everything binds 127.0.0.1 with port 0.
"""

import base64
import io
import json
import threading
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class FakeFileServer:
    def __init__(self):
        self.lock = threading.Lock()
        self.files = {}          # path -> bytes
        self.requests = []       # paths of GET requests in order
        self.stalls = {}         # path -> bytes sent before the reply stalls
        self.stalled = threading.Event()
        self.release_event = threading.Event()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server._get(self)

            def do_POST(self):
                server._post(self)

        self._http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._http.daemon_threads = True
        self._thread = None

    @property
    def port(self):
        return self._http.server_address[1]

    def start(self):
        self._thread = threading.Thread(target=self._http.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self.release_event.set()
        self._http.shutdown()
        self._http.server_close()

    # --- HTTP ---------------------------------------------------------------------------
    def _get(self, h):
        path = h.path.split("?", 1)[0]
        with self.lock:
            self.requests.append(path)
            data = self.files.get(path)
            stall = self.stalls.get(path)
        if data is None:
            h.send_response(404)
            h.send_header("Content-Length", "0")
            h.end_headers()
            return
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        if stall is not None:
            h.wfile.write(data[:stall])
            h.wfile.flush()
            self.stalled.set()
            self.release_event.wait(30)
            h.close_connection = True
            return
        h.wfile.write(data)

    def _post(self, h):
        length = int(h.headers.get("Content-Length", "0"))
        body = h.rfile.read(length)
        try:
            answer = {"ok": True, "result": self.control(json.loads(body))}
        except Exception as e:  # noqa: BLE001 - every failure goes back to the test
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        out = json.dumps(answer).encode()
        h.send_response(200)
        h.send_header("Content-Type", "application/json")
        h.send_header("Content-Length", str(len(out)))
        h.end_headers()
        h.wfile.write(out)

    # --- control ------------------------------------------------------------------------
    def control(self, req):
        op = req["op"]
        return getattr(self, "op_" + op)(**{k: v for k, v in req.items() if k != "op"})

    def op_put(self, path, text=None, hex=None):
        data = text.encode("utf-8") if text is not None else bytes.fromhex(hex or "")
        with self.lock:
            self.files[path] = data
        return len(data)

    def op_put_zip(self, path, entries, modes=None):
        """entries: {name: text}; modes: {name: unix mode}. Returns the archive's hex."""
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in entries.items():
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
                info.compress_type = zipfile.ZIP_DEFLATED
                mode = (modes or {}).get(name, 0o644)
                info.external_attr = (0o100000 | mode) << 16
                z.writestr(info, text.encode("utf-8"))
        data = buf.getvalue()
        with self.lock:
            self.files[path] = data
        return data.hex()

    def op_put_stall(self, path, size, after):
        """A file of size bytes whose reply stops after `after` bytes until release."""
        with self.lock:
            self.files[path] = b"x" * size
            self.stalls[path] = after
        self.stalled.clear()
        self.release_event.clear()
        return size

    def op_wait_stalled(self, timeout=10):
        return self.stalled.wait(timeout)

    def op_release(self):
        self.release_event.set()
        return True

    def op_requests(self):
        with self.lock:
            return list(self.requests)

    def op_reset(self):
        with self.lock:
            self.files.clear()
            self.requests.clear()
            self.stalls.clear()
        self.release_event.set()
        return True


def encode_b64(data):
    return base64.b64encode(data).decode()
