#include <cli/flows/telemetry_stream.hpp>

#include <utility>

namespace vorl::cli {

StreamEnding emit_telemetry_reports(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<StateEmitter> emitter,
                                    const std::optional<std::size_t>& count, const std::atomic<bool>& stop,
                                    const ReceiveClock& clock) {
    const units::StreamRules rules{.count = count,
                                   .silence = units::telemetry_timeout,
                                   .slice = units::telemetry_timeout,
                                   .unusable = units::OnUnusable::End,
                                   .clock = clock};
    auto ending = units::stream_telemetry(*reader, *emitter, rules, stop);
    emitter.reset();
    reader.reset();
    return ending;
}

}  // namespace vorl::cli
