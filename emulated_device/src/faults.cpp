/*
 * Bends the traffic of a healthy device according to the one fault it is set to; the device calls
 * these methods at fixed points and follows the result. A command passes command_in on its way in,
 * answer_out splits its answer into reports and alters them, and answer_read counts the reports
 * the host has taken. Telemetry passes telemetry_out separately. The failed-write flag and the
 * count of answers read are the state changed here, and a restart of the device resets neither.
 */
#include <emulated_device/faults.hpp>

#include <algorithm>
#include <iterator>

#include <shared/telemetry_report.hpp>

namespace vorl::emulated {
namespace {

using namespace shared::hid::command;

constexpr std::uint8_t bad_state_byte = 9;
constexpr std::uint8_t bad_response_kind = 9;
// One byte less than the header, so the host cannot parse even that.
constexpr std::size_t short_report_size = 6;

InputReport whole(const Report& report) { return InputReport{report, report_size}; }

// Relies on split_response giving a report even for an empty payload, since front() is taken
// unchecked.
InputReport empty_message(ResponseKind kind, std::uint8_t seq) {
    return whole(split_response(to_byte(kind), seq, {}).front());
}

// The message padded with zeros to the largest size a header can announce.
std::vector<std::uint8_t> padded_to_max(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    bytes.resize(message_max);
    return bytes;
}

template <class Change>
void change_header(Report& report, Change change) {
    // The parse result is used unchecked, so pass only reports that hold a valid header.
    Header header = *Header::parse(report);
    change(header);
    header.encode(report);
}

// One less than announced, unless the chunk then would not fit its total.
void change_second_total(std::vector<Report>& reports) {
    if (reports.size() < 2) return;
    change_header(reports[1], [](Header& header) {
        // With total 100, a chunk at offset 40 with length 40 ends at 80, so 99 is announced; one
        // at offset 50 with length 50 ends at 100, so 101 is.
        const std::size_t end = std::size_t{header.offset} + header.len;
        if (header.total_len > end) {
            --header.total_len;
        } else if (header.total_len < message_max) {
            ++header.total_len;
        }
    });
}

// The report claims at least one payload byte and ends one byte before it.
InputReport cut_within_len(Report report) {
    std::size_t len = 0;
    change_header(report, [&](Header& header) {
        // An Ack has len 0; raised to 1, it becomes a bare header that claims one byte more than
        // arrives.
        header.len = std::max<std::uint8_t>(header.len, 1);
        len = header.len;
    });
    return InputReport{report, header_size + len - 1};
}

void set_state_byte(InputReport& report, std::uint8_t state) {
    const auto bytes = std::span(report.bytes).first<shared::hid::telemetry_report_size>();
    auto telemetry = shared::hid::decode_report(bytes);
    if (!telemetry) return;
    telemetry->state = state;
    shared::hid::encode_report(*telemetry, bytes);
}

// One more underflow of `counter` every `interval` reports into the boot.
void set_underflows(InputReport& report, std::uint16_t shared::hid::AudioTelemetryReport::*counter, std::uint64_t sent,
                    std::uint64_t interval) {
    const auto bytes = std::span(report.bytes).first<shared::hid::telemetry_report_size>();
    auto telemetry = shared::hid::decode_report(bytes);
    if (!telemetry) return;
    (*telemetry).*counter = static_cast<std::uint16_t>(sent / interval);
    shared::hid::encode_report(*telemetry, bytes);
}

}  // namespace

bool FaultFilter::fails_write() {
    if (fault_.kind != FaultKind::VanishWrite || write_failed_) return false;
    // Spent after one use, so a retry after the restart gets through.
    write_failed_ = true;
    return true;
}

std::expected<CommandKind, Refusal> FaultFilter::command_in(CommandKind kind) const {
    if (fault_.kind == FaultKind::Nack) return std::unexpected(Refusal{static_cast<std::uint8_t>(fault_.arg)});
    if (fault_.kind == FaultKind::WrongKind) {
        if (kind == CommandKind::ReadConfig) return CommandKind::Hardware;
        if (kind == CommandKind::Hardware) return CommandKind::ReadConfig;
    }
    return kind;
}

std::vector<InputReport> FaultFilter::answer_out(ResponseKind kind, std::uint8_t seq,
                                                 std::span<const std::uint8_t> payload) const {
    if (fault_.kind == FaultKind::NoAnswer) return {};
    std::vector<InputReport> out;
    if (fault_.kind == FaultKind::StaleNoop) {
        // Neither message answers the command: for seq 255 the Ack carries seq 0, and the Noop has
        // the right seq but the wrong kind.
        out.push_back(empty_message(ResponseKind::Ack, static_cast<std::uint8_t>(seq + 1)));
        out.push_back(empty_message(ResponseKind::Noop, seq));
    }

    std::vector<Report> reports = fault_.kind == FaultKind::BigAnswer && kind == ResponseKind::ConfigData
                                      ? split_response(to_byte(kind), seq, padded_to_max(payload))
                                      : split_response(to_byte(kind), seq, payload);
    if (reports.empty()) return out;
    switch (fault_.kind) {
    case FaultKind::RepeatChunk:
        // Chunks A, B become A, A, B; an answer of one chunk is left alone.
        if (reports.size() > 1) reports.insert(reports.begin() + 1, reports.front());
        break;
    case FaultKind::ChangeTotal: change_second_total(reports); break;
    case FaultKind::Kind9:
        for (Report& report : reports) change_header(report, [](Header& header) { header.kind = bad_response_kind; });
        break;
    case FaultKind::ShortReport: out.push_back(InputReport{reports.front(), short_report_size}); return out;
    case FaultKind::ShortLen: out.push_back(cut_within_len(reports.front())); return out;
    default: break;
    }
    std::ranges::transform(reports, std::back_inserter(out), whole);
    return out;
}

bool FaultFilter::vanishes_before_answer() const {
    // With vanish-answer:3 this turns true at the third read; with 0 it holds before the first
    // answer is queued.
    return fault_.kind == FaultKind::VanishAnswer && answers_read_ >= fault_.arg;
}

bool FaultFilter::answer_read() {
    ++answers_read_;
    return vanishes_before_answer();
}

TelemetryStep FaultFilter::telemetry_out(TelemetryStep step, std::uint64_t sent) const {
    switch (fault_.kind) {
    // vanish:100 lets reports 0 to 99 out and answers Gone when the next is due. A lower report
    // limit keeps `sent` from getting there, so the device falls silent instead.
    case FaultKind::Vanish: return sent >= fault_.arg ? TelemetryStep{Gone{}} : step;
    case FaultKind::Silent: return Silent{};
    default: break;
    }
    auto* report = std::get_if<InputReport>(&step);
    if (report == nullptr) return step;
    if (fault_.kind == FaultKind::BadState) set_state_byte(*report, bad_state_byte);
    using shared::hid::AudioTelemetryReport;
    // `sent` does not include this report: with underflow:500, reports 0 to 499 carry 0 and report
    // 500 carries 1.
    if (fault_.kind == FaultKind::Underflow)
        set_underflows(*report, &AudioTelemetryReport::dac_underflow_count, sent, fault_.arg);
    if (fault_.kind == FaultKind::UsbUnderflow)
        set_underflows(*report, &AudioTelemetryReport::usb_underflow_count, sent, fault_.arg);
    // Only the size shrinks, and an argument above the report's size changes nothing.
    if (fault_.kind == FaultKind::Short) report->size = std::min<std::size_t>(fault_.arg, report->size);
    return step;
}

bool FaultFilter::drops_flash_write() const { return fault_.kind == FaultKind::OldConfig; }

bool FaultFilter::comes_back() const { return fault_.kind != FaultKind::NeverBack; }

bool FaultFilter::denies_open() const { return fault_.kind == FaultKind::NoAccess; }

Identity FaultFilter::listed_identity(const Identity& before, Identity booted) const {
    // The manufacturer, product and serial texts still follow the new configuration.
    if (fault_.kind == FaultKind::OldIdentity) {
        booted.vendor_id = before.vendor_id;
        booted.product_id = before.product_id;
    }
    return booted;
}

}  // namespace vorl::emulated
