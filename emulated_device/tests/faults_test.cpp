/*
 * Feeds answers of unusual sizes through FaultFilter and compares the header fields and the size
 * of each resulting report with a table. The answers are a message of three chunks and an empty
 * acknowledgement.
 */
#include <emulated_device/faults.hpp>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace vorl::emulated {
namespace {

using shared::hid::command::Header;
using shared::hid::command::ResponseKind;

// The answer faults on messages other than the two-chunk snapshot the model
// tests use: a three-chunk message and the one-report acknowledgement.
TEST(FaultFilter, AnswerFaultsOnMessagesOfOtherSizes) {
    struct Case {
        std::string fault;
        std::size_t payload_size;
        // total_len, offset, len, size of each report
        std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint8_t, std::size_t>> reports;
    };
    // An input report carries 57 payload bytes after a 7-byte header, so 120 bytes split into 57 +
    // 57 + 6. With change-total only the second chunk lies, 119 instead of 120. An acknowledgement
    // has no second chunk to alter or payload to enlarge, so three of the faults leave it as it
    // is; short-len instead claims one byte in a report that ends after its header.
    const std::vector<Case> cases{
        {"change-total", 120, {{120, 0, 57, 64}, {119, 57, 57, 64}, {120, 114, 6, 64}}},
        {"change-total", 0, {{0, 0, 0, 64}}},
        {"repeat-chunk", 0, {{0, 0, 0, 64}}},
        {"short-len", 0, {{0, 0, 1, 7}}},
        {"big-answer", 0, {{0, 0, 0, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault + " on " + std::to_string(c.payload_size) + " bytes");
        const FaultFilter filter(*parse_fault(c.fault));
        const std::vector<std::uint8_t> payload(c.payload_size, 0x5A);
        const auto kind = c.payload_size == 0 ? ResponseKind::Ack : ResponseKind::ConfigData;
        // Sequence number 7 has to come back in each report, whatever the fault does to the other
        // fields.
        const std::vector<InputReport> reports = filter.answer_out(kind, 7, payload);
        ASSERT_EQ(reports.size(), c.reports.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto header = Header::parse(reports[i].bytes);
            const auto& [total, offset, len, size] = c.reports[i];
            EXPECT_EQ(header->seq, 7) << i;
            EXPECT_EQ(header->total_len, total) << i;
            EXPECT_EQ(header->offset, offset) << i;
            EXPECT_EQ(header->len, len) << i;
            EXPECT_EQ(reports[i].size, size) << i;
        }
    }
}

}  // namespace
}  // namespace vorl::emulated
