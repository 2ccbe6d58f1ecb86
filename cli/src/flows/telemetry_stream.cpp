#include <cli/flows/telemetry_stream.hpp>

#include <array>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include <log/log.hpp>
#include <units/telemetry.hpp>

namespace vorl::cli {

namespace {

using How = StreamEnding::How;

// A report that gives no snapshot ends the stream like a failed read.
std::expected<TelemetryRecord, StreamEnding> next_record(hid::InputReader& reader, const ReceiveClock& clock) {
    auto reading = units::read_telemetry(reader);
    if (!reading) return std::unexpected(StreamEnding{How::FailedRead, 0, reading.error().display()});
    if (std::holds_alternative<units::Silence>(*reading)) return std::unexpected(StreamEnding{How::Silence});
    if (const auto* unusable = std::get_if<units::UnusableReport>(&*reading)) {
        log::error("unable to parse telemetry report: {}", unusable->cause);
        return std::unexpected(StreamEnding{How::FailedRead, 0, units::unusable_text(*unusable)});
    }
    std::optional<ReceiveTime> received;
    if (clock) received = clock();
    return TelemetryRecord{std::get<shared::AudioTelemetrySnapshot>(*reading), received};
}

}  // namespace

StreamEnding emit_telemetry_reports(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<StateEmitter> emitter,
                                    const std::optional<std::size_t>& count, const std::atomic<bool>& stop,
                                    const ReceiveClock& clock) {
    // Without a limit nothing is counted, so the loop runs until it is stopped.
    const std::size_t limit = count.value_or(1);
    std::size_t counted = 0;
    std::size_t emitted = 0;
    StreamEnding ending{How::Complete};
    while (counted < limit) {
        if (stop.load(std::memory_order_relaxed)) {
            ending.how = How::Stopped;
            break;
        }
        auto record = next_record(*reader, clock);
        if (!record) {
            log::warn("telemetry stream ended");
            ending = std::move(record.error());
            break;
        }
        emitter->emit(*record);
        ++emitted;
        if (count) ++counted;
        if (emitter->output_closed()) {
            log::debug("standard output closed");
            ending.how = How::OutputClosed;
            break;
        }
    }
    log::info("telemetry complete");
    emitter.reset();
    reader.reset();
    ending.reports = emitted;
    return ending;
}

}  // namespace vorl::cli
