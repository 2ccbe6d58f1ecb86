#include <cli/failure_words.hpp>
#include <cli/flows/telemetry.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include <shared/interfaces.hpp>
#include <stats/telemetry_stats.hpp>

#include <cli/flows/stop_flag.hpp>
#include <cli/flows/telemetry_stream.hpp>
#include <log/log.hpp>
#include <units/telemetry.hpp>

namespace vorl::cli {

namespace {

// Without timestamps the stream reads no clock at all.
ReceiveClock receive_clock(bool timestamps) {
    if (!timestamps) return {};
    return [] { return std::chrono::system_clock::now(); };
}

// The summary's clock: the host's steady clock, or, once a replayed report
// has come, the recording's own time, so that a replay's summary spans what
// was recorded rather than how long the replay took.
class SummaryClock final : public stats::Clock {
public:
    stats::SteadyTime now() const override {
        return recorded_ ? start_ + std::chrono::duration_cast<stats::SteadyTime::duration>(*recorded_)
                         : std::chrono::steady_clock::now();
    }
    void follow(const std::optional<std::chrono::microseconds>& recorded) {
        if (recorded) recorded_ = recorded;
    }

private:
    stats::SteadyTime start_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::microseconds> recorded_;
};

// `monitor --summary`: every snapshot the emitter is given also goes into the
// aggregates `watch` shows, which the flow prints on standard error at the end.
class SummarisingEmitter final : public StateEmitter {
public:
    SummarisingEmitter(std::unique_ptr<StateEmitter> inner, stats::TelemetryStats& model, SummaryClock& clock)
        : inner_(std::move(inner)), model_(model), clock_(clock) {
        model_.appeared(unit_key, "", "");
    }
    void emit(const TelemetryRecord& record) override {
        clock_.follow(record.recorded);
        model_.report(unit_key, record.snapshot, clock_.now(),
                      record.received.value_or(std::chrono::system_clock::now()));
        inner_->emit(record);
    }
    void close() override { inner_->close(); }
    bool output_closed() const override { return inner_->output_closed(); }

private:
    static constexpr const char* unit_key = "monitored";
    std::unique_ptr<StateEmitter> inner_;
    stats::TelemetryStats& model_;
    SummaryClock& clock_;
};

std::string cause(const StreamEnding& ending) {
    if (ending.report) return units::unusable_text(*ending.report);
    return ending.error ? ending.error->display() : std::string();
}

// With --strict a stream cut short fails the command; a limit reached, a
// Ctrl-C, a reader that went away or a recording played to its end do not,
// unless the recording ended before the limit.
DeviceResult<void> judged(const StreamEnding& ending, bool strict, const std::optional<std::size_t>& count) {
    if (!strict) return {};
    const std::string reports =
        count ? fmt::format("{} of {} reports", ending.reports, *count) : fmt::format("{} reports", ending.reports);
    switch (ending.how) {
    case StreamEnding::How::Silence:
        return std::unexpected(DeviceError::message(units::silence_text(ending.waited, reports)));
    case StreamEnding::How::Disconnected:
    case StreamEnding::How::Failed:
    case StreamEnding::How::Unusable:
        return std::unexpected(DeviceError::message(
            fmt::format("telemetry stream ended on a failed read ({}) after {}", cause(ending), reports)));
    case StreamEnding::How::RecordingEnded:
        if (!count || ending.reports >= *count) return {};
        return std::unexpected(DeviceError::message(fmt::format("the recording ended after {}", reports)));
    default: return {};
    }
}

}  // namespace

DeviceResult<void> monitor(Context& ctx, const units::UnitSelector& selector, const MonitorArgs& args) {
    log::info("monitoring telemetry");
    // Nothing reaches standard output before the interface is open: the
    // emitter (the JSON one writes "[" at once) is made only after the reader.
    auto reader = units::open_telemetry(ctx.hid, selector);
    if (!reader) return failed(reader.error());
    auto emitter = make_emitter(args.format, ctx.out);
    SummaryClock clock;
    stats::TelemetryStats summary(clock);
    if (args.summary) emitter = std::make_unique<SummarisingEmitter>(std::move(emitter), summary, clock);
    const auto stop = stop_on_signals();
    const auto ending = emit_telemetry_reports(std::move(*reader), std::move(emitter), args.count, *stop,
                                               receive_clock(args.timestamps));
    if (args.summary) std::fputs(stats::summary_text(summary, summary.units().front()).c_str(), stderr);
    return judged(ending, args.strict, args.count);
}

DeviceResult<void> status(Context& ctx, const units::UnitSelector& selector, const StatusArgs& args) {
    log::info("reading telemetry");
    auto reader = units::open_telemetry(ctx.hid, selector);
    if (!reader) return failed(reader.error());
    auto emitter = make_emitter(args.format, ctx.out);
    const std::atomic<bool> never_set{false};
    const std::optional<std::size_t> one{1};
    const auto ending =
        emit_telemetry_reports(std::move(*reader), std::move(emitter), one, never_set, receive_clock(args.timestamps));
    return judged(ending, args.strict, one);
}

}  // namespace vorl::cli
