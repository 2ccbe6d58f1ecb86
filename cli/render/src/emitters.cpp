#include <cli/render/emitters.hpp>

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

namespace vorl::cli {

using shared::AudioTelemetrySnapshot;

namespace {

void append_number(std::string& out, std::uint32_t value) {
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void report(const char* prefix, std::error_code error) {
    std::fputs(fmt::format("{}: {}\n", prefix, describe(error)).c_str(), stderr);
}

constexpr std::string_view csv_header =
    "state,average_buffer_fill,frame_count,dac_underflow_count,usb_underflow_count,dac_overflow_count,cur_rate,"
    "fb_rate_estimate\n";

// The object that JSON and JSON Lines share. The state names and the time
// are plain ASCII without quotes or backslashes, so they need no escaping.
void append_json_object(std::string& out, const TelemetryRecord& record) {
    const AudioTelemetrySnapshot& snapshot = record.snapshot;
    out += '{';
    if (record.received) {
        out += "\"time\":\"";
        append_rfc3339_utc(out, *record.received);
        out += "\",";
    }
    out += "\"state\":\"";
    out += shared::name(snapshot.state);
    out += "\",\"average_buffer_fill\":";
    append_number(out, snapshot.average_buffer_fill);
    out += ",\"frame_count\":";
    append_number(out, snapshot.frame_count);
    out += ",\"dac_underflow_count\":";
    append_number(out, snapshot.dac_underflow_count);
    out += ",\"usb_underflow_count\":";
    append_number(out, snapshot.usb_underflow_count);
    out += ",\"dac_overflow_count\":";
    append_number(out, snapshot.dac_overflow_count);
    out += ",\"cur_rate\":";
    append_number(out, snapshot.cur_rate);
    out += ",\"fb_rate_estimate\":";
    shared::append_float_text(out, snapshot.fb_rate_estimate);
    out += '}';
}

}  // namespace

void DebugEmitter::emit(const TelemetryRecord& record) {
    line_.clear();
    if (record.received) {
        append_rfc3339_utc(line_, *record.received);
        line_ += ' ';
    }
    shared::append_debug(line_, record.snapshot);
    line_ += '\n';
    // Standard output passes a line on when its line feed is written; a
    // failure here is dropped without a word.
    if (out_.write(line_)) (void)out_.flush();
}

void CsvEmitter::emit(const TelemetryRecord& record) {
    const AudioTelemetrySnapshot& snapshot = record.snapshot;
    record_.clear();
    if (!header_written_) {
        if (record.received) record_ += "time,";
        record_ += csv_header;
    }
    if (record.received) {
        append_rfc3339_utc(record_, *record.received);
        record_ += ',';
    }
    record_ += shared::name(snapshot.state);
    for (const std::uint32_t field :
         {std::uint32_t{snapshot.average_buffer_fill}, snapshot.frame_count,
          std::uint32_t{snapshot.dac_underflow_count}, std::uint32_t{snapshot.usb_underflow_count},
          std::uint32_t{snapshot.dac_overflow_count}, snapshot.cur_rate}) {
        record_ += ',';
        append_number(record_, field);
    }
    record_ += ',';
    shared::append_float_text(record_, snapshot.fb_rate_estimate);
    record_ += '\n';
    if (auto written = out_.write(record_); !written) {
        report("Serialization error", written.error());
        return;
    }
    header_written_ = true;
    (void)out_.flush();
}

JsonEmitter::JsonEmitter(Output& out) : out_(out) {
    if (auto written = out_.write("["); !written) report("Write error", written.error());
}

void JsonEmitter::emit(const TelemetryRecord& record) {
    if (!first_) {
        if (auto written = out_.write(","); !written) report("Write error", written.error());
    }
    first_ = false;
    object_.clear();
    append_json_object(object_, record);
    if (auto written = out_.write(object_); !written) report("Serialization error", written.error());
    (void)out_.flush();
}

void JsonEmitter::close() {
    if (closed_) return;
    closed_ = true;
    // Nobody reads a stream whose reader has gone; closing the array there
    // would only add a failure line.
    if (out_.closed()) return;
    if (auto written = out_.write("]"); !written) report("Write error", written.error());
    (void)out_.flush();
}

void JsonLinesEmitter::emit(const TelemetryRecord& record) {
    line_.clear();
    append_json_object(line_, record);
    line_ += '\n';
    if (auto written = out_.write(line_); !written) {
        report("Serialization error", written.error());
        return;
    }
    (void)out_.flush();
}

std::unique_ptr<StateEmitter> make_emitter(Format format, Output& out) {
    switch (format) {
    case Format::Csv: return std::make_unique<CsvEmitter>(out);
    case Format::Json: return std::make_unique<JsonEmitter>(out);
    case Format::JsonLines: return std::make_unique<JsonLinesEmitter>(out);
    case Format::Debug: break;
    }
    return std::make_unique<DebugEmitter>(out);
}

}  // namespace vorl::cli
