// An Output into memory, for tests: collects what was delivered and counts
// the deliveries; can be told to fail every delivery with a given error, and
// to count as a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

#include <cli/render/output.hpp>

namespace vorl::cli {

class StringOutput final : public Output {
public:
    std::string text;
    std::size_t deliveries = 0;
    std::error_code fail_with;
    bool is_terminal = false;
    bool terminal() const override { return is_terminal; }

protected:
    std::expected<void, std::error_code> deliver(std::string_view bytes) override;
};

}  // namespace vorl::cli
