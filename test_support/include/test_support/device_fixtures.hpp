// Helpers of the device-model tests (device/, hid/virtual/): a scratch state directory, and the host's side
// of a command exchange with the model (split a command, collect an answer).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <emulated_device/model.hpp>
#include <shared/command.hpp>
#include <shared/config/tlv.hpp>

namespace vorl::emulated::test {

namespace fs = std::filesystem;
using shared::hid::command::CommandKind;
using shared::hid::command::Header;
using shared::hid::command::Report;
using shared::hid::command::ResponseKind;

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        path_ = fs::temp_directory_path() /
                ("vorl-device-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The command reports a host writes for one command.
inline std::vector<Report> command_reports(CommandKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload) {
    std::vector<Report> reports;
    shared::hid::command::split_command(shared::hid::command::to_byte(kind), seq, payload,
                                        [&](const Report& report, const Header&) {
                                            reports.push_back(report);
                                            return true;
                                        });
    return reports;
}

inline void send(Device& device, CommandKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload = {},
                 Instant now = Instant{}) {
    for (const Report& report : command_reports(kind, seq, payload)) device.receive_feature(report, now);
}

inline std::vector<InputReport> drain(Device& device, Instant now = Instant{}) {
    std::vector<InputReport> reports;
    while (auto report = device.take_response(now)) reports.push_back(*report);
    return reports;
}

struct Answer {
    std::uint8_t kind;
    std::uint8_t seq;
    std::vector<std::uint8_t> payload;
};

// All queued reports as one message; they must agree on kind and seq and
// arrive in order, as a well-behaved device sends them.
inline std::optional<Answer> take_answer(Device& device, Instant now = Instant{}) {
    const auto reports = drain(device, now);
    if (reports.empty()) return std::nullopt;
    const auto first = Header::parse(reports.front().data());
    if (!first) return std::nullopt;
    shared::hid::command::Reassembly reassembly(shared::hid::command::response_chunk_max);
    for (const InputReport& report : reports) {
        const auto header = Header::parse(report.data());
        if (!header || header->kind != first->kind || header->seq != first->seq) return std::nullopt;
        if (report.size < shared::hid::command::header_size + header->len) return std::nullopt;
        if (!reassembly.accept(*header, report.data().subspan(shared::hid::command::header_size, header->len))) {
            return std::nullopt;
        }
    }
    if (reassembly.data().size() != first->total_len) return std::nullopt;
    return Answer{first->kind, first->seq, reassembly.take()};
}

inline std::vector<std::uint8_t> replace_payload(std::uint16_t tag, std::span<const std::uint8_t> value) {
    return shared::config::replace_tlv_payload(shared::config::ConfigTag{tag}, value);
}

inline std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace vorl::emulated::test
