// Configuration data from a hostile device: the same bytes as one entry, as a
// configuration snapshot (then listed as `show` lists it, as text and as
// JSON), as a hardware record (text and JSON), as a run of entries turned
// into a device configuration, and as text on its way to a terminal. Every
// decoder either refuses with an error that has a message, or accepts bytes
// that its encoder writes back exactly; a listing has one whole line per
// entry; JSON and terminal text are valid UTF-8 with no control character a
// terminal would obey.
#include <string>
#include <string_view>
#include <vector>

#include <shared/config/container.hpp>
#include <shared/config/schema.hpp>
#include <shared/config/tlv.hpp>
#include <shared/hardware.hpp>

#include <log/visible_controls.hpp>
#include <shared/config/value.hpp>

#include <cli/render/config_text.hpp>
#include <cli/render/hardware_text.hpp>
#include <cli/render/output.hpp>
#include <test_support/string_output.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace shared::config;
using shared::hardware::HardwareInfo;

// Valid UTF-8 holding no C0 control, DEL or C1 control (U+0080..U+009F).
// `line_feeds` lets the text forms keep the line breaks they are made of.
void check_inert_text(std::string_view text, bool line_feeds) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    FUZZ_CHECK(value::is_valid_utf8(bytes));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        FUZZ_CHECK(b >= 0x20 || (line_feeds && b == '\n'));
        FUZZ_CHECK(b != 0x7F);
        FUZZ_CHECK(!(b == 0xC2 && i + 1 < bytes.size() && bytes[i + 1] < 0xA0));
    }
}

// One JSON record: an object on one line; strings escaped so that nothing
// in it is a control character or invalid UTF-8.
void check_json_record(const vorl::cli::StringOutput& out) {
    const std::string_view text = out.text;
    FUZZ_CHECK(text.starts_with('{') && text.ends_with("}\n"));
    check_inert_text(text.substr(0, text.size() - 1), false);
}

template <class T>
void check_refusal(const ConfigResult<T>& result) {
    if (!result) FUZZ_CHECK(!result.error().message().empty());
}

void check_entry(std::span<const std::uint8_t> bytes) {
    const auto parsed = Tlv::parse(bytes);
    check_refusal(parsed);
    if (!parsed) return;
    const auto& [tlv, used] = *parsed;
    FUZZ_CHECK(used >= 4 && used <= bytes.size());
    std::vector<std::uint8_t> encoded;
    tlv.encode(encoded);
    FUZZ_CHECK(std::ranges::equal(encoded, bytes.first(used)));
    FUZZ_CHECK(!tlv.debug().empty());
}

void check_snapshot(std::span<const std::uint8_t> bytes) {
    const auto snapshot = ConfigSnapshot::parse(bytes);
    check_refusal(snapshot);
    if (!snapshot) return;
    FUZZ_CHECK(std::ranges::equal(snapshot->encode(), bytes));
    FUZZ_CHECK(DeviceConfig::from_tlvs(snapshot->config.tlvs).has_value());

    vorl::cli::StringOutput out;
    vorl::cli::print_config(out, *snapshot);
    const std::string_view text = out.text;
    const std::string first = "Active slot: " + std::to_string(snapshot->active_slot) + "\n";
    FUZZ_CHECK(text.starts_with(first));
    // One line per entry, in list order, and nothing else. A text value is
    // printed as stored, line feeds included, so its line is measured by its
    // length rather than found by its end.
    std::size_t pos = first.size();
    for (const auto& tlv : snapshot->config.tlvs.items()) {
        const std::string head = std::string(tlv.tag.name().value_or("Unknown")) + " (0x";
        FUZZ_CHECK(text.substr(pos).starts_with(head));
        const auto value = tlv.value.as_slice();
        const bool text_value = tlv.tag.value >= 3 && tlv.tag.value <= 5 && value::is_valid_utf8(value);
        std::size_t end = 0;
        if (text_value) {
            end = pos + head.size() + std::string_view("xxxx): ").size() + value.size();
            FUZZ_CHECK(end < text.size() && std::ranges::equal(text.substr(end - value.size(), value.size()), value, {},
                                                               [](char c) { return std::uint8_t(c); }));
        } else {
            end = text.find('\n', pos);
            FUZZ_CHECK(end != std::string_view::npos);
        }
        FUZZ_CHECK(text[end] == '\n');
        pos = end + 1;
    }
    FUZZ_CHECK(pos == text.size());

    vorl::cli::StringOutput json;
    vorl::cli::print_config_json(json, *snapshot);
    check_json_record(json);
}

void check_hardware(std::span<const std::uint8_t> bytes) {
    const auto info = HardwareInfo::parse(bytes);
    check_refusal(info);
    if (!info) return;
    FUZZ_CHECK(std::ranges::equal(info->encode(), bytes));
    vorl::cli::StringOutput json;
    vorl::cli::print_hardware_json(json, *info);
    check_json_record(json);
}

// Entries one after another, without a count and without the schema: what a
// device could hold, which from_tlvs must refuse or turn into a valid identity
// that survives the trip back to a list.
void check_device_config(std::span<const std::uint8_t> bytes) {
    TlvList list;
    while (!bytes.empty()) {
        const auto parsed = Tlv::parse(bytes);
        if (!parsed || !list.push(parsed->first)) break;
        bytes = bytes.subspan(parsed->second);
    }
    FUZZ_CHECK(!list.debug().empty());
    const auto config = DeviceConfig::from_tlvs(list);
    check_refusal(config);
    if (!config) return;
    FUZZ_CHECK(config->validate() == 0);
    const auto back = config->to_tlvs();
    FUZZ_CHECK(back.has_value());
    const auto again = DeviceConfig::from_tlvs(*back);
    FUZZ_CHECK(again.has_value() && *again == *config);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorl::fuzz::silence_logger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_entry(bytes);
    check_snapshot(bytes);
    check_hardware(bytes);
    check_device_config(bytes);
    check_inert_text(vorl::log::visible_controls(std::string_view(reinterpret_cast<const char*>(data), size)), false);
    return 0;
}
