#!/usr/bin/env python3
"""scripts/demo: what it refuses before it starts anything, and scripts/demo-settings.py, its
edit of Orvo's settings file."""

import importlib.util
import os
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "demo-settings.py")
DEMO = os.path.join(ROOT, "scripts", "demo")
spec = importlib.util.spec_from_file_location("demo_settings", SCRIPT)
ds = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ds)

ORIGINAL = """[Orvo]
GisServer=old.example:80
Options="1,0,1,1,250,100,0"

[ServiceKeys]
MapKey=3b46515c67727d88939ea9b4bfcad5e0
Whitening="0x0BADF00D,0x600DCAFE"
"""


class DemoSettingsTest(unittest.TestCase):
    def test_edits(self):
        cases = [
            ("a stored key is replaced in place",
             {("Orvo", "GisServer"): "127.0.0.1:4000"},
             ORIGINAL.replace("old.example:80", "127.0.0.1:4000")),
            ("a new key goes to the end of its section",
             {("ServiceKeys", "SigningKey"): "00ff"},
             ORIGINAL.replace('0x600DCAFE"\n', '0x600DCAFE"\nSigningKey=00ff\n')),
            ("a new key goes before the blank line that ends its section",
             {("Orvo", "EnginePollMs"): "300"},
             ORIGINAL.replace('250,100,0"\n', '250,100,0"\nEnginePollMs=300\n')),
            ("a new section comes at the end",
             {("Servers", "TileServer"): "127.0.0.1:5"},
             ORIGINAL + "\n[Servers]\nTileServer=127.0.0.1:5\n"),
            ("an empty value removes the key",
             {("Orvo", "GisServer"): ""},
             ORIGINAL.replace("GisServer=old.example:80\n", "")),
            ("removing a key that is not there changes nothing",
             {("Orvo", "EnginePollMs"): "", ("Other", "X"): ""},
             ORIGINAL),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                got = "\n".join(ds.set_values(ORIGINAL.splitlines(), changes)) + "\n"
                self.assertEqual(got, expected)

    def test_servers_point_at_the_fake_and_routing_stays_off(self):
        # A Settings OK of an earlier run stored that run's port as the version server.
        earlier = ORIGINAL.replace("old.example:80", "127.0.0.1:4000") + \
            "\n[Servers]\nRoutingServer=router.example\nTileServer=127.0.0.1:4000\n"
        earlier = earlier.replace("GisServer=127.0.0.1:4000\n",
                                  "GisServer=127.0.0.1:4000\nVerServer=127.0.0.1:4000\n"
                                  "GoogleMapsServer=https://maps.example\n")
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "Orvo.ini")
            with open(path, "w") as f:
                f.write(earlier)
            r = subprocess.run([sys.executable, "-B", SCRIPT, path, "--servers", "127.0.0.1:5000",
                                "Orvo/EnginePollMs=300"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(path) as f:
                text = f.read()
        self.assertNotIn(":4000", text)
        self.assertNotIn("router.example", text)
        self.assertNotIn("maps.example", text)
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        for key in ("GisServer", "VerServer", "PhotoServer", "TileServer", "OsmGeocoder",
                    "YandexGeocoder"):
            self.assertEqual(values.get(key), "127.0.0.1:5000", key)
        self.assertEqual(values.get("RoutingServer"), "", "stored empty: no public server")
        self.assertEqual(values.get("GoogleMapsServer"), "", "stored empty: no public server")
        self.assertEqual(values.get("EnginePollMs"), "300")
        self.assertIn('Options="1,0,1,1,250,100,0"', text)
        for bad in (["--servers"], ["--servers", "127.0.0.1"], ["--servers", "a;b:1"]):
            with self.subTest(bad):
                r = subprocess.run([sys.executable, "-B", SCRIPT, path] + bad, capture_output=True, text=True)
                self.assertEqual(r.returncode, 2)

    def test_a_key_written_twice_keeps_one_line(self):
        lines = ["[Orvo]", "GisServer=a", "GisServer = b", "[X]", "GisServer=c"]
        self.assertEqual(ds.set_values(lines, {("Orvo", "GisServer"): "d"}),
                         ["[Orvo]", "GisServer=d", "[X]", "GisServer=c"])

    def test_values_that_need_quoting_are_refused(self):
        for bad in ("Orvo/GisServer=a;b", 'Orvo/X="q"', "Orvo/X=a\\b", "Orvo/X= a", "GisServer=a",
                    "/X=1", "Orvo/=1", "Orvo/X"):
            with self.subTest(bad), self.assertRaises(ValueError):
                ds.parse_change(bad)

    def test_the_file_is_replaced_whole_with_its_mode(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "Orvo.ini")
            with open(path, "w") as f:
                f.write(ORIGINAL)
            os.chmod(path, 0o600)
            r = subprocess.run([sys.executable, "-B", SCRIPT, path, "Orvo/GisServer=127.0.0.1:9"],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(path) as f:
                self.assertIn("GisServer=127.0.0.1:9\n", f.read())
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertEqual(sorted(os.listdir(tmp)), ["Orvo.ini"])
            r = subprocess.run([sys.executable, "-B", SCRIPT, path, "Orvo/GisServer=a;b"],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 2)
            with open(path) as f:
                self.assertIn("GisServer=127.0.0.1:9\n", f.read())


class DemoArgumentsTest(unittest.TestCase):
    """Refusals that happen before any build, workspace or process."""

    def run_demo(self, *args):
        with tempfile.TemporaryDirectory() as build:
            open(os.path.join(build, "Orvo"), "w").close()
            os.chmod(os.path.join(build, "Orvo"), 0o755)
            return subprocess.run([DEMO, "--no-build", "--build-dir", build] + list(args),
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as tmp:
            other = os.path.join(tmp, "photos")
            os.makedirs(other)
            open(os.path.join(other, "keep.jpg"), "w").close()
            cases = [
                (["--vehicles", "x"], "whole numbers"),
                (["--poll-ms", "-5"], "whole numbers"),
                (["--alarms-per-hour", "many"], "from 0 to 3600"),
                (["--alarms-per-hour", "3601"], "from 0 to 3600"),
                (["--frobnicate"], "unknown option"),
                (["--workspace", os.path.join(ROOT, "tests", "ws")], "outside the repository"),
                (["--workspace", other, "--new-workspace"], "no demo workspace"),
                (["--workspace", other], "no demo workspace"),
            ]
            for args, text in cases:
                with self.subTest(args=args):
                    r = self.run_demo(*args)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn(text, r.stderr)
            self.assertEqual(os.listdir(other), ["keep.jpg"], "a folder that is no demo workspace is kept")
            self.assertFalse(os.path.exists(os.path.join(ROOT, "tests", "ws")))

    def test_help_lists_the_options(self):
        r = self.run_demo("--help")
        self.assertEqual(r.returncode, 0)
        for option in ("--alarms-per-hour N", "--vehicles N", "--small", "--no-build", "--headless"):
            self.assertIn(option, r.stdout)


if __name__ == "__main__":
    unittest.main()
