// The doctor's checks of one virtual unit with each fault: which check
// fails, what it found, and the fix it gives as a value.
#include <units/diagnosis.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "virtual_bench.hpp"

namespace vorl::units {
namespace {

using namespace std::chrono_literals;
using emulated::FaultKind;
using test_bench::VirtualBench;
using test_bench::with_fault;

constexpr DiagnosisTimes quick{200ms};

// The words the test gives: the failure's kind, the fix's kind by number.
const DiagnosisWords words{[](const Failure& failure) { return std::string(kind_key(failure.kind)); },
                           [](const Fix& fix) { return "fix " + std::to_string(static_cast<int>(fix.kind)); }};

// Each check's result letter in order (P passed, F failed, S skipped).
std::string results_of(const std::vector<Check>& checks) {
    std::string letters;
    for (const Check& check : checks) {
        letters += check.result == CheckResult::Passed ? 'P' : check.result == CheckResult::Failed ? 'F' : 'S';
    }
    return letters;
}

std::string findings_of(const std::vector<Check>& checks) {
    std::string text;
    for (const Check& check : checks) text += check.finding + " | " + check.fix + "\n";
    return text;
}

struct FaultCase {
    const char* name;
    emulated::Fault fault;
    std::string results;  // interfaces, access, telemetry, commands
    std::string finding;  // in one of the unit's findings
    Fix::Kind remedy;     // of the failed check
};

class DoctorOnFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DoctorOnFault, NamesTheCheckThatFailsAndWhatToDo) {
    VirtualBench bench(with_fault(GetParam().fault.kind, GetParam().fault.arg));
    ASSERT_TRUE(bench.hid);
    const auto diagnosis = diagnose(*bench.hid, UnitSelector{}, words, quick);
    ASSERT_TRUE(diagnosis) << kind_key(diagnosis.error().kind);
    EXPECT_EQ(diagnosis->presence.result, CheckResult::Passed);
    ASSERT_EQ(diagnosis->units.size(), 1u);
    const auto& checks = diagnosis->units[0].checks;
    EXPECT_EQ(results_of(checks), GetParam().results) << findings_of(checks);
    EXPECT_NE(findings_of(checks).find(GetParam().finding), std::string::npos) << findings_of(checks);
    EXPECT_EQ(diagnosis->failed(), static_cast<std::size_t>(std::ranges::count(GetParam().results, 'F')));
    for (const Check& check : checks) {
        if (check.result != CheckResult::Failed) {
            EXPECT_TRUE(check.fix.empty()) << check.key;
            continue;
        }
        EXPECT_EQ(check.remedy.kind, GetParam().remedy) << check.key;
        // The fix is in the caller's words.
        EXPECT_EQ(check.fix, words.fix(check.remedy));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DoctorOnFault,
    ::testing::Values(
        FaultCase{"Healthy", {}, "PPPPP", "answered the hardware request (firmware ", Fix::Kind::None},
        FaultCase{"Silent", {FaultKind::Silent, 0}, "PPFPP", "no report within 200 ms", Fix::Kind::NoTelemetry},
        FaultCase{"BadState",
                  {FaultKind::BadState, 0},
                  "PPFPP",
                  "does not decode: Invalid AudioState: 9",
                  Fix::Kind::UnknownTelemetry},
        // A report that does not decode is the same fault, whatever its length.
        FaultCase{"ShortReport",
                  {FaultKind::Short, 4},
                  "PPFPP",
                  "a report that does not decode: incomplete input",
                  Fix::Kind::UnknownTelemetry},
        // The finding of a failed request is in the caller's words.
        FaultCase{"Nack", {FaultKind::Nack, 3}, "PPPFF", "rejected", Fix::Kind::CommandsMisbehave},
        // The hardware answer is one report; the configuration's is several.
        FaultCase{"RepeatChunk", {FaultKind::RepeatChunk, 0}, "PPPPF", "protocol", Fix::Kind::CommandsMisbehave},
        FaultCase{"NoAnswer", {FaultKind::NoAnswer, 0}, "PPPFF", "timeout", Fix::Kind::CommandsMisbehave},
        FaultCase{"NoAccess", {FaultKind::NoAccess, 0}, "PFSSS", "Permission denied", Fix::Kind::Access}),
    [](const auto& info) { return info.param.name; });

// Nothing under the ID asked for, but a unit under another: the fix names it.
TEST(DoctorPresence, AUnitUnderAnotherIdIsTheFix) {
    VirtualBench bench(with_fault(FaultKind::None));
    ASSERT_TRUE(bench.hid);
    const auto diagnosis = diagnose(*bench.hid, UnitSelector{UsbVidPid{0x1234, 0x5678}, AnyUnit{}}, words, quick);
    ASSERT_TRUE(diagnosis);
    EXPECT_EQ(diagnosis->presence.result, CheckResult::Failed);
    EXPECT_EQ(diagnosis->presence.remedy.kind, Fix::Kind::UseOtherId);
    EXPECT_EQ(diagnosis->presence.remedy.other_id, default_device);
    EXPECT_EQ(diagnosis->presence.fix, words.fix(diagnosis->presence.remedy));
    EXPECT_TRUE(diagnosis->units.empty());
}

}  // namespace
}  // namespace vorl::units
