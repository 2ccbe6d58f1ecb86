// The request/response exchange on a device's command interface: commands go
// out as 64-byte feature reports, answers come back as input reports, both in
// chunks with a 7-byte header; a caller-chosen sequence number ties them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <shared/command.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

inline constexpr std::chrono::milliseconds response_timeout{2000};

struct CommandChannel {
    std::unique_ptr<hid::InputReader> reader;
    std::unique_ptr<hid::FeatureWriter> handle;
};

struct ResponseReport {
    shared::hid::command::Report buffer;
    std::size_t n;
    shared::hid::command::Header header;
};

DeviceResult<CommandChannel> open_command(hid::HidAccess& hid, const hid::HidInterface& device);
// The first step of every command flow: find the device's command interface and open it.
DeviceResult<CommandChannel> find_and_open_command(hid::HidAccess& hid, UsbVidPid device);
DeviceResult<void> send_command(hid::FeatureWriter& handle, std::uint8_t seq, shared::hid::command::CommandKind kind,
                                std::span<const std::uint8_t> payload);
DeviceResult<ResponseReport> read_header_report(hid::InputReader& reader);
DeviceResult<void> wait_ack(hid::InputReader& reader, std::uint8_t seq);
DeviceResult<std::vector<std::uint8_t>> read_message(hid::InputReader& reader, std::uint8_t seq,
                                                     shared::hid::command::ResponseKind expected);
DeviceError nack_error(std::optional<shared::hid::command::NackCode> code);

}  // namespace vorl
