/*
 * Runs the doctor against pretend hardware and compares its verdicts, findings and advice with
 * expected text. Two tests drive doctor() end to end over a virtual bench in a temporary
 * directory. The next three call units::diagnose() with a hand-written listing, so that absent
 * units, missing interfaces and failed opens can be staged. The last two skip the diagnosis and
 * feed ready-made values to the printers and to fix_text(). A failed check is an ordinary result
 * here: diagnose() still returns a diagnosis, while doctor() reports the number of failed checks
 * as its error.
 */
#include <cli/flows/doctor.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <cli/failure_words.hpp>
#include <cli/fix_words.hpp>
#include <cli/render/diagnosis_text.hpp>
#include <hid/virtual_access.hpp>
#include <test_support/fake_hid.hpp>
#include <test_support/string_output.hpp>
#include <units/selection.hpp>

namespace vorl::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the state of one test's virtual units. Declare it before the HID access that uses the
// directory: locals are destroyed in reverse order, so the access is gone before the directory is
// removed.
struct TempBench {
    // The test's name keeps the tests of one run apart. current_test_info() is null outside a
    // running test, so a TempBench can be made only inside a test body. GoogleTest's seed is 0
    // unless shuffling is on, so the same name comes back from run to run.
    fs::path dir = fs::temp_directory_path() /
                   ("vorl-doctor-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed leaves its directory behind under the same name, and old unit state
    // would change what the checks find. Removing a path that does not exist is not an error.
    TempBench() { fs::remove_all(dir); }
    ~TempBench() { fs::remove_all(dir); }
};

// Short, so that a silent unit costs a test little time. The telemetry finding quotes it ("no
// report within 200 ms"), so a change here needs the same change in the expected text.
constexpr units::DiagnosisTimes quick{200ms};
const units::DiagnosisWords words = doctor_words();

// Each check's result letter in order (P passed, F failed, S skipped), and
// the findings joined, for compact expectations.
std::string results_of(const std::vector<units::Check>& checks) {
    // A result that is neither Passed nor Failed becomes S, so "PFSSS" reads as one pass, one
    // failure and three checks skipped.
    std::string letters;
    for (const units::Check& check : checks) {
        letters += check.result == units::CheckResult::Passed   ? 'P'
                   : check.result == units::CheckResult::Failed ? 'F'
                                                                : 'S';
    }
    return letters;
}

// Gives one "finding | fix" line per check, as the message of an expectation that did not hold; no
// expectation compares this text.
std::string findings_of(const std::vector<units::Check>& checks) {
    std::string text;
    for (const units::Check& check : checks) text += check.finding + " | " + check.fix + "\n";
    return text;
}

using emulated::FaultKind;

// The 11 checks are the single presence check plus five for each of the two units. Only the
// telemetry check of the silent unit fails, and its command interface and configuration checks
// still run and pass after it.
TEST(Doctor, ChecksEveryUnitOfABenchAndFailsWithTheCount) {
    TempBench bench;
    emulated::Settings settings;
    settings.units = 2;
    settings.fault = {FaultKind::Silent, 0};
    // Units are counted from 1 here, so this is the one at index 1 of the listing below.
    settings.fault_unit = 2;
    auto hid = hid::make_virtual_access(bench.dir, settings);
    ASSERT_TRUE(hid) << hid.error().debug();
    StringOutput out;
    Context ctx{**hid, out};
    const auto result = doctor(ctx, units::UnitSelector{}, RecordFormat::Text, quick);
    // The failure is returned after the whole report has been written: the count appears both in
    // the error and as the last line of the output.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DeviceError::message("1 of 11 checks failed"));
    EXPECT_TRUE(out.text.starts_with("[ OK ] device present: 2 units under 1209:7c4f\nunit ")) << out.text;
    // Pasted, each command is about the silent unit, never the first one listed.
    const auto listed = units::units_present(**hid, default_device);
    // Stops the test before the index below could run past the end of a shorter listing.
    ASSERT_TRUE(listed && listed->size() == 2);
    // The serial is taken from the listing, so the expectation holds whatever serial the bench
    // gave its second unit.
    const std::string silent = "vorl-cli --serial " + (*listed)[1].serial;
    // The silent unit is checked last, so the end of the output is its telemetry failure, the two
    // checks after it and the count.
    EXPECT_TRUE(out.text.ends_with(
        "[FAIL] telemetry: no report within 200 ms\n"
        "       fix: the unit sends no telemetry: restart it with `" +
        silent +
        " reset --wait` "
        "or by unplugging it; if it persists, record what the unit does with `" +
        silent +
        " "
        "record -o unit.rec --seconds 30` and send the file to support\n"
        "[ OK ] command interface: answered the hardware request (firmware 0.3.2-virtual, "
        "DAC VDAC-2)\n[ OK ] configuration read: answered with slot 0 (5 entries)\n1 of 11 checks failed\n"))
        << out.text;
}

TEST(Doctor, PassesWithStatusZeroAndOneJsonObject) {
    TempBench bench;
    auto hid = hid::make_virtual_access(bench.dir, emulated::Settings{});
    ASSERT_TRUE(hid) << hid.error().debug();
    StringOutput out;
    Context ctx{**hid, out};
    ASSERT_TRUE(doctor(ctx, units::UnitSelector{}, RecordFormat::Json, quick));
    // The compared prefix ends where the serial begins, as that value is not fixed by the test. A
    // passed check has "fix":null, not an empty string.
    EXPECT_TRUE(out.text.starts_with(R"({"device":"1209:7c4f","passed":true,"failed":0,"checks":[{"check":"present",)"
                                     R"("title":"device present","result":"passed","finding":"1 unit under 1209:7c4f",)"
                                     R"("fix":null}],"units":[{"serial":")"))
        << out.text;
    // The one newline ends the object, so a reader can take the report as a single line.
    EXPECT_EQ(std::ranges::count(out.text, '\n'), 1);
    EXPECT_NE(out.text.find(R"({"check":"commands","title":"command interface","result":"passed",)"),
              std::string::npos);
}

// A listing that also names the machine's USB devices.
class UsbListingHid final : public hid::HidAccess {
public:
    std::vector<hid::HidInterface> listing;
    // No value means the machine's USB devices could not be listed, and an empty vector means that
    // they were and there are none. The finding differs: only the second adds "and no USB device
    // with that ID".
    std::optional<std::vector<hid::UsbDevice>> usb;
    DeviceResult<std::vector<hid::HidInterface>> enumerate() override { return listing; }
    // Both opens fail, so a listed unit can pass at most its interface check: the access check
    // fails and the three after it are skipped.
    DeviceResult<std::unique_ptr<hid::InputReader>> open_input(const hid::HidInterface&) override {
        return std::unexpected(DeviceError::not_connected());
    }
    DeviceResult<std::unique_ptr<hid::FeatureWriter>> open_feature(const hid::HidInterface&) override {
        return std::unexpected(DeviceError::not_connected());
    }
    std::optional<std::vector<hid::UsbDevice>> usb_devices() override { return usb; }
};

TEST(Doctor, TellsWhyNoUnitIsThere) {
    // Builds a complete unit: usage 1 is its telemetry interface, at /t/ plus the serial, and
    // usage 2 its command interface, at /c/ plus the serial. The serial must not be null, as a
    // std::string is made from it.
    const auto vendor_unit = [](std::uint16_t vid, std::uint16_t pid, const char* serial) {
        return std::vector{test::interface(vid, pid, 0xff00, 1, serial, std::string("/t/") + serial),
                           test::interface(vid, pid, 0xff00, 2, serial, std::string("/c/") + serial)};
    };
    struct Case {
        const char* name;
        std::vector<hid::HidInterface> listing;
        std::optional<std::vector<hid::UsbDevice>> usb;
        units::UnitChoice choice;
        // The finding is compared whole; the fix need only contain the given text.
        std::string finding, fix;
    };
    // The cases go from nothing known to something nearly right: no listing at all, a USB device
    // without HID interfaces, a unit under another ID, and a unit under the right ID with the
    // wrong serial. The advice changes with each cause, for example to a command with --device
    // abcd:0001 for the unit under that ID.
    const std::vector<Case> cases{
        {"Nothing", {}, std::nullopt, units::AnyUnit{}, "no VORL device under 1209:7c4f", "plug the unit in"},
        {"NothingOnUsbEither",
         {},
         std::vector<hid::UsbDevice>{},
         units::AnyUnit{},
         "no VORL device under 1209:7c4f and no USB device with that ID",
         "plug the unit in"},
        {"UsbDeviceWithoutHid",
         {},
         std::vector<hid::UsbDevice>{{0x1209, 0x7c4f, "A", "1-4"}},
         units::AnyUnit{},
         "the USB device 1209:7c4f at 1-4 offers no HID interface",
         "the system did not make HID interfaces of it"},
        {"UnderAnotherId", vendor_unit(0xabcd, 0x0001, "A"), std::nullopt, units::AnyUnit{},
         "no VORL device under 1209:7c4f, but 1 unit under abcd:0001", "`vorl-cli --device abcd:0001 doctor`"},
        {"NotTheSerialAskedFor", vendor_unit(0x1209, 0x7c4f, "A"), std::nullopt, units::UnitWithSerial{"B"},
         "none of the 1 unit present is the unit asked for", "`vorl-cli list`"},
    };
    for (const Case& c : cases) {
        UsbListingHid hid;
        hid.listing = c.listing;
        hid.usb = c.usb;
        const auto diagnosis = units::diagnose(hid, units::UnitSelector{default_device, c.choice}, words, quick);
        // Finding no unit is a failed presence check, not an error of diagnose() itself.
        ASSERT_TRUE(diagnosis) << c.name;
        EXPECT_EQ(diagnosis->presence.result, units::CheckResult::Failed) << c.name;
        EXPECT_EQ(diagnosis->presence.finding, c.finding) << c.name;
        EXPECT_NE(diagnosis->presence.fix.find(c.fix), std::string::npos) << c.name << ": " << diagnosis->presence.fix;
        EXPECT_TRUE(diagnosis->units.empty()) << c.name;
    }
}

// A is complete but under abcd:0001, and B is under the default ID with telemetry only. Asking for
// serial A finds it although the selector names the default ID; asking for any unit keeps to that
// ID and so yields B alone.
TEST(Doctor, FindsAUnitChosenBySerialUnderAnotherIdAndMissingInterfaces) {
    UsbListingHid hid;
    hid.listing = {test::interface(0xabcd, 0x0001, 0xff00, 1, "A", "/t/A"),
                   test::interface(0xabcd, 0x0001, 0xff00, 2, "A", "/c/A"),
                   test::interface(0x1209, 0x7c4f, 0xff00, 1, "B", "/t/B")};
    const auto by_serial =
        units::diagnose(hid, units::UnitSelector{default_device, units::UnitWithSerial{"A"}}, words, quick);
    ASSERT_TRUE(by_serial);
    EXPECT_EQ(by_serial->presence.finding, "1 unit under abcd:0001");
    const auto any = units::diagnose(hid, units::UnitSelector{}, words, quick);
    ASSERT_TRUE(any);
    ASSERT_EQ(any->units.size(), 1u);
    EXPECT_EQ(any->units[0].checks[0].finding, "no command interface (telemetry at /t/B)");
    // The unit left between the listing and the open.
    EXPECT_EQ(results_of(any->units[0].checks), "FFSSS");
    // The access check turns the not_connected error of the open into this advice.
    EXPECT_NE(any->units[0].checks[1].fix.find("the unit left while it was checked"), std::string::npos);
}

TEST(Doctor, AdvisesAboutTheRecordingWhenItReplaysOne) {
    const units::DeviceSource replay = units::Replay{"unit.rec"};
    struct Case {
        const char* name;
        std::vector<hid::HidInterface> listing;
        // Joined before comparing: "P" and "FFSSS" expect "PFFSSS". With no unit present the
        // second string is empty and only the presence letter remains.
        std::string presence, unit;  // the results of the checks
        std::string fix;             // in one of the failed checks' fixes
    };
    const std::vector<Case> cases{
        {"NoUnitUnderTheId", {}, "F", "", "the recording unit.rec holds no unit under 1209:7c4f: `vorl-cli list`"},
        {"TelemetryOnly",
         {test::interface(0x1209, 0x7c4f, 0xff00, 1, "B", "/t/B")},
         "P",
         "FFSSS",
         "the recording unit.rec was made of a unit that offered no command interface: run `vorl-cli doctor` where "
         "the unit is plugged in"},
        {"NotOpened",
         {test::interface(0x1209, 0x7c4f, 0xff00, 1, "B", "/t/B"),
          test::interface(0x1209, 0x7c4f, 0xff00, 2, "B", "/c/B")},
         "P",
         "PFSSS",
         "the recording unit.rec can only be replayed as it was made"},
    };
    for (const Case& c : cases) {
        UsbListingHid hid;
        hid.listing = c.listing;
        // The replay source is the only argument that differs from the tests above; it moves the
        // advice from the hardware to the recording.
        const auto diagnosis = units::diagnose(hid, units::UnitSelector{}, words, quick, replay);
        ASSERT_TRUE(diagnosis) << c.name;
        // Presence goes first, in the order the expected letters are joined.
        std::vector<units::Check> checks{diagnosis->presence};
        for (const auto& unit : diagnosis->units) checks.insert(checks.end(), unit.checks.begin(), unit.checks.end());
        EXPECT_EQ(results_of(checks), c.presence + c.unit) << c.name << "\n" << findings_of(checks);
        // Gathers the fixes of all failed checks, because the expected text may belong to any one
        // of them.
        std::string fixes;
        for (const units::Check& check : checks) {
            if (check.result != units::CheckResult::Failed) continue;
            fixes += check.fix + "\n";
            EXPECT_TRUE(check.fix.starts_with("the recording unit.rec ")) << c.name << ": " << check.fix;
            // Nothing done to the machine or the unit changes a recording.
            for (const char* advice : {"unplug", "plug the unit in", "udev", "cable"}) {
                // These are plain substring searches: "where the unit is plugged in" is allowed,
                // as it holds neither "unplug" nor "plug the unit in".
                EXPECT_EQ(check.fix.find(advice), std::string::npos) << c.name << ": " << check.fix;
            }
        }
        EXPECT_NE(fixes.find(c.fix), std::string::npos) << c.name << ": " << fixes;
    }
}

TEST(PrintDiagnosis, ShowsDeviceTextAsTheOutputShowsIt) {
    units::Diagnosis diagnosis{
        default_device,
        units::Check{"present", "device present", units::CheckResult::Passed, "1 unit under 1209:7c4f", {}},
        {}};
    // The serial carries an escape sequence and the path a quote, characters that the two output
    // forms treat differently.
    units::Unit unit{
        default_device, "S\x1b[2J", "", test::interface(0x1209, 0x7c4f, 0xff00, 1, "S\x1b[2J", "/t\"x"), {}};
    diagnosis.units.push_back(
        {unit, {units::Check{"access", "access", units::CheckResult::Failed, "refused \"/t\"", "fix\nit"}}});
    StringOutput json;
    print_diagnosis_json(json, diagnosis);
    EXPECT_EQ(
        json.text,
        R"({"device":"1209:7c4f","passed":false,"failed":1,"checks":[{"check":"present","title":"device present",)"
        R"("result":"passed","finding":"1 unit under 1209:7c4f","fix":null}],"units":[{"serial":"S\u001b[2J",)"
        R"("id":"1209:7c4f","location":"","checks":[{"check":"access","title":"access","result":"failed",)"
        R"("finding":"refused \"/t\"","fix":"fix\u000ait"}]}]})"
        "\n");
    StringOutput text;
    print_diagnosis(text, diagnosis);
    // The text form hands the same characters to the output as they are. As the unit's location is
    // empty, its heading shows the interface path instead. The total of 2 is the presence check
    // plus the unit's one check.
    EXPECT_EQ(text.text,
              "[ OK ] device present: 1 unit under 1209:7c4f\nunit S\x1b[2J (1209:7c4f at /t\"x)\n"
              "[FAIL] access: refused \"/t\"\n       fix: fix\nit\n1 of 2 checks failed\n");
}

}  // namespace
}  // namespace vorl::cli

namespace vorl::cli {
namespace {

// A fix's commands choose the unit it is about, as a shell takes them.
TEST(DoctorFixes, CommandsNameTheUnitTheyAreAbout) {
    struct Case {
        units::UnitChoice unit;
        UsbVidPid id;
        std::string tool;
    };
    // --device appears only when the ID is not the default, and AnyUnit adds no option. A serial
    // with a quote or space is put in single quotes, its own quote written as '\'' (close, escaped
    // quote, reopen), while 00AB stays bare.
    for (const Case& c : std::vector<Case>{
             {units::UnitWithSerial{"00AB"}, default_device, "vorl-cli --serial 00AB"},
             {units::UnitAtLocation{"1-4.2"}, default_device, "vorl-cli --location 1-4.2"},
             {units::UnitWithSerial{"it's one"}, UsbVidPid{0x1234, 0x0001},
              "vorl-cli --device 1234:0001 --serial 'it'\\''s one'"},
             {units::AnyUnit{}, default_device, "vorl-cli"},
         }) {
        units::Fix fix;
        // The advice for this kind holds two commands, so one text shows that both name the unit.
        fix.kind = units::Fix::Kind::NoTelemetry;
        fix.unit = c.unit;
        fix.unit_id = c.id;
        const std::string text = fix_text(fix);
        // The subcommand must follow the tool text directly, so a surplus option between them
        // fails the match.
        EXPECT_NE(text.find("`" + c.tool + " reset --wait`"), std::string::npos) << text;
        EXPECT_NE(text.find("`" + c.tool + " record -o unit.rec --seconds 30`"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace vorl::cli
