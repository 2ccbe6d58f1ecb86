"""Runs README's example test file exactly as README shows it.

    readme_example.py README.md PYTEST-COMMAND...

The example is the ```python block whose first line is
`# test_bench_example.py ...`; it is written under that name into a fresh
folder and PYTEST-COMMAND runs it there. Exits with pytest's status.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

NAME = "test_bench_example.py"


def example(readme: str) -> str:
    blocks = re.findall(r"^```python\n(.*?)^```$", readme, re.S | re.M)
    found = [block for block in blocks if block.startswith(f"# {NAME}")]
    if len(found) != 1:
        sys.exit(f"readme_example: {len(found)} python blocks start with '# {NAME}', expected one")
    return found[0]


def main() -> int:
    readme, command = sys.argv[1], sys.argv[2:]
    text = example(pathlib.Path(readme).read_text(encoding="utf-8"))
    with tempfile.TemporaryDirectory(prefix="vorl-readme-") as folder:
        (pathlib.Path(folder) / NAME).write_text(text, encoding="utf-8")
        return subprocess.run([*command, NAME], cwd=folder).returncode


if __name__ == "__main__":
    sys.exit(main())
