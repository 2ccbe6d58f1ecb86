// What the fuzz targets share: the property check (fuzz_check.hpp), a silent
// logger, and the decoding of a fuzz input into what an input reader delivers
// (reports, timeouts, failures), so that a device's whole conversation is one
// byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <log/log.hpp>
#include <test_support/fake_hid.hpp>

#include "fuzz_check.hpp"

namespace vorl::fuzz {

// Log lines would cost more than the code under test and flood the output.
inline void silence_logger() {
    log::Environment env;
    env.filter = "off";
    log::init(env);
}

inline constexpr std::uint8_t event_timeout = 0xFE;
inline constexpr std::uint8_t event_disconnect = 0xFF;
inline constexpr std::uint8_t event_hid_failure = 0xFD;
inline constexpr std::uint8_t event_report_max = 0x7F;

// Each event starts with a byte L: 0..127 is a report of the next L bytes
// (fewer at the end of the input; a reader cuts it to its buffer as the HID
// layer does), 0xFE a read timeout, 0xFF a vanished device, 0xFD any other
// failure of the HID layer. Bytes 0x80..0xFC are reports of L & 0x7F bytes.
// After the last event the device is silent: every read times out.
inline std::vector<test::ReaderEvent> decode_events(std::span<const std::uint8_t> bytes) {
    std::vector<test::ReaderEvent> events;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::uint8_t tag = bytes[pos++];
        switch (tag) {
        case event_timeout: events.emplace_back(test::Timeout{}); continue;
        case event_disconnect: events.emplace_back(DeviceError::disconnected()); continue;
        case event_hid_failure: events.emplace_back(DeviceError::other("hid failure")); continue;
        default: break;
        }
        const std::size_t len = std::min<std::size_t>(tag & event_report_max, bytes.size() - pos);
        events.emplace_back(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + len)));
        pos += len;
    }
    return events;
}

}  // namespace vorl::fuzz
