#!/usr/bin/env python3
"""The rank check fails on each kind of break, in a small tree of its own."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_tiers.py")

MAP = """| rank | package | owns |
|---|---|---|
| 1 | `lib/base` | base |
| 2 | `src/low` | low |
| 3 | `src/high` | high |
"""


def write(root, path, text=""):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def check(files):
    with tempfile.TemporaryDirectory() as root:
        write(root, "ARCHITECTURE.md", MAP)
        for package in ("lib/base", "src/low", "src/high"):
            write(root, package + "/CMakeLists.txt")
            write(root, package + "/a.h")
        for path, text in files.items():
            write(root, path, text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return run.returncode, run.stdout


class CheckTiersTest(unittest.TestCase):
    def test_each_break_fails(self):
        cases = {
            "higher rank": ({"src/low/b.cpp": '#include "high/a.h"\n'}, "of src/high (rank 3)"),
            "lib reaches src": ({"lib/base/b.cpp": '#include "src/low/a.h"\n'}, "from src/"),
            "cycle": ({"src/low/b.cpp": '#include "high/a.h"\n',
                       "src/high/b.cpp": '#include "low/a.h"\n'}, "include cycle"),
            "unranked package": ({"src/other/CMakeLists.txt": ""}, "src/other: a package without"),
            "stale map": ({"ARCHITECTURE.md": MAP + "see `src/gone.cpp`\n"}, "src/gone.cpp"),
            "await race": ({"src/low/b.cpp": "using asio::experimental::awaitable_operators::operator||;\n"},
                           "Select"),
            "nested above its folder": ({"ARCHITECTURE.md": MAP + "| 3 | `src/low/inner` | inner |\n",
                                         "src/low/inner/CMakeLists.txt": ""},
                                        "src/low/inner (rank 3) lies in the folder of src/low (rank 2)"),
        }
        for name, (files, message) in cases.items():
            with self.subTest(name):
                code, out = check(files)
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)

    def test_downward_includes_and_tests_pass(self):
        code, out = check({"src/high/b.cpp": '#include "low/a.h"\n',
                           "src/low/b_test.cpp": '#include "high/a.h"\n'})
        self.assertEqual(code, 0, out)

    def test_a_folder_may_hold_packages_of_its_rank_or_lower(self):
        code, out = check({"ARCHITECTURE.md": MAP + "| 1 | `src/high/base` | base |\n"
                                                    "| 3 | `src/high/same` | same |\n",
                           "src/high/base/CMakeLists.txt": "",
                           "src/high/same/CMakeLists.txt": ""})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
