#include <hid/recording_format.hpp>

#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace vorl::recording {
namespace {

using namespace std::chrono_literals;

std::expected<Recording, ParseError> parse_text(const std::string& text, std::optional<ParseError>* cut = nullptr,
                                                Limits limits = {}) {
    std::istringstream in(text);
    return parse(in, cut, limits);
}

// `text` as one gzip member, as gzip writes it.
std::string gzipped(const std::string& text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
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

TEST(RecordingFormat, EventLinesStayOneLineAndReadersSkipThem) {
    const Recording rec = two_interface_unit();
    std::string text = comment_lines("made by a test");
    for (std::size_t i = 0; i < rec.interfaces.size(); ++i) text += interface_lines(i, rec.interfaces[i]);
    std::size_t current = rec.interfaces.size() - 1;
    for (const Event& event : rec.events) text += event_lines(event, current) + note_lines(event.time, "left:\nwords");
    const auto parsed = parse_text(text);
    ASSERT_TRUE(parsed) << parsed.error().message() << "\n" << text;
    EXPECT_EQ(*parsed, rec);
    EXPECT_NE(text.find("\n# event: 000003.100000 left:\\x0awords\n"), std::string::npos) << text;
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

TEST(RecordingFormat, LimitsAreErrorsNamingTheLine) {
    const std::string head = "D: 0\nR: 2 a1 01\nI: 3 1209 7c4f\n";
    const Limits small{.interfaces = 2, .text = 4, .events = 2};
    struct Case {
        std::string text;
        ParseError error;
    };
    const Case cases[] = {
        {head + "D: 1\nR: 2 a1 01\nD: 2\n", {6, "interface index 2 over the limit of 2 interfaces"}},
        {head + "D: 9999\n", {4, "interface index 9999 over the limit of 2 interfaces"}},
        {head + "N: abcde\n", {4, "N: text of 5 bytes over the limit of 4"}},
        {head + "L: \\x01\\x02\\x03\\x04\\\\\n", {4, "L: text of 5 bytes over the limit of 4"}},
        {head + "E: 0.000001 1 00\nF: 0.000002 1 00\nX: 0.000003\n", {6, "more than 2 events"}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_text(c.text, nullptr, small);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message(), c.error.message()) << c.text;
    }
    // Up to the limits is no fault.
    const auto within =
        parse_text(head + "D: 1\nR: 2 a1 01\nN: \\x01\\x02\\x03\\x04\nE: 0.000001 1 00\nX: 0.000002\n", nullptr, small);
    EXPECT_TRUE(within) << within.error().message();
}

// How many of the events of `text` are on whole lines (each ends in a line feed).
std::size_t whole_event_lines(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        if (end == std::string_view::npos) break;
        if (std::string_view("EFX").find(text[at]) != std::string_view::npos) ++count;
        at = end + 1;
    }
    return count;
}

TEST(RecordingFormat, ARecordingCutAnywhereReadsUpToItsLastWholeLine) {
    const Recording rec = two_interface_unit();
    const std::string text = written(rec);
    const std::size_t events_start = text.find("F: ");
    for (std::size_t length = events_start; length <= text.size(); ++length) {
        const std::string cut_text = text.substr(0, length);
        std::optional<ParseError> cut;
        const auto parsed = parse_text(cut_text, &cut);
        ASSERT_TRUE(parsed) << parsed.error().message() << "\n" << cut_text;
        const std::size_t whole = whole_event_lines(cut_text);
        const std::size_t lines = static_cast<std::size_t>(std::ranges::count(cut_text, '\n'));
        EXPECT_EQ(parsed->interfaces, rec.interfaces) << cut_text;
        // The events of the whole lines, and the last one when it was whole but for its line feed.
        ASSERT_GE(parsed->events.size(), whole) << cut_text;
        ASSERT_LE(parsed->events.size(), whole + 1) << cut_text;
        EXPECT_TRUE(std::equal(parsed->events.begin(), parsed->events.end(), rec.events.begin())) << cut_text;
        if (cut) {
            EXPECT_EQ(cut->line, lines + 1) << cut_text;
            EXPECT_EQ(parsed->events.size(), whole) << cut_text;
        }
        if (length < text.size() && text[length] != '\n' && text[length - 1] != '\n')
            EXPECT_TRUE(cut) << "a line cut in its middle is said to be cut\n" << cut_text;
    }
    // A fault on an earlier line is no cut: it stays an error.
    const auto broken = parse_text("R: 2 a1 01\nE: 0.000001 1 0\nE: 0.000002 1 00");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "line 2: bad hex byte \"0\"");
}

TEST(RecordingFormat, AGzipCompressedRecordingReadsAsItsText) {
    const Recording rec = two_interface_unit();
    const std::string text = written(rec);
    const std::size_t half = text.size() / 2;
    // One member, and two (as `gzip` appends to a file).
    for (const std::string& compressed : {gzipped(text), gzipped(text.substr(0, half)) + gzipped(text.substr(half))}) {
        std::optional<ParseError> cut;
        const auto parsed = parse_text(compressed, &cut);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(*parsed, rec);
        EXPECT_FALSE(cut);
    }
    // Cut short, it reads up to its last whole line and says where it ends.
    const std::string whole = gzipped(text);
    for (std::size_t keep : {whole.size() - 4, whole.size() / 2}) {
        std::optional<ParseError> cut;
        const auto parsed = parse_text(whole.substr(0, keep), &cut);
        ASSERT_TRUE(parsed) << keep << ": " << parsed.error().message();
        ASSERT_TRUE(cut) << keep;
        EXPECT_TRUE(std::equal(parsed->events.begin(), parsed->events.end(), rec.events.begin()));
    }
    // Damaged, it is an error, never a recording made up of what came out.
    std::string damaged = whole;
    damaged[damaged.size() - 6] = static_cast<char>(damaged[damaged.size() - 6] ^ 0x55);  // its check sum
    const auto refused = parse_text(damaged);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().reason.find("the compressed data is damaged"), std::string::npos)
        << refused.error().message();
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
