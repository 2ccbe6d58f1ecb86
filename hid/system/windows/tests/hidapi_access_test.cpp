// The Windows flavour of the hidapi backend as Wine (or Windows) runs it:
// hidapi starts, lists the HID class's interfaces, and a path that names no
// device is told apart from other failures to open.
#include <hid/system_access.hpp>

#include <gtest/gtest.h>

namespace vorl::hid {
namespace {

TEST(HidapiWindows, StartsAndListsTheInterfacesPresent) {
    auto access = make_system_access();
    ASSERT_TRUE(access) << access.error().debug();
    const auto listed = (*access)->enumerate();
    ASSERT_TRUE(listed) << listed.error().debug();
    for (const auto& found : *listed) EXPECT_FALSE(found.path.empty());
}

TEST(HidapiWindows, PathOfNoDeviceIsNotConnected) {
    auto access = make_system_access();
    ASSERT_TRUE(access) << access.error().debug();
    HidInterface gone;
    gone.vendor_id = 0x1209;
    gone.product_id = 0x7c4f;
    gone.usage_page = 0xFF00;
    gone.usage = 2;
    gone.name = "Vorl Pinecone";
    gone.path = R"(\\?\hid#vid_1209&pid_7c4f&mi_03#7&2a9f0c1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const auto reader = (*access)->open_input(gone);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), DeviceError::not_connected()) << reader.error().debug();
    const auto writer = (*access)->open_feature(gone);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), DeviceError::not_connected()) << writer.error().debug();
}

}  // namespace
}  // namespace vorl::hid
