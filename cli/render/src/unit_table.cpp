#include <cli/render/unit_table.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <cli/render/json.hpp>
#include <cli/render/terminal_text.hpp>

namespace vorl::cli {

namespace {

// One unit as `list` prints it. Absent texts are those the device does not
// report (or reports empty) and interfaces the listing does not show.
struct Row {
    std::string id;
    std::optional<std::string> serial;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
    std::optional<std::string> telemetry_path;
    std::optional<std::string> command_path;
    bool other_id = false;
    std::optional<std::string> location;
    // With a bench: the bench's name for the unit (none for a unit the bench
    // does not name), and whether it is a unit of the bench that is missing.
    std::optional<std::string> name;
    bool missing = false;
    // Who holds the unit's lock, if anyone.
    std::optional<std::string> locked_by;
};

// What the rows are shown with: a bench adds its names and missing units.
struct Rows {
    std::vector<Row> rows;
    bool with_bench = false;
    bool with_locks = false;  // a unit is locked, or a bench is given
};

std::string holder_text(const units::LockHolder& holder) {
    return fmt::format("{} (pid {}) since {}", holder.program, holder.pid, holder.since);
}

std::optional<std::string> unless_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> path_of(const std::optional<hid::HidInterface>& interface) {
    if (!interface) return std::nullopt;
    return interface->path;
}

Row row_of(const units::Unit& unit, UsbVidPid device) {
    const hid::HidInterface& any = unit.any_interface();
    return Row{
        .id = fmt::format("{}", unit.id),
        .serial = unless_empty(unit.serial),
        .product = unless_empty(any.name),
        .manufacturer = unless_empty(any.manufacturer.value_or("")),
        .telemetry_path = path_of(unit.telemetry),
        .command_path = path_of(unit.command),
        .other_id = unit.id != device,
        .location = unless_empty(unit.location),
    };
}

// A unit of the bench that no unit present is.
Row missing_row(const bench::BenchUnit& unit) {
    return Row{.id = "-",
               .serial = unit.serial,
               .product = unit.product,
               .manufacturer = std::nullopt,
               .telemetry_path = std::nullopt,
               .command_path = std::nullopt,
               .other_id = false,
               .location = unit.location,
               .name = unit.name,
               .missing = true};
}

Rows rows_of(std::span<const units::Unit> units, UsbVidPid device, const bench::Bench* bench,
             std::span<const std::optional<units::LockHolder>> holders) {
    Rows rows{.rows = {}, .with_bench = bench != nullptr, .with_locks = bench != nullptr};
    for (std::size_t i = 0; i < units.size(); ++i) {
        const units::Unit& unit = units[i];
        Row row = row_of(unit, device);
        if (i < holders.size() && holders[i]) {
            row.locked_by = holder_text(*holders[i]);
            rows.with_locks = true;
        }
        if (bench != nullptr) {
            if (const bench::BenchUnit* named = bench->unit_for(unit.serial, unit.location)) row.name = named->name;
        }
        rows.rows.push_back(std::move(row));
    }
    if (bench == nullptr) return rows;
    for (const bench::BenchUnit& unit : bench->units) {
        const bool present = std::ranges::any_of(units, [&unit, bench](const units::Unit& present) {
            return bench->unit_for(present.serial, present.location) == &unit;
        });
        if (!present) rows.rows.push_back(missing_row(unit));
    }
    return rows;
}

// --- table, for people ---------------------------------------------------------

constexpr std::string_view other_id_note = "other ID";

// Columns as a terminal counts them, near enough: one per character.
std::size_t width_of(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; }));
}

std::string note_of(const Row& row, bool with_bench) {
    if (row.missing) return "missing";
    if (with_bench && !row.name) return row.other_id ? "other ID, not on the bench" : "not on the bench";
    return row.other_id ? std::string(other_id_note) : std::string();
}

std::vector<std::string> table_cells(const Output& out, const Row& row, bool with_notes, bool with_bench,
                                     bool with_locks) {
    // What the device stores could steer a terminal; see device_text.
    const auto shown = [&out](const std::optional<std::string>& text) {
        return text ? device_text(out, *text) : std::string("-");
    };
    std::vector<std::string> cells{row.id,
                                   shown(row.serial),
                                   shown(row.product),
                                   shown(row.manufacturer),
                                   row.telemetry_path.value_or("-"),
                                   row.command_path.value_or("-"),
                                   shown(row.location)};
    if (with_bench) cells.insert(cells.begin(), shown(row.name));
    if (with_locks) cells.push_back(row.locked_by.value_or("-"));
    if (with_notes) cells.push_back(note_of(row, with_bench));
    return cells;
}

void print_table(Output& out, const Rows& table) {
    const std::vector<Row>& rows = table.rows;
    // Nothing found prints nothing, not even the header: `list | wc -l`
    // counts units.
    if (rows.empty()) return;
    const bool with_notes =
        std::ranges::any_of(rows, [&table](const Row& row) { return !note_of(row, table.with_bench).empty(); });
    std::vector<std::vector<std::string>> lines{
        {"ID", "SERIAL", "PRODUCT", "MANUFACTURER", "TELEMETRY", "COMMAND", "LOCATION"}};
    const bool with_locks = std::ranges::any_of(rows, [](const Row& row) { return row.locked_by.has_value(); });
    if (table.with_bench) lines.front().insert(lines.front().begin(), "NAME");
    if (with_locks) lines.front().emplace_back("LOCKED BY");
    if (with_notes) lines.front().emplace_back("NOTE");
    for (const Row& row : rows) lines.push_back(table_cells(out, row, with_notes, table.with_bench, with_locks));

    std::vector<std::size_t> widths(lines.front().size(), 0);
    for (const auto& cells : lines) {
        for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], width_of(cells[i]));
    }
    for (const auto& cells : lines) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            if (i + 1 < cells.size()) line.append(widths[i] - width_of(cells[i]) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        (void)out.write(line + '\n');
    }
}

// --- JSON ----------------------------------------------------------------------

std::string json_value(const std::optional<std::string>& text) { return text ? json_string(*text) : "null"; }

void print_json(Output& out, const Rows& table) {
    std::string array = "[";
    for (const Row& row : table.rows) {
        if (array.size() > 1) array += ',';
        array += fmt::format(R"({{"id":{},"serial":{},"product":{},"manufacturer":{},)"
                             R"("telemetry_path":{},"command_path":{},"other_id":{},"location":{})",
                             json_string(row.id), json_value(row.serial), json_value(row.product),
                             json_value(row.manufacturer), json_value(row.telemetry_path), json_value(row.command_path),
                             row.other_id, json_value(row.location));
        if (table.with_bench) array += fmt::format(R"(,"name":{},"missing":{})", json_value(row.name), row.missing);
        if (table.with_locks) array += fmt::format(R"(,"locked_by":{})", json_value(row.locked_by));
        array += '}';
    }
    (void)out.write(array + "]\n");
}

// --- CSV -----------------------------------------------------------------------

// RFC 4180: a field holding a comma, a double quote or a line break is
// quoted, and its double quotes doubled. Bytes pass as they are.
std::string csv_field(const std::optional<std::string>& text) {
    if (!text) return {};
    if (text->find_first_of(",\"\r\n") == std::string::npos) return *text;
    std::string quoted = "\"";
    for (const char c : *text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void print_csv(Output& out, const Rows& table) {
    const std::string_view bench_columns = table.with_bench ? ",name,missing" : "";
    const std::string_view lock_column = table.with_locks ? ",locked_by" : "";
    (void)out.write(fmt::format("id,serial,product,manufacturer,telemetry_path,command_path,other_id,location{}{}\n",
                                bench_columns, lock_column));
    for (const Row& row : table.rows) {
        std::string line = fmt::format("{},{},{},{},{},{},{},{}", row.id, csv_field(row.serial), csv_field(row.product),
                                       csv_field(row.manufacturer), csv_field(row.telemetry_path),
                                       csv_field(row.command_path), row.other_id, csv_field(row.location));
        if (table.with_bench) line += fmt::format(",{},{}", csv_field(row.name), row.missing);
        if (table.with_locks) line += "," + csv_field(row.locked_by);
        (void)out.write(line + '\n');
    }
}

}  // namespace

void print_units(Output& out, std::span<const units::Unit> units, UsbVidPid device, ListFormat format,
                 const bench::Bench* bench, std::span<const std::optional<units::LockHolder>> holders) {
    const Rows rows = rows_of(units, device, bench, holders);
    switch (format) {
    case ListFormat::Table: print_table(out, rows); break;
    case ListFormat::Json: print_json(out, rows); break;
    case ListFormat::Csv: print_csv(out, rows); break;
    }
    (void)out.flush();
}

}  // namespace vorl::cli
