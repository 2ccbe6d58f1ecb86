#include <test_support/string_output.hpp>

namespace vorl::cli {

std::expected<void, std::error_code> StringOutput::deliver(std::string_view bytes) {
    ++deliveries;
    if (fail_with) return std::unexpected(fail_with);
    text.append(bytes);
    return {};
}

}  // namespace vorl::cli
