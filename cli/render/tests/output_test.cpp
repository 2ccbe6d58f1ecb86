#include <cli/render/output.hpp>
#include <test_support/string_output.hpp>

#include <gtest/gtest.h>

namespace vorl::cli {
namespace {

TEST(OutputFailures, ReaderGoneClosesQuietlyAnyOtherFailureIsKept) {
    struct Case {
        std::errc error;
        bool kept;
    };
    for (const auto [error, kept] : {Case{std::errc::broken_pipe, false}, Case{std::errc::no_space_on_device, true},
                                     Case{std::errc::io_error, true}, Case{std::errc::bad_file_descriptor, true}}) {
        StringOutput out;
        out.fail_with = std::make_error_code(error);
        ASSERT_TRUE(out.write("record\n"));  // buffered: nothing delivered yet
        EXPECT_FALSE(out.closed());
        EXPECT_FALSE(out.flush());
        EXPECT_TRUE(out.closed());
        EXPECT_EQ(out.failure().has_value(), kept);
        // Nothing more is attempted, and later writes fail with the cause.
        const auto again = out.write("more\n");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), std::make_error_code(error));
        EXPECT_EQ(out.deliveries, 1u);
    }
}

TEST(OutputFailures, TheFirstFailureIsTheOneKept) {
    StringOutput out;
    out.fail_with = std::make_error_code(std::errc::no_space_on_device);
    (void)out.write("a");
    (void)out.flush();
    out.fail_with = std::make_error_code(std::errc::io_error);
    (void)out.flush();
    EXPECT_EQ(out.failure(), std::make_error_code(std::errc::no_space_on_device));
}

}  // namespace
}  // namespace vorl::cli
