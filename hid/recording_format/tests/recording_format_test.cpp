#include <hid/recording_format.hpp>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vorl::recording {
namespace {

using namespace std::chrono_literals;

std::expected<Recording, ParseError> parse_text(const std::string& text) {
    std::istringstream in(text);
    return parse(in);
}

Recording two_interface_unit() {
    Recording rec;
    rec.interfaces.push_back(Interface{.descriptor = {0x06, 0x00, 0xff, 0x09, 0x01},
                                       .name = "VORL \\ \"DAC\"\nline two",
                                       .path = "virtual:/tmp/x:1",
                                       .vendor_id = 0x1209,
                                       .product_id = 0x7c4f,
                                       .serial = "00AB",
                                       .manufacturer = std::nullopt});
    rec.interfaces.push_back(Interface{.descriptor = {0x06, 0x00, 0xff, 0x09, 0x02},
                                       .name = "",
                                       .path = "virtual:/tmp/x:2",
                                       .vendor_id = 0x1209,
                                       .product_id = 0x7c4f,
                                       .serial = "",
                                       .manufacturer = "Maker"});
    rec.events = {
        Event{Event::Kind::Feature, 1, 0us, {0x00, 0x03, 0x00}},
        Event{Event::Kind::Input, 1, 1500us, {0x02, 0x00}},
        Event{Event::Kind::Input, 0, 1500us, std::vector<std::uint8_t>(21, 0xab)},
        Event{Event::Kind::Input, 0, 3'000'001us, {}},
        Event{Event::Kind::Gone, 1, 3'100'000us, {}},
    };
    return rec;
}

std::string written(const Recording& rec) {
    std::string text = comment_lines("made by a test\nsecond line");
    for (std::size_t i = 0; i < rec.interfaces.size(); ++i) text += interface_lines(i, rec.interfaces[i]);
    std::size_t current = rec.interfaces.size() - 1;
    for (const Event& event : rec.events) text += event_lines(event, current);
    return text;
}

TEST(RecordingFormat, WhatIsWrittenReadsBackTheSame) {
    const Recording rec = two_interface_unit();
    const std::string text = written(rec);
    const auto parsed = parse_text(text);
    ASSERT_TRUE(parsed) << parsed.error().message() << "\n" << text;
    EXPECT_EQ(*parsed, rec);
    // Every text stays on its own line; interface switches are D: lines.
    EXPECT_NE(text.find("N: VORL \\\\ \"DAC\"\\x0aline two\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("M: Maker\nF: 000000.000000 3 00 03 00\nE: 000000.001500 2 02 00\nD: 0\nE: 000000.001500 21 ab"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("E: 000003.000001 0\nD: 1\nX: 000003.100000\n"), std::string::npos) << text;
}

TEST(RecordingFormat, ReadsASingleInterfaceFileWithoutIndexLines) {
    const auto parsed = parse_text(
        "# a single device\nR: 2 a1 01\r\nN: pad\nI: 3 046d c21d\n\nE: 000000.000100 3 01 02 03\nE: 0.000200 0\n");
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_EQ(parsed->interfaces.size(), 1u);
    EXPECT_EQ(parsed->interfaces[0].vendor_id, 0x046d);
    EXPECT_EQ(parsed->interfaces[0].descriptor, (Bytes{0xa1, 0x01}));
    ASSERT_EQ(parsed->events.size(), 2u);
    EXPECT_EQ(parsed->events[1].time, 200us);
}

TEST(RecordingFormat, RefusesBadFilesNamingLineAndReason) {
    const std::string head = "D: 0\nR: 2 a1 01\nI: 3 1209 7c4f\n";
    struct Case {
        std::string text;
        ParseError error;
    };
    const Case cases[] = {
        {"", {1, "no interface in the recording"}},
        {"# only a comment\n", {1, "no interface in the recording"}},
        {head + "Q: 1\n", {4, "unknown line prefix \"Q:\""}},
        {head + "hello\n", {4, "unknown line \"hello\""}},
        {"R: 3 a1 01\n", {1, "descriptor: byte count 3 but 2 bytes follow"}},
        {"R: 2 a1 1\n", {1, "descriptor: bad hex byte \"1\""}},
        {"R: 2 a1 0g1\n", {1, "descriptor: bad hex byte \"0g1\""}},
        {"R: 0\n", {1, "descriptor: empty"}},
        {"R: 999999 00\n", {1, "descriptor: bad byte count \"999999\""}},
        {"R: 5000\n", {1, "descriptor: byte count 5000 over the limit of 4096"}},
        {head + "R: 1 00\n", {4, "second descriptor for interface 0"}},
        {head + "E: 1.000000 1 00\nE: 0.999999 1 00\n", {5, "time 0.999999 goes back before 000001.000000"}},
        {head + "E: 1.5 1 00\n", {4, "bad time \"1.5\", expected seconds.microseconds"}},
        {head + "E: -1.000000 1 00\n", {4, "bad time \"-1.000000\", expected seconds.microseconds"}},
        {head + "E: 1.000000 2 00\n", {4, "byte count 2 but 1 bytes follow"}},
        {head + "F: 1.000000\n", {4, "missing byte count"}},
        {head + "X: 1.000000 00\n", {4, "X: takes only a time"}},
        {head + "D: 2\n", {4, "interface index 2 skips 1"}},
        {head + "D: 1\nE: 0.000001 1 00\n", {5, "interface 1 has no report descriptor (R:)"}},
        {head + "D: 1\nN: command\n", {4, "interface 1 has no report descriptor (R:)"}},
        {"N: a\nE: 0.000001 1 00\n", {2, "interface 0 has no report descriptor (R:)"}},
        {head + "I: 3 1 2\n", {4, "second I: line for interface 0"}},
        {"I: 3 12345 1\n", {1, "identity: bad hex number \"12345\""}},
        {"I: 3 1209\n", {1, "identity: expected bus, vendor and product ID in hex"}},
        {"N: bad \\q escape\n", {1, "bad escape in \"\\x5cq escape\""}},
        {"N: cut \\x4\n", {1, "bad escape in \"\\x5cx4\""}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_text(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message(), c.error.message()) << c.text;
    }
}

// A stream that makes up a line as long as asked for and counts what was
// taken from it: the parser must stop soon after the limit.
class EndlessLine : public std::streambuf {
public:
    explicit EndlessLine(std::size_t length) : left_(length) {}
    std::size_t taken = 0;

protected:
    int_type underflow() override {
        if (left_ == 0) return traits_type::eof();
        const std::size_t n = std::min(left_, sizeof(chunk_));
        std::fill_n(chunk_, n, 'a');
        chunk_[0] = taken == 0 ? 'N' : 'a';
        chunk_[1] = taken == 0 ? ':' : 'a';
        setg(chunk_, chunk_, chunk_ + n);
        left_ -= n;
        taken += n;
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    std::size_t left_;
    char chunk_[4096];
};

TEST(RecordingFormat, RefusesAnOverlongLineWithoutReadingItAll) {
    EndlessLine source(10 * 1024 * 1024);
    std::istream in(&source);
    const auto parsed = parse(in);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "line 1: line longer than 16384 characters");
    EXPECT_LE(source.taken, line_limit + 4096);
}

}  // namespace
}  // namespace vorl::recording
