// The telemetry output formats behind one interface: a debug line per
// snapshot, CSV with a header row, one JSON array on one line, or JSON Lines
// (one object per line). Emitters never fail towards their caller: write
// failures are reported on standard error in fixed words and the emitter
// carries on.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <shared/audio.hpp>

#include <cli/render/formats.hpp>
#include <cli/render/output.hpp>
#include <cli/render/timestamp.hpp>
#include <units/telemetry_stream.hpp>

namespace vorl::cli {

// One snapshot as the telemetry stream hands it on. `received` is the host's
// time of receipt when the command asked for timestamps; it then comes first
// in every format (a "time" field, or a prefix of the debug line). A stream
// stamps either every record or none.
struct TelemetryRecord {
    // A snapshot alone is a record without a time.
    TelemetryRecord(const shared::AudioTelemetrySnapshot& snapshot, std::optional<ReceiveTime> received = std::nullopt)
        : snapshot(snapshot), received(received) {}

    shared::AudioTelemetrySnapshot snapshot;
    std::optional<ReceiveTime> received;
    // A replayed report's time since the recording started.
    std::optional<std::chrono::microseconds> recorded{};
};

// An emitter is where a telemetry stream's snapshots go.
class StateEmitter : public units::TelemetrySink {
public:
    virtual void emit(const TelemetryRecord& record) = 0;
    virtual void close() {}
    // The reader of the output has gone; further snapshots would be lost.
    virtual bool output_closed() const = 0;

    void take(const shared::AudioTelemetrySnapshot& snapshot, const units::Receipt& receipt) final {
        TelemetryRecord record(snapshot, receipt.at);
        record.recorded = receipt.recorded;
        emit(record);
    }
    bool closed() const final { return output_closed(); }
};

class DebugEmitter final : public StateEmitter {
public:
    explicit DebugEmitter(Output& out) : out_(out) {}
    void emit(const TelemetryRecord& record) override;
    bool output_closed() const override { return out_.closed(); }

private:
    Output& out_;
    std::string line_;
};

class CsvEmitter final : public StateEmitter {
public:
    explicit CsvEmitter(Output& out) : out_(out) {}
    ~CsvEmitter() override { (void)out_.flush(); }
    CsvEmitter(const CsvEmitter&) = delete;
    CsvEmitter& operator=(const CsvEmitter&) = delete;
    void emit(const TelemetryRecord& record) override;
    bool output_closed() const override { return out_.closed(); }

private:
    Output& out_;
    bool header_written_ = false;
    std::string record_;
};

class JsonEmitter final : public StateEmitter {
public:
    explicit JsonEmitter(Output& out);  // writes "[" at once
    ~JsonEmitter() override { close(); }
    JsonEmitter(const JsonEmitter&) = delete;
    JsonEmitter& operator=(const JsonEmitter&) = delete;
    void emit(const TelemetryRecord& record) override;
    void close() override;  // writes "]" once
    bool output_closed() const override { return out_.closed(); }

private:
    Output& out_;
    bool first_ = true;
    bool closed_ = false;
    std::string object_;
};

// Each object on a line of its own, as log shippers and stream readers take
// them while the stream runs; nothing before the first or after the last.
class JsonLinesEmitter final : public StateEmitter {
public:
    explicit JsonLinesEmitter(Output& out) : out_(out) {}
    void emit(const TelemetryRecord& record) override;
    bool output_closed() const override { return out_.closed(); }

private:
    Output& out_;
    std::string line_;
};

std::unique_ptr<StateEmitter> make_emitter(Format format, Output& out);

}  // namespace vorl::cli
