// What the virtual device shows a transport: the identity it is listed
// under, and the input reports it sends (or, on the telemetry interface,
// why it sends none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <shared/command.hpp>

namespace vorl::emulated {

// What the device shows on the bus: the USB identity of its active configuration.
struct Identity {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string manufacturer;
    std::string product;
    std::optional<std::string> serial;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// One input report as the host receives it (no report-ID byte); faults can
// make `size` smaller than the data the report was built from.
struct InputReport {
    shared::hid::command::Report bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> data() const { return {bytes.data(), size}; }
};

struct Silent {};  // no telemetry report now (silent fault, limit reached)
struct Gone {};    // the device vanished instead of sending
using TelemetryStep = std::variant<InputReport, Silent, Gone>;

}  // namespace vorl::emulated
