// What the results say of themselves: pass or fail, the first failure, the
// calendar time of a run time.
#include <soak/judge.hpp>

#include <algorithm>

namespace vorl::soak {

// A unit without criteria passes, as all_of is true for an empty list.
bool UnitResult::passed() const {
    return std::ranges::all_of(criteria, [](const CriterionResult& r) { return r.passed(); });
}

const CriterionResult* UnitResult::first_failure() const {
    const CriterionResult* first = nullptr;
    for (const CriterionResult& r : criteria) {
        // The comparison is strict, so of two failures at the same time the one listed first is
        // kept.
        if (r.first && (first == nullptr || r.first->at < first->first->at)) first = &r;
    }
    return first;
}

bool RunResult::passed() const {
    // An interrupted run fails even if every unit passed so far, and a run without units fails
    // too.
    return ending == Ending::Completed || ending == Ending::Recording
               ? !units.empty() && std::ranges::all_of(units, &UnitResult::passed)
               : false;
}

std::size_t RunResult::failed_units() const {
    return static_cast<std::size_t>(std::ranges::count_if(units, [](const UnitResult& u) { return !u.passed(); }));
}

std::optional<RunResult::Failure> RunResult::first_failure() const {
    std::optional<Failure> first;
    for (const UnitResult& unit : units) {
        const CriterionResult* c = unit.first_failure();
        // The failure holds pointers into this run's units, so it must not outlive them.
        if (c != nullptr && (!first || c->first->at < first->criterion->first->at)) first = Failure{&unit, c};
    }
    return first;
}

std::optional<WallTime> RunResult::wall(RunTime at) const {
    if (!started) return std::nullopt;
    return *started + std::chrono::duration_cast<WallTime::duration>(at);
}

}  // namespace vorl::soak
