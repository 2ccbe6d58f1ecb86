// The C functions of <vorl/vorl.h>: each checks its handles and arguments,
// runs the device layer's operation, and turns the outcome into a status
// code; no exception leaves one of them.
#include <vorl/vorl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <shared/audio.hpp>
#include <shared/interfaces.hpp>
#include <vorl/version.hpp>

#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/config_round.hpp>
#include <units/device_source.hpp>
#include <units/diagnosis.hpp>
#include <units/requests.hpp>
#include <units/restart_watcher.hpp>
#include <units/selection.hpp>
#include <units/telemetry.hpp>

#include "guarded.hpp"
#include "handles.hpp"
#include "serialized_access.hpp"
#include "snapshot.hpp"
#include "status.hpp"
#include "text.hpp"
#include "unit_choice.hpp"

namespace vorl::c_api {

namespace {

// A ring's reports are made when the stream opens: 16 Mi of them take 640 MiB.
constexpr std::uint32_t max_stream_capacity = 1u << 24;

// Library callers see no log lines unless VORL_LOG asks for them.
void quiet_logger_once() {
    // A call_once body that throws leaves the flag unset, so a failed setup is tried again by the
    // next caller.
    static std::once_flag once;
    std::call_once(once, [] {
        log::Environment environment = log::Environment::from_process();
        // Only an absent filter is replaced. A filter the process did set is kept, whatever it
        // says.
        if (!environment.filter) environment.filter = "off";
        log::init(environment);
    });
}

// A restart wait's progress, handed to the caller's function; a nonzero
// answer stops the wait.
class Progress final : public units::RestartObserver {
public:
    // A null function is allowed. The wait then runs without reports and cannot be cancelled from
    // here.
    Progress(vorl_progress_fn function, void* user) : function_(function), user_(user) {}
    void waiting(units::RestartPhase phase, std::chrono::milliseconds waited) override {
        // Once the caller has asked to stop, its function is not called again, even if the wait
        // reports further progress before it looks at cancelled().
        if (function_ == nullptr || cancelled_) return;
        // The count is signed and wider than the callback's parameter, so it is clamped instead of
        // cut: -5 becomes 0, 1500 stays 1500, and anything past UINT32_MAX stays at UINT32_MAX
        // rather than wrapping round to a small number.
        const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(waited.count(), 0, UINT32_MAX));
        if (function_(user_, phase_code(phase), ms) != 0) cancelled_ = true;
    }
    void working() override {}
    bool cancelled() const override { return cancelled_; }

private:
    // Translates the internal enumerators to the constants of the C header, so that the two may be
    // numbered independently.
    static std::int32_t phase_code(units::RestartPhase phase) {
        switch (phase) {
        case units::RestartPhase::Verifying: return VORL_PHASE_VERIFYING;
        case units::RestartPhase::Leaving: return VORL_PHASE_LEAVING;
        case units::RestartPhase::Returning: return VORL_PHASE_RETURNING;
        }
        // Reached only by a value outside the enumerators. It gives the function a defined result
        // on that path too.
        return VORL_PHASE_VERIFYING;
    }
    vorl_progress_fn function_;
    void* user_;
    bool cancelled_ = false;
};

// After a change the handle names the unit the device came back as.
void follow(vorl_unit& unit, const units::UnitSelector& after) {
    // The new selector is stored before the lookup, so the handle points at the changed identity
    // even when the lookup below fails or finds nothing.
    unit.pinned = after;
    auto present = chosen(*unit.context->hid, after);
    // A failed lookup is not reported: the change itself has succeeded by now. The handle then
    // keeps its earlier description in found, along with the new selector.
    if (!present || present->empty()) return;
    unit.found = present->front();
    // The selector is narrowed from the one the change produced to the unit actually seen.
    unit.pinned = pinned_to(unit.found);
}

// The common second half of vorl_unit_configure and vorl_unit_reset_config. The target is the
// outcome of a write already made; this waits for the unit to come back with it, moves the handle
// along, and hands out the slot. The slot is written only on success.
std::int32_t configured(vorl_unit& unit, const DeviceResult<units::ConfigTarget>& target, vorl_progress_fn progress,
                        void* user, std::uint8_t* active_slot) {
    if (!target) return fail(target.error());
    Progress observer(progress, user);
    auto slot = units::await_config_target(*unit.context->hid, *target, &observer);
    if (!slot) {
        // A cancelled wait does not undo the write, and the unit may still come back under its new
        // identity, so the handle is pinned to that. After other failures the old pin stays.
        if (observer.cancelled()) unit.pinned = target->unit;
        return fail(slot.error());
    }
    // This runs before the result is returned, so the caller's next call on the handle already
    // uses the new pin.
    follow(unit, target->unit);
    if (active_slot != nullptr) *active_slot = *slot;
    return VORL_OK;
}

// The stream's thread: reads until stopped or until the unit fails or falls
// silent, each report into the ring (the oldest dropped when it is full).
void stream_reports(vorl_stream& stream) {
    using Clock = std::chrono::steady_clock;
    // Reads are cut into short slices so that the loop gets back to the stop flag. A longer slice
    // would make vorl_stream_close wait longer in its join.
    constexpr auto slice = std::chrono::milliseconds(100);
    // Silence is measured from the start of the thread until a first report arrives, so a unit
    // that never sends one also ends the stream.
    auto last_report = Clock::now();
    // Records why the stream ended and wakes the waiting readers. It locks the stream's mutex
    // itself, so it must not be called with that mutex held. Status and text are set under the
    // same lock as the flag, so a reader that sees ended also sees both.
    const auto end = [&](std::int32_t status, std::string text) {
        const std::lock_guard lock(stream.mutex);
        stream.ended = true;
        stream.end_status = status;
        stream.end_text = std::move(text);
        stream.changed.notify_all();
    };
    // An exception that left a thread's function would terminate the process, so failures are
    // turned into the stream's end status here.
    try {
        // Leaving through the stop flag does not call end: ended stays false, and readers learn of
        // a cancellation from the cancelled flag instead.
        while (!stream.stop.load()) {
            auto reading = units::read_telemetry(*stream.reader, slice);
            if (!reading) {
                end(status_of(reading.error()), reading.error().debug());
                return;
            }
            const auto now = Clock::now();
            if (std::holds_alternative<units::Silence>(*reading)) {
                // One silent slice is normal. The stream ends at the first silent slice that
                // finishes with the whole timeout passed since the last report.
                if (now - last_report >= units::telemetry_timeout) {
                    std::uint64_t received = 0;
                    {
                        // The count is copied in a scope of its own, because end locks the same
                        // mutex just below and would deadlock if this lock were still held.
                        const std::lock_guard lock(stream.mutex);
                        received = stream.received;
                    }
                    end(VORL_E_END_OF_STREAM, silence_text(units::telemetry_timeout, received));
                    return;
                }
                continue;
            }
            // An unusable report counts as a sign of life too, so a unit that sends only those
            // does not fall silent.
            last_report = now;
            const auto received_at = std::chrono::system_clock::now();
            const std::lock_guard lock(stream.mutex);
            // Counts usable and unusable reports alike. Together with the other counters it keeps
            // this sum: received equals unusable plus dropped plus buffered plus those already
            // read.
            ++stream.received;
            if (std::holds_alternative<units::UnusableReport>(*reading)) {
                ++stream.unusable;
                // No reader is notified, since nothing was added to the ring.
                continue;
            }
            const vorl_snapshot snapshot = snapshot_of(std::get<shared::AudioTelemetrySnapshot>(*reading), received_at);
            const std::size_t capacity = stream.ring.size();
            // The live reports start at head and run for buffered slots, wrapping at the end. With
            // capacity 4, head 3 and 4 buffered, head moves to 0 and 3 remain; the new report then
            // goes to slot (0 + 3) % 4 = 3, just vacated by the oldest.
            if (stream.buffered == capacity) {
                stream.head = (stream.head + 1) % capacity;
                --stream.buffered;
                ++stream.dropped;
            }
            stream.ring[(stream.head + stream.buffered) % capacity] = snapshot;
            ++stream.buffered;
            stream.changed.notify_all();
        }
    } catch (const std::bad_alloc&) {
        // Unwinding has released any lock taken in the loop before a handler runs, so end can lock
        // the mutex again.
        end(VORL_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& error) {
        end(VORL_E_INTERNAL, std::string("internal error: ") + error.what());
    }
}

// Picks one text of a check by its code. Nothing is copied: out refers to the check's or the
// serial's own characters and is good only as long as they live. An unknown code leaves out
// untouched.
std::int32_t check_text(const units::Check& check, const std::string& serial, std::int32_t which,
                        std::string_view& out) {
    switch (which) {
    case VORL_CHECK_KEY: out = check.key; return VORL_OK;
    case VORL_CHECK_TITLE: out = check.title; return VORL_OK;
    case VORL_CHECK_FINDING: out = check.finding; return VORL_OK;
    case VORL_CHECK_FIX: out = check.fix; return VORL_OK;
    case VORL_CHECK_SERIAL: out = serial; return VORL_OK;
    default: return invalid("no such text of a check");
    }
}

}  // namespace

}  // namespace vorl::c_api

using namespace vorl;
using namespace vorl::c_api;

extern "C" {

// The value is fixed when the library is built, so a caller can compare it with the constant in
// the header it was compiled against.
uint32_t vorl_api_version(void) { return VORL_API_VERSION; }

const char* vorl_version(void) { return VORL_VERSION; }

// The results are string literals: the caller must not free them, and they stay valid throughout.
// An unknown code gets a placeholder rather than null, so the result can be printed without a
// check. A status added to the header needs a case here and in vorl_status_message.
const char* vorl_status_name(int32_t status) {
    switch (status) {
    case VORL_OK: return "VORL_OK";
    case VORL_E_INVALID_ARGUMENT: return "VORL_E_INVALID_ARGUMENT";
    case VORL_E_BAD_HANDLE: return "VORL_E_BAD_HANDLE";
    case VORL_E_BUFFER_TOO_SMALL: return "VORL_E_BUFFER_TOO_SMALL";
    case VORL_E_VERSION: return "VORL_E_VERSION";
    case VORL_E_NOT_FOUND: return "VORL_E_NOT_FOUND";
    case VORL_E_AMBIGUOUS: return "VORL_E_AMBIGUOUS";
    case VORL_E_PERMISSION: return "VORL_E_PERMISSION";
    case VORL_E_TIMEOUT: return "VORL_E_TIMEOUT";
    case VORL_E_DISCONNECTED: return "VORL_E_DISCONNECTED";
    case VORL_E_REJECTED: return "VORL_E_REJECTED";
    case VORL_E_PROTOCOL: return "VORL_E_PROTOCOL";
    case VORL_E_VERIFICATION: return "VORL_E_VERIFICATION";
    case VORL_E_INVALID_CONFIG: return "VORL_E_INVALID_CONFIG";
    case VORL_E_CANCELLED: return "VORL_E_CANCELLED";
    case VORL_E_END_OF_STREAM: return "VORL_E_END_OF_STREAM";
    case VORL_E_IO: return "VORL_E_IO";
    case VORL_E_NO_MEMORY: return "VORL_E_NO_MEMORY";
    case VORL_E_INTERNAL: return "VORL_E_INTERNAL";
    default: return "VORL_E_UNKNOWN";
    }
}

// The text depends on the code alone. What went wrong in a particular call, such as how many units
// matched, is in the text that vorl_last_error gives.
const char* vorl_status_message(int32_t status) {
    switch (status) {
    case VORL_OK: return "success";
    case VORL_E_INVALID_ARGUMENT: return "an argument is null or out of range";
    case VORL_E_BAD_HANDLE: return "the handle is null, closed or not of this kind";
    case VORL_E_BUFFER_TOO_SMALL: return "the buffer is too small for the result";
    case VORL_E_VERSION: return "a struct's size is not one this library knows";
    case VORL_E_NOT_FOUND: return "no unit matches";
    case VORL_E_AMBIGUOUS: return "several units match where one must";
    case VORL_E_PERMISSION: return "the system refused access to the unit";
    case VORL_E_TIMEOUT: return "the unit did not answer in time";
    case VORL_E_DISCONNECTED: return "the unit went away";
    case VORL_E_REJECTED: return "the unit refused the request";
    case VORL_E_PROTOCOL: return "the unit's answer cannot be understood";
    case VORL_E_VERIFICATION: return "after its restart the unit does not hold what was written";
    case VORL_E_INVALID_CONFIG: return "the configuration change would be refused or is unsafe";
    case VORL_E_CANCELLED: return "the operation was cancelled";
    case VORL_E_END_OF_STREAM: return "the telemetry stream ended";
    case VORL_E_IO: return "the system's HID layer or a file failed";
    case VORL_E_NO_MEMORY: return "out of memory";
    case VORL_E_INTERNAL: return "an internal error of the library";
    default: return "unknown status code";
    }
}

int32_t vorl_last_error(char* buffer, size_t capacity, size_t* needed) {
    return guarded([&] {
        // Asking for the size first leaves the text to be asked for.
        return copy_text(last_error(), buffer, capacity, needed, false);
    });
}

// Opens the source that the handles made from this context will use. The output is set to null
// before anything can fail past its own check, so a failed call leaves no stale pointer. A null
// source means the same as the environment kind.
int32_t vorl_context_open(const vorl_source* source, vorl_context** context) {
    return guarded([&]() -> std::int32_t {
        if (context == nullptr) return invalid("context is null");
        *context = nullptr;
        // System devices are the starting value, which is why the system case below has nothing to
        // set.
        units::DeviceSource chosen_source = units::SystemDevices{};
        std::int32_t kind = VORL_SOURCE_ENVIRONMENT;
        if (source != nullptr) {
            // The size is checked before any other field is read, because a struct of another size
            // may have its fields elsewhere.
            if (source->struct_size != sizeof(vorl_source)) return unknown_size("vorl_source");
            kind = source->kind;
        }
        switch (kind) {
        case VORL_SOURCE_ENVIRONMENT: chosen_source = units::source_from_environment(); break;
        case VORL_SOURCE_SYSTEM: break;
        case VORL_SOURCE_VIRTUAL:
        case VORL_SOURCE_REPLAY:
            // The source cannot be null here: without one, kind stays at the environment value and
            // these cases are not reached.
            if (source->path == nullptr || *source->path == '\0') return invalid("the source's path is empty");
            if (kind == VORL_SOURCE_VIRTUAL) {
                chosen_source = units::VirtualDevice{source->path};
            } else {
                chosen_source = units::Replay{source->path};
            }
            break;
        default: return invalid("no such source kind");
        }
        // Logging is set up before the source is opened, so that lines logged while opening
        // already obey the filter.
        quiet_logger_once();
        auto hid = units::open_source(chosen_source);
        if (!hid) return fail(hid.error());
        // The decision looks at the source finally chosen, not at kind, since the environment may
        // have named something other than system devices.
        const auto sharing =
            std::holds_alternative<units::SystemDevices>(chosen_source) ? Sharing::Calls : Sharing::Everything;
        auto* opened = new vorl_context{};
        opened->hid = serialized(std::move(*hid), sharing);
        // Other functions accept the pointer only once it is registered with its kind, which is
        // what is_live looks for.
        register_handle(opened, HandleKind::Context);
        *context = opened;
        return VORL_OK;
    });
}

// Closing null succeeds and does nothing. A context with open children is refused and stays
// usable, because their handles hold a pointer to it.
int32_t vorl_context_close(vorl_context* context) {
    return guarded([&]() -> std::int32_t {
        if (context == nullptr) return VORL_OK;
        if (!is_live(context, HandleKind::Context)) return bad_handle("vorl_context");
        if (context->children.load() != 0) {
            return invalid(fmt::format("the context still has {} units, lists, streams or diagnoses open",
                                       context->children.load()));
        }
        // The handle is unregistered before its memory goes, so that a later call with the old
        // pointer fails the is_live test instead of reading a deleted object.
        unregister_handle(context);
        delete context;
        return VORL_OK;
    });
}

// The list is a picture of the units at this moment and does not follow later arrivals or
// departures. No count is checked here, so an empty result gives an empty list, whereas
// vorl_unit_open fails with VORL_E_NOT_FOUND.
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
        // The index is unsigned, so this single test also covers an empty list, where even 0 is
        // out of range.
        if (index >= list->units.size()) return invalid("index out of range");
        // Either output may be null when the caller wants only the other.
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

// There is no status to return, so the outcome of guarded is dropped. Strings already copied out
// belong to the caller and outlast the list.
void vorl_unit_list_free(vorl_unit_list* list) {
    (void)guarded([&] {
        close_child(list, HandleKind::UnitList);
        return VORL_OK;
    });
}

// Requires the selector to match exactly one unit and ties the handle to it. None and several are
// separate errors, so that a caller can tell a missing unit from a selector that is too loose.
int32_t vorl_unit_open(vorl_context* context, const vorl_selector* selector, vorl_unit** unit) {
    return guarded([&]() -> std::int32_t {
        if (unit == nullptr) return invalid("unit is null");
        *unit = nullptr;
        if (!is_live(context, HandleKind::Context)) return bad_handle("vorl_context");
        units::UnitSelector chosen_by;
        if (const auto status = selector_of(selector, chosen_by); status != VORL_OK) return status;
        auto present = chosen(*context->hid, chosen_by);
        if (!present) return fail(present.error());
        if (present->empty()) return fail(not_found());
        if (present->size() > 1) {
            return fail(VORL_E_AMBIGUOUS,
                        DeviceError::message(
                            fmt::format("{} units match; choose one by serial, path or location", present->size()))
                            .debug());
        }
        units::Unit found = std::move(present->front());
        // The pin is made before the next statement moves found away. Later operations on the
        // handle select by this pin, not by the selector the caller gave.
        const units::UnitSelector pinned = pinned_to(found);
        *unit = new_child<vorl_unit>(context, HandleKind::Unit, std::move(found), pinned);
        return VORL_OK;
    });
}

void vorl_unit_close(vorl_unit* unit) {
    (void)guarded([&] {
        close_child(unit, HandleKind::Unit);
        return VORL_OK;
    });
}

// Answers from the description stored in the handle, without asking the device. It is the one from
// vorl_unit_open until a configuration change or reset replaces it.
int32_t vorl_unit_id(const vorl_unit* unit, uint16_t* vendor_id, uint16_t* product_id) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        if (vendor_id != nullptr) *vendor_id = unit->found.id.vid;
        if (product_id != nullptr) *product_id = unit->found.id.pid;
        return VORL_OK;
    });
}

// Like vorl_unit_id, this reads the stored description, so it may differ from a unit that was
// changed through another handle.
int32_t vorl_unit_text(const vorl_unit* unit, int32_t which, char* buffer, size_t capacity, size_t* needed) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        return copy_unit_text(unit->found, which, buffer, capacity, needed);
    });
}

const char* vorl_state_name(uint32_t state) {
    // Stopping is treated as the highest state. A state added after it would read as an empty
    // string until this bound is moved.
    if (state > static_cast<std::uint32_t>(shared::AudioState::Stopping)) return "";
    // The names are string literals, so their views end in a NUL.
    return shared::name(static_cast<shared::AudioState>(state)).data();
}

// Opens telemetry for this one call and takes the first thing that arrives: a usable report fills
// the snapshot, silence is a timeout, and an unusable report is a protocol error rather than a
// reason to keep reading. The snapshot is written only on success.
int32_t vorl_unit_status(vorl_unit* unit, uint32_t timeout_ms, vorl_snapshot* snapshot) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        if (snapshot == nullptr) return invalid("snapshot is null");
        // Zero selects the library's own timeout, so it cannot be used to poll without waiting.
        const auto timeout = timeout_ms == 0 ? units::telemetry_timeout : std::chrono::milliseconds(timeout_ms);
        auto reader = units::open_telemetry(*unit->context->hid, unit->pinned);
        if (!reader) return fail(reader.error());
        auto reading = units::read_telemetry(**reader, timeout);
        if (!reading) return fail(reading.error());
        // The zero tells silence_text that no report came before the silence; a stream passes its
        // running count there.
        if (std::holds_alternative<units::Silence>(*reading)) {
            return fail(VORL_E_TIMEOUT, silence_text(timeout, 0));
        }
        if (const auto* unusable = std::get_if<units::UnusableReport>(&*reading)) {
            return fail(VORL_E_PROTOCOL, DeviceError::message(units::unusable_text(*unusable)).debug());
        }
        *snapshot = snapshot_of(std::get<shared::AudioTelemetrySnapshot>(*reading), std::chrono::system_clock::now());
        return VORL_OK;
    });
}

// Gives the unit's configuration as encoded TLVs, one after another. Each call reads the device
// anew, including one made only to learn the size.
int32_t vorl_unit_config(vorl_unit* unit, uint8_t* tlvs, size_t capacity, size_t* needed, uint8_t* active_slot) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        // A null buffer is allowed with a capacity of 0, which is how a caller asks for the size.
        if (tlvs == nullptr && capacity > 0) return invalid("tlvs is null");
        auto opened = units::open_command(*unit->context->hid, unit->pinned);
        if (!opened) return fail(opened.error());
        auto config = units::read_config(opened->session);
        if (!config) return fail(config.error());
        std::vector<std::uint8_t> bytes;
        for (const auto& tlv : config->config.tlvs.items()) tlv.encode(bytes);
        // Size and slot are handed out before the room is checked, so a call that fails for lack
        // of room still delivers both. For 40 encoded bytes and a capacity of 0, needed becomes 40
        // and nothing is copied; a second call with room for 40 gets them.
        if (needed != nullptr) *needed = bytes.size();
        if (active_slot != nullptr) *active_slot = config->active_slot;
        if (bytes.size() > capacity) {
            return too_small(bytes.size());
        }
        std::copy(bytes.begin(), bytes.end(), tlvs);
        return VORL_OK;
    });
}

int32_t vorl_unit_hardware(vorl_unit* unit, vorl_hardware* hardware) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        if (hardware == nullptr) return invalid("hardware is null");
        // The caller must set struct_size before the call, although the struct is otherwise
        // output.
        if (hardware->struct_size != sizeof(vorl_hardware)) return unknown_size("vorl_hardware");
        auto opened = units::open_command(*unit->context->hid, unit->pinned);
        if (!opened) return fail(opened.error());
        auto info = units::read_hardware(opened->session);
        if (!info) return fail(info.error());
        // The length comes from info->uuid, so the struct's field has to be at least as long.
        std::copy(info->uuid.begin(), info->uuid.end(), hardware->uuid);
        // Copies a text into a fixed field, cutting it if needed and filling the rest with zeros,
        // so the field ends in a NUL and keeps no old bytes. In a field of 8, a text of 10
        // characters keeps 7 and gets one zero; a text of 3 gets five. The size must be at least
        // 1, or size - 1 would wrap.
        const auto put = [](std::string_view text, char* out, std::size_t size) {
            const std::size_t length = std::min(text.size(), size - 1);
            std::memcpy(out, text.data(), length);
            std::memset(out + length, 0, size - length);
        };
        put(info->dac.as_str(), hardware->dac, sizeof hardware->dac);
        put(info->version.as_str(), hardware->firmware, sizeof hardware->firmware);
        return VORL_OK;
    });
}

// Checks the whole request, writes it, then leaves the wait for the restart to configured.
// Progress is reported only for that wait, since the write is finished before the observer exists.
int32_t vorl_unit_configure(vorl_unit* unit, const vorl_config_change* change, vorl_progress_fn progress, void* user,
                            uint8_t* active_slot) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        if (change == nullptr) return invalid("change is null");
        if (change->struct_size != sizeof(vorl_config_change)) return unknown_size("vorl_config_change");
        // Unknown bits are refused rather than ignored, so a caller never believes that an option
        // took effect which this library does not have.
        if ((change->flags & ~VORL_CONFIG_ALLOW_DUPLICATE_SERIAL) != 0) return invalid("unknown flags");
        units::ConfigChange asked;
        // An ID of 0 means that none was asked for and leaves the optional field unset, so 0
        // itself cannot be requested as an ID.
        if (change->vendor_id != 0) asked.vendor_id = change->vendor_id;
        if (change->product_id != 0) asked.product_id = change->product_id;
        asked.manufacturer = text_of(change->manufacturer);
        asked.product = text_of(change->product);
        asked.serial = text_of(change->serial);
        asked.allow_duplicate_serial = (change->flags & VORL_CONFIG_ALLOW_DUPLICATE_SERIAL) != 0;
        auto& hid = *unit->context->hid;
        return configured(*unit, units::write_config_update(hid, unit->pinned, asked), progress, user, active_slot);
    });
}

// Takes the same path as vorl_unit_configure after its write, so the handle follows the unit to
// whatever identity it has after the reset.
int32_t vorl_unit_reset_config(vorl_unit* unit, vorl_progress_fn progress, void* user, uint8_t* active_slot) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        auto& hid = *unit->context->hid;
        return configured(*unit, units::write_config_reset(hid, unit->pinned), progress, user, active_slot);
    });
}

// Any nonzero value counts as yes for both switches. The handle's pin and description are left as
// they were, because this call changes no configuration.
int32_t vorl_unit_reboot(vorl_unit* unit, int32_t bootloader, int32_t wait, vorl_progress_fn progress, void* user) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        Progress observer(progress, user);
        auto done = units::reboot_round(*unit->context->hid, unit->pinned, {bootloader != 0, wait != 0}, &observer);
        if (!done) return fail(done.error());
        return VORL_OK;
    });
}

// Starts a thread that fills a ring for vorl_stream_read to empty. A capacity above the limit is
// refused before the device is opened.
int32_t vorl_stream_open(vorl_unit* unit, uint32_t capacity, vorl_stream** stream) {
    return guarded([&]() -> std::int32_t {
        if (stream == nullptr) return invalid("stream is null");
        *stream = nullptr;
        if (!is_live(unit, HandleKind::Unit)) return bad_handle("vorl_unit");
        if (capacity > max_stream_capacity) {
            return invalid(fmt::format("a stream holds at most {} reports", max_stream_capacity));
        }
        // Telemetry is opened here and not on the thread, so that a failure to open is this call's
        // status instead of the end of a stream.
        auto reader = units::open_telemetry(*unit->context->hid, unit->pinned);
        if (!reader) return fail(reader.error());
        auto opened = std::make_unique<vorl_stream>();
        // The stream keeps the context and its own reader but not the unit, so closing the unit
        // handle does not take anything from it.
        opened->context = unit->context;
        opened->reader = std::move(*reader);
        // Zero asks for the default of 65536 reports, about 2.5 MiB at 40 bytes each. The ring
        // gets its full size before the thread starts and is never empty, so the remainders taken
        // by its size are defined.
        opened->ring.resize(capacity == 0 ? 65536 : capacity);
        // Registration comes before the thread, so that if it fails there is no running thread to
        // stop. If the thread cannot start, the registration is taken back and the unique_ptr
        // frees the stream.
        register_handle(opened.get(), HandleKind::Stream);
        try {
            // The thread refers to the stream object itself, not to the local pointer, which gives
            // up ownership below. The object stays at the same address until vorl_stream_close
            // deletes it.
            vorl_stream& running = *opened;
            opened->thread = std::thread([&running] { stream_reports(running); });
        } catch (...) {
            unregister_handle(opened.get());
            throw;
        }
        // The child is counted only once the thread runs, so the failure paths above have no count
        // to take back. From here on the context refuses to close.
        ++unit->context->children;
        *stream = opened.release();
        return VORL_OK;
    });
}

// Waits for at least one report, then hands over what is buffered up to the capacity, without
// waiting to fill it. A negative timeout waits without limit and 0 only looks.
int32_t vorl_stream_read(vorl_stream* stream, void* records, size_t capacity, size_t record_size, int32_t timeout_ms,
                         size_t* count) {
    return guarded([&]() -> std::int32_t {
        // The count is cleared before the other checks, so a failed call reports no records.
        if (count != nullptr) *count = 0;
        if (!is_live(stream, HandleKind::Stream)) return bad_handle("vorl_stream");
        if (count == nullptr) return invalid("count is null");
        if (records == nullptr || capacity == 0) return invalid("no room for records");
        // The record size may be larger than the snapshot but not smaller, so a caller can place
        // each snapshot inside a bigger record of its own.
        if (record_size < sizeof(vorl_snapshot)) return unknown_size("vorl_snapshot (record_size)");
        std::unique_lock lock(stream->mutex);
        // The three conditions are changed under the mutex by the thread or by vorl_stream_cancel,
        // each followed by a notification. Testing them again also absorbs spurious wakeups.
        const auto ready = [&] { return stream->cancelled || stream->buffered > 0 || stream->ended; };
        if (timeout_ms < 0) {
            stream->changed.wait(lock, ready);
        } else {
            stream->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
        }
        // The order of these tests matters. Cancellation comes first and leaves buffered reports
        // unread. Buffered reports come before the end, so that those received before a failure
        // are still delivered; after them, each further read repeats the end status.
        if (stream->cancelled) return fail(VORL_E_CANCELLED, "the stream was cancelled");
        if (stream->buffered > 0) {
            // With 10 reports buffered and room for 4, successive reads return 4, 4 and 2 if
            // nothing new arrives.
            const std::size_t taken = std::min(capacity, stream->buffered);
            auto* out = static_cast<unsigned char*>(records);
            for (std::size_t i = 0; i < taken; ++i) {
                // The index wraps as it does in stream_reports: in a ring of 8 with head 6, four
                // reports come from slots 6, 7, 0 and 1, and head becomes 2.
                const vorl_snapshot& snapshot = stream->ring[(stream->head + i) % stream->ring.size()];
                // Records are record_size bytes apart, so with 64-byte records the second starts
                // at byte 64. Bytes beyond the snapshot are left as the caller had them. Copying
                // bytes also spares the buffer any alignment requirement.
                std::memcpy(out + i * record_size, &snapshot, sizeof snapshot);
            }
            stream->head = (stream->head + taken) % stream->ring.size();
            stream->buffered -= taken;
            *count = taken;
            return VORL_OK;
        }
        if (stream->ended) return fail(stream->end_status, stream->end_text);
        // Only a limited wait gets here: without a limit, the wait returns only when one of the
        // conditions holds.
        return fail(VORL_E_TIMEOUT, fmt::format("no telemetry report within {} ms", timeout_ms));
    });
}

// The counters are read under one lock, so they belong to the same moment and add up. They stay
// readable after the stream has ended or been cancelled, until it is closed.
int32_t vorl_stream_stats_get(vorl_stream* stream, vorl_stream_stats* stats) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(stream, HandleKind::Stream)) return bad_handle("vorl_stream");
        if (stats == nullptr) return invalid("stats is null");
        if (stats->struct_size != sizeof(vorl_stream_stats)) return unknown_size("vorl_stream_stats");
        const std::lock_guard lock(stream->mutex);
        stats->received = stream->received;
        stats->dropped = stream->dropped;
        stats->unusable = stream->unusable;
        stats->buffered = stream->buffered;
        return VORL_OK;
    });
}

// Wakes waiting readers and makes later reads fail as cancelled. It does not wait for the thread
// and does not free the stream, so vorl_stream_close is still needed.
int32_t vorl_stream_cancel(vorl_stream* stream) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(stream, HandleKind::Stream)) return bad_handle("vorl_stream");
        stream->stop = true;
        // The flag is set under the mutex so that a reader cannot test it, find it false, and then
        // go to sleep after the notification has passed.
        const std::lock_guard lock(stream->mutex);
        stream->cancelled = true;
        stream->changed.notify_all();
        return VORL_OK;
    });
}

// Other threads must have returned from their calls on this stream, because the delete destroys
// the mutex and condition variable they would be using. vorl_stream_cancel wakes those that are
// waiting.
void vorl_stream_close(vorl_stream* stream) {
    (void)guarded([&] {
        if (!is_live(stream, HandleKind::Stream)) return VORL_OK;
        unregister_handle(stream);
        stream->stop = true;
        // The thread uses the reader, the ring and the mutex until it returns, so it has to be
        // joined before the delete.
        if (stream->thread.joinable()) stream->thread.join();
        // The context pointer is saved because the stream is gone when the count is lowered.
        // Lowering it last keeps vorl_context_close refusing until the reader has been destroyed.
        vorl_context* context = stream->context;
        delete stream;
        --context->children;
        return VORL_OK;
    });
}

// Runs the diagnosis once and flattens its result into a single list of checks, so the C side
// needs one index instead of a unit and a check. Failed checks are entries, not a failure of the
// call.
int32_t vorl_doctor(vorl_context* context, const vorl_selector* selector, vorl_diagnosis** diagnosis) {
    return guarded([&]() -> std::int32_t {
        if (diagnosis == nullptr) return invalid("diagnosis is null");
        *diagnosis = nullptr;
        if (!is_live(context, HandleKind::Context)) return bad_handle("vorl_context");
        units::UnitSelector chosen_by;
        if (const auto status = selector_of(selector, chosen_by); status != VORL_OK) return status;
        auto found = units::diagnose(*context->hid, chosen_by);
        if (!found) return fail(found.error());
        std::vector<vorl_diagnosis::Entry> entries;
        // The presence check belongs to no unit, so it has unit -1 and an empty serial, and is at
        // index 0. Two units with 3 and 2 checks give 6 entries in all, with units -1, 0, 0, 0, 1,
        // 1.
        entries.push_back({-1, found->presence, ""});
        for (std::size_t index = 0; index < found->units.size(); ++index) {
            for (const units::Check& check : found->units[index].checks) {
                // The serial is repeated in each entry, so that vorl_diagnosis_text can answer
                // from the entry alone.
                entries.push_back({static_cast<std::int32_t>(index), check, found->units[index].unit.serial});
            }
        }
        *diagnosis = new_child<vorl_diagnosis>(context, HandleKind::Diagnosis, std::move(entries));
        return VORL_OK;
    });
}

int32_t vorl_diagnosis_count(const vorl_diagnosis* diagnosis, size_t* checks) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(diagnosis, HandleKind::Diagnosis)) return bad_handle("vorl_diagnosis");
        if (checks == nullptr) return invalid("checks is null");
        *checks = diagnosis->entries.size();
        return VORL_OK;
    });
}

// The index counts entries and not units. The unit handed out numbers the units in the order the
// diagnosis found them, or is -1 for the presence check; either output may be null.
int32_t vorl_diagnosis_check(const vorl_diagnosis* diagnosis, size_t index, int32_t* unit, int32_t* result) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(diagnosis, HandleKind::Diagnosis)) return bad_handle("vorl_diagnosis");
        if (index >= diagnosis->entries.size()) return invalid("index out of range");
        const auto& entry = diagnosis->entries[index];
        if (unit != nullptr) *unit = entry.unit;
        if (result != nullptr) {
            switch (entry.check.result) {
            case units::CheckResult::Passed: *result = VORL_CHECK_PASSED; break;
            case units::CheckResult::Failed: *result = VORL_CHECK_FAILED; break;
            case units::CheckResult::Skipped: *result = VORL_CHECK_SKIPPED; break;
            }
        }
        return VORL_OK;
    });
}

int32_t vorl_diagnosis_text(const vorl_diagnosis* diagnosis, size_t index, int32_t which, char* buffer, size_t capacity,
                            size_t* needed) {
    return guarded([&]() -> std::int32_t {
        if (!is_live(diagnosis, HandleKind::Diagnosis)) return bad_handle("vorl_diagnosis");
        if (index >= diagnosis->entries.size()) return invalid("index out of range");
        const auto& entry = diagnosis->entries[index];
        std::string_view text;
        // The view points into the diagnosis, so it is copied to the caller's buffer before this
        // call returns.
        if (const auto status = check_text(entry.check, entry.serial, which, text); status != VORL_OK) return status;
        return copy_text(text, buffer, capacity, needed);
    });
}

void vorl_diagnosis_free(vorl_diagnosis* diagnosis) {
    (void)guarded([&] {
        close_child(diagnosis, HandleKind::Diagnosis);
        return VORL_OK;
    });
}

}  // extern "C"
