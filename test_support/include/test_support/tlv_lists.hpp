// Configuration lists written the short way in tests: tag and bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <shared/config/tlv.hpp>

namespace vorl::test {

using Bytes = std::vector<std::uint8_t>;

inline shared::config::TlvList list_of(std::initializer_list<std::pair<std::uint16_t, Bytes>> entries) {
    using namespace shared::config;
    TlvList list;
    for (const auto& [tag, bytes] : entries)
        EXPECT_TRUE(list.push(Tlv{ConfigTag{tag}, *ConfigBytes::from_slice(bytes)}));
    return list;
}

inline Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace vorl::test
