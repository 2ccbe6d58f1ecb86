#include <bench/bench_file.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <text/characters.hpp>

namespace vorl::bench {

namespace {

using Refusal = std::unexpected<BenchFileError>;

class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    Refusal refuse(const toml::node& node, std::string reason) const {
        return Refusal(BenchFileError{file_, node.source().begin.line, std::move(reason)});
    }

    // Every key of `table` must be one of `known`.
    std::expected<void, BenchFileError> only_known(const toml::table& table, std::span<const std::string_view> known,
                                                   std::string_view where) const {
        for (const auto& [key, node] : table) {
            if (std::ranges::find(known, key.str()) != known.end()) continue;
            return Refusal(
                BenchFileError{file_, key.source().begin.line != 0 ? key.source().begin.line : node.source().begin.line,
                               fmt::format("unknown key '{}' {}", key.str(), where)});
        }
        return {};
    }

    // A text value: absent is nullopt, anything but a non-empty string
    // without control characters an error.
    std::expected<std::optional<std::string>, BenchFileError> text(const toml::table& table,
                                                                   std::string_view key) const {
        const toml::node* node = table.get(key);
        if (node == nullptr) return std::nullopt;
        const auto* value = node->as_string();
        if (value == nullptr) return refuse(*node, fmt::format("'{}' must be a string", key));
        const std::string& got = value->get();
        if (got.empty()) return refuse(*node, fmt::format("'{}' must not be empty", key));
        if (text::first_control(got)) return refuse(*node, fmt::format("'{}' holds a control character", key));
        return got;
    }

    std::expected<BenchUnit, BenchFileError> unit(const toml::node& node) const {
        const auto* table = node.as_table();
        if (table == nullptr) return refuse(node, "each [[unit]] must be a table");
        static constexpr std::array<std::string_view, 6> known{"name",    "serial",   "location",
                                                               "product", "firmware", "labels"};
        if (auto checked = only_known(*table, known, "in [[unit]]"); !checked) return Refusal(checked.error());
        BenchUnit unit;
        unit.line = node.source().begin.line;
        auto name = text(*table, "name");
        if (!name) return Refusal(name.error());
        if (!*name) return refuse(node, "a unit needs a 'name'");
        unit.name = **name;
        for (auto [key, field] : {std::pair{"serial", &unit.serial}, std::pair{"location", &unit.location},
                                  std::pair{"product", &unit.product}, std::pair{"firmware", &unit.firmware}}) {
            auto value = text(*table, key);
            if (!value) return Refusal(value.error());
            *field = *value;
        }
        if (!unit.serial && !unit.location)
            return refuse(node, fmt::format("unit '{}' needs a 'serial' or a 'location'", unit.name));
        if (const toml::node* labels = table->get("labels")) {
            const auto* pairs = labels->as_table();
            if (pairs == nullptr) return refuse(*labels, "'labels' must be a table of strings");
            for (const auto& [key, value] : *pairs) {
                auto label = text(*pairs, key.str());
                if (!label) return Refusal(label.error());
                unit.labels.emplace_back(std::string(key.str()), **label);
            }
        }
        return unit;
    }

    std::expected<Bench, BenchFileError> bench(const toml::table& root) const {
        static constexpr std::array<std::string_view, 2> known{"name", "unit"};
        if (auto checked = only_known(root, known, "at the top"); !checked) return Refusal(checked.error());
        Bench bench;
        auto name = text(root, "name");
        if (!name) return Refusal(name.error());
        if (!*name) return Refusal(BenchFileError{file_, 1, "the bench needs a 'name'"});
        bench.name = **name;
        const toml::node* units = root.get("unit");
        if (units == nullptr) return bench;
        const auto* list = units->as_array();
        if (list == nullptr) return refuse(*units, "'unit' must be an array of tables ([[unit]])");
        for (const toml::node& node : *list) {
            auto unit = this->unit(node);
            if (!unit) return Refusal(unit.error());
            if (auto twice = repeated(bench, *unit); !twice) return Refusal(twice.error());
            bench.units.push_back(*std::move(unit));
        }
        return bench;
    }

private:
    // Two units with one name, or at one location, would make a choice by
    // name or a lock by location ambiguous.
    std::expected<void, BenchFileError> repeated(const Bench& bench, const BenchUnit& unit) const {
        for (const BenchUnit& earlier : bench.units) {
            if (earlier.name == unit.name)
                return Refusal(BenchFileError{
                    file_, unit.line,
                    fmt::format("a second unit named '{}' (the first is on line {})", unit.name, earlier.line)});
            if (unit.location && earlier.location == unit.location)
                return Refusal(BenchFileError{file_, unit.line,
                                              fmt::format("unit '{}' is at location '{}' as unit '{}' is (line {})",
                                                          unit.name, *unit.location, earlier.name, earlier.line)});
        }
        return {};
    }

    std::string file_;
};

}  // namespace

bool BenchUnit::is(std::string_view present_serial, std::string_view present_location) const {
    if (location) return *location == present_location;
    return serial && *serial == present_serial;
}

const BenchUnit* Bench::unit_named(std::string_view wanted) const {
    const auto found = std::ranges::find(units, wanted, &BenchUnit::name);
    return found == units.end() ? nullptr : &*found;
}

const BenchUnit* Bench::unit_for(std::string_view serial, std::string_view location) const {
    // A unit's place names it before any serial number does.
    const auto placed = std::ranges::find_if(units, [&](const BenchUnit& unit) { return unit.location == location; });
    if (placed != units.end()) return &*placed;
    const auto found = std::ranges::find_if(units, [&](const BenchUnit& unit) { return unit.is(serial, location); });
    return found == units.end() ? nullptr : &*found;
}

std::expected<Bench, BenchFileError> parse_bench(std::string_view text, std::string file) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(file));
    } catch (const toml::parse_error& error) {
        return Refusal(BenchFileError{file, error.source().begin.line, std::string(error.description())});
    }
    return Reader(std::move(file)).bench(root);
}

std::expected<Bench, BenchFileError> read_bench(const std::filesystem::path& path) {
    const std::string file = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return Refusal(BenchFileError{file, 0, "cannot be read"});
    std::string text;
    std::array<char, 4096> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_bench_file_bytes)
            return Refusal(BenchFileError{file, 0, fmt::format("is larger than {} bytes", max_bench_file_bytes)});
    }
    if (in.bad()) return Refusal(BenchFileError{file, 0, "cannot be read"});
    return parse_bench(text, file);
}

}  // namespace vorl::bench
