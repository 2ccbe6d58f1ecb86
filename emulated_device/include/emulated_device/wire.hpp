// The wire log: every feature report the device receives, appended to a file
// as one line of lower-case hex bytes, so that end-to-end tests can check the
// exact bytes a host sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vorl::emulated {

// "00 05 01 00 ..." for the bytes as written, report-ID byte first.
std::string wire_line(std::span<const std::uint8_t> report);
// Appends the line and a line feed; returns whether the file took it.
bool append_wire_line(const std::filesystem::path& file, std::span<const std::uint8_t> report);

}  // namespace vorl::emulated
