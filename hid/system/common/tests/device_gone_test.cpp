#include "device_gone.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vorl::hid {
namespace {

// An interface that is present for the first `checks` questions.
struct Departing {
    int checks;
    int asked = 0;
    bool operator()() { return asked++ < checks; }
};

TEST(DeviceGone, ErrorOrAbsenceSaysGone) {
    Departing never_asked{1};
    EXPECT_TRUE(device_gone(true, std::ref(never_asked)));
    EXPECT_EQ(never_asked.asked, 0);
    EXPECT_TRUE(device_gone(false, Departing{0}));
    EXPECT_FALSE(device_gone(false, Departing{1}));
}

TEST(DeviceGoneSoon, WaitsForAnInterfaceThatIsLeaving) {
    Departing leaving{3};
    EXPECT_TRUE(device_gone_soon(false, std::ref(leaving)));
    EXPECT_EQ(leaving.asked, 4);
    Departing never_asked{1};
    EXPECT_TRUE(device_gone_soon(true, std::ref(never_asked)));
    EXPECT_EQ(never_asked.asked, 0);
}

TEST(DeviceGoneSoon, GivesUpAfterAboutTwoHundredMilliseconds) {
    Departing staying{1000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device_gone_soon(false, std::ref(staying)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(staying.asked, 10);
    EXPECT_GE(took, std::chrono::milliseconds(180));
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vorl::hid
