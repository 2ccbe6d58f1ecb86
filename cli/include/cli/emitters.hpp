// The three telemetry output formats behind one interface: a debug line per
// snapshot, CSV with a header row, or one JSON array on one line. Emitters
// never fail towards their caller: write failures are reported on standard
// error in fixed words and the emitter carries on.
#pragma once

#include <memory>
#include <string>

#include <shared/audio.hpp>

#include <cli/args.hpp>
#include <cli/output.hpp>

namespace vorl {

class StateEmitter {
public:
    virtual ~StateEmitter() = default;
    virtual void emit(const shared::AudioTelemetrySnapshot& snapshot) = 0;
    virtual void close() {}
    // The reader of the output has gone; further snapshots would be lost.
    virtual bool output_closed() const = 0;
};

class DebugEmitter final : public StateEmitter {
public:
    explicit DebugEmitter(Output& out) : out_(out) {}
    void emit(const shared::AudioTelemetrySnapshot& snapshot) override;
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
    void emit(const shared::AudioTelemetrySnapshot& snapshot) override;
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
    void emit(const shared::AudioTelemetrySnapshot& snapshot) override;
    void close() override;  // writes "]" once
    bool output_closed() const override { return out_.closed(); }

private:
    Output& out_;
    bool first_ = true;
    bool closed_ = false;
    std::string object_;
};

std::unique_ptr<StateEmitter> make_emitter(cli::Format format, Output& out);

}  // namespace vorl
