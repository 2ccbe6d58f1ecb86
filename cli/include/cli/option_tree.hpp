// The command line's option tree as JSON, read off CLI11's own objects: what
// the completions and the man page are generated from at build time, so they
// follow every option and subcommand the program declares.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace vorl::cli {

// An option's validator under this name holds its choices; its description,
// "{a,b,c}", is what help shows after the value name.
inline constexpr std::string_view choices_validator = "choices";

// `app`, its options, positionals and subcommands, all the way down, as one
// JSON object on one line, with a newline. Hidden options and subcommands
// (those without a group) are left out, as help leaves them out. The object:
//   {"program", "version", "about", "options": [...], "positionals": [...],
//    "subcommands": [...]}
// and each subcommand the same, with "name" in place of "program" and
// "version".
// and each option:
//   {"short": ["-f"], "long": ["--format"], "takes_value": true,
//    "value_name": "FORMAT", "choices": ["debug", ...], "default": "debug",
//    "help": "...", "repeatable": false, "excludes": ["--reset"]}
// "value_name" and "default" are null when there is none. A positional has
// "name", "value_name", "choices" and "help".
std::string option_tree_json(CLI::App& app, std::string_view version);

// The program's command line as it is declared, handed to `use`; it holds
// references into fields of its own and lives only for the call.
void with_command_line(const std::function<void(CLI::App&)>& use);

}  // namespace vorl::cli
