"""The man page made by make-man.py from an option tree and .h2m text,
rendered by man as a reader sees it."""

import copy
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from test_completions import TREE

HERE = Path(__file__).resolve().parent
GENERATOR = HERE.parent / "make-man.py"

# Sections out of the order the page gives them, one appended to the
# generated DESCRIPTION, one prepended to by a second file.
INCLUDE = """Text before the first section is a comment: [NOT A SECTION]

[SEE ALSO]
.BR udev (7)

[EXAMPLES]
.TP
.B vorl\\-cli status
Print the state.
[>DESCRIPTION]
.PP
Talks to the device.
[EXIT STATUS]
.TP
.B 2
Usage error.
"""
SECOND = """[<EXAMPLES]
.TP
.B vorl\\-cli list
List the units.
"""


def make(tree, out: Path, *includes: str) -> subprocess.CompletedProcess:
    work = out.parent
    (work / "options.json").write_text(json.dumps(tree))
    paths = []
    for index, text in enumerate(includes):
        paths += ["--include", str(work / f"{index}.h2m")]
        (work / f"{index}.h2m").write_text(text)
    return subprocess.run([sys.executable, str(GENERATOR), "--options", str(work / "options.json"), *paths,
                           "--output", str(out)], capture_output=True, text=True,
                          env={**os.environ, "SOURCE_DATE_EPOCH": "1797206400"})


def rendered(page: Path) -> tuple[str, str]:
    done = subprocess.run(["man", "--warnings=all", "-l", str(page)], capture_output=True, text=True,
                          env={**os.environ, "MANWIDTH": "100", "MANROFFOPT": "-rHY=0", "MAN_KEEP_FORMATTING": ""})
    return done.stdout, done.stderr


@unittest.skipUnless(shutil.which("man"), "man is not installed")
class ManPageTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.page = Path(self.tmp.name) / "vorl-cli.1.gz"

    def test_page_has_every_option_and_the_prose_in_order(self):
        done = make(TREE, self.page, INCLUDE, SECOND)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertTrue(gzip.decompress(self.page.read_bytes()).startswith(b'.\\"'))
        text, warnings = rendered(self.page)
        self.assertEqual("", warnings)
        headings = re.findall(r"^([A-Z][A-Z ]+)$", text, re.M)
        self.assertEqual(["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SUBCOMMANDS", "EXIT STATUS", "EXAMPLES",
                          "SEE ALSO"], headings)
        self.assertIn("vorl-cli 1.0", text)
        self.assertIn("December 2026", text)
        self.assertNotIn("NOT A SECTION", text)
        self.assertLess(text.index("Interact with VORL UAC2 devices"), text.index("Talks to the device."))
        self.assertLess(text.index("vorl-cli list"), text.index("vorl-cli status"))
        for node in (TREE, *TREE["subcommands"]):
            for entry in node["options"]:
                for name in entry["short"] + entry["long"]:
                    self.assertIn(name, text)
        self.assertRegex(text, r"-f, --format FORMAT\n.*\n? +One of debug, csv, json\.\s+Default: debug\.")
        self.assertRegex(text, r"\n +vorl-cli monitor \[OPTIONS\]\n")

    def test_exclusions_and_roff_characters(self):
        tree = copy.deepcopy(TREE)
        config = tree["subcommands"][1]
        config["options"][1]["excludes"] = ["--serial"]
        config["options"][2]["help"] = ".starts like a request, has a \\ and -dashes"
        done = make(tree, self.page, INCLUDE)
        self.assertEqual(0, done.returncode, done.stderr)
        text, warnings = rendered(self.page)
        self.assertEqual("", warnings)
        self.assertIn("Not together with --serial.", text)
        self.assertIn(".starts like a request, has a \\ and -dashes", text)

    def test_nested_subcommands_fail_and_write_nothing(self):
        tree = copy.deepcopy(TREE)
        tree["subcommands"][0]["subcommands"] = [{"name": "deeper"}]
        done = make(tree, self.page, INCLUDE)
        self.assertNotEqual(0, done.returncode)
        self.assertIn("make-man.py: ", done.stderr)
        self.assertFalse(self.page.exists())


if __name__ == "__main__":
    unittest.main()
