// The changes that restart a unit (a configuration update or reset, a
// reboot), with the restart wait reported to the caller's function.
#include <vorl/vorl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <units/config_round.hpp>
#include <units/restart_watcher.hpp>
#include <units/selection.hpp>

#include "guarded.hpp"
#include "handles.hpp"
#include "status.hpp"
#include "text.hpp"
#include "unit_choice.hpp"

namespace vorl::c_api {

namespace {

// A restart wait's progress, handed to the caller's function; a nonzero
// answer stops the wait.
class Progress final : public units::RestartObserver {
public:
    Progress(vorl_progress_fn function, void* user, const vorl_unit& unit)
        : function_(function), user_(user), unit_(unit) {}
    void waiting(units::RestartPhase phase, std::chrono::milliseconds waited) override {
        if (function_ == nullptr || cancelled_) return;
        const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(waited.count(), 0, UINT32_MAX));
        if (function_(user_, phase_code(phase), ms) != 0) cancelled_ = true;
    }
    void working() override {}
    // The caller's function said stop, or the unit is being closed.
    bool cancelled() const override { return cancelled_ || unit_.closing; }

private:
    static std::int32_t phase_code(units::RestartPhase phase) {
        switch (phase) {
        case units::RestartPhase::Verifying: return VORL_PHASE_VERIFYING;
        case units::RestartPhase::Leaving: return VORL_PHASE_LEAVING;
        case units::RestartPhase::Returning: return VORL_PHASE_RETURNING;
        }
        return VORL_PHASE_VERIFYING;
    }
    vorl_progress_fn function_;
    void* user_;
    const vorl_unit& unit_;
    bool cancelled_ = false;
};

// After a change the handle names the unit the device came back as.
void follow(vorl_unit& unit, const units::UnitSelector& after) {
    unit.pinned = after;
    auto present = chosen(*unit.context->hid, after);
    if (!present || present->empty()) return;
    unit.found = present->front();
    unit.pinned = pinned_to(unit.found);
}

std::int32_t configured(vorl_unit& unit, const units::Result<units::ConfigTarget>& target, vorl_progress_fn progress,
                        void* user, std::uint8_t* active_slot) {
    if (!target) return fail(of_unit(target.error(), unit));
    Progress observer(progress, user, unit);
    auto slot = units::await_config_target(*unit.context->hid, *target, &observer);
    if (!slot) {
        if (observer.cancelled()) unit.pinned = target->unit;
        return fail(slot.error());
    }
    follow(unit, target->unit);
    if (active_slot != nullptr) *active_slot = *slot;
    return VORL_OK;
}

}  // namespace

}  // namespace vorl::c_api

using namespace vorl;
using namespace vorl::c_api;

extern "C" {

int32_t vorl_unit_configure(vorl_unit* unit, const vorl_config_change* change, vorl_progress_fn progress, void* user,
                            uint8_t* active_slot) {
    return guarded([&]() -> std::int32_t {
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        if (change == nullptr) return invalid("change is null");
        if (change->struct_size != sizeof(vorl_config_change)) return unknown_size("vorl_config_change");
        if ((change->flags & ~VORL_CONFIG_ALLOW_DUPLICATE_SERIAL) != 0) return invalid("unknown flags");
        units::ConfigChange asked;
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

int32_t vorl_unit_reset_config(vorl_unit* unit, vorl_progress_fn progress, void* user, uint8_t* active_slot) {
    return guarded([&]() -> std::int32_t {
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        auto& hid = *unit->context->hid;
        return configured(*unit, units::write_config_reset(hid, unit->pinned), progress, user, active_slot);
    });
}

int32_t vorl_unit_reboot(vorl_unit* unit, int32_t bootloader, int32_t wait, vorl_progress_fn progress, void* user) {
    return guarded([&]() -> std::int32_t {
        const UnitCall call(unit);
        if (!call) return bad_handle("vorl_unit");
        Progress observer(progress, user, *unit);
        auto done = units::reboot_round(*unit->context->hid, unit->pinned, {bootloader != 0, wait != 0}, &observer);
        if (!done) return fail(of_unit(done.error(), *unit));
        return VORL_OK;
    });
}

}  // extern "C"
