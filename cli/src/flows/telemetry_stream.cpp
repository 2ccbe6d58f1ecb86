#include <cli/flows/telemetry_stream.hpp>

#include <array>
#include <expected>
#include <string>
#include <utility>

#include <log/log.hpp>
#include <units/telemetry.hpp>

namespace vorl::cli {

namespace {

using How = StreamEnding::How;

// A report whose state byte is no AudioState has no snapshot; it ends the
// stream like any other report that cannot be used.
std::expected<TelemetryRecord, StreamEnding> next_record(hid::InputReader& reader, const ReceiveClock& clock) {
    auto report = units::read_telemetry_report(reader);
    if (!report) return std::unexpected(StreamEnding{How::FailedRead, 0, report.error().display()});
    if (!*report) return std::unexpected(StreamEnding{How::Silence});
    std::optional<ReceiveTime> received;
    if (clock) received = clock();
    auto snapshot = shared::hid::to_snapshot(**report);
    if (!snapshot) {
        log::error("unable to parse telemetry report: {}", snapshot.error().message());
        return std::unexpected(StreamEnding{How::FailedRead, 0, snapshot.error().message()});
    }
    return TelemetryRecord{*snapshot, received};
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
