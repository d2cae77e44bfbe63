"""The fake version server and tile-archive server: plain HTTP GET of stored files.

Files are put through the control endpoint (POST /__control with a JSON request); zip archives
are built here with the standard library's zipfile, independently of the client's zip code.
Everything binds 127.0.0.1 with port 0.
"""

import base64
import io
import json
import struct
import threading
import zipfile
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


# CRC-32 of so many megabytes of zeros, kept: a bomb is made more than once per run.
_ZERO_CRCS = {}


class FakeFileServer:
    def __init__(self):
        self.lock = threading.Lock()
        self.files = {}          # path -> bytes
        self.requests = []       # paths of GET requests in order
        self.stalls = {}         # path -> bytes sent before the reply stalls
        self.stalled = threading.Event()
        self.release_event = threading.Event()
        self.held = 0            # replies held by a stall right now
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
            with self.lock:
                self.held += 1
            self.stalled.set()
            self.release_event.wait(30)
            with self.lock:
                self.held -= 1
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
        """entries: {name: text or {"hex": bytes}}; modes: {name: unix mode}. Returns the
        archive's hex."""
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in entries.items():
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
                info.compress_type = zipfile.ZIP_DEFLATED
                mode = (modes or {}).get(name, 0o644)
                info.external_attr = (0o100000 | mode) << 16
                data = bytes.fromhex(text["hex"]) if isinstance(text, dict) else text.encode("utf-8")
                z.writestr(info, data)
        data = buf.getvalue()
        with self.lock:
            self.files[path] = data
        return data.hex()

    def op_put_bomb(self, path, name, size, declared=None):
        """A zip of one deflated entry of `size` zero bytes whose headers declare `declared`
        bytes (the true size when none). Built block by block: after a full flush, every
        megabyte of zeros deflates to the same bytes. Returns the archive's length."""
        piece = 1 << 20
        comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        block = comp.compress(bytes(piece)) + comp.flush(zlib.Z_FULL_FLUSH)
        count, rest = divmod(size, piece)
        tail_comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        tail = tail_comp.compress(bytes(rest)) + tail_comp.flush(zlib.Z_FINISH)
        data = block * count + tail
        crc = _ZERO_CRCS.get(count)
        if crc is None:
            crc = 0
            zero_piece = bytes(piece)
            for _ in range(count):
                crc = zlib.crc32(zero_piece, crc)
            _ZERO_CRCS[count] = crc
        crc = zlib.crc32(bytes(rest), crc) & 0xFFFFFFFF
        stated = size if declared is None else declared
        raw = name.encode("utf-8")
        zip64 = stated >= 0xFFFFFFFF or len(data) >= 0xFFFFFFFF
        extra = b""
        csize32, usize32 = len(data), stated
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, stated, len(data))
            csize32 = usize32 = 0xFFFFFFFF
        version = 45 if zip64 else 20
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0x800, 8, 0, 0x21, crc, csize32, usize32,
                            len(raw), len(extra)) + raw + extra
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, version, 0x800, 8, 0, 0x21, crc, csize32,
                              usize32, len(raw), len(extra), 0, 0, 0, (0o100644 << 16), 0) + raw + extra
        body = local + data
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(body), 0)
        archive = body + central + end
        with self.lock:
            self.files[path] = archive
        return len(archive)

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

    def op_held(self):
        """How many replies a stall holds right now: a client that gave up leaves its one held."""
        with self.lock:
            return self.held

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
