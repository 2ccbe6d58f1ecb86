// The facts of the calling thread's last failure, read through the C API.
// None of these calls records a failure of its own: they read the record.
#include <vorl/vorl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "failure_text.hpp"
#include "guarded.hpp"
#include "status.hpp"
#include "text.hpp"

using namespace vorl;
using namespace vorl::c_api;

namespace {

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t clamped(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t hint_code(units::Hint hint) {
    switch (hint) {
    case units::Hint::None: return VORL_HINT_NONE;
    case units::Hint::ChooseAmongSerials: return VORL_HINT_CHOOSE_AMONG_SERIALS;
    case units::Hint::AllowDuplicateSerial: return VORL_HINT_ALLOW_DUPLICATE_SERIAL;
    case units::Hint::UnitUnderOtherId: return VORL_HINT_UNIT_UNDER_OTHER_ID;
    }
    return VORL_HINT_NONE;
}

// Expects facts to be reset beforehand: field_size and field_limit are written only when the
// failure lists a problem, and otherwise keep what they held.
void fill(const units::Failure& failure, vorl_failure& facts) {
    facts.status = status_of(failure.kind);
    facts.hint = hint_code(failure.hint);
    // A byte is never negative, so -1 can stand for "no code" without clashing with a real one, 0
    // included.
    facts.nack_code = failure.nack ? static_cast<std::int32_t>(shared::hid::command::to_byte(*failure.nack)) : -1;
    // Negative times are raised to 0 before the cast to unsigned. Without that, -1 would turn into
    // a huge number and be reported as the 32-bit maximum.
    facts.waited_ms = clamped(static_cast<std::uint64_t>(std::max<std::int64_t>(failure.waited.count(), 0)));
    facts.received = failure.received;
    facts.wanted = failure.wanted.value_or(0);
    facts.serials_present = clamped(failure.serials.size());
    facts.other_ids = clamped(failure.other_ids.size());
    facts.matching = clamped(failure.matching);
    // Only the first problem has room in the struct; fact_text() names the field of that same
    // problem when failure.field is not set.
    if (!failure.problems.empty()) {
        facts.field_size = clamped(failure.problems.front().size);
        facts.field_limit = clamped(failure.problems.front().limit);
    }
}

// The text, or nothing for an index past its list.
std::optional<std::string> fact_text(const units::Failure& failure, std::int32_t which, std::size_t index) {
    // The index matters only to the two list facts and is ignored for the rest. No value means a
    // bad index or selector and becomes an error in the caller, whereas an empty string is a valid
    // answer for a fact that is not known.
    const auto listed = [&](const std::vector<std::string>& list) -> std::optional<std::string> {
        if (index >= list.size()) return std::nullopt;
        return list[index];
    };
    switch (which) {
    case VORL_FACT_OPERATION: return std::string(units::operation_key(failure.operation));
    case VORL_FACT_SERIAL: return failure.unit.serial;
    case VORL_FACT_LOCATION: return failure.unit.location;
    case VORL_FACT_SERIAL_PRESENT: return listed(failure.serials);
    case VORL_FACT_OTHER_ID: {
        if (index >= failure.other_ids.size()) return std::nullopt;
        return fmt::format("{}", failure.other_ids[index]);
    }
    case VORL_FACT_FIELD: {
        // An explicitly named field wins over the first listed problem. With neither, the answer
        // is an empty string and not an error.
        if (failure.field) return std::string(field_name(*failure.field));
        if (!failure.problems.empty()) return std::string(field_name(failure.problems.front().tag));
        return std::string();
    }
    case VORL_FACT_KIND: return std::string(units::kind_key(failure.kind));
    default: return std::nullopt;
    }
}

// A null buffer is allowed only with capacity 0, which lets a caller ask for the size alone. The
// error is returned as a bare code, so that the record being read stays as it is.
std::int32_t copied(const std::string& text, char* buffer, std::size_t capacity, std::size_t* needed) {
    if (buffer == nullptr && capacity > 0) return VORL_E_INVALID_ARGUMENT;
    return copy_text(text, buffer, capacity, needed, false);
}

}  // namespace

extern "C" {

int32_t vorl_last_error_facts(vorl_failure* facts) {
    return guarded([&]() -> std::int32_t {
        if (facts == nullptr) return VORL_E_INVALID_ARGUMENT;
        // The caller must set struct_size beforehand. It is read here, before the struct is
        // cleared, and put back afterwards because the clearing wipes it too.
        if (facts->struct_size != sizeof(vorl_failure)) return VORL_E_VERSION;
        *facts = vorl_failure{};
        facts->struct_size = sizeof(vorl_failure);
        // Needed for the case without a recorded failure, where fill() does not run and the
        // cleared 0 would read as a real code.
        facts->nack_code = -1;
        if (const auto& failure = last_failure()) fill(*failure, *facts);
        return VORL_OK;
    });
}

int32_t vorl_last_error_text(int32_t which, size_t index, char* buffer, size_t capacity, size_t* needed) {
    return guarded([&]() -> std::int32_t {
        const auto& failure = last_failure();
        if (!failure) {
            // Without a failure the selectors are still checked as fact_text() would: unknown ones
            // are refused, and so are the two lists, since no index fits an empty list. The others
            // give an empty text. The range test relies on VORL_FACT_OPERATION being the lowest
            // constant and VORL_FACT_KIND the highest.
            if (which < VORL_FACT_OPERATION || which > VORL_FACT_KIND) return VORL_E_INVALID_ARGUMENT;
            if (which == VORL_FACT_SERIAL_PRESENT || which == VORL_FACT_OTHER_ID) return VORL_E_INVALID_ARGUMENT;
            return copied("", buffer, capacity, needed);
        }
        const auto text = fact_text(*failure, which, index);
        if (!text) return VORL_E_INVALID_ARGUMENT;
        return copied(*text, buffer, capacity, needed);
    });
}

int32_t vorl_last_error_entries(int32_t which, uint8_t* tlvs, size_t capacity, size_t* needed) {
    return guarded([&]() -> std::int32_t {
        if (which != VORL_ENTRIES_EXPECTED && which != VORL_ENTRIES_REPORTED) return VORL_E_INVALID_ARGUMENT;
        if (tlvs == nullptr && capacity > 0) return VORL_E_INVALID_ARGUMENT;
        std::vector<std::uint8_t> bytes;
        if (const auto& failure = last_failure()) {
            // The two branches yield a temporary vector, which the const reference keeps alive
            // until the end of this block. Entries that were never reported count as an empty
            // list.
            const auto& entries = which == VORL_ENTRIES_EXPECTED
                                      ? failure->expected
                                      : failure->reported.value_or(std::vector<shared::config::Tlv>{});
            for (const auto& entry : entries) entry.encode(bytes);
        }
        // The size is stored before the capacity check, so a call that fails still tells the
        // caller what to allocate. With 12 bytes to deliver and a capacity of 8, needed becomes
        // 12, nothing is copied and the call returns VORL_E_BUFFER_TOO_SMALL.
        if (needed != nullptr) *needed = bytes.size();
        if (bytes.size() > capacity) return VORL_E_BUFFER_TOO_SMALL;
        // A null tlvs gets here only with capacity 0 and no bytes, so the copy then touches
        // nothing.
        std::copy(bytes.begin(), bytes.end(), tlvs);
        return VORL_OK;
    });
}

}  // extern "C"
