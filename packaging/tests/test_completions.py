"""The completions made by make-completions.py, tried out in the shells.

GeneratorTest feeds the generator the captured help texts in help/;
ProgramTest checks the completions of this build ($VORL_COMPLETIONS) against
the help of this build's program ($VORL_CLI).
"""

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


def bash_completions(script: Path, line: str) -> list[str]:
    done = subprocess.run(["bash", "-c", BASH_DRIVER, "_", str(script), line],
                          capture_output=True, text=True, check=True)
    return sorted(done.stdout.split())


def fish_completions(script: Path, line: str) -> list[str]:
    done = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
                           str(script), line], capture_output=True, text=True, check=True)
    return sorted(entry.split("\t")[0] for entry in done.stdout.splitlines())


def help_options(text: str) -> list[str]:
    block = re.search(r"^Options:\n((?:  .*\n)+)", text, re.M)
    return sorted(name for spec in re.findall(r"^  (-\S+)", block[1], re.M) for name in spec.split(","))


def help_subcommands(text: str) -> list[str]:
    block = re.search(r"^Subcommands:\n((?:  .*\n)+)", text, re.M)
    return sorted(re.findall(r"^  ([a-z][a-z0-9-]*)", block[1], re.M))


def generate(help_dir: Path, out_dir: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(GENERATOR), "--help-dir", str(help_dir), "--out-dir", str(out_dir)],
                          capture_output=True, text=True)


@unittest.skipUnless(BASH_COMPLETION.exists(), "bash-completion is not installed")
class GeneratorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = Path(cls.tmp.name)
        done = generate(HERE / "help", cls.out)
        if done.returncode != 0:
            raise AssertionError(f"the generator failed on the captured help: {done.stderr}")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    # The fixture's top level has --serial SERIAL, and config has its own
    # --serial: the value of the top-level one is not the subcommand, and the
    # two levels complete apart.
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
        ("vorl-cli config --serial AB12 --re", ["--reset"]),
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
        for name in ("top", "monitor", "config", "help"):
            for option in help_options((HERE / "help" / f"{name}.txt").read_text()):
                self.assertRegex(text, rf"'\([^)]*\){re.escape(option)}[+=\[' ]", option)
        self.assertIn("--format=:format:(debug csv json)", text)

    def test_unreadable_help_fails_and_writes_nothing(self):
        mutations = [
            ("top.txt", "Subcommands:", "Commands:"),
            ("top.txt", "Usage: vorl-cli", "usage: vorl-cli"),
            ("monitor.txt", "  -f,--format FORMAT", "  -f,--format=FORMAT"),
            ("config.txt", "  --reset ", "  reset "),
            ("help.txt", "Positionals:\n  SUBCOMMAND", "Positionals:\n  subcommand"),
            ("config.txt", "  -h,--help", "  -x,--halp"),
        ]
        for file_name, old, new in mutations:
            with self.subTest(file=file_name, change=new), tempfile.TemporaryDirectory() as tmp:
                help_dir = Path(tmp) / "help"
                shutil.copytree(HERE / "help", help_dir)
                text = (help_dir / file_name).read_text()
                self.assertIn(old, text)
                (help_dir / file_name).write_text(text.replace(old, new, 1))
                done = generate(help_dir, Path(tmp) / "out")
                self.assertNotEqual(0, done.returncode)
                self.assertIn("make-completions.py: ", done.stderr)
                self.assertFalse((Path(tmp) / "out").exists())


@unittest.skipUnless(BASH_COMPLETION.exists(), "bash-completion is not installed")
class ProgramTest(unittest.TestCase):
    """Every subcommand and option of this build's help is completed."""

    def setUp(self):
        self.program = os.environ["VORL_CLI"]
        self.completions = Path(os.environ["VORL_COMPLETIONS"])

    def help_of(self, *words: str) -> str:
        return subprocess.run([self.program, *words, "--help"], capture_output=True, text=True, check=True).stdout

    def levels(self):
        top = self.help_of()
        yield "", top
        for sub in help_subcommands(top):
            yield sub + " ", self.help_of(sub)

    def test_bash_offers_every_subcommand_and_option(self):
        script = self.completions / "vorl-cli"
        self.assertEqual(help_subcommands(self.help_of()), bash_completions(script, "vorl-cli "))
        for prefix, text in self.levels():
            with self.subTest(level=prefix or "top"):
                self.assertEqual(help_options(text), bash_completions(script, f"vorl-cli {prefix}-"))

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_offers_every_subcommand_and_option(self):
        script = self.completions / "vorl-cli.fish"
        self.assertEqual(help_subcommands(self.help_of()), fish_completions(script, "vorl-cli "))
        for prefix, text in self.levels():
            with self.subTest(level=prefix or "top"):
                self.assertEqual(help_options(text), fish_completions(script, f"vorl-cli {prefix}-"))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_names_every_subcommand_and_option(self):
        script = self.completions / "_vorl-cli"
        done = subprocess.run(["zsh", "-n", str(script)], capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stderr)
        text = script.read_text()
        for sub in help_subcommands(self.help_of()):
            self.assertIn(f"\n        '{sub}:", text)
            self.assertIn(f"\n      ({sub})\n", text)
        for prefix, help_text in self.levels():
            for option in help_options(help_text):
                with self.subTest(level=prefix or "top", option=option):
                    self.assertRegex(text, rf"'\([^)]*\){re.escape(option)}[+=\[' ]")


if __name__ == "__main__":
    unittest.main()
