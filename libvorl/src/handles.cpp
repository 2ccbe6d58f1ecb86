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

bool is_live(const void* handle, HandleKind kind) {
    if (handle == nullptr) return false;
    const std::lock_guard lock(registry_mutex);
    const auto found = registry().find(handle);
    return found != registry().end() && found->second == kind;
}

}  // namespace vorl::c_api
