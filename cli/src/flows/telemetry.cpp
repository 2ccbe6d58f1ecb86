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

// `monitor --summary`: every snapshot the emitter is given also goes into the
// aggregates `watch` shows, which the flow prints on standard error at the end.
class SummarisingEmitter final : public StateEmitter {
public:
    SummarisingEmitter(std::unique_ptr<StateEmitter> inner, stats::TelemetryStats& model)
        : inner_(std::move(inner)), model_(model) {
        model_.appeared(unit_key, "", "");
    }
    void emit(const TelemetryRecord& record) override {
        model_.report(unit_key, record.snapshot, std::chrono::steady_clock::now(), std::chrono::system_clock::now());
        inner_->emit(record);
    }
    void close() override { inner_->close(); }
    bool output_closed() const override { return inner_->output_closed(); }

private:
    static constexpr const char* unit_key = "monitored";
    std::unique_ptr<StateEmitter> inner_;
    stats::TelemetryStats& model_;
};

// With --strict a stream cut short fails the command; a limit reached, a
// Ctrl-C or a reader that went away do not.
DeviceResult<void> judged(const StreamEnding& ending, bool strict, const std::optional<std::size_t>& count) {
    if (!strict) return {};
    const std::string reports =
        count ? fmt::format("{} of {} reports", ending.reports, *count) : fmt::format("{} reports", ending.reports);
    switch (ending.how) {
    case StreamEnding::How::Silence:
        return std::unexpected(DeviceError::message(units::silence_text(units::telemetry_timeout, reports)));
    case StreamEnding::How::FailedRead:
        return std::unexpected(DeviceError::message(
            fmt::format("telemetry stream ended on a failed read ({}) after {}", ending.cause, reports)));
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
    const stats::SystemClock clock;
    stats::TelemetryStats summary(clock);
    if (args.summary) emitter = std::make_unique<SummarisingEmitter>(std::move(emitter), summary);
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
