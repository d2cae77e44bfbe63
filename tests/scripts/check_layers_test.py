#!/usr/bin/env python3
"""Tests of scripts/check-layers: the tree passes, and a copy with one planted line fails
exactly when the line includes against the layer order, reads the settings record outside the
shell or reaches for the running application object or its class above it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")


def layer_folders():
    """Every folder of layers.txt, and updater/."""
    with open(os.path.join(ROOT, "layers.txt"), encoding="utf-8") as f:
        return [name for line in f for name in line.split("#", 1)[0].split()] + ["updater"]


FOLDERS = layer_folders()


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
            ("dialogs", 'int n = theSettings.m_nGeocodeMode;', True),
            ("reports", 'theSettings.m_dSpeedLimit = 90;', True),
            ("automation", 'CAppSettings& s = theSettings;', True),
            ("dialogs", 'int n = services.GetSettings().map.nGeocodeMode;', False),
            ("shell", '#include "AppInstance.h"', False),
            ("shell", '#include "shell/AppInstance.h"', False),
            ("commands", '#include "shell/AppInstance.h"', True),
            ("web", '#include "../shell/AppInstance.h"', True),
            ("reports", '#include "shell/AppServices.h"', False),
            ("dialogs", '#include "shell/OrvoApp.h"', True),
            ("automation", '#include "../shell/OrvoApp.h"', True),
            ("shell", '#include "OrvoApp.h"', False),
            ("commands", 'void InstallAppCommands(COrvoApp& app);', True),
            ("reports", 'class COrvoApp;', True),
            ("shell", 'COrvoApp* GetApp();', False),
            ("web", '// the application object (COrvoApp) implements the services', False),
            ("reports", 'CMainFrame* pFrame = GetMainFrame();', True),
            ("dialogs", 'QWidget* pOwner = GetMainFrame();', True),
            ("automation", 'const CDetailReportDlg* pPane = GetReportDlg();', True),
            ("reports", 'CDetailReportDlg* GetReportDlg();', True),
            ("shell", 'CMainFrame* GetMainFrame();', False),
            ("reports", 'CMainFrame* pFrame = pServices->GetMainWnd();', False),
            ("reports", '// not GetMainFrame(): the services hand out the main window', False),
            ("commands", 'void InstallAppCommands(CAppHooks& hooks, IAppServices& services);', False),
            ("dialogs", '#include "shell/AppSettings.h"', False),
            ("reports", '#include "dialogs/FirstLoginDlg.h"', False),
            ("web", '#include "dialogs/FirstLoginDlg.h"', False),
            ("dialogs", '#include "reports/XLEzAutomation.h"', True),
            ("dialogs", '#include "web/WebView.h"', True),
            ("web", '#include "reports/XLEzAutomation.h"', True),
            ("alarms", '// the shell hands down what theSettings hold', False),
            ("trackdb", '#include <QWidget>', True),
            ("core", '#include <QtWidgets/QLabel>', True),
            ("history", 'QPointer<QWidget> m_pView;', True),
            ("account", 'class CPanel : public QDialog', True),
            ("service", '#include <QImage>', False),
            ("ui", '#include <QWidget>', False),
            ("map", 'QWidget* pView = nullptr;', True),
            ("mapcontent", 'QWidget* pView = nullptr;', False),
            ("history", '// a QWidget shows it', False),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(os.path.join(ROOT, "layers.txt"), tmp)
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

    def test_main_takes_the_settings_from_the_application(self):
        # (planted line of main.cpp, refused)
        cases = [
            ('CFirstLoginDlg dlg(MakeFirstLoginConfig(theSettings), &account);', True),
            ('#include "shell/AppInstance.h"', True),
            ('CFirstLoginDlg dlg(MakeFirstLoginConfig(app.GetSettings()), &account);', False),
            ('#include "shell/OrvoApp.h"', False),
            ('// nothing here reads theSettings', False),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(os.path.join(ROOT, "layers.txt"), tmp)
            for line, refused in cases:
                with self.subTest(line=line):
                    with open(os.path.join(tmp, "main.cpp"), "w", encoding="utf-8") as f:
                        f.write("// planted\n" + line + "\n")
                    r = run(tmp)
                    self.assertEqual(r.returncode, 1 if refused else 0, r.stdout + r.stderr)
                    if refused:
                        self.assertIn("main.cpp:2: " + line, r.stdout)

    def test_the_tests_of_a_layer_include_nothing_above_it(self):
        # (test folder, planted line, refused)
        cases = [
            ("history", '#include "trackdb/GpsCtrlPt.h"', True),
            ("trackdb", '#include "shell/AppSettings.h"', True),
            ("shell", '#include "dialogs/GroupPages.h"', True),
            ("trackdb", '#include "history/GpsRoverInfo.h"', False),
            ("trackdb", '#include "../history/RoverPeriodFixture.h"', False),
            ("history", '#include "support/TestSupport.h"', False),
            ("tree", '#include "reports/ReportPane.h"', False),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(os.path.join(ROOT, "layers.txt"), tmp)
            for folder, line, refused in cases:
                with self.subTest(folder=folder, line=line):
                    os.makedirs(os.path.join(tmp, "tests", folder), exist_ok=True)
                    planted = os.path.join(tmp, "tests", folder, "PlantedTest.cpp")
                    with open(planted, "w", encoding="utf-8") as f:
                        f.write("// planted\n" + line + "\n")
                    try:
                        r = run(tmp)
                    finally:
                        os.remove(planted)
                    if refused:
                        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                        self.assertIn("tests/" + folder + "/PlantedTest.cpp:2: " + line, r.stdout)
                    else:
                        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_header_below_ui_may_not_name_the_tree_wrapper(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(os.path.join(ROOT, "layers.txt"), tmp)
            for folder, refused in (("history", True), ("account", True), ("ui", False), ("shell", False)):
                with self.subTest(folder=folder):
                    os.makedirs(os.path.join(tmp, folder), exist_ok=True)
                    planted = os.path.join(tmp, folder, "Planted.h")
                    with open(planted, "w", encoding="utf-8") as f:
                        f.write("#pragma once\nclass CTreeCursor;\n")
                    try:
                        r = run(tmp)
                    finally:
                        os.remove(planted)
                    self.assertEqual(r.returncode, 1 if refused else 0, r.stdout + r.stderr)
                    if refused:
                        self.assertIn(folder + "/Planted.h:2: class CTreeCursor;", r.stdout)

    def test_the_order_and_the_readme_follow_layers_txt(self):
        with tempfile.TemporaryDirectory() as tmp:
            for folder in ("history", "trackdb"):
                os.makedirs(os.path.join(tmp, folder))
            with open(os.path.join(tmp, "trackdb", "A.cpp"), "w", encoding="utf-8") as f:
                f.write('#include "history/GpsNode.h"\n')
            with open(os.path.join(tmp, "layers.txt"), "w", encoding="utf-8") as f:
                f.write("# lowest first\nhistory\ntrackdb\n")
            with open(os.path.join(tmp, "README.md"), "w", encoding="utf-8") as f:
                f.write("## Architecture\n\n1. `history/` nodes\n2. `trackdb/` the database\n")
            self.assertEqual(run(tmp).returncode, 0, run(tmp).stdout)
            # The same include against a list that puts trackdb/ lowest.
            with open(os.path.join(tmp, "layers.txt"), "w", encoding="utf-8") as f:
                f.write("trackdb\nhistory\n")
            r = run(tmp)
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn("trackdb/A.cpp:1:", r.stdout)
            self.assertIn("README.md: `trackdb/` is described after `history/`", r.stdout)


if __name__ == "__main__":
    unittest.main()
