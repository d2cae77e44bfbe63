#!/usr/bin/env python3
"""scripts/demo end to end, on the X server xvfb-run gives it: the demo workspace is made in a
temporary folder, the fake service drives the vehicles, Orvo shows them. The map view's frames
come as pictures (ORVO_MAP_CAPTURE_DIR); the test waits for the first one and for two polls of
the engine, then for a picture in which the vehicles stand elsewhere over the same map. Ctrl-C
(SIGINT to the script's process group, as a terminal sends it) must end Orvo the orderly way
and stop the fake.

With --headless the script runs without any display and starts its own virtual one: a client
that connects to it and leaves before Orvo has connected must not end it; Ctrl-C to its process
group must leave Orvo saving and ending before that display stops ("Exiting." in the log, the
last view in the settings, the tracks in the data files), and then the display and the fake
must be gone.

With --web the headless demo runs with the web tabs on: the tabs are clicked as a user clicks
them (XTest) and the screen is read back (Xlib): the OSM tab must show the fake's tiles of the
city's streets with the vehicles' pins, the Yandex tab its Russian message that the map API did
not load; no web request may leave for another server.

    demo_test.py --build-dir BUILD [--headless | --web]
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))
import fake_webmap  # noqa: E402
import xdisplay  # noqa: E402
BACKGROUND = bytes((220, 230, 240))   # the map view's fill where nothing is drawn
WAIT_S = 40                    # the longest any single step may take


class Failure(Exception):
    pass


def read_ppm(path):
    """Rows of a binary PPM (P6, maximum 255) as bytes of r, g, b triples."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise Failure("%s is no 8-bit binary PPM" % path)
    w, h = int(fields[1]), int(fields[2])
    if len(data) - pos < 3 * w * h:
        raise Failure("%s is cut" % path)
    return [data[pos + 3 * w * y:pos + 3 * w * (y + 1)] for y in range(h)]


def wait_for(what, check, seconds=WAIT_S):
    """Polls check() until it gives something true; fails after seconds."""
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("no %s within %d s" % (what, seconds))
        time.sleep(0.05)


def control(url, op, timeout=WAIT_S, **args):
    req = urllib.request.Request(url, data=json.dumps(dict(op=op, **args)).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout + 5) as r:
        answer = json.load(r)
    if not answer["ok"]:
        raise Failure("fake: %s" % answer["error"])
    return answer["result"]


def captures(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("map-") and n.endswith(".ppm"))


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def program_of(pid):
    try:
        return os.path.basename(os.readlink("/proc/%d/exe" % pid))
    except OSError:
        return ""


def check_not_blank(name, rows):
    pixels = [row[i:i + 3] for row in rows for i in range(0, len(row), 3)]
    background = sum(1 for p in pixels if p == BACKGROUND)
    colours = len(set(pixels))
    print("%s: %d colours, %.1f %% background" % (name, colours, 100.0 * background / len(pixels)))
    if colours < 8 or background > 0.95 * len(pixels):
        raise Failure("%s shows no map (%d colours, %d of %d pixels background)"
                      % (name, colours, background, len(pixels)))


def differing(a, b):
    """Pixels that differ between two pictures of the same size."""
    n = 0
    for ra, rb in zip(a, b):
        if ra != rb:
            n += sum(1 for i in range(0, len(ra), 3) if ra[i:i + 3] != rb[i:i + 3])
    return n


class Demo:
    """scripts/demo in a session of its own (its process group gets the Ctrl-C), its output in
    demo.log, with a temporary home; the folders the run needs are made."""

    def __init__(self, build_dir, tmp, args, env_changes, drop=()):
        self.workspace = os.path.join(tmp, "workspace")
        self.capture = os.path.join(tmp, "capture")
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(self.capture, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("ORVO_DEMO_DIR",) + tuple(drop)}
        env.update({"HOME": tmp, "XDG_DATA_HOME": os.path.join(tmp, "data"), "XDG_RUNTIME_DIR": runtime,
                    "XDG_CACHE_HOME": os.path.join(tmp, "cache"), "ORVO_MAP_CAPTURE_DIR": self.capture})
        env.update(env_changes)
        self.log_path = os.path.join(tmp, "demo.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "demo"), "--no-build", "--build-dir", build_dir,
             "--workspace", self.workspace, "--poll-ms", "300", "--report-seconds", "1"] + args,
            env=env, cwd=tmp, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)

    def wait_for_fake(self):
        """The fake's ports once it runs (the workspace is made first)."""
        port_file = os.path.join(self.workspace, "demo", "run", "fake.json")

        def started():
            if self.proc.poll() is not None:
                raise Failure("scripts/demo ended with %d" % self.proc.returncode)
            return os.path.exists(port_file) and os.path.getsize(port_file) > 0
        wait_for("fake service", started, 90)
        with open(port_file) as f:
            self.ports = json.load(f)
        return self.ports

    def interrupt(self):
        """Ctrl-C as a terminal sends it; Orvo must end the orderly way. Orvo's log."""
        os.killpg(self.proc.pid, signal.SIGINT)
        try:
            self.proc.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            raise Failure("scripts/demo did not end after Ctrl-C")
        with open(os.path.join(self.workspace, "Orvo.log"), "rb") as f:
            orvo_log = f.read().decode("cp1251", "replace")
        if "Signal 2: exiting" not in orvo_log or "Exiting." not in orvo_log:
            raise Failure("Orvo did not exit the orderly way on Ctrl-C:\n" + orvo_log[-2000:])
        return orvo_log

    def wait_for_fake_gone(self):
        def fake_gone():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.ports["http_port"])) != 0
        wait_for("end of the fake service", fake_gone, 10)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()


def run(build_dir, tmp):
    demo = Demo(build_dir, tmp, ["--small"], {"QT_QPA_PLATFORM": "xcb"})
    workspace, capture = demo.workspace, demo.capture
    try:
        ports = demo.wait_for_fake()
        url = ports["control_url"]
        if not url.startswith("http://127.0.0.1:"):
            raise Failure("the fake is not on loopback: %s" % url)

        first = wait_for("first frame", lambda: captures(capture))[0]
        # Orvo started on settings that name this run's fake only, with route building off.
        with open(os.path.join(workspace, "config", "QEL", "Orvo.ini"), encoding="utf-8") as f:
            ini = f.read()
        named = set(re.findall(r"127\.0\.0\.1:(\d+)", ini))
        if named != {str(ports["http_port"])}:
            raise Failure("the settings name other ports than the fake's %d: %s"
                          % (ports["http_port"], sorted(named)))
        if not re.search(r"^RoutingServer=$", ini, re.M):
            raise Failure("route building is not off:\n" + ini)
        rows = read_ppm(os.path.join(capture, first))
        check_not_blank(first, rows)

        polls = control(url, "wait_polls", count=2, timeout=WAIT_S)
        if polls < 2:
            raise Failure("the engine polled %d times" % polls)
        # A frame drawn after the second poll's records arrived, then one with the vehicles
        # elsewhere: the map is the same, only the marks moved.
        seen = len(captures(capture))
        before = wait_for("frame after two polls", lambda: captures(capture)[seen:])[0]
        a = read_ppm(os.path.join(capture, before))
        check_not_blank(before, a)
        total = len(a) * len(a[0]) // 3
        state = {"seen": captures(capture).index(before) + 1}

        def moved():
            names = captures(capture)
            for name in names[state["seen"]:]:
                state["seen"] += 1
                b = read_ppm(os.path.join(capture, name))
                if len(b) != len(a) or len(b[0]) != len(a[0]):
                    continue  # the window changed its size: another map
                n = differing(a, b)
                if n:
                    return name, n
            return None
        after, n = wait_for("frame with moved vehicles", moved)
        print("%s -> %s: %d of %d pixels differ" % (before, after, n, total))
        if n > 0.2 * total:
            raise Failure("more than the vehicle marks changed (%d of %d pixels)" % (n, total))

        # Ctrl-C ends the demo: Orvo exits the orderly way, then the fake stops.
        orvo = [p for p in children(demo.proc.pid) if program_of(p) == "Orvo"]
        if len(orvo) != 1:
            raise Failure("Orvo is not a child of scripts/demo: %r" % children(demo.proc.pid))
        orvo_log = demo.interrupt()
        # The probe frame at start drew alike both ways: the map kept our own pixel writers.
        if "Direct map drawing is off" in orvo_log:
            raise Failure("the start-up probe turned the direct map drawing off:\n" + orvo_log[-2000:])
        demo.wait_for_fake_gone()
    finally:
        demo.stop()


def make_workspace(build_dir, tmp):
    """A small demo workspace made before the demo starts; the path of its settings."""
    workspace = os.path.join(tmp, "workspace")
    r = subprocess.run([os.path.join(build_dir, "tools", "make_demo_workspace"), "--small", workspace],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("make_demo_workspace: %s" % r.stderr)
    return os.path.join(workspace, "config", "QEL", "Orvo.ini")


def headless_demo(build_dir, tmp):
    """The demo with --headless where no display is: the number of its virtual display."""
    demo = Demo(build_dir, tmp, ["--headless"], {},
                drop=("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"))

    def display_named():
        if demo.proc.poll() is not None:
            raise Failure("scripts/demo ended with %d" % demo.proc.returncode)
        with open(demo.log_path, errors="replace") as f:
            m = re.search(r"virtual display :(\d+)", f.read())
        return m and m.group(1)
    try:
        return demo, wait_for("virtual display", display_named, 90)
    except BaseException:
        demo.stop()
        raise


def run_headless(build_dir, tmp):
    # The workspace made first, so that its settings hold no last view: only Orvo's exit writes
    # one.
    ini_path = make_workspace(build_dir, tmp)
    with open(ini_path, encoding="utf-8") as f:
        ini = [line for line in f if not line.startswith("LastView=")]
    with open(ini_path, "w", encoding="utf-8") as f:
        f.writelines(ini)
    workspace = os.path.join(tmp, "workspace")
    demo, number = headless_demo(build_dir, tmp)
    try:
        socket_path = "/tmp/.X11-unix/X%s" % number
        # A client that comes and goes as soon as the display is there, before Orvo is: the
        # display stays for Orvo.
        xdisplay.XDisplay(":" + number, os.path.join(workspace, "demo", "run", "xauthority")).close()
        ports = demo.wait_for_fake()
        # The map is shown: the view there is to be kept.
        wait_for("first frame", lambda: captures(demo.capture))
        # Records arrived and were acknowledged: the data files have fixes to write at the end.
        if control(ports["control_url"], "wait_polls", count=3, timeout=WAIT_S) < 3:
            raise Failure("the engine did not poll")
        gps = os.path.join(workspace, "Gps")
        before = {n: os.stat(os.path.join(gps, n)).st_mtime_ns for n in os.listdir(gps)}
        time.sleep(0.05)  # a later time stamp than any write before the signal
        demo.interrupt()
        with open(demo.log_path, errors="replace") as f:
            if "The X11 connection broke" in f.read():
                raise Failure("the display went away before Orvo ended")
        with open(ini_path, encoding="utf-8") as f:
            last = re.search(r'^LastView="?(-?\d+),(-?\d+),(\d+),(\d+)"?\s*$', f.read(), re.M)
        if not last or int(last.group(3)) <= 0 or int(last.group(4)) <= 0:
            raise Failure("the last view was not written")
        written = [n for n in os.listdir(gps) if n.endswith((".rvr", ".phn")) and
                   os.stat(os.path.join(gps, n)).st_mtime_ns > before.get(n, 0)]
        if not written:
            raise Failure("no track was written at the end")
        print("written at the end: %s; %s" % (", ".join(sorted(written)), last.group(0)))
        wait_for("end of the virtual display", lambda: not os.path.exists(socket_path), 10)
        demo.wait_for_fake_gone()
    finally:
        demo.stop()


MAGENTA = (255, 0, 255)     # the tab icons' transparent colour
WEB_WAIT_S = 120           # the browser's start on a loaded machine


# The settings' options as the program reads them where none are stored (of the current format).
DEFAULT_OPTIONS = "1,0,1,1,250,100,0,0,0,1,0,1,0"


def turn_web_tabs_on(ini_path):
    """The OSM and the Yandex tab on in the settings, as the settings' "Карта" page turns them
    on; the other options as they were."""
    with open(ini_path, encoding="utf-8") as f:
        m = re.search(r'^Options="?([-0-9,]+)"?\s*$', f.read(), re.M)
    values = (m.group(1) if m else DEFAULT_OPTIONS).split(",")
    values += DEFAULT_OPTIONS.split(",")[len(values):]
    values[8] = values[12] = "1"
    r = subprocess.run([sys.executable, "-B", os.path.join(ROOT, "scripts", "demo-settings.py"), ini_path,
                        "Orvo/Options=" + ",".join(values)], capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("demo-settings.py: %s" % r.stderr)


def find_tabs(screen):
    """The screen positions of the "Orvo", "OSM" and "Yandex" tabs' icons (left, top), or None
    while they are not shown: one icon of the map and two of the web maps on one row (the
    current tab's icon stands a pixel higher)."""
    strip = xdisplay.read_bmp(os.path.join(ROOT, "shell", "res", "TabIcons.bmp"))
    icon = lambda n: [row[3 * 16 * n:3 * 16 * (n + 1)] for row in strip]  # noqa: E731
    webs = xdisplay.find_image(screen, icon(4), MAGENTA)
    for orvo in xdisplay.find_image(screen, icon(3), MAGENTA):
        row = sorted(p for p in webs if abs(p[1] - orvo[1]) <= 4 and p[0] > orvo[0])
        if len(row) == 2:
            return orvo, row[0], row[1]
    return None


def area(screen, left, top, width, height):
    """The pixels of a rectangle of the screen, cut to it."""
    right, bottom = min(left + width, len(screen[0]) // 3), min(top + height, len(screen))
    return [xdisplay.pixel(screen, x, y) for y in range(top, bottom) for x in range(left, right)]


def osm_drawn(screen, left, top):
    """Counts of the fake's ground, street and pin-outline colours below the tab bar, when each
    is plentiful enough to be the tiles and the vehicles; else None."""
    pixels = area(screen, left, top, 900, 500)
    streets = {c for _, casing, fill, _ in fake_webmap.RANKS for c in (casing, fill) if c != (255, 255, 255)}
    counts = {"ground": sum(1 for p in pixels if p == fake_webmap.GROUND),
              "streets": sum(1 for p in pixels if p in streets),
              "pins": sum(1 for p in pixels if p == fake_webmap.OUTLINE)}
    ok = counts["ground"] > 0.05 * len(pixels) and counts["streets"] > 200 and counts["pins"] > 30
    return counts if ok else None


def message_shown(screen, left, top):
    """The dark pixels of text in the band at the top of a white page, when there are enough."""
    pixels = area(screen, left, top, 700, 60)
    dark = sum(1 for p in pixels if max(p) < 90)
    light = sum(1 for p in pixels if min(p) > 200)
    return dark if dark > 60 and light > 0.6 * len(pixels) else None


def run_web(build_dir, tmp):
    turn_web_tabs_on(make_workspace(build_dir, tmp))
    workspace = os.path.join(tmp, "workspace")
    demo, number = headless_demo(build_dir, tmp)
    try:
        ports = demo.wait_for_fake()
        wait_for("first frame", lambda: captures(demo.capture), WEB_WAIT_S)
        with xdisplay.XDisplay(":" + number, os.path.join(workspace, "demo", "run", "xauthority")) as x:
            orvo, osm, yandex = wait_for("the web tabs", lambda: find_tabs(x.screen()), WEB_WAIT_S)
            # The pages start below the tab bar, at the left of the first tab.
            left, top = max(orvo[0] - 8, 0), orvo[1] + 28
            x.click(osm[0] + 8, osm[1] + 8)
            counts = wait_for("the fake's tiles and the vehicles on the OSM tab",
                              lambda: osm_drawn(x.screen(), left, top), WEB_WAIT_S)
            print("OSM tab: %r" % counts)
            served = control(ports["control_url"], "map_pages")
            print("the fake served %r" % served)
            if not served["tiles"] or not served["icons"] or not served["page"]:
                raise Failure("the OSM tab took its page, tiles or pins elsewhere: %r" % served)
            x.click(yandex[0] + 8, yandex[1] + 8)
            dark = wait_for("the Yandex tab's message", lambda: message_shown(x.screen(), left, top), WEB_WAIT_S)
            print("Yandex tab: %d dark pixels of text" % dark)
        orvo_log = demo.interrupt()
        if "Web map: blocked" in orvo_log:
            raise Failure("a page asked another server:\n" + orvo_log[-3000:])
        if "CYandexView: the map API did not load: Карта Яндекса недоступна" not in orvo_log:
            raise Failure("the Yandex tab's message is not the one of a missing map API:\n" + orvo_log[-3000:])
        demo.wait_for_fake_gone()
    finally:
        demo.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--headless", action="store_true", help="no display: the script's own")
    ap.add_argument("--web", action="store_true", help="no display, the web tabs on")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="orvo-demo-test-")
    try:
        (run_web if args.web else run_headless if args.headless else run)(os.path.abspath(args.build_dir), tmp)
    except Failure as e:
        print("FAILED: %s" % e)
        for name in ("demo.log", "workspace/demo/run/fake.log", "workspace/Orvo.log"):
            path = os.path.join(tmp, name)
            if os.path.exists(path):
                print("--- %s" % name)
                with open(path, encoding="cp1251" if name.endswith("Orvo.log") else "utf-8",
                          errors="replace") as f:
                    print(f.read()[-4000:])
        return 1
    finally:
        if args.keep:
            print("kept %s" % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
