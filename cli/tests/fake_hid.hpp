// Scripted HID handles for unit tests: a reader that plays back a list of
// events (a report, a timeout, a failure) and a writer that records reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

#include <shared/command.hpp>

#include <hid/hid_access.hpp>

namespace vorl::test {

struct Timeout {};
using ReaderEvent = std::variant<std::vector<std::uint8_t>, Timeout, DeviceError>;

class ScriptedReader final : public hid::InputReader {
public:
    ScriptedReader() = default;
    explicit ScriptedReader(std::vector<ReaderEvent> events) : events_(events.begin(), events.end()) {}
    void push(ReaderEvent event) { events_.push_back(std::move(event)); }
    std::size_t reads = 0;

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds) override {
        ++reads;
        if (events_.empty()) return std::nullopt;  // a silent device
        auto event = std::move(events_.front());
        events_.pop_front();
        if (std::holds_alternative<Timeout>(event)) return std::nullopt;
        if (auto* error = std::get_if<DeviceError>(&event)) return std::unexpected(*error);
        const auto& bytes = std::get<std::vector<std::uint8_t>>(event);
        const std::size_t n = std::min(bytes.size(), buffer.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        return n;
    }

private:
    std::deque<ReaderEvent> events_;
};

class RecordingWriter final : public hid::FeatureWriter {
public:
    std::vector<std::vector<std::uint8_t>> written;
    std::optional<DeviceError> fail_with;

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        if (fail_with) return std::unexpected(*fail_with);
        written.emplace_back(report.begin(), report.end());
        return {};
    }
};

// A response report: header, then the payload bytes, padded to `size`
// (default: header + payload, the way a 64-byte read would deliver it cut).
inline std::vector<std::uint8_t> response(std::uint8_t kind, std::uint8_t seq, std::uint16_t total,
                                          std::uint16_t offset, std::vector<std::uint8_t> payload,
                                          std::optional<std::uint8_t> len = std::nullopt) {
    std::vector<std::uint8_t> report(shared::hid::command::header_size);
    shared::hid::command::Header{kind, seq, total, offset, len.value_or(static_cast<std::uint8_t>(payload.size()))}
        .encode(report);
    report.insert(report.end(), payload.begin(), payload.end());
    return report;
}

}  // namespace vorl::test
