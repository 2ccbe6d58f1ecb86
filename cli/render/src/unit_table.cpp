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
};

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

// --- table, for people ---------------------------------------------------------

constexpr std::string_view other_id_note = "other ID";

// Columns as a terminal counts them, near enough: one per character.
std::size_t width_of(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> table_cells(const Output& out, const Row& row, bool with_notes) {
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
    if (with_notes) cells.emplace_back(row.other_id ? other_id_note : "");
    return cells;
}

void print_table(Output& out, const std::vector<Row>& rows) {
    // Nothing found prints nothing, not even the header: `list | wc -l`
    // counts units.
    if (rows.empty()) return;
    const bool with_notes = std::ranges::any_of(rows, &Row::other_id);
    std::vector<std::vector<std::string>> lines{
        {"ID", "SERIAL", "PRODUCT", "MANUFACTURER", "TELEMETRY", "COMMAND", "LOCATION"}};
    if (with_notes) lines.front().emplace_back("NOTE");
    for (const Row& row : rows) lines.push_back(table_cells(out, row, with_notes));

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

void print_json(Output& out, const std::vector<Row>& rows) {
    std::string array = "[";
    for (const Row& row : rows) {
        if (array.size() > 1) array += ',';
        array += fmt::format(R"({{"id":{},"serial":{},"product":{},"manufacturer":{},)"
                             R"("telemetry_path":{},"command_path":{},"other_id":{},"location":{}}})",
                             json_string(row.id), json_value(row.serial), json_value(row.product),
                             json_value(row.manufacturer), json_value(row.telemetry_path), json_value(row.command_path),
                             row.other_id, json_value(row.location));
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

void print_csv(Output& out, const std::vector<Row>& rows) {
    (void)out.write("id,serial,product,manufacturer,telemetry_path,command_path,other_id,location\n");
    for (const Row& row : rows) {
        (void)out.write(fmt::format("{},{},{},{},{},{},{},{}\n", row.id, csv_field(row.serial), csv_field(row.product),
                                    csv_field(row.manufacturer), csv_field(row.telemetry_path),
                                    csv_field(row.command_path), row.other_id, csv_field(row.location)));
    }
}

}  // namespace

void print_units(Output& out, std::span<const units::Unit> units, UsbVidPid device, ListFormat format) {
    std::vector<Row> rows;
    rows.reserve(units.size());
    for (const units::Unit& unit : units) rows.push_back(row_of(unit, device));
    switch (format) {
    case ListFormat::Table: print_table(out, rows); break;
    case ListFormat::Json: print_json(out, rows); break;
    case ListFormat::Csv: print_csv(out, rows); break;
    }
    (void)out.flush();
}

}  // namespace vorl::cli
