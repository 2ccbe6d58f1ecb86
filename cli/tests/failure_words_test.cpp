/*
 * Pins the words in which failures reach the user, on standard error and in the final error. One
 * table runs units::find_device() over listings, passes any failure to reported() and compares
 * both the logged lines and the path or error that results. A second table turns ready-made
 * Failure values into errors with error_of(), without a search. The last test gives reported() a
 * refused configuration and checks the line logged for each bad field. The search table depends on
 * shared state: word_notices() must be called before the search for its notices to be worded, and
 * the handler is cleared afterwards.
 */
#include <cli/failure_words.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <shared/config/tag.hpp>
#include <shared/interfaces.hpp>

#include <test_support/fake_hid.hpp>
#include <units/selection.hpp>

namespace vorl::cli {
namespace {

using shared::hid::command_usage;
using shared::hid::telemetry_usage;
using shared::hid::vendor_usage_page;
using test::interface;
using units::AnyUnit;
using units::Failure;
using units::FailureKind;
using units::Operation;
using units::UnitAtLocation;
using units::UnitAtPath;
using units::UnitSelector;
using units::UnitWithSerial;
using Listing = std::vector<hid::HidInterface>;
using Serial = std::optional<std::string>;

// The ID that D has moved to in the bench, so a search under the default ID does not count D among
// its matches.
constexpr UsbVidPid other_id{0x1234, 0x5678};

UnitSelector any_unit() { return {default_device, AnyUnit{}}; }
// The ID does not confine a search by serial: SerialFindsTheUnitUnderItsNewId asks for D with the
// default ID and gets it under 1234:5678.
UnitSelector by_serial(std::string serial, UsbVidPid id = default_device) {
    return {id, UnitWithSerial{std::move(serial)}};
}
UnitSelector by_path(std::string path) { return {default_device, UnitAtPath{std::move(path)}}; }

// Together with cmd() this makes the two interfaces of one unit; they belong together by carrying
// the same serial and ID. A serial of std::nullopt stands for a unit that reports none.
hid::HidInterface tele(Serial serial, std::string path, UsbVidPid id = default_device) {
    return interface(id.vid, id.pid, vendor_usage_page, telemetry_usage, std::move(serial), std::move(path));
}
hid::HidInterface cmd(Serial serial, std::string path, UsbVidPid id = default_device) {
    return interface(id.vid, id.pid, vendor_usage_page, command_usage, std::move(serial), std::move(path));
}

// A bench: A and B complete, C with only its command interface, D moved to
// another ID by a configuration change. B's command interface is listed
// before A's.
const Listing bench{tele("A", "/a1"), tele("B", "/b1"),           cmd("B", "/b2"),          cmd("A", "/a2"),
                    cmd("C", "/c2"),  tele("D", "/d1", other_id), cmd("D", "/d2", other_id)};

struct FindCase {
    // Becomes the last part of the test's name, which GoogleTest requires to be unique in the
    // table and made of letters, digits and underscores.
    const char* name;
    Listing listing;
    UnitSelector selector;
    // Compared whole and in order, so an extra line fails the case as much as a missing one.
    std::vector<std::string> logged;  // on standard error
    std::optional<std::string> path;  // found, or the not-found error
};

// Adds nothing to the base; it ties the FindCase parameter to the suite's name.
class FindDevice : public testing::TestWithParam<FindCase> {};

// Splits at newlines and drops them: "a\nb\n" gives {"a", "b"}. Text after the last newline is
// left out, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition sets end before the body or the step reads it, and the loop stops at the first
    // search that finds no further newline.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// What a search says on standard error, up to the "Error:" line of one
// that found nothing.
TEST_P(FindDevice, LogsWhatItChose) {
    const auto& c = GetParam();
    test::ListingHid hid(c.listing);
    // Installs the handler that words the search's notices, so it has to come before
    // find_device().
    word_notices();
    testing::internal::CaptureStderr();
    const auto found = units::find_device(hid, c.selector, command_usage);
    std::optional<DeviceError> error;
    // Called while standard error is still captured, because reported() may write lines of its own
    // and they belong to the expected ones.
    if (!found) error = reported(found.error());
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()), c.logged);
    // The handler is global and would stay on for later tests. It is cleared before the
    // assertions, since a failing ASSERT returns from the test at once.
    units::set_notice_handler({});
    if (c.path) {
        // The message is evaluated only if the assertion fails, that is when nothing was found,
        // and then error has been set above.
        ASSERT_TRUE(found) << error->debug();
        EXPECT_EQ(found->path, *c.path);
    } else {
        ASSERT_TRUE(error);
        // The error is the same for each search that finds nothing; what was looked for is told
        // only by the logged lines.
        EXPECT_EQ(error->debug(), R"x(Message("VORL device not found or not accessible (try as root?)"))x");
    }
}

// The bench has three units under the default ID (A, B and C), hence the "(3)", and B is used
// because its command interface is listed first. The serials named as present also include D,
// under its other ID. In the moved-unit case D and G share 1234:5678, which is named once, and the
// --device advice takes the first ID found. Without serials the warning falls back on the path and
// --path.
INSTANTIATE_TEST_SUITE_P(
    Table, FindDevice,
    testing::Values(
        FindCase{"OneUnitAsEver",
                 {tele("A", "/a1"), cmd("A", "/a2")},
                 any_unit(),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone"},
                 "/a2"},
        FindCase{"SeveralSayWhichAndHowToChoose",
                 bench,
                 any_unit(),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone",
                  "[W] several VORL devices match 1209:7c4f (3); using serial B; choose one with --serial"},
                 "/b2"},
        FindCase{"SeveralWithoutSerialPointToThePath",
                 {cmd(std::nullopt, "/x2"), cmd(std::nullopt, "/y2")},
                 any_unit(),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone",
                  "[W] several VORL devices match 1209:7c4f (2); using the one at /x2; choose one with --path"},
                 "/x2"},
        FindCase{"ChosenBySerialWithoutWarning",
                 bench,
                 by_serial("A"),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone"},
                 "/a2"},
        FindCase{"NothingAttached", {}, any_unit(), {"[E] 1209:7c4f command interface not found"}, std::nullopt},
        FindCase{"UnknownSerialNamed",
                 bench,
                 by_serial("E"),
                 {"[W] no unit with serial E is present; serials present: A, B, C, D",
                  "[E] 1209:7c4f command interface with serial E not found"},
                 std::nullopt},
        FindCase{"UnknownPathNamed",
                 bench,
                 by_path("/z2"),
                 {"[W] no unit at path /z2 is present; serials present: A, B, C, D",
                  "[E] 1209:7c4f command interface at path /z2 not found"},
                 std::nullopt},
        FindCase{"UnitMovedToAnotherIdNamedAfterTheError",
                 {tele("D", "/d1", other_id), cmd("D", "/d2", other_id), tele("F", "/f1", {0x1209, 0x7c50}),
                  cmd("F", "/f2", {0x1209, 0x7c50}), tele("G", "/g1", other_id), cmd("G", "/g2", other_id)},
                 any_unit(),
                 {"[E] 1209:7c4f command interface not found",
                  "[W] a VORL device is present under 1234:5678, 1209:7c50; choose it with --device 1234:5678"},
                 std::nullopt},
        FindCase{"UnknownLocationNamed",
                 bench,
                 {default_device, UnitAtLocation{"3-4"}},
                 {"[W] no unit at location 3-4 is present; serials present: A, B, C, D",
                  "[E] 1209:7c4f command interface at location 3-4 not found"},
                 std::nullopt},
        FindCase{"SerialFindsTheUnitUnderItsNewId",
                 bench,
                 by_serial("D"),
                 {"[*] found command interface: 1234:5678 Vorl Pinecone"},
                 "/d2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from units::failure() and lets fill set the further fields by reference, so that a table
// row can build its value in one expression.
Failure with(FailureKind kind, Operation operation, auto&& fill) {
    Failure made = units::failure(kind, operation);
    fill(made);
    return made;
}

// A row needs no device: the Failure is complete as given, and the fields it leaves unset matter
// too, as a rejection without a code ends at "device rejected command".
struct WordsCase {
    const char* name;
    Failure failure;
    std::string error;  // its debug form, as the "Error:" line shows it
};

// Only names the suite and its parameter type.
class Words : public testing::TestWithParam<WordsCase> {};

// The "Error:" line of every failure that reaches it is the one the tool has
// always printed; the failure is a value, the words are made here.
TEST_P(Words, ErrorLineAsEver) { EXPECT_EQ(error_of(GetParam().failure).debug(), GetParam().error); }

namespace tags = shared::config::tag::tags;
using shared::hid::command::NackCode;
using units::ConfigFault;
using units::HardwareStep;
using units::ProtocolFault;

// The kind alone does not choose the words. After AwaitConfig a timeout and a failed verification
// read the same, while a timeout has other words for AwaitLeaving, AwaitReturn and Exchange. An
// error from the layer below passes through unchanged unless a hardware step wraps it.
INSTANTIATE_TEST_SUITE_P(
    Table, Words,
    testing::Values(
        WordsCase{"LayerErrorUnchanged", units::from_layer(DeviceError::other("Permission denied"), Operation::Open),
                  R"x(Other(HidError("Permission denied")))x"},
        WordsCase{"Disconnected", units::from_layer(DeviceError::disconnected(), Operation::ReadConfig),
                  "Disconnected"},
        WordsCase{"NackWithCode",
                  with(FailureKind::Rejected, Operation::WriteConfig, [](Failure& f) { f.nack = NackCode::Busy; }),
                  R"x(Message("device rejected command: Busy"))x"},
        WordsCase{"NackWithoutCode", units::failure(FailureKind::Rejected, Operation::Exchange),
                  R"x(Message("device rejected command"))x"},
        WordsCase{
            "NoAnswer",
            with(FailureKind::Timeout, Operation::Exchange, [](Failure& f) { f.protocol = ProtocolFault::NoResponse; }),
            R"x(Message("timed out waiting for device response"))x"},
        WordsCase{"ConfigThatDoesNotDecode",
                  with(FailureKind::Protocol, Operation::ReadConfig,
                       [](Failure& f) {
                           // The fault selects "invalid config", and the detail is appended after
                           // the colon.
                           f.protocol = ProtocolFault::BadConfig;
                           f.detail = "truncated";
                       }),
                  R"x(Message("invalid config: truncated"))x"},
        WordsCase{"HardwareAnswerWrapsTheInnerWords",
                  with(FailureKind::Disconnected, Operation::ReadHardware,
                       [](Failure& f) {
                           f.layer = DeviceError::disconnected();
                           // The step chooses the prefix: Answer gives "hardware data failed: "
                           // and Request "hardware command write failed: ". The inner cause
                           // follows in plain words, so a lost device reads "device disconnected"
                           // here and not the bare Disconnected of the row for ReadConfig.
                           f.hardware_step = HardwareStep::Answer;
                       }),
                  R"x(Message("hardware data failed: device disconnected"))x"},
        WordsCase{"HardwareRequestWrapsTheInnerWords",
                  with(FailureKind::Protocol, Operation::ReadHardware,
                       [](Failure& f) {
                           f.protocol = ProtocolFault::PayloadTooLarge;
                           f.hardware_step = HardwareStep::Request;
                       }),
                  R"x(Message("hardware command write failed: command payload too large"))x"},
        WordsCase{
            "SerialTakenNamesTheOption",
            with(FailureKind::InvalidConfig, Operation::WriteConfig,
                 [](Failure& f) {
                     f.config = ConfigFault::SerialTaken;
                     // The serial goes into the message, which also names the option that
                     // overrides the refusal.
                     f.taken_serial = "B-2";
                 }),
            R"x(Message("serial B-2 is already used by another unit; use --allow-duplicate-serial to set it anyway"))x"},
        WordsCase{"BadValue",
                  with(FailureKind::InvalidConfig, Operation::WriteConfig,
                       [](Failure& f) {
                           f.config = ConfigFault::BadValue;
                           // This message shows the field by its number, ConfigTag(4), whereas the
                           // lines that reported() logs for bad fields use the name ProductString.
                           f.field = tags::ProductString;
                           f.detail = "too long";
                       }),
                  R"x(Message("invalid value for ConfigTag(4): too long"))x"},
        // A unit that never came back and one that came back wrong: the same words.
        WordsCase{"NeverBackAfterConfig", units::failure(FailureKind::Timeout, Operation::AwaitConfig),
                  R"x(Message("configuration verification failed"))x"},
        WordsCase{"BackWrongAfterConfig", units::failure(FailureKind::Verification, Operation::AwaitConfig),
                  R"x(Message("configuration verification failed"))x"},
        WordsCase{"NeverLeftForTheBootloader", units::failure(FailureKind::Timeout, Operation::AwaitLeaving),
                  R"x(Message("timed out waiting for the device to leave the HID bus"))x"},
        WordsCase{"NeverBackAfterReset", units::failure(FailureKind::Timeout, Operation::AwaitReturn),
                  R"x(Message("timed out waiting for the device to come back"))x"},
        WordsCase{"NoSuchRecording",
                  with(FailureKind::Io, Operation::OpenSource,
                       [](Failure& f) {
                           // The flag selects the wording, and the detail supplies the name shown
                           // after it.
                           f.no_such_recording = true;
                           f.detail = "x.rec";
                       }),
                  R"x(Message("no such recording: x.rec"))x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fields a configuration breaks the rules with go before the error
// line, each with the option that sets it.
TEST(Reported, ConfigProblemsNameTheirOptions) {
    using What = units::FieldProblem::What;
    Failure refused = units::failure(FailureKind::InvalidConfig, Operation::WriteConfig);
    refused.config = ConfigFault::Invalid;
    // Passed through as it stands: the "2 errors" is part of the sample text and is not counted
    // from the three problems below.
    refused.detail = "config validation failed (2 errors)";
    // The two numbers are the value found and its limit. For the product they appear as 130 and
    // 126; for the empty serial the limit of 32 is not shown, and for the zero ID the valid range
    // is printed instead of the limit given here.
    refused.problems = {{tags::SerialString, What::Empty, 0, 32},
                        {tags::VendorId, What::ZeroId, 0, 0},
                        {tags::ProductString, What::TooManyUnits, 130, 126}};
    testing::internal::CaptureStderr();
    // Does both halves of the work: it logs a line for each problem and returns the error for the
    // caller to show.
    const DeviceError error = reported(refused);
    // The lines keep the order of the problems, and each gives the option beside the field name so
    // that the user knows what to change.
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{"[E] SerialString (--serial) is empty",
                                        "[E] VendorId (--vendor-id) 0x0000 is out of range (0x0001 to 0xffff)",
                                        "[E] ProductString (--product) is 130 UTF-16 units long, more than its "
                                        "limit of 126"}));
    // The individual fields stay out of the returned error, which carries only the summary behind
    // its prefix.
    EXPECT_EQ(error.debug(), R"x(Message("invalid configuration: config validation failed (2 errors)"))x");
}

}  // namespace
}  // namespace vorl::cli
