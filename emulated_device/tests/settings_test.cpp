/*
 * Checks how environment variables become device settings and how a fault's text is parsed. A
 * lookup backed by a map takes the place of the real environment, so no process-wide variable is
 * set. The settings tests pass it to settings_from and look at the resulting fields or the error
 * string, while the fault tests call parse_fault directly.
 */
#include <emulated_device/settings.hpp>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace vorl::emulated {
namespace {

// The map is moved into the lambda, so the returned lookup owns its values and outlives the
// argument. A name not in the map gives nullopt and one stored as "" gives an empty string, which
// lets tests tell unset from empty.
Lookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// The first map leaves all seven variables unset, the second sets each to an empty string. Both
// must give the same defaults, so an empty value is not a parse error.
TEST(DeviceSettings, DefaultsWhenUnsetOrEmpty) {
    for (const auto& values :
         {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"VORL_VIRTUAL_RATE", ""},
                                                                                   {"VORL_VIRTUAL_LIMIT", ""},
                                                                                   {"VORL_VIRTUAL_RESTART_MS", ""},
                                                                                   {"VORL_VIRTUAL_FAULT", ""},
                                                                                   {"VORL_VIRTUAL_WIRE", ""},
                                                                                   {"VORL_VIRTUAL_UNITS", ""},
                                                                                   {"VORL_VIRTUAL_FAULT_UNIT", ""}}}) {
        const auto settings = settings_from(environment(values));
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_EQ(settings->units, 1u);
        EXPECT_EQ(settings->fault_unit, std::nullopt);
        EXPECT_EQ(settings->rate, 1000u);
        EXPECT_EQ(settings->limit, std::nullopt);
        EXPECT_EQ(settings->restart_delay, std::chrono::milliseconds(500));
        EXPECT_EQ(settings->fault, Fault{});
        EXPECT_EQ(settings->wire, std::nullopt);
    }
}

// 16 is the largest unit count accepted, and fault unit 16 is valid only because the same
// environment sets 16 units.
TEST(DeviceSettings, ReadsEveryVariable) {
    const auto settings = settings_from(environment({{"VORL_VIRTUAL_RATE", "0"},
                                                     {"VORL_VIRTUAL_LIMIT", "25"},
                                                     {"VORL_VIRTUAL_RESTART_MS", "20"},
                                                     {"VORL_VIRTUAL_FAULT", "nack:5"},
                                                     {"VORL_VIRTUAL_WIRE", "/tmp/wire.txt"},
                                                     {"VORL_VIRTUAL_UNITS", "16"},
                                                     {"VORL_VIRTUAL_FAULT_UNIT", "16"}}));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->units, 16u);
    EXPECT_EQ(settings->fault_unit, 16u);
    EXPECT_EQ(settings->rate, 0u);
    EXPECT_EQ(settings->limit, 25u);
    EXPECT_EQ(settings->restart_delay, std::chrono::milliseconds(20));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(settings->fault, (Fault{FaultKind::Nack, 5}));
    EXPECT_EQ(settings->wire, std::filesystem::path("/tmp/wire.txt"));
}

TEST(DeviceSettings, InvalidValueIsAnErrorNamingTheVariable) {
    // A number must be plain decimal digits over the whole value, so a sign, trailing space,
    // exponent or fraction is refused. 4294967296 is 2^32, one more than 32 unsigned bits can
    // hold. Fault unit 2 fails because the unit count is unset here and defaults to 1.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"VORL_VIRTUAL_RATE", "fast"},      {"VORL_VIRTUAL_RATE", "-1"},         {"VORL_VIRTUAL_RATE", "+5"},
        {"VORL_VIRTUAL_RATE", "10 "},       {"VORL_VIRTUAL_RATE", "4294967296"}, {"VORL_VIRTUAL_LIMIT", "1e3"},
        {"VORL_VIRTUAL_RESTART_MS", "0.5"}, {"VORL_VIRTUAL_FAULT", "explode"},   {"VORL_VIRTUAL_FAULT", "short:21"},
        {"VORL_VIRTUAL_UNITS", "0"},        {"VORL_VIRTUAL_UNITS", "17"},        {"VORL_VIRTUAL_UNITS", "two"},
        {"VORL_VIRTUAL_FAULT_UNIT", "0"},   {"VORL_VIRTUAL_FAULT_UNIT", "2"},
    };
    for (const auto& [variable, value] : cases) {
        const auto settings = settings_from(environment({{variable, value}}));
        ASSERT_FALSE(settings) << variable << "=" << value;
        EXPECT_TRUE(settings.error().starts_with(variable + ": ")) << settings.error();
        EXPECT_NE(settings.error().find(value), std::string::npos) << settings.error();
    }
}

// The upper limit is the configured unit count, not the general maximum of 16: with 3 units, 4 is
// refused and the message says 1..3, while 3 itself is accepted.
TEST(DeviceSettings, FaultUnitMustBeOnTheBench) {
    const auto outside = settings_from(environment({{"VORL_VIRTUAL_UNITS", "3"}, {"VORL_VIRTUAL_FAULT_UNIT", "4"}}));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "VORL_VIRTUAL_FAULT_UNIT: invalid value \"4\", expected a unit number 1..3");
    EXPECT_TRUE(settings_from(environment({{"VORL_VIRTUAL_UNITS", "3"}, {"VORL_VIRTUAL_FAULT_UNIT", "3"}})));
}

// Kinds written without a number must parse with argument 0. Where the argument has an upper
// limit, both ends are listed: 0 and 20 for short, 0 and 255 for nack.
TEST(DeviceSettings, ParsesFaults) {
    const std::vector<std::pair<std::string, Fault>> cases{
        {"silent", {FaultKind::Silent, 0}},
        {"short:0", {FaultKind::Short, 0}},
        {"short:20", {FaultKind::Short, 20}},
        {"bad-state", {FaultKind::BadState, 0}},
        {"vanish:0", {FaultKind::Vanish, 0}},
        {"vanish:100000", {FaultKind::Vanish, 100000}},
        {"underflow:1", {FaultKind::Underflow, 1}},
        {"usb-underflow:5000", {FaultKind::UsbUnderflow, 5000}},
        {"no-answer", {FaultKind::NoAnswer, 0}},
        {"stale-noop", {FaultKind::StaleNoop, 0}},
        {"nack:0", {FaultKind::Nack, 0}},
        {"nack:255", {FaultKind::Nack, 255}},
        {"repeat-chunk", {FaultKind::RepeatChunk, 0}},
        {"change-total", {FaultKind::ChangeTotal, 0}},
        {"short-report", {FaultKind::ShortReport, 0}},
        {"short-len", {FaultKind::ShortLen, 0}},
        {"kind9", {FaultKind::Kind9, 0}},
        {"wrong-kind", {FaultKind::WrongKind, 0}},
        {"old-config", {FaultKind::OldConfig, 0}},
        {"old-identity", {FaultKind::OldIdentity, 0}},
        {"never-back", {FaultKind::NeverBack, 0}},
        {"vanish-write", {FaultKind::VanishWrite, 0}},
        {"big-answer", {FaultKind::BigAnswer, 0}},
        {"vanish-answer:0", {FaultKind::VanishAnswer, 0}},
        {"vanish-answer:7", {FaultKind::VanishAnswer, 7}},
    };
    for (const auto& [text, fault] : cases) {
        const auto parsed = parse_fault(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, fault) << text;
        // A prefix test, not equality, since the text may carry an argument: "short:20" has to
        // start with the name of its kind.
        EXPECT_TRUE(text.starts_with(fault_name(fault.kind))) << text;
    }
}

// A missing argument and an empty one give the same message. Lower limits differ by kind:
// underflow refuses 0, vanish accepts it. Names must match exactly, so a capital letter or an
// underscore for a hyphen makes the fault unknown.
TEST(DeviceSettings, RefusesMalformedFaults) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"short", "needs a report size 0..20"},
        {"short:", "needs a report size 0..20"},
        {"short:21", "needs a report size 0..20"},
        {"nack:256", "needs a code byte 0..255"},
        {"nack:x", "needs a code byte 0..255"},
        {"vanish:-1", "needs a report count"},
        {"underflow:0", "needs a report count 1.."},
        {"silent:1", "takes no argument"},
        {"Silent", "unknown fault"},
        {"no_answer", "unknown fault"},
    };
    for (const auto& [text, reason] : cases) {
        const auto parsed = parse_fault(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with("VORL_VIRTUAL_FAULT: ")) << parsed.error();
        EXPECT_NE(parsed.error().find(reason), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace vorl::emulated
