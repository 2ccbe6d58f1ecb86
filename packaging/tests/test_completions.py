"""The completions made by make-completions.py, tried out in the shells.

GeneratorTest feeds the generator a small option tree (TREE below);
ProgramTest checks the completions of this build ($VORL_COMPLETIONS) against
the option tree of this build's program ($VORL_CLI --dump-options).
"""

import copy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
GENERATOR = HERE.parent / "make-completions.py"
BASH_COMPLETION = Path("/usr/share/bash-completion/bash_completion")

# Completes LINE as bash would with the cursor at its end; words break at
# blanks, = and : as readline breaks them.
BASH_DRIVER = r"""
source /usr/share/bash-completion/bash_completion
source "$1"
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$(sed "s/[=:]/ & /g" <<<"$COMP_LINE")"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_vorl_cli vorl-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
[ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"
"""


def bash_completions(script: Path, line: str, **run) -> list[str]:
    done = subprocess.run(["bash", "-c", BASH_DRIVER, "_", str(script), line],
                          capture_output=True, text=True, check=True, **run)
    return sorted(done.stdout.split())


def fish_completions(script: Path, line: str, **run) -> list[str]:
    done = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
                           str(script), line], capture_output=True, text=True, check=True, **run)
    return sorted(entry.split("\t")[0] for entry in done.stdout.splitlines())


def option(long, short=None, value=None, choices=(), default=None, about="", excludes=()):
    return {"short": [short] if short else [], "long": [long], "takes_value": value is not None,
            "value_name": value, "choices": list(choices), "default": default, "help": about,
            "repeatable": False, "excludes": list(excludes)}


HELP = option("--help", "-h", about="Print this help message and exit")


def level(name, about, options, positionals=()):
    return {"name": name, "about": about, "options": [HELP, *options], "positionals": list(positionals),
            "subcommands": []}


# The top level has --serial SERIAL, and config has its own --serial: the
# value of the top-level one is not the subcommand, and the two levels
# complete apart. config's --reset excludes its --serial, not --manufacturer.
TREE = {
    "program": "vorl-cli", "version": "1.0", "about": "Interact with VORL UAC2 devices",
    "options": [HELP, option("--version"), option("--device", "-d", "DEVICE", default="1209:7c4f"),
                option("--serial", value="SERIAL")],
    "positionals": [],
    "subcommands": [
        level("monitor", "Print statistics",
              [option("--format", "-f", "FORMAT", ["debug", "csv", "json"], "debug"), option("--count", "-c", "COUNT")]),
        level("config", "Update configuration values",
              [option("--reset", excludes=["--serial"]), option("--manufacturer", value="MANUFACTURER"),
               option("--serial", value="SERIAL", excludes=["--reset"])]),
        level("help", "Print this message or the help of the given subcommand", [],
              [{"name": "SUBCOMMAND", "value_name": "TEXT", "choices": ["monitor", "config", "help"], "help": ""}]),
    ],
}


def options_of(node: dict) -> list[str]:
    return sorted(name for o in node["options"] for name in o["short"] + o["long"])


def generate(tree, out_dir: Path) -> subprocess.CompletedProcess:
    """Runs the generator on `tree`, a dict or the text of a file."""
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "options.json"
        path.write_text(tree if isinstance(tree, str) else json.dumps(tree))
        return subprocess.run([sys.executable, str(GENERATOR), "--options", str(path), "--out-dir", str(out_dir)],
                              capture_output=True, text=True)


@unittest.skipUnless(BASH_COMPLETION.exists(), "bash-completion is not installed")
class GeneratorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = Path(cls.tmp.name)
        done = generate(TREE, cls.out)
        if done.returncode != 0:
            raise AssertionError(f"the generator failed on the option tree: {done.stderr}")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    CASES = [
        ("vorl-cli ", ["config", "help", "monitor"]),
        ("vorl-cli -", ["--device", "--help", "--serial", "--version", "-d", "-h"]),
        ("vorl-cli --serial AB12 mon", ["monitor"]),
        ("vorl-cli --serial AB12 -", ["--device", "--help", "--version", "-d", "-h"]),
        ("vorl-cli --device ", ["1209:7c4f"]),
        ("vorl-cli -d 1209:7c4f --serial AB12 config -", ["--help", "--manufacturer", "--reset", "--serial", "-h"]),
        ("vorl-cli monitor --format ", ["csv", "debug", "json"]),
        ("vorl-cli monitor -f csv -", ["--count", "--help", "-c", "-h"]),
        ("vorl-cli monitor --count ", []),
        ("vorl-cli config --manufacturer ", []),
        ("vorl-cli config --manufacturer M --re", ["--reset"]),
        ("vorl-cli config --serial AB12 -", ["--help", "--manufacturer", "-h"]),
        ("vorl-cli --serial AB12 config --reset -", ["--help", "--manufacturer", "-h"]),
        ("vorl-cli help ", ["config", "help", "monitor"]),
        ("vorl-cli help monitor ", ["--help", "-h"]),
    ]

    def test_bash_completes_every_level(self):
        for line, expected in self.CASES:
            with self.subTest(line=line):
                self.assertEqual(expected, bash_completions(self.out / "vorl-cli", line))

    def test_bash_completes_values_after_equals(self):
        self.assertEqual(["json"], bash_completions(self.out / "vorl-cli", "vorl-cli monitor --format=j"))

    # fish offers options again when they are given already, and only once
    # a dash is typed.
    FISH_CASES = [
        ("vorl-cli ", ["config", "help", "monitor"]),
        ("vorl-cli -", ["--device", "--help", "--serial", "--version", "-d", "-h"]),
        ("vorl-cli --serial AB12 mon", ["monitor"]),
        ("vorl-cli --device ", ["1209:7c4f"]),
        ("vorl-cli -d 1209:7c4f --serial AB12 config -", ["--help", "--manufacturer", "--reset", "--serial", "-h"]),
        ("vorl-cli monitor --format ", ["csv", "debug", "json"]),
        ("vorl-cli monitor --count ", []),
        ("vorl-cli help ", ["config", "help", "monitor"]),
        ("vorl-cli help monitor -", ["--help", "-h"]),
    ]

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_completes_every_level(self):
        for line, expected in self.FISH_CASES:
            with self.subTest(line=line):
                self.assertEqual(expected, fish_completions(self.out / "vorl-cli.fish", line))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_file_is_valid_and_names_every_option(self):
        script = self.out / "_vorl-cli"
        done = subprocess.run(["zsh", "-n", str(script)], capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stderr)
        text = script.read_text()
        self.assertTrue(text.startswith("#compdef vorl-cli\n"))
        for node in (TREE, *TREE["subcommands"]):
            for name in options_of(node):
                self.assertRegex(text, rf"'\([^)]*\){re.escape(name)}[+=\[' ]", name)
        self.assertIn("--format=:format:(debug csv json)", text)
        self.assertIn("'(--reset --serial)--reset'", text)

    def test_unusable_tree_fails_and_writes_nothing(self):
        def changed(change):
            tree = copy.deepcopy(TREE)
            change(tree)
            return tree

        monitor = lambda tree: tree["subcommands"][0]
        unusable = {
            "not JSON": json.dumps(TREE)[:-1],
            "another program": changed(lambda t: t.update(program="other")),
            "no subcommands": changed(lambda t: t.update(subcommands=[])),
            "no long name": changed(lambda t: monitor(t)["options"][1].update(long=[])),
            "two long names": changed(lambda t: monitor(t)["options"][1].update(long=["--format", "--fmt"])),
            "value without a name": changed(lambda t: monitor(t)["options"][2].update(value_name=None)),
            "no --help": changed(lambda t: monitor(t)["options"].pop(0)),
            "no choices list": changed(lambda t: monitor(t)["options"][1].pop("choices")),
            "nested subcommands": changed(lambda t: monitor(t)["subcommands"].append(level("deeper", "", []))),
        }
        for what, tree in unusable.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                done = generate(tree, Path(tmp) / "out")
                self.assertNotEqual(0, done.returncode)
                self.assertIn("make-completions.py: ", done.stderr)
                self.assertFalse((Path(tmp) / "out").exists())


@unittest.skipUnless(BASH_COMPLETION.exists(), "bash-completion is not installed")
class ProgramTest(unittest.TestCase):
    """Every subcommand and option of this build's program is completed."""

    def setUp(self):
        done = subprocess.run([os.environ["VORL_CLI"], "--dump-options"], capture_output=True, text=True, check=True)
        self.tree = json.loads(done.stdout)
        self.completions = Path(os.environ["VORL_COMPLETIONS"])

    def subcommands(self) -> list[str]:
        return sorted(sub["name"] for sub in self.tree["subcommands"])

    def levels(self):
        yield "", self.tree
        for sub in self.tree["subcommands"]:
            yield sub["name"] + " ", sub

    def test_bash_offers_every_subcommand_and_option(self):
        script = self.completions / "vorl-cli"
        self.assertEqual(self.subcommands(), bash_completions(script, "vorl-cli "))
        for prefix, node in self.levels():
            with self.subTest(level=prefix or "top"):
                self.assertEqual(options_of(node), bash_completions(script, f"vorl-cli {prefix}-"))

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_offers_every_subcommand_and_option(self):
        script = self.completions / "vorl-cli.fish"
        self.assertEqual(self.subcommands(), fish_completions(script, "vorl-cli "))
        for prefix, node in self.levels():
            with self.subTest(level=prefix or "top"):
                self.assertEqual(options_of(node), fish_completions(script, f"vorl-cli {prefix}-"))

    def test_paths_and_units_are_completed(self):
        """Options that take a file or a folder complete file names; the
        top level's --serial and --location the units `list` shows (two
        virtual units here), while config's --serial stays free text."""
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp)
            (folder / "unit.rec").write_text("")
            (folder / "reports").mkdir()
            state = folder / "bench"
            cli = Path(os.environ["VORL_CLI"])
            env = {**os.environ, "PATH": f"{cli.parent}:{os.environ['PATH']}", "VORL_VIRTUAL_DEVICE": str(state),
                   "VORL_VIRTUAL_UNITS": "2"}
            listed = subprocess.run([str(cli), "list", "-f", "csv"], env=env, capture_output=True, text=True,
                                    check=True).stdout.splitlines()[1:]
            serials = sorted(line.split(",")[1] for line in listed)
            locations = sorted(line.split(",")[-1] for line in listed)
            self.assertEqual(len(serials), 2)
            cases = [
                ("vorl-cli record -o ", ["bench", "reports", "unit.rec"]),
                ("vorl-cli soak --junit ", ["bench", "reports", "unit.rec"]),
                ("vorl-cli export --textfile ", ["bench", "reports"]),
                ("vorl-cli --serial ", serials),
                ("vorl-cli --location ", locations),
                ("vorl-cli config --serial ", []),
            ]
            shells = [("bash", bash_completions, self.completions / "vorl-cli")]
            if shutil.which("fish"):
                shells.append(("fish", fish_completions, self.completions / "vorl-cli.fish"))
            for shell, complete, script in shells:
                for line, expected in cases:
                    with self.subTest(shell=shell, line=line):
                        got = [name.rstrip("/") for name in complete(script, line, env=env, cwd=tmp)]
                        self.assertEqual(expected, got)

    def test_bash_offers_every_choice(self):
        script = self.completions / "vorl-cli"
        for prefix, node in self.levels():
            for entry in node["options"]:
                if entry["choices"]:
                    with self.subTest(level=prefix or "top", option=entry["long"][0]):
                        self.assertEqual(sorted(entry["choices"]),
                                         bash_completions(script, f"vorl-cli {prefix}{entry['long'][0]} "))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_names_every_subcommand_and_option(self):
        script = self.completions / "_vorl-cli"
        done = subprocess.run(["zsh", "-n", str(script)], capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stderr)
        text = script.read_text()
        for sub in self.subcommands():
            self.assertIn(f"\n        '{sub}:", text)
            self.assertIn(f"\n      ({sub})\n", text)
        for prefix, node in self.levels():
            for name in options_of(node):
                with self.subTest(level=prefix or "top", option=name):
                    self.assertRegex(text, rf"'\([^)]*\){re.escape(name)}[+=\[' ]")


if __name__ == "__main__":
    unittest.main()
