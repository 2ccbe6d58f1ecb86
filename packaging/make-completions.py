#!/usr/bin/env python3
"""Builds the bash, zsh and fish completions of vorl-cli from its option tree.

`vorl-cli --dump-options` prints every option and subcommand the program
declares, with short and long names, value name, choices and default, as
JSON; the build saves that (dump-options.cmake) and the completions are made
from exactly that, so an option added to the program is completed from the
next build on. A tree this script cannot use stops the build: a changed
dump must not make empty completions.

    make-completions.py --options options.json --out-dir DIR
"""

import argparse
import dataclasses
import json
import sys
from pathlib import Path


class TreeError(Exception):
    pass


@dataclasses.dataclass
class Option:
    long: str
    short: str = ""
    value: str = ""  # the value name; empty for a flag
    choices: list[str] = dataclasses.field(default_factory=list)
    default: str = ""
    about: str = ""
    excludes: list[str] = dataclasses.field(default_factory=list)  # long names at the same level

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


def field(node: dict, key: str, kind: type, what: str):
    value = node.get(key)
    if not isinstance(value, kind):
        raise TreeError(f"{what} has no {key} ({kind.__name__})")
    return value


def read_option(node: dict, what: str) -> Option:
    longs = field(node, "long", list, what)
    shorts = field(node, "short", list, what)
    if len(longs) != 1 or len(shorts) > 1:
        raise TreeError(f"{what}: the completions need one long name and at most one short one, not {shorts + longs}")
    name = f"{what} {longs[0]}"
    takes_value = field(node, "takes_value", bool, name)
    value = node.get("value_name") or ""
    if takes_value and not value:
        raise TreeError(f"{name} takes a value without a value name")
    return Option(long=longs[0], short=shorts[0] if shorts else "", value=value if takes_value else "",
                  choices=field(node, "choices", list, name), default=node.get("default") or "",
                  about=field(node, "help", str, name), excludes=field(node, "excludes", list, name))


def read_level(node: dict, name: str, what: str) -> Command:
    options = [read_option(o, what) for o in field(node, "options", list, what)]
    if not any(option.long == "--help" for option in options):
        raise TreeError(f"{what} has no --help option")
    positionals = [Positional(field(p, "name", str, what), field(p, "choices", list, what), p.get("help", ""))
                   for p in field(node, "positionals", list, what)]
    subcommands = [(field(s, "name", str, what), field(s, "about", str, what))
                   for s in field(node, "subcommands", list, what)]
    return Command(name, field(node, "about", str, what), options, positionals, subcommands)


def read_tree(tree: dict) -> tuple[Command, list[Command]]:
    if not isinstance(tree, dict) or tree.get("program") != "vorl-cli":
        raise TreeError("the option tree is not vorl-cli's")
    top = read_level(tree, "vorl-cli", "the top level")
    if not top.subcommands:
        raise TreeError("the top level has no subcommands")
    subs = []
    for node in tree["subcommands"]:
        sub = read_level(node, node["name"], f"subcommand {node['name']}")
        if sub.subcommands:
            raise TreeError(f"{sub.name} has subcommands of its own; the completions have no level for them")
        subs.append(sub)
    return top, subs


# What a value completes to, by its name: hidraw device nodes, files,
# folders, and, for the top level's unit choice, the serials and locations
# of the units `vorl-cli list -f csv` shows. Every other value without
# choices is free text and completes to nothing rather than to file names.
NODES, FILES, FOLDERS, SERIALS, LOCATIONS = "nodes", "files", "folders", "serials", "locations"
VALUE_KINDS = {"PATH": NODES, "FILE": FILES, "DIR": FOLDERS}
TOP_VALUE_KINDS = {"SERIAL": SERIALS, "LOCATION": LOCATIONS}


def value_kind(option: Option, top_level: bool) -> str:
    """What the option's value completes to, or "" for its choices or nothing."""
    if not option.value or option.choices:
        return ""
    if top_level and option.value in TOP_VALUE_KINDS:
        return TOP_VALUE_KINDS[option.value]
    return VALUE_KINDS.get(option.value, "")


# One column, by its header, of `vorl-cli list -f csv`: RFC 4180 fields,
# a quoted one may hold commas and doubled quotes. Empty fields are left out.
LISTED_COLUMN_AWK = r"""BEGIN { FS = "," }
NR == 1 { for (i = 1; i <= NF; i++) if ($i == column) want = i; next }
{
    n = 1; field = ""; quoted = 0
    for (i = 1; i <= length($0); i++) {
        c = substr($0, i, 1)
        if (quoted) {
            if (c == "\"") { if (substr($0, i + 1, 1) == "\"") { field = field c; i++ } else quoted = 0 }
            else field = field c
        } else if (c == "\"") quoted = 1
        else if (c == ",") { if (n == want && field != "") print field; n++; field = "" }
        else field = field c
    }
    if (n == want && field != "") print field
}"""


def shell_single_quoted(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


# --- bash ----------------------------------------------------------------------

def bash_words(words) -> str:
    return '"' + " ".join(words) + '"'


def bash(top: Command, subs: list[Command]) -> str:
    levels = [("", top), *((sub.name, sub) for sub in subs)]
    options = "\n".join(
        f"        [{level or '.'}]={bash_words(n for o in cmd.options for n in o.names())}" for level, cmd in levels)
    values = []
    long_of = []
    excludes = []
    for level, cmd in levels:
        for option in cmd.options:
            for name in option.names():
                key = f"{level or '.'}:{name}"
                kind = value_kind(option, top_level=not level)
                if kind:
                    values.append(f"        [{key}]=@{kind}")
                elif option.value:
                    values.append(f"        [{key}]={bash_words(option.choices or [option.default] * bool(option.default))}")
            if option.short:
                long_of.append(f"        [{level or '.'}:{option.short}]={option.long}")
            if option.excludes:
                excludes.append(f"        [{level or '.'}:{option.long}]={bash_words(option.excludes)}")
    positionals = "\n".join(
        f"        [{sub.name}]={bash_words(sub.positionals[0].choices)}" for sub in subs if sub.positionals)
    return BASH_TEMPLATE.format(
        listed_column_awk=shell_single_quoted(LISTED_COLUMN_AWK),
        subcommands=" ".join(name for name, _ in top.subcommands),
        options=options,
        values="\n".join(values),
        long_of="\n".join(long_of),
        excludes="\n".join(excludes),
        positionals=positionals,
    )


BASH_TEMPLATE = r"""# bash completion for vorl-cli                             -*- shell-script -*-
#
# Generated by packaging/make-completions.py from the option tree of vorl-cli.

# One column ("serial", "location") of the units the program lists.
_vorl_cli_listed()
{{
    "$1" list -f csv 2>/dev/null | awk -v column="$2" {listed_column_awk}
}}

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
    # The options each option rules out, by long name.
    local -A excludes=(
{excludes}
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
        local value
        case ${{values[$level:$prev]}} in
        @nodes)
            for value in /dev/hidraw*; do
                [[ -e $value && $value == "$cur"* ]] && COMPREPLY+=("$value")
            done
            ;;
        @files) _filedir ;;
        @folders) _filedir -d ;;
        @serials | @locations)
            local column=${{values[$level:$prev]#@}}
            while IFS= read -r value; do
                [[ $value == "$cur"* ]] && COMPREPLY+=("$value")
            done < <(_vorl_cli_listed "${{words[0]}}" "${{column%s}}")
            __ltrim_colon_completions "$cur"
            ;;
        *)
            COMPREPLY=($(compgen -W "${{values[$level:$prev]}}" -- "$cur"))
            __ltrim_colon_completions "$cur"
            ;;
        esac
        return
    fi
    $split && return
    [[ $sub && ! -v options[$sub] ]] && return

    # What the command line already holds at this level: every option may be
    # given once, and so may the positional argument; an option rules out
    # the options it excludes.
    local first=1 given=" " positional_given=false
    [[ $sub ]] && first=$((sub_at + 1))
    for ((i = first; i < cword; i++)); do
        word=${{words[i]%%=*}}
        if [[ $word == -* ]]; then
            word=${{long_of[$level:$word]:-$word}}
            given+="$word ${{excludes[$level:$word]}} "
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


ZSH_ACTIONS = {
    NODES: "{compadd - /dev/hidraw*(N)}",
    FILES: "_files",
    FOLDERS: "_files -/",
    SERIALS: "{_vorl-cli-listed serial}",
    LOCATIONS: "{_vorl-cli-listed location}",
}


def zsh_option(option: Option, level: list[Option], top_level: bool = False) -> str:
    names = option.names()
    # Given once, and ruling out the options it excludes.
    ruled_out = names + [n for other in level if other.long in option.excludes for n in other.names()]
    exclusion = "(- *)" if option.long in ("--help", "--version") else f"({' '.join(ruled_out)})"
    suffix = ""
    if option.value:
        kind = value_kind(option, top_level)
        if kind:
            action = ZSH_ACTIONS[kind]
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
    top_options = " \\\n        ".join(zsh_option(o, top.options, top_level=True) for o in top.options)
    described = "\n".join("        " + zsh_quote(name + ":" + about.replace(":", "\\:"))
                           for name, about in top.subcommands)
    cases = []
    for sub in subs:
        specs = [zsh_option(o, sub.options) for o in sub.options]
        for index, positional in enumerate(sub.positionals, 1):
            action = f"({' '.join(positional.choices)})" if positional.choices else " "
            specs.append(zsh_quote(f"{index}:{positional.name.lower()}:{action}"))
        body = " \\\n        ".join(specs)
        cases.append(f"      ({sub.name})\n        _arguments -s -S \\\n        {body} && ret=0\n        ;;")
    return ZSH_TEMPLATE.format(listed_column_awk=shell_single_quoted(LISTED_COLUMN_AWK), top_options=top_options,
                               described=described, cases="\n".join(cases))


ZSH_TEMPLATE = r"""#compdef vorl-cli
#
# zsh completion for vorl-cli.
# Generated by packaging/make-completions.py from the option tree of vorl-cli.

# One column ("serial", "location") of the units the program lists.
_vorl-cli-listed() {{
  local -a listed
  listed=(${{(f)"$(_call_program units $words[1] list -f csv 2>/dev/null | awk -v column=$1 {listed_column_awk})"}})
  compadd -a listed
}}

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


FISH_ARGUMENTS = {
    NODES: ["-x", "-a", fish_quote("(__fish_complete_path /dev/hidraw)")],
    FILES: ["-r", "-F"],
    FOLDERS: ["-x", "-a", fish_quote("(__fish_complete_directories)")],
    SERIALS: ["-x", "-a", fish_quote("(__vorl_cli_listed serial)")],
    LOCATIONS: ["-x", "-a", fish_quote("(__vorl_cli_listed location)")],
}


def fish_option(condition: str, option: Option, top_level: bool = False) -> str:
    parts = ["complete -c vorl-cli", "-n", fish_quote(condition)]
    if option.short:
        parts += ["-s", option.short[1:]]
    parts += ["-l", option.long[2:]]
    kind = value_kind(option, top_level)
    if kind:
        parts += FISH_ARGUMENTS[kind]
    elif option.value:
        parts.append("-x")
        if option.choices or option.default:
            parts += ["-a", fish_quote(" ".join(option.choices or [option.default]))]
    if option.about:
        parts += ["-d", fish_quote(option.about)]
    return " ".join(parts)


def fish(top: Command, subs: list[Command]) -> str:
    lines = []
    for option in top.options:
        lines.append(fish_option("__vorl_cli_at_top", option, top_level=True))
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
    return FISH_TEMPLATE.format(valued=valued, lines="\n".join(lines),
                                listed_column_awk=fish_quote(LISTED_COLUMN_AWK))


FISH_TEMPLATE = r"""# fish completion for vorl-cli.
# Generated by packaging/make-completions.py from the option tree of vorl-cli.

# Values are free text or given choices, file names only where an option
# takes a file or a folder.
complete -c vorl-cli -f

# One column ("serial", "location") of the units the program lists.
function __vorl_cli_listed
    set -l program (commandline -opc)[1]
    $program list -f csv 2>/dev/null | awk -v column=$argv[1] {listed_column_awk}
end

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
    parser.add_argument("--options", type=Path, required=True, help="the output of `vorl-cli --dump-options`")
    parser.add_argument("--out-dir", type=Path, required=True)
    args = parser.parse_args()

    try:
        top, subs = read_tree(json.loads(args.options.read_text(encoding="utf-8")))
    except (TreeError, OSError, ValueError) as error:
        print(f"make-completions.py: {error}", file=sys.stderr)
        return 1
    args.out_dir.mkdir(parents=True, exist_ok=True)
    for file_name, make in (("vorl-cli", bash), ("_vorl-cli", zsh), ("vorl-cli.fish", fish)):
        (args.out_dir / file_name).write_text(make(top, subs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
