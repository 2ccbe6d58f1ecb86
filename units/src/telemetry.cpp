#include <units/telemetry.hpp>

#include <algorithm>
#include <array>

#include <shared/interfaces.hpp>

#include <log/log.hpp>
#include <units/byte_lists.hpp>

namespace vorl::units {

using shared::hid::AudioTelemetryReport;

DeviceResult<std::unique_ptr<hid::InputReader>> open_telemetry(hid::HidAccess& hid, const UnitSelector& selector) {
    auto found = find_device(hid, selector, shared::hid::telemetry_usage);
    if (!found) return std::unexpected(found.error());
    return hid.open_input(*found);
}

DeviceResult<std::optional<AudioTelemetryReport>> read_telemetry_report(hid::InputReader& reader,
                                                                        std::chrono::milliseconds timeout) {
    std::array<std::uint8_t, shared::hid::telemetry_report_size> buffer{};
    auto received = reader.read(buffer, timeout);
    if (!received) return std::unexpected(received.error());
    if (!*received) return std::nullopt;
    const auto bytes = std::span(buffer).first(std::min(**received, buffer.size()));
    log::debug("read {}: {}", bytes.size(), DecimalList{bytes});
    auto report = shared::hid::decode_report(bytes);
    if (!report) {
        log::error("unable to parse telemetry report: {}", report.error().message());
        return std::unexpected(DeviceError::message("Unable to parse report"));
    }
    return *report;
}

}  // namespace vorl::units
