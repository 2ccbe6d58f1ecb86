#include <gtest/gtest.h>

#include "usb_listing.hpp"

namespace vorl::hid {
namespace {

TEST(ParseSysfsId, TakesFourHexDigitsOnly) {
    EXPECT_EQ(parse_sysfs_id("1209"), 0x1209);
    EXPECT_EQ(parse_sysfs_id("7c4f"), 0x7c4f);
    EXPECT_EQ(parse_sysfs_id("FFFF"), 0xffff);
    for (const char* bad : {"", "120", "12090", "12g9", "+209", "-209", " 209"}) {
        EXPECT_FALSE(parse_sysfs_id(bad)) << bad;
    }
    EXPECT_FALSE(parse_sysfs_id(nullptr));
}

}  // namespace
}  // namespace vorl::hid
