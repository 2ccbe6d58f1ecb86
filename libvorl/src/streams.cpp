// Telemetry streams: a unit's reports read on the library's own thread into
// a ring (telemetry_ring.hpp), taken out by the caller.
#include <vorl/vorl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <units/telemetry.hpp>

#include "telemetry_ring.hpp"

#include "guarded.hpp"
#include "handles.hpp"
#include "status.hpp"
#include "unit_choice.hpp"

namespace vorl::c_api {

namespace {

// A ring's reports are made when the stream opens.
constexpr std::uint32_t max_stream_capacity = VORL_STREAM_MAX_CAPACITY;
constexpr std::uint32_t default_stream_capacity = 65536;

std::int32_t open_stream(vorl_unit* unit, const vorl_stream_options& options, RingRules rules, vorl_stream** stream) {
    return guarded([&]() -> std::int32_t {
        if (stream == nullptr) return invalid("stream is null");
        *stream = nullptr;
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        if (options.capacity > max_stream_capacity) {
            return invalid(fmt::format("a stream holds at most {} reports", max_stream_capacity));
        }
        auto reader = units::open_telemetry(*unit->context->hid, unit->pinned);
        if (!reader) return fail(of_unit(reader.error(), *unit));
        const std::size_t reports = options.capacity == 0 ? default_stream_capacity : options.capacity;
        vorl_stream* opened =
            new_child<vorl_stream>(unit->context, HandleKind::Stream, std::move(*reader), reports, rules);
        opened->unit = unit;
        try {
            opened->ring.start();
        } catch (...) {
            close_child(opened, HandleKind::Stream);
            throw;
        }
        *stream = opened;
        return VORL_OK;
    });
}

}  // namespace

}  // namespace vorl::c_api

using namespace vorl;
using namespace vorl::c_api;

extern "C" {

int32_t vorl_stream_open(vorl_unit* unit, uint32_t capacity, vorl_stream** stream) {
    const vorl_stream_options options{sizeof(vorl_stream_options), capacity, 0, 0};
    return open_stream(unit, options, RingRules{}, stream);
}

int32_t vorl_stream_open_with(vorl_unit* unit, const vorl_stream_options* options, vorl_stream** stream) {
    if (options == nullptr) return vorl_stream_open(unit, 0, stream);
    return guarded([&]() -> std::int32_t {
        if (stream != nullptr) *stream = nullptr;
        if (options->struct_size != sizeof(vorl_stream_options)) return unknown_size("vorl_stream_options");
        if ((options->flags & ~VORL_STREAM_END_ON_UNUSABLE) != 0) return invalid("unknown stream flags");
        RingRules rules;
        rules.silence =
            options->silence_ms == 0 ? std::nullopt : std::optional(std::chrono::milliseconds(options->silence_ms));
        rules.end_on_unusable = (options->flags & VORL_STREAM_END_ON_UNUSABLE) != 0;
        return open_stream(unit, *options, rules, stream);
    });
}

int32_t vorl_stream_read(vorl_stream* stream, void* records, size_t capacity, size_t record_size, int32_t timeout_ms,
                         size_t* count) {
    return guarded([&]() -> std::int32_t {
        if (count != nullptr) *count = 0;
        if (!is_live(stream, HandleKind::Stream)) return bad_handle("vorl_stream");
        if (count == nullptr) return invalid("count is null");
        if (records == nullptr || capacity == 0) return invalid("no room for records");
        if (record_size < sizeof(vorl_snapshot)) return unknown_size("vorl_snapshot (record_size)");
        return stream->ring.take(records, capacity, record_size, timeout_ms, *count);
    });
}

int32_t vorl_stream_stats_get(vorl_stream* stream, vorl_stream_stats* stats) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(stream, HandleKind::Stream)) return bad_handle("vorl_stream");
        if (stats == nullptr) return invalid("stats is null");
        if (stats->struct_size != sizeof(vorl_stream_stats)) return unknown_size("vorl_stream_stats");
        const RingCounts counts = stream->ring.counts();
        stats->received = counts.received;
        stats->dropped = counts.dropped;
        stats->unusable = counts.unusable;
        stats->buffered = counts.buffered;
        return VORL_OK;
    });
}

int32_t vorl_stream_ending_get(vorl_stream* stream, vorl_stream_ending* ending) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(stream, HandleKind::Stream)) return bad_handle("vorl_stream");
        if (ending == nullptr) return invalid("ending is null");
        if (ending->struct_size != sizeof(vorl_stream_ending)) return unknown_size("vorl_stream_ending");
        *ending = stream->ring.ending();
        return VORL_OK;
    });
}

int32_t vorl_stream_cancel(vorl_stream* stream) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(stream, HandleKind::Stream)) return bad_handle("vorl_stream");
        stream->ring.cancel();
        return VORL_OK;
    });
}

void vorl_stream_close(vorl_stream* stream) {
    (void)guarded([&] {
        // The ring's thread stops before the stream is freed.
        close_child(stream, HandleKind::Stream);
        return VORL_OK;
    });
}

}  // extern "C"
