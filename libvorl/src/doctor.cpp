// The doctor's checks on the selected units, and the texts of each check.
#include <vorl/vorl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <units/diagnosis.hpp>

#include "failure_text.hpp"
#include "fix_text.hpp"
#include "guarded.hpp"
#include "handles.hpp"
#include "status.hpp"
#include "text.hpp"
#include "unit_choice.hpp"

namespace vorl::c_api {

namespace {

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

int32_t vorl_doctor(vorl_context* context, const vorl_selector* selector, vorl_diagnosis** diagnosis) {
    return guarded([&]() -> std::int32_t {
        if (diagnosis == nullptr) return invalid("diagnosis is null");
        *diagnosis = nullptr;
        if (!is_live(context, HandleKind::Context)) return bad_handle("vorl_context");
        units::UnitSelector chosen_by;
        if (const auto status = selector_of(selector, chosen_by); status != VORL_OK) return status;
        auto found = units::diagnose(*context->hid, chosen_by, {sentence, fix_sentence});
        if (!found) return fail(found.error());
        std::vector<vorl_diagnosis::Entry> entries;
        entries.push_back({-1, found->presence, ""});
        for (std::size_t index = 0; index < found->units.size(); ++index) {
            for (const units::Check& check : found->units[index].checks) {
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
