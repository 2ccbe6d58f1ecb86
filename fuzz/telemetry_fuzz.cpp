// Telemetry from a hostile device: every report through the decoder and the
// emitters, and the whole conversation through the telemetry loop. Whatever
// arrives, each format prints only whole records, exactly one per usable
// report before the first unusable one (or the limit), the formats agree (a
// JSON Lines line is the array's object), and every number reads back as the
// value the device sent.
//
// Input: byte 0 steers the run (bit 0: a report limit of bits 4..7; bit 1:
// standard output's reader has gone), then reader events (fuzz_support.hpp).
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <shared/audio.hpp>
#include <shared/telemetry_report.hpp>

#include <cli/render/emitters.hpp>
#include <cli/render/output.hpp>
#include <test_support/string_output.hpp>
#include <units/telemetry_stream.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace vorl;
using namespace vorl::cli;
using shared::AudioTelemetrySnapshot;

struct Rendered {
    std::string debug_line;  // with its line feed
    std::string csv_record;  // with its line feed
    std::string json_object;
};

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::uint64_t read_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    FUZZ_CHECK(ec == std::errc{} && end == text.data() + text.size());
    return value;
}

constexpr std::string_view csv_header =
    "state,average_buffer_fill,frame_count,dac_underflow_count,usb_underflow_count,dac_overflow_count,cur_rate,"
    "fb_rate_estimate\n";

// One snapshot through a fresh emitter of each format, checked field by field.
Rendered render(const AudioTelemetrySnapshot& snapshot, const shared::hid::AudioTelemetryReport& report) {
    Rendered r;
    {
        StringOutput out;
        DebugEmitter(out).emit(snapshot);
        r.debug_line = out.text;
    }
    FUZZ_CHECK(r.debug_line.starts_with("AudioTelemetrySnapshot { state: ") && r.debug_line.ends_with(" }\n"));
    FUZZ_CHECK(r.debug_line.find('\n') == r.debug_line.size() - 1);
    {
        StringOutput out;
        { CsvEmitter(out).emit(snapshot); }
        FUZZ_CHECK(out.text.starts_with(csv_header));
        r.csv_record = out.text.substr(csv_header.size());
    }
    {
        StringOutput out;
        { JsonEmitter(out).emit(snapshot); }
        FUZZ_CHECK(out.text.size() > 2 && out.text.front() == '[' && out.text.back() == ']');
        r.json_object = out.text.substr(1, out.text.size() - 2);
    }

    // The CSV record: eight fields, the numbers as the device sent them.
    FUZZ_CHECK(r.csv_record.ends_with('\n') && r.csv_record.find('\n') == r.csv_record.size() - 1);
    const auto fields = split(std::string_view(r.csv_record).substr(0, r.csv_record.size() - 1), ',');
    FUZZ_CHECK(fields.size() == 8);
    FUZZ_CHECK(fields[0] == shared::name(snapshot.state));
    FUZZ_CHECK(read_decimal(fields[1]) == report.average_buffer_fill);
    FUZZ_CHECK(read_decimal(fields[2]) == static_cast<std::uint32_t>(report.frame_count));
    FUZZ_CHECK(read_decimal(fields[3]) == report.dac_underflow_count);
    FUZZ_CHECK(read_decimal(fields[4]) == report.usb_underflow_count);
    FUZZ_CHECK(read_decimal(fields[5]) == report.dac_overflow_count);
    FUZZ_CHECK(read_decimal(fields[6]) == static_cast<std::uint32_t>(report.cur_rate));
    // A whole number: digits, ".0", and the same float when read back.
    const std::string fb(fields[7]);
    FUZZ_CHECK(fb.ends_with(".0"));
    errno = 0;
    char* end = nullptr;
    const float back = std::strtof(fb.c_str(), &end);
    FUZZ_CHECK(errno == 0 && end == fb.c_str() + fb.size());
    FUZZ_CHECK(back == static_cast<float>(report.fb_rate_estimate));

    // The JSON object carries the same values under the field names, in order.
    FUZZ_CHECK(r.json_object.front() == '{' && r.json_object.back() == '}');
    const auto members = split(std::string_view(r.json_object).substr(1, r.json_object.size() - 2), ',');
    const auto names = split(std::string_view(csv_header).substr(0, csv_header.size() - 1), ',');
    FUZZ_CHECK(members.size() == 8);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string key = "\"" + std::string(names[i]) + "\":";
        FUZZ_CHECK(members[i].starts_with(key));
        std::string_view value = members[i].substr(key.size());
        if (i == 0) {
            FUZZ_CHECK(value.size() >= 2 && value.front() == '"' && value.back() == '"');
            value = value.substr(1, value.size() - 2);
        }
        FUZZ_CHECK(value == fields[i]);
    }
    return r;
}

// Counts the reads of a scripted reader.
class CountingReader final : public hid::InputReader {
public:
    CountingReader(const std::vector<test::ReaderEvent>& events, std::size_t& reads) : inner_(events), reads_(reads) {}
    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        ++reads_;
        return inner_.read(buffer, timeout);
    }

private:
    test::ScriptedReader inner_;
    std::size_t& reads_;
};

std::string stream(cli::Format format, const std::vector<test::ReaderEvent>& events,
                   const std::optional<std::size_t>& count, bool reader_gone, std::size_t& reads) {
    StringOutput out;
    if (reader_gone) out.fail_with = std::make_error_code(std::errc::broken_pipe);
    const std::atomic<bool> stop{false};
    CountingReader reader(events, reads);
    auto emitter = make_emitter(format, out);
    units::stream_telemetry(reader, *emitter, units::StreamRules{.count = count}, stop);
    emitter.reset();  // closes the format
    return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorl::fuzz::silence_logger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    const std::optional<std::size_t> count =
        (control & 1) != 0 ? std::optional<std::size_t>(control >> 4) : std::nullopt;
    const bool reader_gone = (control & 2) != 0;
    const auto events = fuzz::decode_events(std::span(data + 1, size - 1));

    // The records the loop must print: one per usable report, up to the
    // first event that is no usable report, and no more than the limit.
    std::vector<Rendered> expected;
    bool usable_run = true;
    for (const auto& event : events) {
        const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&event);
        if (bytes == nullptr) {
            usable_run = false;
            continue;
        }
        // The loop reads into a buffer of exactly one report; longer ones are cut.
        const auto report = shared::hid::decode_report(*bytes);
        FUZZ_CHECK(report.has_value() == (bytes->size() >= shared::hid::telemetry_report_size));
        if (!report) {
            usable_run = false;
            continue;
        }
        const auto snapshot = shared::hid::to_snapshot(*report);
        FUZZ_CHECK(snapshot.has_value() == ((*bytes)[0] <= 6));
        if (!snapshot) {
            usable_run = false;
            continue;
        }
        auto rendered = render(*snapshot, *report);
        if (usable_run) expected.push_back(std::move(rendered));
    }
    std::size_t records = expected.size();
    if (count) records = std::min(records, *count);
    // A reader that has gone stops the loop after the first record.
    if (reader_gone) records = std::min<std::size_t>(records, 1);

    for (const auto format : {cli::Format::Debug, cli::Format::Csv, cli::Format::Json, cli::Format::JsonLines}) {
        std::size_t reads = 0;
        const std::string text = stream(format, events, count, reader_gone, reads);
        if (count && *count == 0) FUZZ_CHECK(reads == 0);
        if (reader_gone) {
            FUZZ_CHECK(text.empty());
            FUZZ_CHECK(reads <= 1);
            continue;
        }
        // One read per record, plus the one that ended the stream unless the limit did.
        FUZZ_CHECK(reads == records + ((count && records == *count) ? 0 : 1));
        std::string want;
        switch (format) {
        case cli::Format::Debug:
            for (std::size_t i = 0; i < records; ++i) want += expected[i].debug_line;
            break;
        case cli::Format::Csv:
            if (records > 0) want = csv_header;
            for (std::size_t i = 0; i < records; ++i) want += expected[i].csv_record;
            break;
        case cli::Format::Json:
            want = "[";
            for (std::size_t i = 0; i < records; ++i) {
                if (i > 0) want += ',';
                want += expected[i].json_object;
            }
            want += ']';
            break;
        case cli::Format::JsonLines:
            for (std::size_t i = 0; i < records; ++i) want += expected[i].json_object + "\n";
            break;
        }
        FUZZ_CHECK(text == want);
    }
    return 0;
}
