#include <units/telemetry_stream.hpp>

#include <expected>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <log/log.hpp>
#include <units/telemetry.hpp>

namespace vorl::units {

std::string silence_text(std::chrono::milliseconds waited, std::string_view reports) {
    return fmt::format("telemetry stream fell silent (no report within {} ms) after {}", waited.count(), reports);
}

namespace {

using How = StreamEnding::How;

struct Received {
    shared::AudioTelemetrySnapshot snapshot;
    std::optional<ReceiveTime> when;
};

// A report that gives no snapshot ends the stream like a failed read.
std::expected<Received, StreamEnding> next_snapshot(hid::InputReader& reader, const ReceiveClock& clock) {
    auto reading = read_telemetry(reader);
    if (!reading) return std::unexpected(StreamEnding{How::FailedRead, 0, reading.error().display()});
    if (std::holds_alternative<Silence>(*reading)) return std::unexpected(StreamEnding{How::Silence});
    if (const auto* unusable = std::get_if<UnusableReport>(&*reading)) {
        log::error("unable to parse telemetry report: {}", unusable->cause);
        return std::unexpected(StreamEnding{How::FailedRead, 0, unusable_text(*unusable)});
    }
    std::optional<ReceiveTime> when;
    if (clock) when = clock();
    return Received{std::get<shared::AudioTelemetrySnapshot>(*reading), when};
}

}  // namespace

StreamEnding stream_telemetry(hid::InputReader& reader, SnapshotSink& sink, const std::optional<std::size_t>& count,
                              const std::atomic<bool>& stop, const ReceiveClock& clock) {
    // Without a limit nothing is counted, so the loop runs until it is stopped.
    const std::size_t limit = count.value_or(1);
    std::size_t counted = 0;
    std::size_t taken = 0;
    StreamEnding ending{How::Complete};
    while (counted < limit) {
        if (stop.load(std::memory_order_relaxed)) {
            ending.how = How::Stopped;
            break;
        }
        auto next = next_snapshot(reader, clock);
        if (!next) {
            log::warn("telemetry stream ended");
            ending = std::move(next.error());
            break;
        }
        sink.take(next->snapshot, next->when);
        ++taken;
        if (count) ++counted;
        if (sink.closed()) {
            log::debug("standard output closed");
            ending.how = How::OutputClosed;
            break;
        }
    }
    log::info("telemetry complete");
    ending.reports = taken;
    return ending;
}

}  // namespace vorl::units
