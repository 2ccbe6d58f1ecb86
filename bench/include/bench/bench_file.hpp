// A bench: the fixed set of units on one host that test jobs, soak runs and
// monitoring share, named in a TOML file:
//
//   name = "bench-3"
//   [[unit]]
//   name = "left"
//   serial = "00112233445566778899AABBCCDDEEFF"
//   [[unit]]
//   name = "right"
//   location = "1-2.3"
//   firmware = "0.3.2"
//   labels = { slot = "B" }
//
// A unit is known by its location when the file gives one (it stays when the
// unit restarts or is renamed), else by its serial number.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorl::bench {

struct BenchUnit {
    std::string name;
    std::optional<std::string> serial;
    std::optional<std::string> location;
    // What the unit is expected to be; nothing checks these yet but people.
    std::optional<std::string> product;
    std::optional<std::string> firmware;
    // Free labels, in the order of their keys.
    std::vector<std::pair<std::string, std::string>> labels;
    std::size_t line = 0;  // where the unit's table starts in the file

    // Whether a unit present with this serial number and location is this one.
    bool is(std::string_view serial, std::string_view location) const;
};

struct Bench {
    std::string name;
    std::vector<BenchUnit> units;

    const BenchUnit* unit_named(std::string_view name) const;
    // The bench's unit that a unit present is, if any: the one at its
    // location, else one without a location with its serial number.
    const BenchUnit* unit_for(std::string_view serial, std::string_view location) const;
};

// Why a bench file was refused: where (line 0 when the file as a whole,
// e.g. it cannot be read) and why.
struct BenchFileError {
    std::string file;
    std::size_t line = 0;
    std::string reason;
};

// The largest bench file read; a bench names a few dozen units at most.
inline constexpr std::size_t max_bench_file_bytes = 1 << 20;

// `file` names the text in errors.
std::expected<Bench, BenchFileError> parse_bench(std::string_view text, std::string file);
std::expected<Bench, BenchFileError> read_bench(const std::filesystem::path& path);

}  // namespace vorl::bench
