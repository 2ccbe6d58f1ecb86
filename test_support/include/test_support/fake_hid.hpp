// Scripted HID handles for unit tests: a reader that plays back a list of
// events (a report, a timeout, a failure), a writer that records reports, and
// an access layer that lists a fixed set of interfaces.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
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
    // A replay's reader: the k-th report was recorded at recorded[k], and
    // once the events are played the recording has ended.
    ScriptedReader(std::vector<ReaderEvent> events, std::vector<std::chrono::microseconds> recorded)
        : events_(events.begin(), events.end()), recorded_(std::move(recorded)), replay_(true) {}
    void push(ReaderEvent event) { events_.push_back(std::move(event)); }
    std::size_t reads = 0;
    std::vector<std::chrono::milliseconds> timeouts;  // of every read, in order

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        ++reads;
        timeouts.push_back(timeout);
        if (events_.empty()) return std::nullopt;  // a silent device
        auto event = std::move(events_.front());
        events_.pop_front();
        if (std::holds_alternative<Timeout>(event)) return std::nullopt;
        if (auto* error = std::get_if<DeviceError>(&event)) return std::unexpected(*error);
        const auto& bytes = std::get<std::vector<std::uint8_t>>(event);
        const std::size_t n = std::min(bytes.size(), buffer.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        if (delivered_ < recorded_.size()) last_recorded_ = recorded_[delivered_];
        ++delivered_;
        return n;
    }
    bool ended() const override { return replay_ && events_.empty(); }
    std::optional<std::chrono::microseconds> recorded_at() const override { return last_recorded_; }

private:
    std::deque<ReaderEvent> events_;
    std::vector<std::chrono::microseconds> recorded_;
    bool replay_ = false;
    std::size_t delivered_ = 0;
    std::optional<std::chrono::microseconds> last_recorded_;
};

// Lists the interfaces it is given and opens the telemetry interface of the
// first with the reader it is handed (once).
class OneReaderHid final : public hid::HidAccess {
public:
    OneReaderHid(std::vector<hid::HidInterface> listing, std::unique_ptr<hid::InputReader> reader)
        : listing_(std::move(listing)), reader_(std::move(reader)) {}
    DeviceResult<std::vector<hid::HidInterface>> enumerate() override { return listing_; }
    DeviceResult<std::unique_ptr<hid::InputReader>> open_input(const hid::HidInterface&) override {
        if (!reader_) return std::unexpected(DeviceError::not_connected());
        return std::move(reader_);
    }
    DeviceResult<std::unique_ptr<hid::FeatureWriter>> open_feature(const hid::HidInterface&) override {
        return std::unexpected(DeviceError::not_connected());
    }

private:
    std::vector<hid::HidInterface> listing_;
    std::unique_ptr<hid::InputReader> reader_;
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

// Lists the interfaces it is given (or fails to list); opens nothing.
class ListingHid final : public hid::HidAccess {
public:
    explicit ListingHid(std::vector<hid::HidInterface> listing) : listing_(std::move(listing)) {}
    std::optional<DeviceError> fail_with;

    DeviceResult<std::vector<hid::HidInterface>> enumerate() override {
        if (fail_with) return std::unexpected(*fail_with);
        return listing_;
    }
    DeviceResult<std::unique_ptr<hid::InputReader>> open_input(const hid::HidInterface&) override {
        return std::unexpected(DeviceError::not_connected());
    }
    DeviceResult<std::unique_ptr<hid::FeatureWriter>> open_feature(const hid::HidInterface&) override {
        return std::unexpected(DeviceError::not_connected());
    }

private:
    std::vector<hid::HidInterface> listing_;
};

// One enumerated interface; the product and manufacturer strings are a
// factory unit's.
inline hid::HidInterface interface(std::uint16_t vid, std::uint16_t pid, std::uint16_t usage_page, std::uint16_t usage,
                                   std::optional<std::string> serial, std::string path) {
    return hid::HidInterface{.vendor_id = vid,
                             .product_id = pid,
                             .usage_page = usage_page,
                             .usage = usage,
                             .name = "Vorl Pinecone",
                             .manufacturer = "Norvel",
                             .serial = std::move(serial),
                             .path = std::move(path),
                             .location = {}};
}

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
