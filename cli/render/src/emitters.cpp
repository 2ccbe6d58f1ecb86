#include <cli/render/emitters.hpp>

#include <cstdio>

#include <fmt/format.h>

#include <shared/telemetry_fields.hpp>

namespace vorl::cli {

namespace {

void report(const char* prefix, std::error_code error) {
    std::fputs(fmt::format("{}: {}\n", prefix, describe(error)).c_str(), stderr);
}

// The field keys, in the order of the row.
void append_csv_header(std::string& out) {
    for (const auto& field : shared::telemetry_fields) {
        if (&field != &shared::telemetry_fields.front()) out += ',';
        out += field.key;
    }
    out += '\n';
}

// The object that JSON and JSON Lines share. The state names and the time
// are plain ASCII without quotes or backslashes, so they need no escaping.
void append_json_object(std::string& out, const TelemetryRecord& record) {
    out += '{';
    if (record.received) {
        out += "\"time\":\"";
        append_rfc3339_utc(out, *record.received);
        out += "\",";
    }
    for (const auto& field : shared::telemetry_fields) {
        if (&field != &shared::telemetry_fields.front()) out += ',';
        out += '"';
        out += field.key;
        out += "\":";
        const bool quoted = field.value == shared::ValueKind::State;
        if (quoted) out += '"';
        shared::append_value(out, field, record.snapshot);
        if (quoted) out += '"';
    }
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
    record_.clear();
    if (!header_written_) {
        if (record.received) record_ += "time,";
        append_csv_header(record_);
    }
    if (record.received) {
        append_rfc3339_utc(record_, *record.received);
        record_ += ',';
    }
    for (const auto& field : shared::telemetry_fields) {
        if (&field != &shared::telemetry_fields.front()) record_ += ',';
        shared::append_value(record_, field, record.snapshot);
    }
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
