/*
 * Pins how a hardware record is decoded and encoded: a 16-byte identifier followed by two texts,
 * each behind a one-byte length. A builder assembles records and a second helper shortens them, so
 * the tests can place a cut at a chosen byte. The failure table fixes the order of judgement,
 * field by field from the front, with leftover bytes reported last. The closing test takes valid
 * records through parsing and back to the same bytes.
 */
#include <shared/hardware.hpp>

#include <gtest/gtest.h>

#include <numeric>

namespace shared::hardware {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace config::error;

// uuid 00..0F, then D, the dac bytes, V, the version bytes, then `tail`.
Bytes record(const Bytes& dac, const Bytes& version, const Bytes& tail = {}) {
    // The vector starts as 16 zero bytes, which `iota` overwrites with 0 to 15; everything else is
    // appended after them.
    Bytes out(16);
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    // The length is a byte count held in one byte, so a text passed here must stay within 255
    // bytes.
    out.push_back(static_cast<std::uint8_t>(dac.size()));
    out.insert(out.end(), dac.begin(), dac.end());
    out.push_back(static_cast<std::uint8_t>(version.size()));
    out.insert(out.end(), version.begin(), version.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Works on its own copy. `n` should not exceed the size, since `resize` would then append zeros
// instead of cutting.
Bytes cut(Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

TEST(HardwareInfo, ParsesIdentifierAndTexts) {
    auto info = HardwareInfo::parse(record(text("DAC-A"), text("1.0.0")));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->uuid, (std::array<std::uint8_t, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(info->dac.as_str(), "DAC-A");
    EXPECT_EQ(info->version.as_str(), "1.0.0");
    EXPECT_EQ(record(text("DAC-A"), text("1.0.0")).size(), 28u);

    info = HardwareInfo::parse(record({}, {}));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->dac.as_str(), "");
    EXPECT_EQ(info->version.as_str(), "");

    // 32 and 128 bytes are the longest texts accepted; the next test shows 33 and 129 being
    // refused.
    info = HardwareInfo::parse(record(Bytes(32, 'd'), Bytes(128, 'v')));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->dac.as_str(), std::string(32, 'd'));
    EXPECT_EQ(info->version.as_str(), std::string(128, 'v'));
}

TEST(HardwareInfo, ChecksRunInOrder) {
    // Keeps the length byte 200 but only 10 version bytes, 31 bytes in all. Although 200 is over
    // the limit of 128, the missing bytes are reported first.
    const Bytes version_200 = cut(record(text("DAC"), Bytes(200, 'v')), 16 + 1 + 3 + 1 + 10);
    // The needed size counts from the start of the record and includes the next length byte: for
    // "DAC-A" it is 16 + 1 + 5 + 1 = 23.
    const struct {
        std::string_view what;
        Bytes bytes;
        ConfigError error;
    } cases[] = {
        {"empty", {}, Truncated{17, 0}},
        {"identifier only", Bytes(16), Truncated{17, 16}},
        {"no dac length byte room", cut(record({}, {}), 17), Truncated{18, 17}},
        {"dac cut", cut(record(text("DAC-A"), {}), 20), Truncated{23, 20}},
        {"dac too long though present", record(Bytes(33, 'd'), {}), InvalidHardwareInfo{}},
        {"dac not UTF-8", record({'D', 0xFF}, {}), InvalidHardwareInfo{}},
        // The dac is judged before the version's length is looked at.
        {"bad dac, version cut", cut(record({0xFF}, text("1.0")), 20), InvalidHardwareInfo{}},
        {"version cut", version_200, Truncated{18 + 3 + 200, version_200.size()}},
        {"version too long", record({}, Bytes(129, 'v')), InvalidHardwareInfo{}},
        {"version not UTF-8", record({}, {0xED, 0xA0, 0x80}), InvalidHardwareInfo{}},
        {"bad version, trailing", record({}, {0xC0, 0x80}, {0}), InvalidHardwareInfo{}},
        {"one trailing byte", record(text("DAC-A"), text("1.0.0"), {0}), TrailingBytes{1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = HardwareInfo::parse(c.bytes);
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error(), c.error);
    }
    EXPECT_EQ(HardwareInfo::parse(Bytes(16)).error().message(), "config truncated: need 17 bytes, have 16");
    EXPECT_EQ(HardwareInfo::parse(cut(record({}, {}), 17)).error().message(),
              "config truncated: need 18 bytes, have 17");
    EXPECT_EQ(HardwareInfo::parse(record(Bytes(33, 'd'), {})).error().message(), "invalid hardware info");
    EXPECT_EQ(HardwareInfo::parse(record({}, {}, {1})).error().message(), "trailing config bytes: 1");
}

TEST(HardwareInfo, EncodeIsTheInverseOfParse) {
    // The multi-byte texts show that lengths count bytes, not characters: "v2 " plus the euro sign
    // is 3 + 3 = 6.
    const Bytes inputs[] = {
        record({}, {}),
        record(text("DAC-A"), text("1.0.0")),
        record(Bytes(32, 'd'), text("v2 \xE2\x82\xAC")),
        record(text("\xF0\x9F\x98\x80"), Bytes(128, 'v')),
    };
    for (const Bytes& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        const auto info = HardwareInfo::parse(bytes);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->encode(), bytes);
    }
}

}  // namespace
}  // namespace shared::hardware
