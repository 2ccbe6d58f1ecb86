#!/usr/bin/env python3
"""Builds the bash, zsh and fish completions of vorl-cli from its own help.

The program's `--help` and each `<subcommand> --help` name every option, its
short form, its value name, the choices of its value and its default; the
completions are made from exactly that, so an option added to the program is
completed from the next build on. Any line of a help text this script cannot
read stops the build: a changed help format must not make empty completions.

    make-completions.py --program build/release/cli/vorl-cli --out-dir DIR
    make-completions.py --help-dir DIR --out-dir DIR

--help-dir reads captured help texts instead of running the program:
top.txt for the top-level help and <subcommand>.txt for each subcommand.
"""

import argparse
import dataclasses
import os
import re
import subprocess
import sys
from pathlib import Path


class HelpFormatError(Exception):
    pass


@dataclasses.dataclass
class Option:
    long: str
    short: str = ""
    value: str = ""  # the value name; empty for a flag
    choices: list[str] = dataclasses.field(default_factory=list)
    default: str = ""
    about: str = ""

    def names(self) -> list[str]:
        return [n for n in (self.short, self.long) if n]


@dataclasses.dataclass
class Positional:
    name: str
    choices: list[str]
    about: str = ""


@dataclasses.dataclass
class Command:
    name: str
    about: str
    options: list[Option]
    positionals: list[Positional]
    subcommands: list[tuple[str, str]]  # (name, about), top level only


# "-f,--format FORMAT:{debug,csv,json}=debug", "--reset", "--serial SERIAL"
OPTION_SPEC = re.compile(
    r"(?:(?P<short>-[A-Za-z0-9]),)?(?P<long>--[A-Za-z0-9][A-Za-z0-9-]*)"
    r"(?: (?P<value>[A-Z_][A-Z0-9_]*)(?::\{(?P<choices>[^}]*)\})?(?:=(?P<default>\S+))?)?"
)
# "SUBCOMMAND TEXT:{monitor,status}"
POSITIONAL_SPEC = re.compile(r"(?P<name>[A-Z_][A-Z0-9_]*)(?: [A-Z_]+(?::\{(?P<choices>[^}]*)\})?)?")
ENTRY = re.compile(r"^  (?P<spec>\S+(?: \S+)?)(?: +(?P<about>.*))?$")
CONTINUATION = re.compile(r"^ {3,}(?P<text>\S.*)$")


def blocks(text: str) -> dict[str, list[str]]:
    """The indented lines under each "Name:" heading of a help text."""
    result: dict[str, list[str]] = {}
    current = None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][a-z]+:", line):
            current = result.setdefault(line[:-1], [])
        elif not line.strip() or not line.startswith(" "):
            current = None
        elif current is not None:
            current.append(line.rstrip())
    return result


def entries(lines: list[str], what: str) -> list[tuple[str, str]]:
    """(spec, about) of each entry of a block, continuation lines joined."""
    result: list[tuple[str, str]] = []
    for line in lines:
        if entry := ENTRY.match(line):
            result.append((entry["spec"], (entry["about"] or "").strip()))
        elif (more := CONTINUATION.match(line)) and result:
            spec, about = result[-1]
            result[-1] = (spec, f"{about} {more['text']}".strip())
        else:
            raise HelpFormatError(f"cannot read this line of {what}: {line!r}")
    return result


def parse_option(spec: str, about: str, what: str) -> Option:
    # A spec that fills its column is followed by one space only
    # ("--manufacturer MANUFACTURER USB manufacturer string"), so the word
    # after the name is the value name only when it looks like one.
    name, _, word = spec.partition(" ")
    if word and not re.match(r"[A-Z_][A-Z0-9_]*([:=]|$)", word):
        spec, about = name, f"{word} {about}".strip()
    match = OPTION_SPEC.fullmatch(spec)
    if not match:
        raise HelpFormatError(f"cannot read the option {spec!r} of {what}")
    return Option(
        long=match["long"],
        short=match["short"] or "",
        value=match["value"] or "",
        choices=match["choices"].split(",") if match["choices"] else [],
        default=match["default"] or "",
        about=about,
    )


def parse_positional(spec: str, about: str, what: str) -> Positional:
    match = POSITIONAL_SPEC.fullmatch(spec)
    if not match:
        raise HelpFormatError(f"cannot read the positional {spec!r} of {what}")
    return Positional(match["name"], match["choices"].split(",") if match["choices"] else [], about)


def parse_help(text: str, name: str, what: str) -> Command:
    lines = text.splitlines()
    if not lines or not lines[0].strip():
        raise HelpFormatError(f"{what} does not start with its about text")
    usage = next((line for line in lines if line.startswith("Usage: ")), None)
    invocation = ["vorl-cli"] if name == "vorl-cli" else ["vorl-cli", name]
    if usage is None or usage.split()[1:1 + len(invocation)] != invocation:
        raise HelpFormatError(f"{what} has no usage line for `{' '.join(invocation)}`")
    found = blocks(text)
    options = [parse_option(spec, about, what) for spec, about in entries(found.get("Options", []), what)]
    if not any(option.long == "--help" for option in options):
        raise HelpFormatError(f"{what} lists no --help option")
    positionals = [parse_positional(s, a, what) for s, a in entries(found.get("Positionals", []), what)]
    subcommands = []
    for spec, about in entries(found.get("Subcommands", []), what):
        if not re.fullmatch(r"[a-z][a-z0-9-]*", spec):
            raise HelpFormatError(f"cannot read the subcommand {spec!r} of {what}")
        subcommands.append((spec, about))
    unknown = set(found) - {"Options", "Positionals", "Subcommands"}
    if unknown:
        raise HelpFormatError(f"{what} has sections this script does not know: {sorted(unknown)}")
    return Command(name, lines[0].strip(), options, positionals, subcommands)


def read_program(help_of) -> tuple[Command, list[Command]]:
    top = parse_help(help_of([]), "vorl-cli", "the top-level help")
    if not top.subcommands:
        raise HelpFormatError("the top-level help lists no subcommands")
    subs = [parse_help(help_of([name]), name, f"the help of {name}") for name, _ in top.subcommands]
    for sub in subs:
        if sub.subcommands:
            raise HelpFormatError(f"{sub.name} has subcommands of its own; the completions have no level for them")
    return top, subs


def run_help(program: str):
    env = {k: v for k, v in os.environ.items()
           if k not in ("VORL_LOG", "VORL_VIRTUAL_DEVICE", "NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE")}
    env["LC_ALL"] = "C"

    def help_of(words: list[str]) -> str:
        done = subprocess.run([program, *words, "--help"], capture_output=True, text=True, env=env)
        if done.returncode != 0 or not done.stdout:
            raise HelpFormatError(f"`vorl-cli {' '.join(words + ['--help'])}` failed ({done.returncode}): {done.stderr}")
        return done.stdout

    return help_of


def read_help_dir(directory: Path):
    def help_of(words: list[str]) -> str:
        return (directory / f"{words[0] if words else 'top'}.txt").read_text()

    return help_of


# Values named like this are hidraw device nodes; every other value without
# choices is free text and completes to nothing rather than to file names.
NODE_VALUE = "PATH"


# --- bash ----------------------------------------------------------------------

def bash_words(words) -> str:
    return '"' + " ".join(words) + '"'


def bash(top: Command, subs: list[Command]) -> str:
    levels = [("", top), *((sub.name, sub) for sub in subs)]
    options = "\n".join(
        f"        [{level or '.'}]={bash_words(n for o in cmd.options for n in o.names())}" for level, cmd in levels)
    values = []
    long_of = []
    for level, cmd in levels:
        for option in cmd.options:
            for name in option.names():
                key = f"{level or '.'}:{name}"
                if option.value == NODE_VALUE:
                    values.append(f"        [{key}]=@nodes")
                elif option.value:
                    values.append(f"        [{key}]={bash_words(option.choices or [option.default] * bool(option.default))}")
            if option.short:
                long_of.append(f"        [{level or '.'}:{option.short}]={option.long}")
    positionals = "\n".join(
        f"        [{sub.name}]={bash_words(sub.positionals[0].choices)}" for sub in subs if sub.positionals)
    return BASH_TEMPLATE.format(
        subcommands=" ".join(name for name, _ in top.subcommands),
        options=options,
        values="\n".join(values),
        long_of="\n".join(long_of),
        positionals=positionals,
    )


BASH_TEMPLATE = r"""# bash completion for vorl-cli                             -*- shell-script -*-
#
# Generated by packaging/make-completions.py from the help of vorl-cli.

_vorl_cli()
{{
    local cur prev words cword split
    # -n : keeps a device ID such as 1209:7c4f one word; -s splits --opt=value.
    _init_completion -s -n : || return

    local subcommands="{subcommands}"
    # The options of each level; "." is the top level, before the subcommand.
    local -A options=(
{options}
    )
    # The options that take a value, with the values to offer.
    local -A values=(
{values}
    )
    local -A long_of=(
{long_of}
    )
    # The choices of a subcommand's first positional argument.
    local -A positionals=(
{positionals}
    )

    # The subcommand is the first word that is neither an option nor the
    # value of a top-level option.
    local i word sub="" sub_at=$cword
    for ((i = 1; i < cword; i++)); do
        word=${{words[i]}}
        if [[ $word != -* ]]; then
            sub=$word
            sub_at=$i
            break
        fi
        [[ $word != *=* && -v values[.:$word] ]] && ((i++))
    done
    local level=${{sub:-.}}

    if [[ -v values[$level:$prev] ]]; then
        if [[ ${{values[$level:$prev]}} == @nodes ]]; then
            local node
            for node in /dev/hidraw*; do
                [[ -e $node && $node == "$cur"* ]] && COMPREPLY+=("$node")
            done
        else
            COMPREPLY=($(compgen -W "${{values[$level:$prev]}}" -- "$cur"))
            __ltrim_colon_completions "$cur"
        fi
        return
    fi
    $split && return
    [[ $sub && ! -v options[$sub] ]] && return

    # What the command line already holds at this level: every option may be
    # given once, and so may the positional argument.
    local first=1 given=" " positional_given=false
    [[ $sub ]] && first=$((sub_at + 1))
    for ((i = first; i < cword; i++)); do
        word=${{words[i]%%=*}}
        if [[ $word == -* ]]; then
            given+="${{long_of[$level:$word]:-$word}} "
            [[ ${{words[i]}} != *=* && -v values[$level:$word] ]] && ((i++))
        else
            positional_given=true
        fi
    done

    if [[ ! $sub && $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
        return
    fi
    if [[ $cur != -* && -v positionals[$sub] ]] && ! $positional_given; then
        COMPREPLY=($(compgen -W "${{positionals[$sub]}}" -- "$cur"))
        return
    fi
    local option keep=()
    for option in ${{options[$level]}}; do
        [[ $given == *" ${{long_of[$level:$option]:-$option}} "* ]] || keep+=("$option")
    done
    COMPREPLY=($(compgen -W "${{keep[*]}}" -- "$cur"))
}} &&
    complete -F _vorl_cli vorl-cli

# ex: filetype=sh
"""


# --- zsh -----------------------------------------------------------------------

def zsh_quote(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_description(text: str) -> str:
    return text.replace("\\", "\\\\").replace("[", "\\[").replace("]", "\\]")


def zsh_option(option: Option) -> str:
    names = option.names()
    exclusion = "(- *)" if option.long in ("--help", "--version") else f"({' '.join(names)})"
    suffix = ""
    if option.value:
        if option.value == NODE_VALUE:
            action = "{compadd - /dev/hidraw*(N)}"
        elif option.choices:
            action = f"({' '.join(option.choices)})"
        elif option.default:
            action = f"({option.default})"
        else:
            action = " "
        suffix = f":{option.value.lower().replace('_', ' ')}:{action}"
    described = f"[{zsh_description(option.about)}]" if option.about else ""
    forms = [(n + ("+" if len(n) == 2 else "=")) if option.value else n for n in names]
    quoted = [zsh_quote(f"{exclusion}{form}{described}{suffix}") for form in forms]
    return " \\\n        ".join(quoted)


def zsh(top: Command, subs: list[Command]) -> str:
    top_options = " \\\n        ".join(zsh_option(o) for o in top.options)
    described = "\n".join("        " + zsh_quote(name + ":" + about.replace(":", "\\:"))
                           for name, about in top.subcommands)
    cases = []
    for sub in subs:
        specs = [zsh_option(o) for o in sub.options]
        for index, positional in enumerate(sub.positionals, 1):
            action = f"({' '.join(positional.choices)})" if positional.choices else " "
            specs.append(zsh_quote(f"{index}:{positional.name.lower()}:{action}"))
        body = " \\\n        ".join(specs)
        cases.append(f"      ({sub.name})\n        _arguments -s -S \\\n        {body} && ret=0\n        ;;")
    return ZSH_TEMPLATE.format(top_options=top_options, described=described, cases="\n".join(cases))


ZSH_TEMPLATE = r"""#compdef vorl-cli
#
# zsh completion for vorl-cli.
# Generated by packaging/make-completions.py from the help of vorl-cli.

_vorl-cli() {{
  local curcontext="$curcontext" state line ret=1
  typeset -A opt_args
  _arguments -C -s -S \
        {top_options} \
        '1:subcommand:->subcommand' \
        '*::argument:->argument' && ret=0

  case $state in
    (subcommand)
      local -a subcommands=(
{described}
      )
      _describe -t subcommands subcommand subcommands && ret=0
      ;;
    (argument)
      curcontext="${{curcontext%:*:*}}:vorl-cli-$words[1]:"
      case $words[1] in
{cases}
      esac
      ;;
  esac
  return ret
}}

_vorl-cli "$@"
"""


# --- fish ----------------------------------------------------------------------

def fish_quote(text: str) -> str:
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def fish_option(condition: str, option: Option) -> str:
    parts = ["complete -c vorl-cli", "-n", fish_quote(condition)]
    if option.short:
        parts += ["-s", option.short[1:]]
    parts += ["-l", option.long[2:]]
    if option.value:
        parts.append("-x")
        if option.value == NODE_VALUE:
            parts += ["-a", fish_quote("(__fish_complete_path /dev/hidraw)")]
        elif option.choices or option.default:
            parts += ["-a", fish_quote(" ".join(option.choices or [option.default]))]
    if option.about:
        parts += ["-d", fish_quote(option.about)]
    return " ".join(parts)


def fish(top: Command, subs: list[Command]) -> str:
    lines = []
    for option in top.options:
        lines.append(fish_option("__vorl_cli_at_top", option))
    for name, about in top.subcommands:
        lines.append(f"complete -c vorl-cli -n __vorl_cli_at_top -a {name} -d {fish_quote(about)}")
    for sub in subs:
        condition = f"__vorl_cli_in {sub.name}"
        for option in sub.options:
            lines.append(fish_option(condition, option))
        if sub.positionals and sub.positionals[0].choices:
            lines.append(f"complete -c vorl-cli -n {fish_quote(f'__vorl_cli_in {sub.name}; and __vorl_cli_no_positional')}"
                         f" -a {fish_quote(' '.join(sub.positionals[0].choices))}")
    valued = " ".join(n for o in top.options if o.value for n in o.names())
    return FISH_TEMPLATE.format(valued=valued, lines="\n".join(lines))


FISH_TEMPLATE = r"""# fish completion for vorl-cli.
# Generated by packaging/make-completions.py from the help of vorl-cli.

# Values are free text or given choices, never file names.
complete -c vorl-cli -f

# The words after the subcommand, or nothing (status 1) before it; the
# subcommand is the first word that is neither an option nor the value of a
# top-level option.
function __vorl_cli_after_top
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip false
    for i in (seq (count $words))
        if $skip
            set skip false
        else if contains -- $words[$i] {valued}
            set skip true
        else if not string match -q -- '-*' $words[$i]
            printf '%s\n' $words[$i..-1]
            return 0
        end
    end
    return 1
end

function __vorl_cli_at_top
    not __vorl_cli_after_top >/dev/null
end

function __vorl_cli_in
    set -l words (__vorl_cli_after_top)
    and test "$words[1]" = "$argv[1]"
end

function __vorl_cli_no_positional
    set -l words (__vorl_cli_after_top)
    set -e words[1]
    not string match -qv -- '-*' $words
end

{lines}
"""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--program", help="the vorl-cli binary whose help to read")
    source.add_argument("--help-dir", type=Path, help="captured help texts: top.txt and <subcommand>.txt")
    parser.add_argument("--out-dir", type=Path, required=True)
    args = parser.parse_args()

    try:
        top, subs = read_program(run_help(args.program) if args.program else read_help_dir(args.help_dir))
    except (HelpFormatError, OSError) as error:
        print(f"make-completions.py: {error}", file=sys.stderr)
        return 1
    args.out_dir.mkdir(parents=True, exist_ok=True)
    for file_name, make in (("vorl-cli", bash), ("_vorl-cli", zsh), ("vorl-cli.fish", fish)):
        (args.out_dir / file_name).write_text(make(top, subs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
