"""An X display for the demo's tests, through Xlib and XTest by ctypes (no Python package
needed): what the screen shows as rows of RGB bytes, and mouse clicks as real X input.

    with XDisplay(":5", xauthority) as d:
        rows = d.screen()          # [bytes of r, g, b triples], top row first
        d.click(x, y)
"""

import ctypes
import ctypes.util
import os

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


def _library(name, soname):
    return ctypes.CDLL(ctypes.util.find_library(name) or soname)


class XDisplay:
    def __init__(self, name, xauthority=None):
        if xauthority:
            os.environ["XAUTHORITY"] = xauthority
        self.x11 = _library("X11", "libX11.so.6")
        self.xtst = _library("Xtst", "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        for fn in (self.x11.XDisplayWidth, self.x11.XDisplayHeight):
            fn.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(name.encode())
        if not self.display:
            raise OSError("cannot open the display %s" % name)
        screen = self.x11.XDefaultScreen(self.display)
        self.width = self.x11.XDisplayWidth(self.display, screen)
        self.height = self.x11.XDisplayHeight(self.display, screen)

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def screen(self):
        """The whole screen: rows of r, g, b bytes, top row first."""
        root = self.x11.XDefaultRootWindow(self.display)
        image = self.x11.XGetImage(self.display, root, 0, 0, self.width, self.height, ALL_PLANES, ZPIXMAP)
        if not image:
            raise OSError("XGetImage failed")
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise OSError("a screen of %d bits per pixel, byte order %d" % (im.bits_per_pixel, im.byte_order))
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        rows = []
        for y in range(self.height):
            bgrx = data[y * im.bytes_per_line:y * im.bytes_per_line + 4 * self.width]
            rgb = bytearray(3 * self.width)
            rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
            rows.append(bytes(rgb))
        return rows

    def click(self, x, y, button=1):
        """A press and release of the button at (x, y), as the mouse gives them."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x11.XSync(self.display, 0)


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


def read_bmp(path):
    """Rows of r, g, b bytes of an uncompressed 24-bit BMP, top row first."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("%s is no BMP" % path)
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    if int.from_bytes(data[28:30], "little") != 24 or int.from_bytes(data[30:34], "little") != 0:
        raise ValueError("%s is no uncompressed 24-bit BMP" % path)
    stride = (3 * width + 3) // 4 * 4
    rows = []
    for r in range(abs(height)):
        bgr = data[offset + r * stride:offset + r * stride + 3 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    return rows[::-1] if height > 0 else rows


def find_image(screen, image, transparent=None):
    """Every (x, y) where the image stands on the screen, its transparent colour aside; found
    by the longest opaque run of one of its rows, then checked pixel by pixel."""
    h, w = len(image), len(image[0]) // 3
    opaque = [[transparent is None or pixel(image, x, y) != transparent for x in range(w)] for y in range(h)]
    best = (0, 0, 0)  # length, row, first column
    for y in range(h):
        x = 0
        while x < w:
            if opaque[y][x]:
                start = x
                while x < w and opaque[y][x]:
                    x += 1
                best = max(best, (x - start, y, start))
            else:
                x += 1
    length, ky, kx = best
    if length == 0:
        return []
    needle = image[ky][3 * kx:3 * (kx + length)]
    hits = []
    for sy, row in enumerate(screen):
        at = row.find(needle)
        while at >= 0:
            if at % 3 == 0:
                x0, y0 = at // 3 - kx, sy - ky
                if (0 <= x0 and 0 <= y0 and x0 + w <= len(row) // 3 and y0 + h <= len(screen) and
                        all(pixel(screen, x0 + x, y0 + y) == pixel(image, x, y)
                            for y in range(h) for x in range(w) if opaque[y][x])):
                    hits.append((x0, y0))
            at = row.find(needle, at + 1)
    return sorted(hits, key=lambda p: (p[1], p[0]))
