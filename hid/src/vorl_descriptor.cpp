#include <hid/vorl_descriptor.hpp>

#include <array>

#include <shared/command.hpp>
#include <shared/interfaces.hpp>
#include <shared/little_endian.hpp>
#include <shared/telemetry_report.hpp>

namespace vorl::hid {
namespace {

using shared::hid::command_usage;
using shared::hid::telemetry_report_size;
using shared::hid::telemetry_usage;

constexpr std::size_t command_report_size = shared::hid::command::report_size;
constexpr std::size_t command_feature_size = command_report_size - 1;
constexpr std::array<std::uint8_t, 2> usage_page = shared::le16_bytes(shared::hid::vendor_usage_page);

// clang-format off
constexpr std::array<std::uint8_t, 21> telemetry_descriptor{
    0x06, usage_page[0], usage_page[1],  // Usage Page (vendor)
    0x09, telemetry_usage,               // Usage (telemetry)
    0xA1, 0x01,                          // Collection (Application)
    0x09, 0x01,                          //   Usage (1)
    0x15, 0x00,                          //   Logical Minimum (0)
    0x26, 0xFF, 0x00,                    //   Logical Maximum (255)
    0x75, 0x08,                          //   Report Size (8)
    0x95, telemetry_report_size,         //   Report Count (telemetry report)
    0x81, 0x02,                          //   Input (Data, Variable, Absolute)
    0xC0,                                // End Collection
};

constexpr std::array<std::uint8_t, 27> command_descriptor{
    0x06, usage_page[0], usage_page[1],  // Usage Page (vendor)
    0x09, command_usage,                 // Usage (command)
    0xA1, 0x01,                          // Collection (Application)
    0x09, 0x01,                          //   Usage (1)
    0x15, 0x00,                          //   Logical Minimum (0)
    0x26, 0xFF, 0x00,                    //   Logical Maximum (255)
    0x75, 0x08,                          //   Report Size (8)
    0x95, command_report_size,           //   Report Count (command report)
    0x81, 0x02,                          //   Input (Data, Variable, Absolute)
    0x09, 0x02,                          //   Usage (2)
    0x95, command_feature_size,          //   Report Count (feature report)
    0xB1, 0x02,                          //   Feature (Data, Variable, Absolute)
    0xC0,                                // End Collection
};
// clang-format on

}  // namespace

std::optional<std::vector<std::uint8_t>> vorl_descriptor(std::uint16_t page, std::uint16_t usage) {
    if (page != shared::hid::vendor_usage_page) return std::nullopt;
    if (usage == telemetry_usage)
        return std::vector<std::uint8_t>(telemetry_descriptor.begin(), telemetry_descriptor.end());
    if (usage == command_usage) return std::vector<std::uint8_t>(command_descriptor.begin(), command_descriptor.end());
    return std::nullopt;
}

}  // namespace vorl::hid
