// The values the command line's options take, parsed and checked apart from
// CLI11: counts, the names of a choice, text for the device. The USB IDs'
// parsers are public (<cli/args.hpp>); their definitions live beside these.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cli/render/formats.hpp>

namespace vorl::cli {

// Same shape as the hex rule of parse_usb_id ("+" allowed before at least
// one digit), so every number on this command line follows one convention.
// No octal or hex guessing from leading zeros, no sign, no whitespace.
std::optional<std::size_t> parse_count(std::string_view text);

inline constexpr std::string_view count_reason = "expected an unsigned decimal integer";

// `record --seconds`: a count of seconds up to soak::max_duration_seconds.
std::optional<std::size_t> parse_record_seconds(std::string_view text);

// A textfile's name: a plain file name ending in ".prom" (what a textfile
// collector reads), not hidden, in the folder --textfile names.
std::optional<std::string> parse_textfile_name(std::string_view text);
inline constexpr std::string_view textfile_name_reason =
    "expected a file name ending in .prom, without a folder, as in vorl-cli-bench-3.prom";
inline constexpr std::string_view record_seconds_reason = "expected whole seconds from 0 to 3153600000 (100 years)";

// A choice of named values, in the order help lists them; matched exactly,
// lower case only.
template <class Enum, std::size_t N>
using NameTable = std::array<std::pair<std::string_view, Enum>, N>;

inline constexpr NameTable<Format, 4> format_names{{
    {"debug", Format::Debug},
    {"csv", Format::Csv},
    {"json", Format::Json},
    {"jsonl", Format::JsonLines},
}};

inline constexpr NameTable<RecordFormat, 2> record_format_names{{
    {"text", RecordFormat::Text},
    {"json", RecordFormat::Json},
}};

// `list` prints a table for people, or JSON or CSV for scripts.
inline constexpr NameTable<ListFormat, 3> list_format_names{{
    {"table", ListFormat::Table},
    {"json", ListFormat::Json},
    {"csv", ListFormat::Csv},
}};

// Every name of the table, in its order.
template <class Enum, std::size_t N>
std::vector<std::string> names_in(const NameTable<Enum, N>& names) {
    const auto keys = names | std::views::keys;
    return {std::ranges::begin(keys), std::ranges::end(keys)};
}

template <class Enum, std::size_t N>
std::string name_of(const NameTable<Enum, N>& names, Enum value) {
    for (const auto& [name, named] : names) {
        if (named == value) return std::string(name);
    }
    return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> value_named(const NameTable<Enum, N>& names, std::string_view text) {
    for (const auto& [name, value] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

}  // namespace vorl::cli
