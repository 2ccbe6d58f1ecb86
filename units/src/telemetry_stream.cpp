#include <units/telemetry_stream.hpp>

#include <utility>
#include <variant>

#include <fmt/format.h>

#include <log/log.hpp>

namespace vorl::units {

std::string silence_text(std::chrono::milliseconds waited, std::string_view reports) {
    return fmt::format("telemetry stream fell silent (no report within {} ms) after {}", waited.count(), reports);
}

using How = StreamEnding::How;

TelemetryStream::TelemetryStream(hid::InputReader& reader, StreamRules rules)
    : reader_(reader), rules_(std::move(rules)) {
    // Reads that wait nothing would never add up to a silence.
    if (rules_.silence && rules_.slice <= std::chrono::milliseconds::zero()) rules_.slice = *rules_.silence;
}

StreamEnding TelemetryStream::ending(How how) const {
    StreamEnding ending{how};
    ending.reports = taken_;
    ending.unusable = unusable_;
    return ending;
}

Receipt TelemetryStream::receipt() const {
    Receipt receipt{std::nullopt, reader_.recorded_at()};
    if (!rules_.clock) return receipt;
    if (receipt.recorded) {
        receipt.at = ReceiveTime{} + std::chrono::duration_cast<ReceiveTime::duration>(*receipt.recorded);
    } else {
        receipt.at = rules_.clock();
    }
    return receipt;
}

std::variant<TelemetryStream::Pass, StreamEnding> TelemetryStream::pass(TelemetrySink& sink,
                                                                        const std::atomic<bool>& stop) {
    // Without a limit nothing is counted, so the loop runs until something else ends it.
    if (rules_.count && taken_ >= *rules_.count) return ending(How::Complete);
    if (stop.load(std::memory_order_relaxed)) return ending(How::Stopped);
    // A recording played to its end sends nothing more: no waiting for it.
    if (reader_.ended()) return ending(How::RecordingEnded);
    const auto wait = rules_.silence ? std::min(rules_.slice, *rules_.silence - quiet_) : rules_.slice;
    auto reading = read_telemetry(reader_, wait);
    if (!reading) {
        auto failed =
            ending(reading.error().kind() == DeviceError::Kind::Disconnected ? How::Disconnected : How::Failed);
        failed.error = reading.error();
        return failed;
    }
    if (std::holds_alternative<Silence>(*reading)) {
        if (!rules_.silence) return Pass::Idle;
        quiet_ += wait;
        if (quiet_ < *rules_.silence) return Pass::Next;
        auto silent = ending(How::Silence);
        silent.waited = quiet_;
        return silent;
    }
    quiet_ = std::chrono::milliseconds::zero();
    if (auto* unusable = std::get_if<UnusableReport>(&*reading)) {
        ++unusable_;
        if (rules_.unusable == OnUnusable::Count) {
            sink.unusable(*unusable, receipt());
            return Pass::Next;
        }
        log::error("unable to parse telemetry report: {}", unusable->cause);
        auto unusable_ending = ending(How::Unusable);
        unusable_ending.report = std::move(*unusable);
        return unusable_ending;
    }
    sink.take(std::get<shared::AudioTelemetrySnapshot>(*reading), receipt());
    ++taken_;
    if (sink.closed()) {
        log::debug("standard output closed");
        return ending(How::OutputClosed);
    }
    return Pass::Next;
}

std::optional<StreamEnding> TelemetryStream::run(TelemetrySink& sink, const std::atomic<bool>& stop,
                                                 std::size_t budget) {
    for (std::size_t passes = 0; passes < budget; ++passes) {
        auto outcome = pass(sink, stop);
        if (auto* ended = std::get_if<StreamEnding>(&outcome)) return std::move(*ended);
        if (std::get<Pass>(outcome) == Pass::Idle) return std::nullopt;
    }
    return std::nullopt;
}

StreamEnding stream_telemetry(hid::InputReader& reader, TelemetrySink& sink, const StreamRules& rules,
                              const std::atomic<bool>& stop) {
    TelemetryStream stream(reader, rules);
    std::optional<StreamEnding> ending;
    while (!ending) ending = stream.run(sink, stop);
    switch (ending->how) {
    case How::Silence:
    case How::Disconnected:
    case How::Failed:
    case How::Unusable: log::warn("telemetry stream ended"); break;
    case How::RecordingEnded: log::info("the recording has ended"); break;
    default: break;
    }
    log::info("telemetry complete");
    return std::move(*ending);
}

}  // namespace vorl::units
