#!/usr/bin/env python3
"""Tests of scripts/check-layers: the tree passes, and a copy with one planted line fails
exactly when the line includes against the layer order or reads the settings record below the
shell."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")
FOLDERS = ["core", "history", "service", "alarms", "trackdb", "account", "map", "mapcontent",
           "overlays", "shell", "reports", "web", "dialogs", "updater"]


def run(root):
    return subprocess.run([sys.executable, "-B", SCRIPT, root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_the_tree_passes(self):
        r = run(ROOT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_planted_line_in_a_copy(self):
        # (folder of the planted file, planted line, refused)
        cases = [
            ("history", '#include "trackdb/GpsDb.h"', True),
            ("service", '#include "alarms/GpsAlarmDb.h"', True),
            ("trackdb", '#include "shell/AppSettings.h"', True),
            ("core", '#include "history/GpsNode.h"', True),
            ("alarms", '#include "account/AccountDb.h"', True),
            ("history", '#include "../trackdb/GpsDb.h"', True),
            ("updater", '#include "core/Log.h"', True),
            ("account", '#include "trackdb/GpsDb.h"', False),
            ("alarms", '#include "service/GisPacket.h"', False),
            ("trackdb", '#include "history/MapEpoch.h"', False),
            ("history", '#include "GpsNode.h"', False),
            ("history", '#include <QString>', False),
            ("trackdb", 'const QString s = theSettings.m_strProxyUser;', True),
            ("mapcontent", 'int n = theSettings.m_nGeocodeMode;', True),
            ("shell", 'int n = theSettings.m_nGeocodeMode;', False),
            ("dialogs", 'int n = theSettings.m_nGeocodeMode;', False),
            ("alarms", '// the shell hands down what theSettings hold', False),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for folder in FOLDERS:
                src = os.path.join(ROOT, folder)
                if os.path.isdir(src):
                    shutil.copytree(src, os.path.join(tmp, folder),
                                    ignore=shutil.ignore_patterns("*.qrc", "*.png", "*.bin"))
            for folder, line, refused in cases:
                with self.subTest(folder=folder, line=line):
                    os.makedirs(os.path.join(tmp, folder), exist_ok=True)
                    planted = os.path.join(tmp, folder, "Planted.cpp")
                    with open(planted, "w", encoding="utf-8") as f:
                        f.write("// planted\n" + line + "\n")
                    try:
                        r = run(tmp)
                    finally:
                        os.remove(planted)
                    if refused:
                        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                        self.assertIn(folder + "/Planted.cpp:2: " + line, r.stdout)
                        self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)
                    else:
                        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
