// Contexts (where units come from), device IDs and the lists of the units
// present.
#include <vorl/vorl.h>

#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <hid/usb_vid_pid.hpp>
#include <log/log.hpp>
#include <units/device_source.hpp>
#include <units/selection.hpp>

#include "guarded.hpp"
#include "handles.hpp"
#include "serialized_access.hpp"
#include "status.hpp"
#include "unit_choice.hpp"

namespace vorl::c_api {

namespace {

// Library callers see no log lines unless VORL_LOG asks for them.
void quiet_logger_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        log::Environment environment = log::Environment::from_process();
        if (!environment.filter) environment.filter = "off";
        log::init(environment);
    });
}

// Where the caller's source (null: the environment's choice) says units come
// from, into `out`.
std::int32_t source_of(const vorl_source* given, units::DeviceSource& out) {
    std::int32_t kind = VORL_SOURCE_ENVIRONMENT;
    if (given != nullptr) {
        if (given->struct_size != sizeof(vorl_source)) return unknown_size("vorl_source");
        kind = given->kind;
    }
    switch (kind) {
    case VORL_SOURCE_ENVIRONMENT: out = units::source_from_environment(); return VORL_OK;
    case VORL_SOURCE_SYSTEM: out = units::SystemDevices{}; return VORL_OK;
    case VORL_SOURCE_VIRTUAL:
    case VORL_SOURCE_REPLAY:
        if (given->path == nullptr || *given->path == '\0') return invalid("the source's path is empty");
        if (kind == VORL_SOURCE_VIRTUAL) {
            out = units::VirtualDevice{given->path};
        } else {
            out = units::Replay{given->path};
        }
        return VORL_OK;
    default: return invalid("no such source kind");
    }
}

}  // namespace

}  // namespace vorl::c_api

using namespace vorl;
using namespace vorl::c_api;

extern "C" {

int32_t vorl_context_open(const vorl_source* source, vorl_context** context) {
    return guarded([&]() -> std::int32_t {
        if (context == nullptr) return invalid("context is null");
        *context = nullptr;
        units::DeviceSource chosen_source;
        if (const auto status = source_of(source, chosen_source); status != VORL_OK) return status;
        quiet_logger_once();
        auto hid = units::open_source(chosen_source);
        if (!hid) return fail(hid.error());
        const auto sharing =
            std::holds_alternative<units::SystemDevices>(chosen_source) ? Sharing::Calls : Sharing::Everything;
        auto* opened = new vorl_context{};
        opened->hid = serialized(std::move(*hid), sharing);
        register_handle(opened, HandleKind::Context);
        *context = opened;
        return VORL_OK;
    });
}

int32_t vorl_context_close(vorl_context* context) {
    return guarded([&]() -> std::int32_t {
        if (context == nullptr) return VORL_OK;
        if (!is_live(context, HandleKind::Context)) return bad_handle("vorl_context");
        if (context->children.load() != 0) {
            return invalid(fmt::format("the context still has {} units, lists, streams or diagnoses open",
                                       context->children.load()));
        }
        unregister_handle(context);
        delete context;
        return VORL_OK;
    });
}

int32_t vorl_device_id_parse(const char* text, uint16_t* vendor_id, uint16_t* product_id) {
    return guarded([&]() -> std::int32_t {
        if (vendor_id == nullptr || product_id == nullptr) return invalid("vendor_id or product_id is null");
        const std::optional<UsbVidPid> id = text == nullptr ? default_device : parse_usb_vid_pid(text);
        if (!id) return invalid("not a device ID: expected VVVV:PPPP, two hexadecimal numbers of at most 16 bits");
        *vendor_id = id->vid;
        *product_id = id->pid;
        return VORL_OK;
    });
}

int32_t vorl_list_units(vorl_context* context, const vorl_selector* selector, vorl_unit_list** list) {
    return guarded([&]() -> std::int32_t {
        if (list == nullptr) return invalid("list is null");
        *list = nullptr;
        if (!is_live(context, HandleKind::Context)) return bad_handle("vorl_context");
        units::UnitSelector chosen_by;
        if (const auto status = selector_of(selector, chosen_by); status != VORL_OK) return status;
        auto present = units::listed_units(*context->hid, chosen_by);
        if (!present) return fail(present.error());
        *list = new_child<vorl_unit_list>(context, HandleKind::UnitList, std::move(*present));
        return VORL_OK;
    });
}

int32_t vorl_unit_list_count(const vorl_unit_list* list, size_t* count) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(list, HandleKind::UnitList)) return bad_handle("vorl_unit_list");
        if (count == nullptr) return invalid("count is null");
        *count = list->units.size();
        return VORL_OK;
    });
}

int32_t vorl_unit_list_id(const vorl_unit_list* list, size_t index, uint16_t* vendor_id, uint16_t* product_id) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(list, HandleKind::UnitList)) return bad_handle("vorl_unit_list");
        if (index >= list->units.size()) return invalid("index out of range");
        if (vendor_id != nullptr) *vendor_id = list->units[index].id.vid;
        if (product_id != nullptr) *product_id = list->units[index].id.pid;
        return VORL_OK;
    });
}

int32_t vorl_unit_list_text(const vorl_unit_list* list, size_t index, int32_t which, char* buffer, size_t capacity,
                            size_t* needed) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(list, HandleKind::UnitList)) return bad_handle("vorl_unit_list");
        if (index >= list->units.size()) return invalid("index out of range");
        return copy_unit_text(list->units[index], which, buffer, capacity, needed);
    });
}

void vorl_unit_list_free(vorl_unit_list* list) {
    (void)guarded([&] {
        close_child(list, HandleKind::UnitList);
        return VORL_OK;
    });
}

}  // extern "C"
