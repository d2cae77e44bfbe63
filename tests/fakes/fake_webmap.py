"""What the service's map-page server gives the web-map tabs, for the fake service's HTTP server
(the demo) and for the web-map tests' own server (fake_mappage.py):

- /OrvoOsm/Google2.htm: the OSM page given (web/res/Google2.htm), its %CONFIG% filled with
  this server's addresses;
- /OpenLayers/lib/OpenLayers.js, /OpenLayers/img/..., /OpenLayers/theme/...: Debian's
  libjs-openlayers (OpenLayers 2);
- /Map1/Icons/Icon2?fileName=...&argb=...: a vehicle's pin in its colour (argb, as the page
  sends it), 21 x 25 pixels with a dark outline; /Map1/images/NAME.png: a small blue square;
- /tiles/Z/X/Y.png: 256 x 256 tiles of the Web Mercator grid (as OpenStreetMap's) with the
  streets given drawn on a plain ground, each street rank in a colour of its own; without
  streets, the plain ground.

Standard library only: the PNG images are written with zlib and struct.
"""

import json
import math
import os
import re
import struct
import threading
import zlib
from urllib.parse import parse_qs, urlsplit

import simulation as sim

OPENLAYERS = "/usr/share/javascript/openlayers"

TYPES = {".js": "application/javascript", ".png": "image/png", ".gif": "image/gif", ".css": "text/css",
         ".htm": "text/html; charset=utf-8", ".html": "text/html; charset=utf-8", ".json": "application/json"}

TILE_SIZE = 256
MAX_ZOOM = 22
GROUND = (242, 239, 233)
OUTLINE = (32, 32, 32)          # the pins' outline: no tile pixel has it
# Street ranks, drawn in this order (the wider over the narrower): casing and fill colours,
# width in metres.
RANKS = (("local", (190, 185, 175), (255, 255, 255), 12.0),
         ("avenue", (200, 160, 110), (252, 214, 164), 22.0),
         ("ring", (190, 120, 100), (249, 178, 156), 30.0))
CACHED_TILES = 2048


def png(width, height, rows, alpha=False):
    """A PNG of rows (bytes of RGB or RGBA pixels, top row first)."""
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def plain_png(width, height, rgba):
    return png(width, height, [bytes(rgba) * width] * height, alpha=True)


# The history's stop images.
IMAGE = plain_png(16, 16, (0, 0, 255, 255))


def pin_png(rgb):
    """A pin of 21 x 25 pixels in the colour: a disc whose point is the middle of the bottom
    edge, outlined."""
    w, h, cx, cy, r = 21, 25, 10.5, 9.5, 9.5

    def inside(px, py, shrink):
        half = (h - py) * 0.75 * r / (h - cy) if py >= cy else -1.0
        return math.hypot(px - cx, py - cy) <= r - shrink or abs(px - cx) <= half - shrink

    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            px, py = x + 0.5, y + 0.5
            if not inside(px, py, 0):
                row += b"\x00\x00\x00\x00"
            elif inside(px, py, 2) and py < h - 3:
                row += bytes(rgb) + b"\xff"
            else:
                row += bytes(OUTLINE) + b"\xff"
        rows.append(row)
    return png(w, h, rows, alpha=True)


def argb_colour(text):
    """The RGB of the page's argb value (a decimal 0xAARRGGBB, perhaps negative); grey if bad."""
    try:
        v = int(text) & 0xFFFFFFFF
    except (TypeError, ValueError):
        return (128, 128, 128)
    return ((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF)


def mercator(lat, lon):
    """The point in the world square [0, 1) x [0, 1) of the Web Mercator grid."""
    lat = max(-85.05112878, min(85.05112878, lat))
    s = math.sin(math.radians(lat))
    return (lon + 180.0) / 360.0, 0.5 - math.log((1 + s) / (1 - s)) / (4 * math.pi)


def disc_spans(radius):
    """The rows of a disc of the radius (pixels): (dy, half width) pairs."""
    r = max(radius, 0.5)
    n = int(math.ceil(r))
    return [(dy, int(math.sqrt(max(r * r - dy * dy, 0.0)))) for dy in range(-n, n + 1) if abs(dy) <= r]


class TileDrawer:
    """Tiles of streets (in any form simulation.load_streets reads, "rank" besides), kept as
    [(rank, [(x, y) in the world square], bounding box)]."""

    def __init__(self, streets=()):
        self.streets = []
        self.lat = 0.0
        lats = []
        if isinstance(streets, dict):
            streets = streets.get("streets", [])
        for entry in streets or ():
            rank = entry.get("rank", "local") if isinstance(entry, dict) else "local"
            for _name, pts in sim.load_streets([entry]):
                world = [mercator(lat, lon) for lat, lon in pts]
                xs, ys = [p[0] for p in world], [p[1] for p in world]
                self.streets.append((rank, world, (min(xs), min(ys), max(xs), max(ys))))
                lats.extend(lat for lat, _ in pts)
        if lats:
            self.lat = (min(lats) + max(lats)) / 2
        self._lock = threading.Lock()
        self._cache = {}

    def tile(self, z, x, y):
        """The PNG of a tile, or None for a tile outside the grid."""
        n = 1 << z
        if not (0 <= z <= MAX_ZOOM and 0 <= x < n and 0 <= y < n):
            return None
        with self._lock:
            body = self._cache.get((z, x, y))
        if body is None:
            body = self._draw(z, x, y)
            with self._lock:
                if len(self._cache) >= CACHED_TILES:
                    self._cache.clear()
                self._cache[(z, x, y)] = body
        return body

    def _draw(self, z, x, y):
        scale = TILE_SIZE * float(1 << z)
        # Metres per pixel in the middle of the city.
        metres = 2 * math.pi * sim.EARTH_RADIUS_M * math.cos(math.radians(self.lat)) / scale
        rows = [bytearray(bytes(GROUND) * TILE_SIZE) for _ in range(TILE_SIZE)]
        for drawn, casing, fill, width in RANKS:
            w = width / metres
            lines = [(casing, w / 2 + 1)] if w >= 3 else []
            lines.append((fill, max(w / 2, 0.5)))
            for colour, radius in lines:
                margin = (radius + 1) / scale
                box = (x / float(1 << z) - margin, y / float(1 << z) - margin,
                       (x + 1) / float(1 << z) + margin, (y + 1) / float(1 << z) + margin)
                spans = disc_spans(radius)
                for rank, pts, bb in self.streets:
                    if rank != drawn or bb[2] < box[0] or bb[0] > box[2] or bb[3] < box[1] or bb[1] > box[3]:
                        continue
                    px = [((p[0] * scale) - x * TILE_SIZE, (p[1] * scale) - y * TILE_SIZE) for p in pts]
                    for a, b in zip(px, px[1:]):
                        self._line(rows, a, b, radius, spans, colour)
        return png(TILE_SIZE, TILE_SIZE, rows)

    @staticmethod
    def _line(rows, a, b, radius, spans, colour):
        """A line from a to b (pixels of the tile) of the half width, with round ends, over its
        part near the tile: the band filled row by row, a disc at each end."""
        reach = radius + 2
        clipped = clip(a, b, -reach, TILE_SIZE + reach)
        if not clipped:
            return
        pixel = bytes(colour)

        def span(row, x0, x1):
            x0, x1 = max(int(math.ceil(x0 - 0.5)), 0), min(int(math.floor(x1 - 0.5)), TILE_SIZE - 1)
            if 0 <= row < TILE_SIZE and x0 <= x1:
                rows[row][3 * x0:3 * (x1 + 1)] = pixel * (x1 - x0 + 1)

        for end in (a, b):
            if -reach <= end[0] <= TILE_SIZE + reach and -reach <= end[1] <= TILE_SIZE + reach:
                cx, cy = int(math.floor(end[0])), int(math.floor(end[1]))
                for dy, dx in spans:
                    span(cy + dy, cx - dx + 0.5, cx + dx + 0.5)
        a, b = clipped
        length = math.hypot(b[0] - a[0], b[1] - a[1])
        if length == 0:
            return
        nx, ny = -(b[1] - a[1]) / length * radius, (b[0] - a[0]) / length * radius
        quad = ((a[0] + nx, a[1] + ny), (b[0] + nx, b[1] + ny), (b[0] - nx, b[1] - ny), (a[0] - nx, a[1] - ny))
        top = max(int(math.floor(min(p[1] for p in quad))), 0)
        bottom = min(int(math.ceil(max(p[1] for p in quad))), TILE_SIZE - 1)
        for row in range(top, bottom + 1):
            yc = row + 0.5
            xs = []
            for p, q in zip(quad, quad[1:] + quad[:1]):
                if min(p[1], q[1]) <= yc <= max(p[1], q[1]):
                    xs.extend((p[0], q[0]) if p[1] == q[1] else (p[0] + (yc - p[1]) * (q[0] - p[0]) / (q[1] - p[1]),))
            if xs:
                span(row, min(xs), max(xs))


def clip(a, b, lo, hi):
    """The part of the segment a-b inside the square [lo, hi] x [lo, hi], or None."""
    t0, t1 = 0.0, 1.0
    d = (b[0] - a[0], b[1] - a[1])
    for p, q in ((-d[0], a[0] - lo), (d[0], hi - a[0]), (-d[1], a[1] - lo), (d[1], hi - a[1])):
        if p == 0:
            if q < 0:
                return None
            continue
        t = q / p
        if p < 0:
            t0 = max(t0, t)
        else:
            t1 = min(t1, t)
        if t0 > t1:
            return None
    return ((a[0] + t0 * d[0], a[1] + t0 * d[1]), (a[0] + t1 * d[0], a[1] + t1 * d[1]))


class MapPages:
    """Answers the paths above; answer() gives (status, content type, body), or None for a
    path that is none of them."""

    TILE = re.compile(r"^/tiles/(\d{1,2})/(\d{1,8})/(\d{1,8})\.png$")

    def __init__(self, osm_page=None, streets=()):
        self.osm_page = osm_page
        self.tiles = TileDrawer(streets)
        self._lock = threading.Lock()
        self._pins = {}
        self.counts = {"page": 0, "library": 0, "icons": 0, "tiles": 0}

    def set_streets(self, streets):
        self.tiles = TileDrawer(streets)

    def _count(self, kind):
        with self._lock:
            self.counts[kind] += 1

    def served(self):
        """How many requests of each kind were answered: page, library, icons, tiles."""
        with self._lock:
            return dict(self.counts)

    def answer(self, target, host):
        url = urlsplit(target)
        path = url.path
        server = "http://%s" % host
        if path.startswith("/OpenLayers/"):
            rest = path[len("/OpenLayers/"):]
            if rest.startswith("lib/"):
                rest = rest[len("lib/"):]
            self._count("library")
            return serve_file(OPENLAYERS, rest)
        if path == "/Map1/Icons/Icon2":
            self._count("icons")
            rgb = argb_colour(parse_qs(url.query).get("argb", [""])[0])
            with self._lock:
                body = self._pins.get(rgb)
                if body is None:
                    body = self._pins[rgb] = pin_png(rgb)
            return 200, TYPES[".png"], body
        if path.startswith("/Map1/images/"):
            return 200, TYPES[".png"], IMAGE
        m = self.TILE.match(path)
        if m:
            body = self.tiles.tile(*(int(g) for g in m.groups()))
            if body is None:
                return 404, "text/plain", b"no such tile"
            self._count("tiles")
            return 200, TYPES[".png"], body
        if path == "/OrvoOsm/Google2.htm" and self.osm_page:
            with open(self.osm_page, encoding="utf-8-sig") as f:
                text = f.read()
            config = {"server": server, "library": server + "/OpenLayers/lib/OpenLayers.js",
                      "tiles": server + "/tiles/${z}/${x}/${y}.png"}
            self._count("page")
            return 200, TYPES[".htm"], text.replace("%CONFIG%", json.dumps(config)).encode("utf-8")
        return None


def serve_file(folder, rest):
    """(status, content type, body) of a file of the folder; 404 outside it or when missing."""
    folder = os.path.normpath(folder)
    target = os.path.normpath(os.path.join(folder, rest))
    if not target.startswith(folder + "/"):
        return 404, "text/plain", b"not found"
    try:
        with open(target, "rb") as f:
            body = f.read()
    except OSError:
        return 404, "text/plain", b"not found"
    return 200, TYPES.get(os.path.splitext(target)[1], "application/octet-stream"), body
