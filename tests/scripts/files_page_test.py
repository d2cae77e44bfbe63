#!/usr/bin/env python3
"""Tests of doc/files.md, the index of the files Orvo writes and reads: every header, source,
script and test file it names exists, and every test it cites (`Suite.Name` after its file, up to
the end of the table cell or the next ";") is a TEST, TEST_F or TEST_P of that file. A checker that found
nothing to check, or that let a planted wrong name through, fails too."""

import os
import re
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGE = os.path.join(ROOT, "doc", "files.md")

CODE = re.compile(r"`([^`]+)`")
# A path of the repository: a folder part and a source, script or test-data name.
REPO_PATH = re.compile(r"^[a-z][\w.-]*(/[\w.-]+)+\.(h|cpp|py|htm|rvr|sh)$")
TEST_NAME = re.compile(r"^[A-Za-z_]\w*\.[A-Za-z_]\w*$")


def problems(text, root):
    """The names the page gives that do not exist, and how many names were checked."""
    found = []
    checked = 0
    sources = {}
    for number, line in enumerate(text.splitlines(), 1):
        for cell in re.split(r"[|;]", line):
            test_file = None
            for token in CODE.findall(cell):
                if REPO_PATH.match(token):
                    path = os.path.join(root, token)
                    checked += 1
                    if not os.path.isfile(path):
                        found.append("line %d: no file %s" % (number, token))
                        test_file = None
                        continue
                    test_file = token if token.startswith("tests/") and token.endswith(".cpp") else None
                elif test_file and TEST_NAME.match(token):
                    if test_file not in sources:
                        with open(os.path.join(root, test_file), encoding="utf-8") as f:
                            sources[test_file] = f.read()
                    suite, name = token.split(".")
                    pattern = r"\bTEST(_F|_P)?\(\s*%s\s*,\s*%s\s*\)" % (re.escape(suite), re.escape(name))
                    checked += 1
                    if not re.search(pattern, sources[test_file]):
                        found.append("line %d: no test %s in %s" % (number, token, test_file))
    return found, checked


class FilesPageTest(unittest.TestCase):
    def test_every_name_on_the_page_exists(self):
        with open(PAGE, encoding="utf-8") as f:
            found, checked = problems(f.read(), ROOT)
        self.assertEqual(found, [])
        # The page names well over a hundred headers and tests; far fewer means the checker no
        # longer recognises how the page writes them.
        self.assertGreater(checked, 150)

    def test_planted_names_are_found(self):
        planted = (
            "| `Firms.gps` | `trackdb/GpsDbFile.h` | `tests/trackdb/GpsDbFileTest.cpp` "
            "`GpsDbFileTest.BackupsRotateByWeekday`, `GpsDbFileTest.NoSuchTest` |\n"
            "| `round.jnl` | `history/NoSuchFormat.h` | `tests/history/NoSuchTest.cpp` `RoverTest.Any` |\n"
            "| `alarm.bin` | `alarms/GpsAlarmDb.h` | none |\n"
        )
        found, checked = problems(planted, ROOT)
        self.assertEqual(found, [
            "line 1: no test GpsDbFileTest.NoSuchTest in tests/trackdb/GpsDbFileTest.cpp",
            "line 2: no file history/NoSuchFormat.h",
            "line 2: no file tests/history/NoSuchTest.cpp",
        ])
        self.assertEqual(checked, 7)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
