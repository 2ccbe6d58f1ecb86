#include <shared/config/schema.hpp>

namespace shared::config::schema {
namespace {

bool units_in_range(std::string_view text) {
    const std::size_t units = utf16_length(text);
    return units >= min_string_units && units <= max_string_units;
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
    // Every character starts with a non-continuation byte; four-byte sequences
    // (U+10000 and up) need a surrogate pair. Counting lead bytes keeps this
    // in bounds even for malformed input.
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if ((byte & 0xC0) == 0x80) continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

ConfigResult<DeviceConfig> DeviceConfig::from_tlvs(const TlvList& tlvs) {
    auto vendor = resolve<VendorId>(tlvs);
    if (!vendor) return std::unexpected(vendor.error());
    auto product_id = resolve<ProductId>(tlvs);
    if (!product_id) return std::unexpected(product_id.error());
    auto manufacturer = resolve<ManufString>(tlvs);
    if (!manufacturer) return std::unexpected(manufacturer.error());
    auto product = resolve<ProductString>(tlvs);
    if (!product) return std::unexpected(product.error());

    std::optional<ConfigString<32>> serial;
    if (auto found = tlvs.get<SerialString>()) {
        if (!*found) return std::unexpected(found->error());
        serial = **found;
    }

    DeviceConfig config{*vendor, *product_id, *manufacturer, *product, serial};
    if (const std::size_t failed = config.validate(); failed != 0) return std::unexpected(error::Invalid{failed});
    return config;
}

ConfigResult<DeviceConfig> DeviceConfig::with_defaults(std::optional<ConfigString<32>> serial) {
    auto config = from_tlvs(TlvList{});
    if (!config) return config;
    config->usb_serial = std::move(serial);
    if (const std::size_t failed = config->validate(); failed != 0) return std::unexpected(error::Invalid{failed});
    return config;
}

std::optional<ConfigString<32>> DeviceConfig::serial_from_uuid(const std::array<std::uint8_t, 16>& uuid) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 32> text{};
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        text[2 * i] = digits[uuid[i] >> 4];
        text[2 * i + 1] = digits[uuid[i] & 0x0F];
    }
    auto serial = ConfigString<32>::try_from(std::string_view(text.data(), text.size()));
    if (!serial) return std::nullopt;
    return *serial;
}

std::size_t DeviceConfig::validate() const {
    std::size_t failed = 0;
    if (usb_vendor_id < 1) ++failed;
    if (usb_product_id < 1) ++failed;
    if (!units_in_range(usb_manufacturer.as_str())) ++failed;
    if (!units_in_range(usb_product.as_str())) ++failed;
    if (usb_serial && !units_in_range(usb_serial->as_str())) ++failed;
    return failed;
}

ConfigResult<TlvList> DeviceConfig::to_tlvs() const {
    TlvList tlvs;
    if (auto r = tlvs.set<VendorId>(usb_vendor_id); !r) return std::unexpected(r.error());
    if (auto r = tlvs.set<ProductId>(usb_product_id); !r) return std::unexpected(r.error());
    if (auto r = tlvs.set<ManufString>(usb_manufacturer); !r) return std::unexpected(r.error());
    if (auto r = tlvs.set<ProductString>(usb_product); !r) return std::unexpected(r.error());
    if (usb_serial) {
        if (auto r = tlvs.set<SerialString>(*usb_serial); !r) return std::unexpected(r.error());
    }
    return tlvs;
}

}  // namespace shared::config::schema
