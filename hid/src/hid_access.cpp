#include <hid/hid_access.hpp>

namespace vorl::hid {

std::optional<std::vector<std::uint8_t>> HidAccess::report_descriptor(const HidInterface&) { return std::nullopt; }

std::optional<std::vector<UsbDevice>> HidAccess::usb_devices() { return std::nullopt; }

std::optional<std::filesystem::path> HidAccess::source_file() const { return std::nullopt; }

}  // namespace vorl::hid
