// What a user types or sets in the environment: the device ID and hex value
// parsers, the log filter (directives and message pattern) and the whole
// command line. Accepted values print back to the same value; the filter
// answers for every target and level, its pattern on any message, in bounded
// time; the command line ends in arguments or in text and a 0 or 2 status.
//
// Input: the text; for the command line it is split at NUL bytes into
// arguments after the program name.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <cli/args.hpp>
#include <log/log.hpp>
#include "fuzz_support.hpp"

namespace {

using namespace vorl;

void check_values(std::string_view text) {
    if (const auto id = cli::parse_device_id(text)) {
        const auto back = cli::parse_device_id(fmt::format("{}", *id));
        FUZZ_CHECK(back == id);
    }
    if (const auto value = cli::parse_hex16(text)) {
        FUZZ_CHECK(cli::parse_hex16(fmt::format("0x{:x}", *value)) == value);
        FUZZ_CHECK(cli::parse_hex16(fmt::format("{:04X}", *value)) == value);
    }
}

// Messages of the sizes the tool logs, up to the listing of a full
// configuration (64 entries of 64 bytes) at debug level.
const std::vector<std::string>& messages() {
    static const std::vector<std::string> all = [] {
        std::string tlvs = "config tlvs: TlvList { items: [";
        for (int i = 0; i < 64; ++i) {
            tlvs += fmt::format("{}Tlv {{ tag: ConfigTag({}), value: ConfigBytes([", i ? ", " : "", 16 + i);
            for (int b = 0; b < 64; ++b) tlvs += b ? ", 255" : "255";
            tlvs += "]) }";
        }
        tlvs += "] }";
        return std::vector<std::string>{"", "monitoring telemetry", "rx Header { kind: 2, seq: 0 }: [02, 00]\nnext",
                                        "\xff\xfe invalid UTF-8 \xc3", tlvs};
    }();
    return all;
}

void check_filter(std::string_view text) {
    std::vector<std::string> warnings;
    const log::Filter filter = log::Filter::parse(text, warnings);
    for (const auto& w : warnings) FUZZ_CHECK(w.starts_with("invalid logging spec '"));
    for (const std::string_view target : {"vorl_cli", "vorl_cli::virtual", "hidapi", ""}) {
        for (const auto level :
             {log::Level::Error, log::Level::Warn, log::Level::Info, log::Level::Debug, log::Level::Trace}) {
            (void)filter.enabled(target, level);
        }
    }
    for (const auto& message : messages()) (void)filter.matches(message);
}

void check_command_line(std::string_view whole) {
    std::string_view text = whole;
    std::vector<std::string> args{"vorl-cli"};
    for (;;) {
        const auto nul = text.find('\0');
        args.emplace_back(text.substr(0, nul));
        if (nul == std::string_view::npos || args.size() > 16) break;
        text.remove_prefix(nul + 1);
    }
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // Declared once: declaring costs twenty times what reading costs.
    static cli::ReusableParser parser;
    const auto parsed = parser.parse(static_cast<int>(argv.size()), argv.data());
    // One input in 64 (by its length, so that a finding replays) is read by
    // a fresh declaration too: nothing of an earlier read may stay.
    if (whole.size() % 64 == 0) {
        const auto fresh = cli::parse_args(static_cast<int>(argv.size()), argv.data());
        FUZZ_CHECK(parsed.index() == fresh.index());
        if (const auto* a = std::get_if<cli::Args>(&parsed)) FUZZ_CHECK(*a == std::get<cli::Args>(fresh));
        if (const auto* a = std::get_if<cli::ParseExit>(&parsed)) {
            const auto& b = std::get<cli::ParseExit>(fresh);
            FUZZ_CHECK(a->status == b.status && a->out == b.out && a->err == b.err);
        }
    }
    if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        // Help and version go to standard output, usage errors to standard error.
        FUZZ_CHECK(exit->status == 0 || exit->status == 2);
        FUZZ_CHECK(exit->status == 0 ? (!exit->out.empty() && exit->err.empty())
                                     : (exit->out.empty() && !exit->err.empty()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorl::fuzz::silence_logger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_values(text);
    // Environment variables and arguments are C strings: they end at a NUL.
    check_filter(text.substr(0, text.find('\0')));
    check_command_line(text);
    return 0;
}
