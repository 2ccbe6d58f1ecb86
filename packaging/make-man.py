#!/usr/bin/env python3
"""Builds vorl-cli(1) from the program's option tree and the hand-written text.

The NAME, SYNOPSIS, OPTIONS and SUBCOMMANDS sections come from the output of
`vorl-cli --dump-options` (saved by dump-options.cmake), so the page lists
every option and subcommand the program declares. The prose comes from .h2m
files, in the format help2man reads: text before the first section heading
is a comment; `[NAME]` starts a section, `[>NAME]` appends to one and
`[<NAME]` prepends to one.

    make-man.py --options options.json --include vorl-cli.h2m --include ... --output vorl-cli.1.gz
    make-man.py ... --output vorl-cli.txt --groff groff

An output ending in .txt is the page rendered as plain text (for Windows,
which has no man); any other output is the page gzipped as Debian installs
man pages.
"""

import argparse
import gzip
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

# The sections the page opens and closes with, in this order; the included
# sections that are neither come between, in the order the files give them.
LEADING = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SUBCOMMANDS"]
TRAILING = ["ENVIRONMENT", "FILES", "EXAMPLES", "AUTHOR", "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"]


class PageError(Exception):
    pass


def roff(text: str) -> str:
    """Text as roff: backslashes and dashes escaped, no line read as a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def bold(text: str) -> str:
    return f"\\fB{roff(text)}\\fR"


def italic(text: str) -> str:
    return f"\\fI{roff(text)}\\fR"


def render_option(option: dict) -> str:
    tag = ", ".join(bold(name) for name in option["short"] + option["long"])
    if option["takes_value"]:
        tag += " " + italic(option["value_name"])
    lines = [".TP", tag]
    if option["help"]:
        lines.append(roff(option["help"]))
    # The facts below go on a line of their own: help texts end without a full stop.
    if option["help"] and (option["choices"] or option["default"] or option["excludes"]):
        lines.append(".br")
    if option["choices"]:
        lines.append("One of " + ", ".join(bold(c) for c in option["choices"]) + ".")
    if option["default"]:
        lines.append(f"Default: {bold(option['default'])}.")
    if option["excludes"]:
        lines.append("Not together with " + ", ".join(bold(name) for name in option["excludes"]) + ".")
    return "\n".join(lines) + "\n"


def usage(program: str, sub: dict) -> str:
    words = [bold(program), bold(sub["name"]), f"[{italic('OPTIONS')}]"]
    words += [f"[{italic(p['name'])}]" for p in sub["positionals"]]
    return " ".join(words)


def subcommands_section(tree: dict) -> str:
    text = ("Each subcommand takes the options listed with it, after its name;\n"
            "\\%\\fB\\-\\-device\\fR belongs before the subcommand.\n")
    for sub in tree["subcommands"]:
        text += f".TP\n{bold(sub['name'])}\n{roff(sub['about'])}\n"
    # `help` prints the help texts again and gets no entry of its own.
    for sub in tree["subcommands"]:
        if sub["name"] == "help":
            continue
        if sub["subcommands"]:
            raise PageError(f"{sub['name']} has subcommands of its own; the page has no level for them")
        text += f".SS {roff(sub['name'])}\n{usage(tree['program'], sub)}\n.br\n{roff(sub['about'])}\n"
        text += "".join(render_option(o) for o in sub["options"])
    return text


def generated_sections(tree: dict) -> dict[str, str]:
    program = tree["program"]
    about = tree["about"]
    synopsis = f".B {roff(program)}\n[{italic('OPTIONS')}]"
    if tree["subcommands"]:
        synopsis += f" [{italic('SUBCOMMAND')}]"
    return {
        "NAME": f"{program} \\- {roff(about[:1].lower() + about[1:])}\n",
        "SYNOPSIS": synopsis + "\n",
        "DESCRIPTION": roff(about) + "\n",
        "OPTIONS": "".join(render_option(o) for o in tree["options"]),
        "SUBCOMMANDS": subcommands_section(tree),
    }


def read_include(path: Path, sections: dict[str, str], order: list[str]) -> None:
    """Merges the sections of one .h2m file into `sections`; blank lines are dropped."""
    blocks: list[list] = []  # [mode, name, text]
    for line in path.read_text(encoding="utf-8").splitlines():
        heading = re.fullmatch(r"\[([<>]?)([^\]]+)\]\s*", line)
        if heading:
            blocks.append([heading[1], heading[2].strip().upper(), ""])
        elif blocks and line.strip():
            blocks[-1][2] += line + "\n"
    for mode, name, text in blocks:
        if name not in sections:
            sections[name] = ""
            order.append(name)
        if mode == ">":
            sections[name] += text
        elif mode == "<":
            sections[name] = text + sections[name]
        else:
            sections[name] = text


def page(tree: dict, includes: list[Path], date: str) -> str:
    sections = generated_sections(tree)
    order = list(sections)
    for include in includes:
        read_include(include, sections, order)
    middle = [n for n in order if n not in LEADING and n not in TRAILING]
    ordered = LEADING + middle + [n for n in TRAILING if n in sections]
    title = f"{tree['program']} {tree['version']}"
    text = (f".\\\" Generated by packaging/make-man.py from the option tree of {tree['program']}; do not edit.\n"
            f".TH {tree['program'].upper()} \"1\" \"{date}\" \"{title}\" \"User Commands\"\n")
    for name in ordered:
        heading = f'"{name}"' if " " in name else name
        text += f".SH {heading}\n{sections[name]}"
    return text


def page_date() -> str:
    # As help2man dates a page: SOURCE_DATE_EPOCH when set, month names in English.
    stamp = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    months = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
              "November", "December"]
    moment = time.gmtime(stamp)
    return f"{months[moment.tm_mon - 1]} {moment.tm_year}"


def write(text: str, output: Path, groff: str | None) -> None:
    temporary = output.with_name(output.name + ".tmp")
    if output.suffix == ".txt":
        if not groff:
            raise PageError("a .txt output needs --groff")
        # Plain text, 78 columns, without hyphenation (option names stay
        # findable) and without the backspaces a terminal would turn into
        # bold and underline.
        done = subprocess.run([groff, "-man", "-Tutf8", "-P-cbou", "-rHY=0", "-rLL=78n"], input=text.encode(),
                              capture_output=True, env={**os.environ, "LC_ALL": "C"})
        if done.returncode != 0 or done.stderr:
            raise PageError(f"groff failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        temporary.write_bytes(done.stdout)
    else:
        # Maximum compression, no name or time stamp, as `gzip -9n`.
        temporary.write_bytes(gzip.compress(text.encode(), compresslevel=9, mtime=0))
    temporary.replace(output)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--options", type=Path, required=True, help="the output of `vorl-cli --dump-options`")
    parser.add_argument("--include", type=Path, action="append", default=[], help="an .h2m file with prose")
    parser.add_argument("--output", type=Path, required=True)
    parser.add_argument("--groff", help="groff, for a .txt output")
    parser.add_argument("--roff", type=Path, help="also write the page's roff source here")
    args = parser.parse_args()
    try:
        text = page(json.loads(args.options.read_text(encoding="utf-8")), args.include, page_date())
        if args.roff:
            args.roff.write_text(text, encoding="utf-8")
        write(text, args.output, args.groff)
    except (PageError, OSError, ValueError, KeyError, TypeError) as error:
        print(f"make-man.py: {error!r}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
