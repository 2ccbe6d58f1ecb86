#include <shared/config/tag.hpp>

#include <gtest/gtest.h>

namespace shared::config {
namespace {

TEST(ConfigTag, NamesOnlyTheKnownTags) {
    const struct {
        std::uint16_t value;
        std::optional<std::string_view> name;
    } cases[] = {
        {0, std::nullopt},    {1, "VendorId"},     {2, "ProductId"},  {3, "ManufString"},
        {4, "ProductString"}, {5, "SerialString"}, {6, std::nullopt}, {0xFFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ConfigTag{c.value}.name(), c.name);
    }
}

TEST(ConfigTag, DebugFormShowsTheDecimalNumber) {
    EXPECT_EQ(ConfigTag{3}.debug(), "ConfigTag(3)");
    EXPECT_EQ(ConfigTag{0}.debug(), "ConfigTag(0)");
    EXPECT_EQ(ConfigTag{65535}.debug(), "ConfigTag(65535)");
}

}  // namespace
}  // namespace shared::config
