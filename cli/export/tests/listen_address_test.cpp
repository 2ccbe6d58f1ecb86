#include <cli/export/metrics_server.hpp>

#include <gtest/gtest.h>

namespace vorl::cli {
namespace {

TEST(ListenAddress, ParsesNumericAddresses) {
    const std::vector<std::pair<std::string, ListenAddress>> cases{
        {"127.0.0.1:9457", {"127.0.0.1", 9457}},
        {"0.0.0.0:80", {"0.0.0.0", 80}},
        {"localhost:0", {"127.0.0.1", 0}},
        {"[::1]:9457", {"::1", 9457}},
        {"[::]:65535", {"::", 65535}},
        {"10.0.0.0:1", {"10.0.0.0", 1}},
        {"[::ffff:10.0.0.1]:1", {"::ffff:10.0.0.1", 1}},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parse_listen_address(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << text;
        EXPECT_EQ(address_text(*parsed), text == "localhost:0" ? "127.0.0.1:0" : text);
    }
}

TEST(ListenAddress, RefusesWhatIsNoAddressAndPort) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"9457", "expected ADDRESS:PORT"},
        {"127.0.0.1:", "port must be a number 0..65535"},
        {"127.0.0.1:65536", "port must be a number 0..65535"},
        {"127.0.0.1:+80", "port must be a number 0..65535"},
        {"127.0.0.1:80x", "port must be a number 0..65535"},
        {"256.0.0.1:80", "expected a numeric address"},
        {"1.2.3:80", "expected a numeric address"},
        {"1.2.3.4.5:80", "expected a numeric address"},
        {"example.com:80", "expected a numeric address"},
        {":80", "expected a numeric address"},
        {"::1:80", "expected a numeric address"},
        {"[example]:80", "expected an IPv6 address in brackets"},
        // What some readers of addresses take in other forms: octal, short, hex.
        {"127.0.0.010:80", "expected a numeric address"},
        {"127.1:80", "expected a numeric address"},
        {"0x7f.0.0.1:80", "expected a numeric address"},
        {"[1::2::3]:80", "expected an IPv6 address in brackets"},
        {"[::ffff:127.0.0.010]:80", "expected an IPv6 address in brackets"},
    };
    for (const auto& [text, reason] : cases) {
        const auto parsed = parse_listen_address(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with("invalid listen address \"" + text + "\": ")) << parsed.error();
        EXPECT_NE(parsed.error().find(reason), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace vorl::cli
