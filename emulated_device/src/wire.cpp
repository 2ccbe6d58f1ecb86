#include <emulated_device/wire.hpp>

#include <fstream>
#include <string_view>

namespace vorl::emulated {

std::string wire_line(std::span<const std::uint8_t> report) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string line;
    line.reserve(report.size() * 3);
    for (const std::uint8_t byte : report) {
        if (!line.empty()) line += ' ';
        line += digits[byte >> 4];
        line += digits[byte & 0xF];
    }
    return line;
}

bool append_wire_line(const std::filesystem::path& file, std::span<const std::uint8_t> report) {
    // Opened per report so that a reader sees every line as soon as it is written.
    // Binary: the log's lines end in "\n" on Windows too.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << wire_line(report) << '\n';
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace vorl::emulated
