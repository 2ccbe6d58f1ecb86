// The objects behind the C API's opaque handles, the registry that tells a
// live handle from a closed, foreign or null one before it is touched, and
// the opening and freeing of the handles a context counts as its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <vorl/vorl.h>

#include <hid/hid_access.hpp>
#include <units/diagnosis.hpp>
#include <units/selection.hpp>

#include "telemetry_ring.hpp"

namespace vorl::c_api {

enum class HandleKind : std::uint32_t {
    Context = 0x766f7201,
    UnitList,
    Unit,
    Stream,
    Diagnosis,
};

void register_handle(const void* handle, HandleKind kind);
void unregister_handle(const void* handle);
bool is_live(const void* handle, HandleKind kind);

}  // namespace vorl::c_api

struct vorl_unit;

struct vorl_context {
    std::unique_ptr<vorl::hid::HidAccess> hid;
    // Units, lists, streams and diagnoses open from it.
    std::atomic<std::size_t> children{0};
};

struct vorl_unit_list {
    vorl_context* context;
    std::vector<vorl::units::Unit> units;
};

struct vorl_unit {
    vorl_context* context;
    vorl::units::Unit found;
    // The one unit this handle names, whatever else is plugged in; it
    // follows the unit through a restart with a new ID or serial number.
    vorl::units::UnitSelector pinned;
    // Set as vorl_unit_close begins: a restart wait under way ends as
    // cancelled. The handle is freed once no call on it is under way.
    std::atomic<bool> closing{false};
    mutable std::mutex calls_mutex{};
    mutable std::condition_variable idle{};
    mutable std::size_t calls = 0;
};

struct vorl_stream {
    vorl_stream(vorl_context* context, std::unique_ptr<vorl::hid::InputReader> reader, std::size_t capacity,
                vorl::c_api::RingRules rules)
        : context(context), ring(std::move(reader), capacity, rules) {}
    vorl_context* context;
    vorl::c_api::TelemetryRing ring;
    // The unit it was opened from, which cancels it as it closes.
    const vorl_unit* unit = nullptr;
};

struct vorl_diagnosis {
    vorl_context* context;
    struct Entry {
        std::int32_t unit;
        vorl::units::Check check;
        std::string serial;
    };
    std::vector<Entry> entries;
};

namespace vorl::c_api {

// A handle opened from `context`, registered as live and counted as one of
// the context's.
template <class T, class... A>
T* new_child(vorl_context* context, HandleKind kind, A&&... args) {
    std::unique_ptr<T> handle(new T{context, std::forward<A>(args)...});
    register_handle(handle.get(), kind);
    ++context->children;
    return handle.release();
}

// A call on a unit: while it lasts, the handle is not freed (vorl_unit_close
// waits for it). False when the handle is not a live unit.
class UnitCall {
public:
    explicit UnitCall(const vorl_unit* unit);
    ~UnitCall();
    UnitCall(const UnitCall&) = delete;
    UnitCall& operator=(const UnitCall&) = delete;
    explicit operator bool() const { return unit_ != nullptr; }

private:
    const vorl_unit* unit_ = nullptr;
};

// vorl_unit_close: no new call on the unit, its restart wait (if one is under
// way) cancelled, its streams cancelled; freed once the calls under way end.
void close_unit(vorl_unit* unit);

// Frees a live handle opened from a context; anything else is left alone.
template <class T>
void close_child(T* handle, HandleKind kind) {
    if (!is_live(handle, kind)) return;
    unregister_handle(handle);
    vorl_context* context = handle->context;
    delete handle;
    --context->children;
}

}  // namespace vorl::c_api
