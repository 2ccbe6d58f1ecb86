#include <cli/flows/show.hpp>

#include <fmt/format.h>

#include <shared/config/value.hpp>

#include <cli/terminal_text.hpp>
#include <log/log.hpp>

namespace vorl {

using namespace shared::config;
using shared::hid::command::CommandKind;
using shared::hid::command::ResponseKind;

namespace {

// Exactly two little-endian bytes; any other length is no number.
std::optional<std::uint16_t> as_u16(const Tlv& tlv) {
    const auto number = ConfigValue<std::uint16_t>::decode(tlv.tag, tlv.value.as_slice());
    if (!number) return std::nullopt;
    return *number;
}

bool holds_number(ConfigTag tag) { return tag == tag::tags::VendorId || tag == tag::tags::ProductId; }

bool holds_text(ConfigTag tag) {
    return tag == tag::tags::ManufString || tag == tag::tags::ProductString || tag == tag::tags::SerialString;
}

}  // namespace

DeviceResult<ConfigSnapshot> read_config(CommandSession& session) {
    auto payload = session.request(CommandKind::ReadConfig, ResponseKind::ConfigData);
    if (!payload) return std::unexpected(payload.error().cause);
    auto snapshot = ConfigSnapshot::parse(*payload);
    if (!snapshot) return std::unexpected(DeviceError::message("invalid config: " + snapshot.error().message()));
    log::info("config from slot {} ({} tags)", snapshot->active_slot, snapshot->config.tlvs.size());
    log::debug("config tlvs: {}", snapshot->config.tlvs.debug());
    return std::move(*snapshot);
}

DeviceResult<void> show_config(Context& ctx, const DeviceSelector& device) {
    auto session = CommandSession::find_and_open(ctx.hid, device);
    if (!session) return std::unexpected(session.error());
    auto snapshot = read_config(*session);
    if (!snapshot) return std::unexpected(snapshot.error());
    log::info("printing configuration");
    print_config(ctx.out, *snapshot);
    return {};
}

void print_hex(Output& out, std::string_view name, ConfigTag tag, std::span<const std::uint8_t> value) {
    std::string line = fmt::format("{} (0x{:04x}):", name, tag.value);
    for (const auto byte : value) fmt::format_to(std::back_inserter(line), " {:02x}", byte);
    line += '\n';
    (void)out.write(line);
}

void print_config(Output& out, const ConfigSnapshot& snapshot) {
    (void)out.write(fmt::format("Active slot: {}\n", snapshot.active_slot));
    for (const Tlv& tlv : snapshot.config.tlvs.items()) {
        const std::string_view name = tlv.tag.name().value_or("Unknown");
        const auto value = tlv.value.as_slice();
        const auto number = holds_number(tlv.tag) ? as_u16(tlv) : std::nullopt;
        if (number) {
            (void)out.write(fmt::format("{} (0x{:04x}): 0x{:04x}\n", name, tlv.tag.value, *number));
        } else if (holds_text(tlv.tag) && value::is_valid_utf8(value)) {
            const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
            (void)out.write(fmt::format("{} (0x{:04x}): {}\n", name, tlv.tag.value, device_text(out, text)));
        } else {
            print_hex(out, name, tlv.tag, value);
        }
    }
    (void)out.flush();
}

std::optional<std::uint16_t> tlv_u16(const TlvList& tlvs, ConfigTag tag) {
    const Tlv* tlv = tlvs.find(tag);
    if (tlv == nullptr) return std::nullopt;
    return as_u16(*tlv);
}

}  // namespace vorl
