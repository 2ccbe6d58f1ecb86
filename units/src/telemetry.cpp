/*
 * Finds and opens a unit's telemetry interface, then reads it one report at a time, sorting each
 * read into a snapshot, Silence, an UnusableReport or a device error.
 */
#include <units/telemetry.hpp>

#include <algorithm>
#include <array>

#include <shared/interfaces.hpp>

#include <log/log.hpp>
#include <units/byte_lists.hpp>

namespace vorl::units {

Result<std::unique_ptr<hid::InputReader>> open_telemetry(hid::HidAccess& hid, const UnitSelector& selector) {
    auto found = find_device(hid, selector, shared::hid::telemetry_usage);
    if (!found) return std::unexpected(found.error());
    auto reader = hid.open_input(*found);
    if (!reader) return std::unexpected(about(from_layer(reader.error(), Operation::Open), *found));
    return std::move(*reader);
}

DeviceResult<TelemetryReading> read_telemetry(hid::InputReader& reader, std::chrono::milliseconds timeout) {
    std::array<std::uint8_t, shared::hid::telemetry_report_size> buffer{};
    auto received = reader.read(buffer, timeout);
    if (!received) return std::unexpected(received.error());
    if (!*received) return Silence{};
    // A reported size above the buffer is cut to it, so the span stays inside the buffer.
    const auto bytes = std::span(buffer).first(std::min(**received, buffer.size()));
    log::debug("read {}: {}", bytes.size(), DecimalList{bytes});
    auto report = shared::hid::decode_report(bytes);
    // The flag tells the two failures apart for unusable_text: false when the bytes did not
    // decode, true when a decoded report gave no snapshot.
    if (!report) return UnusableReport{false, report.error().message()};
    auto snapshot = shared::hid::to_snapshot(*report);
    if (!snapshot) return UnusableReport{true, snapshot.error().message()};
    return *snapshot;
}

std::string unusable_text(const UnusableReport& report) {
    return report.decoded ? report.cause : "Unable to parse report";
}

}  // namespace vorl::units
