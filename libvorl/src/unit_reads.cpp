// A unit's handle and what it reads without changing anything: its IDs and
// texts, a telemetry report, the stored configuration, hardware information.
#include <vorl/vorl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <shared/audio.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>
#include <units/telemetry.hpp>
#include <units/telemetry_stream.hpp>

#include "guarded.hpp"
#include "handles.hpp"
#include "snapshot.hpp"
#include "status.hpp"
#include "unit_choice.hpp"

using namespace vorl;
using namespace vorl::c_api;

namespace {

// Keeps the one snapshot vorl_unit_status reads.
class FirstSnapshot final : public units::TelemetrySink {
public:
    void take(const shared::AudioTelemetrySnapshot& taken, const units::Receipt& receipt) override {
        snapshot = snapshot_of(taken, receipt.at.value_or(std::chrono::system_clock::now()));
    }
    vorl_snapshot snapshot{};
};

}  // namespace

extern "C" {

int32_t vorl_unit_open(vorl_context* context, const vorl_selector* selector, vorl_unit** unit) {
    return guarded([&]() -> std::int32_t {
        if (unit == nullptr) return invalid("unit is null");
        *unit = nullptr;
        if (!is_live(context, HandleKind::Context)) return bad_handle("vorl_context");
        units::UnitSelector chosen_by;
        if (const auto status = selector_of(selector, chosen_by); status != VORL_OK) return status;
        auto listed = units::units_present(*context->hid, chosen_by.id);
        if (!listed) return fail(listed.error());
        auto present = units::chosen_units(*listed, chosen_by);
        if (present.empty()) return fail(none_chosen(chosen_by, *listed));
        if (present.size() > 1) return fail(several_chosen(present));
        units::Unit found = std::move(present.front());
        const units::UnitSelector pinned = pinned_to(found);
        *unit = new_child<vorl_unit>(context, HandleKind::Unit, std::move(found), pinned);
        return VORL_OK;
    });
}

void vorl_unit_close(vorl_unit* unit) {
    (void)guarded([&] {
        close_unit(unit);
        return VORL_OK;
    });
}

int32_t vorl_unit_id(const vorl_unit* unit, uint16_t* vendor_id, uint16_t* product_id) {
    return guarded([&]() -> std::int32_t {
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        if (vendor_id != nullptr) *vendor_id = unit->found.id.vid;
        if (product_id != nullptr) *product_id = unit->found.id.pid;
        return VORL_OK;
    });
}

int32_t vorl_unit_text(const vorl_unit* unit, int32_t which, char* buffer, size_t capacity, size_t* needed) {
    return guarded([&]() -> std::int32_t {
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        return copy_unit_text(unit->found, which, buffer, capacity, needed);
    });
}

const char* vorl_state_name(uint32_t state) {
    if (state > static_cast<std::uint32_t>(shared::AudioState::Stopping)) return "";
    // The names are string literals, so their views end in a NUL.
    return shared::name(static_cast<shared::AudioState>(state)).data();
}

int32_t vorl_unit_status(vorl_unit* unit, uint32_t timeout_ms, vorl_snapshot* snapshot) {
    return guarded([&]() -> std::int32_t {
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        if (snapshot == nullptr) return invalid("snapshot is null");
        const auto timeout = timeout_ms == 0 ? units::telemetry_timeout : std::chrono::milliseconds(timeout_ms);
        auto reader = units::open_telemetry(*unit->context->hid, unit->pinned);
        if (!reader) return fail(of_unit(reader.error(), *unit));
        const units::StreamRules rules{
            .count = 1, .silence = timeout, .slice = timeout, .unusable = units::OnUnusable::End, .clock = [] {
                return std::chrono::system_clock::now();
            }};
        FirstSnapshot first;
        const std::atomic<bool> never_stopped{false};
        units::TelemetryStream stream(**reader, rules);
        std::optional<units::StreamEnding> ending;
        while (!ending) ending = stream.run(first, never_stopped);
        using How = units::StreamEnding::How;
        switch (ending->how) {
        case How::Complete: *snapshot = first.snapshot; return VORL_OK;
        case How::Silence: return fail(VORL_E_TIMEOUT, silence_text(timeout, 0));
        case How::Unusable: return fail(VORL_E_PROTOCOL, units::unusable_text(*ending->report));
        case How::RecordingEnded: return fail(VORL_E_END_OF_STREAM, "the recording has ended");
        default: return fail(ending->error.value_or(DeviceError::disconnected()));
        }
    });
}

int32_t vorl_unit_config(vorl_unit* unit, uint8_t* tlvs, size_t capacity, size_t* needed, uint8_t* active_slot) {
    return guarded([&]() -> std::int32_t {
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        if (tlvs == nullptr && capacity > 0) return invalid("tlvs is null");
        auto opened = units::open_command(*unit->context->hid, unit->pinned);
        if (!opened) return fail(of_unit(opened.error(), *unit));
        auto config = units::read_config(opened->session);
        if (!config) return fail(units::about(config.error(), opened->found));
        std::vector<std::uint8_t> bytes;
        for (const auto& tlv : config->config.tlvs.items()) tlv.encode(bytes);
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
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        if (hardware == nullptr) return invalid("hardware is null");
        if (hardware->struct_size != sizeof(vorl_hardware)) return unknown_size("vorl_hardware");
        auto opened = units::open_command(*unit->context->hid, unit->pinned);
        if (!opened) return fail(of_unit(opened.error(), *unit));
        auto info = units::read_hardware(opened->session);
        if (!info) return fail(units::about(info.error(), opened->found));
        std::copy(info->uuid.begin(), info->uuid.end(), hardware->uuid);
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

}  // extern "C"
