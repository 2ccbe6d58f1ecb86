#include <cli/render/unit_table.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <shared/interfaces.hpp>

#include <test_support/fake_hid.hpp>
#include <test_support/string_output.hpp>

namespace vorl::cli {
namespace {

using cli::ListFormat;

constexpr UsbVidPid moved{0x1234, 0x5678};

units::Unit unit(UsbVidPid id, std::string serial, std::string product, std::optional<std::string> manufacturer,
                 std::optional<std::string> telemetry_path, std::string command_path, std::string location = "") {
    units::Unit u{.id = id,
                  .serial = std::move(serial),
                  .location = std::move(location),
                  .telemetry = std::nullopt,
                  .command = std::nullopt};
    const auto made = [&](std::uint16_t usage, std::string path) {
        auto i = test::interface(id.vid, id.pid, shared::hid::vendor_usage_page, usage, u.serial, std::move(path));
        i.name = product;
        i.manufacturer = manufacturer;
        i.location = u.location;
        return i;
    };
    if (telemetry_path) u.telemetry = made(shared::hid::telemetry_usage, *telemetry_path);
    u.command = made(shared::hid::command_usage, std::move(command_path));
    return u;
}

// A factory unit, and one that reports no serial or manufacturer, lost its
// telemetry interface, was moved to another ID and sits where the system
// gives no location.
const std::vector<units::Unit> bench{
    unit(default_device, "00AB", "Vorl Pinecone", "Norvel", "/dev/hidraw1", "/dev/hidraw2", "1-2.3"),
    unit(moved, "", "Moved", std::nullopt, std::nullopt, "/dev/hidraw7"),
};

// Texts a device may store that each format must carry through intact.
const std::vector<units::Unit> awkward{
    unit(default_device, "S,1", "Say \"hi\"\\", "line\nbreak", "/t", "/c", "usb-1,2"),
    unit(default_device, "S\x1b[2J", "bad \xff utf8", "Ünï", "/t2", "/c2", "p\x1b[2J"),
};

struct PrintCase {
    const char* name;
    std::vector<units::Unit> units;
    ListFormat format;
    bool terminal;
    std::string printed;
};

class PrintUnits : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintUnits, Prints) {
    const auto& c = GetParam();
    StringOutput out;
    out.is_terminal = c.terminal;
    print_units(out, c.units, default_device, c.format);
    EXPECT_EQ(out.text, c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintUnits,
    testing::Values(
        PrintCase{"TableWithNoteColumn", bench, ListFormat::Table, false,
                  "ID         SERIAL  PRODUCT        MANUFACTURER  TELEMETRY     COMMAND       LOCATION  NOTE\n"
                  "1209:7c4f  00AB    Vorl Pinecone  Norvel        /dev/hidraw1  /dev/hidraw2  1-2.3\n"
                  "1234:5678  -       Moved          -             -             /dev/hidraw7  -         other ID\n"},
        PrintCase{"TableWithoutNotes",
                  {bench.front()},
                  ListFormat::Table,
                  false,
                  "ID         SERIAL  PRODUCT        MANUFACTURER  TELEMETRY     COMMAND       LOCATION\n"
                  "1209:7c4f  00AB    Vorl Pinecone  Norvel        /dev/hidraw1  /dev/hidraw2  1-2.3\n"},
        // Columns count characters, not bytes; a terminal sees no control
        // character of the device's.
        PrintCase{"TableOnATerminal",
                  {awkward.back()},
                  ListFormat::Table,
                  true,
                  "ID         SERIAL    PRODUCT        MANUFACTURER  TELEMETRY  COMMAND  LOCATION\n"
                  "1209:7c4f  S\\x1b[2J  bad \\xff utf8  Ünï           /t2        /c2      p\\x1b[2J\n"},
        PrintCase{"JsonNullsForWhatIsMissing", bench, ListFormat::Json, false,
                  R"([{"id":"1209:7c4f","serial":"00AB","product":"Vorl Pinecone","manufacturer":"Norvel",)"
                  R"("telemetry_path":"/dev/hidraw1","command_path":"/dev/hidraw2","other_id":false,)"
                  R"("location":"1-2.3"},)"
                  R"({"id":"1234:5678","serial":null,"product":"Moved","manufacturer":null,)"
                  R"("telemetry_path":null,"command_path":"/dev/hidraw7","other_id":true,"location":null}])"
                  "\n"},
        PrintCase{"JsonEscapesAndStaysUtf8", awkward, ListFormat::Json, false,
                  R"([{"id":"1209:7c4f","serial":"S,1","product":"Say \"hi\"\\","manufacturer":"line\u000abreak",)"
                  R"("telemetry_path":"/t","command_path":"/c","other_id":false,"location":"usb-1,2"},)"
                  R"({"id":"1209:7c4f","serial":"S\u001b[2J","product":"bad \ufffd utf8",)"
                  R"("manufacturer":"Ünï","telemetry_path":"/t2","command_path":"/c2","other_id":false,)"
                  R"("location":"p\u001b[2J"}])"
                  "\n"},
        PrintCase{"CsvEmptyForWhatIsMissing", bench, ListFormat::Csv, false,
                  "id,serial,product,manufacturer,telemetry_path,command_path,other_id,location\n"
                  "1209:7c4f,00AB,Vorl Pinecone,Norvel,/dev/hidraw1,/dev/hidraw2,false,1-2.3\n"
                  "1234:5678,,Moved,,,/dev/hidraw7,true,\n"},
        PrintCase{"CsvQuotesPerRfc4180",
                  {awkward.front()},
                  ListFormat::Csv,
                  false,
                  "id,serial,product,manufacturer,telemetry_path,command_path,other_id,location\n"
                  "1209:7c4f,\"S,1\",\"Say \"\"hi\"\"\\\",\"line\nbreak\",/t,/c,false,\"usb-1,2\"\n"},
        // Nothing found: what a script reading each format expects of an empty list.
        PrintCase{"EmptyTableIsNothing", {}, ListFormat::Table, false, ""},
        PrintCase{"EmptyJsonArray", {}, ListFormat::Json, false, "[]\n"},
        PrintCase{"EmptyCsvIsTheHeader",
                  {},
                  ListFormat::Csv,
                  false,
                  "id,serial,product,manufacturer,telemetry_path,command_path,other_id,location\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorl::cli
