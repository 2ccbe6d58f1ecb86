#include "handles.hpp"

#include <mutex>
#include <unordered_map>

namespace vorl::c_api {

namespace {

std::mutex registry_mutex;
std::unordered_map<const void*, HandleKind>& registry() {
    static std::unordered_map<const void*, HandleKind> live;
    return live;
}

}  // namespace

void register_handle(const void* handle, HandleKind kind) {
    const std::lock_guard lock(registry_mutex);
    registry().emplace(handle, kind);
}

void unregister_handle(const void* handle) {
    const std::lock_guard lock(registry_mutex);
    registry().erase(handle);
}

UnitCall::UnitCall(const vorl_unit* unit) {
    if (unit == nullptr) return;
    const std::lock_guard lock(registry_mutex);
    const auto found = registry().find(unit);
    if (found == registry().end() || found->second != HandleKind::Unit) return;
    const std::lock_guard counting(unit->calls_mutex);
    ++unit->calls;
    unit_ = unit;
}

UnitCall::~UnitCall() {
    if (unit_ == nullptr) return;
    const std::lock_guard counting(unit_->calls_mutex);
    if (--unit_->calls == 0) unit_->idle.notify_all();
}

void close_unit(vorl_unit* unit) {
    {
        const std::lock_guard lock(registry_mutex);
        const auto found = registry().find(unit);
        if (unit == nullptr || found == registry().end() || found->second != HandleKind::Unit) return;
        registry().erase(found);
        unit->closing = true;
        // A stream is freed only once it is unregistered, under this lock.
        for (const auto& [handle, kind] : registry()) {
            if (kind != HandleKind::Stream) continue;
            auto* stream = static_cast<vorl_stream*>(const_cast<void*>(handle));
            if (stream->unit == unit) stream->ring.cancel();
        }
    }
    {
        std::unique_lock counting(unit->calls_mutex);
        unit->idle.wait(counting, [unit] { return unit->calls == 0; });
    }
    vorl_context* context = unit->context;
    delete unit;
    --context->children;
}

bool is_live(const void* handle, HandleKind kind) {
    if (handle == nullptr) return false;
    const std::lock_guard lock(registry_mutex);
    const auto found = registry().find(handle);
    return found != registry().end() && found->second == kind;
}

}  // namespace vorl::c_api
