/*
 * Puts into words how a reported configuration differs from the expected one. Entries are matched
 * by tag, not by position: first come expected entries that are missing or hold another value,
 * then reported ones nobody expected, joined by semicolons.
 */
#include <units/config_difference.hpp>

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vorl::units {

namespace {

using shared::config::Tlv;
using shared::config::tag::ConfigTag;
namespace tags = shared::config::tag::tags;

// Gives the first entry with the tag, or null. The pointer leads into the caller's entries and
// lives only as long as they do.
const Tlv* entry_of(std::span<const Tlv> entries, ConfigTag tag) {
    const auto found = std::ranges::find(entries, tag, &Tlv::tag);
    return found == entries.end() ? nullptr : &*found;
}

std::string tag_name(ConfigTag tag) { return std::string(tag.name().value_or(tag.debug())); }

// IDs as the command line takes them, texts quoted (control characters
// escaped), anything else as hex bytes.
std::string value_text(const Tlv& entry) {
    const auto bytes = entry.value.as_slice();
    // The low byte comes first: bytes 34 12 are shown as 1234. An ID of any other size falls
    // through to the hex bytes below.
    if ((entry.tag == tags::VendorId || entry.tag == tags::ProductId) && bytes.size() == 2) {
        return fmt::format("{:04x}", bytes[0] | (bytes[1] << 8));
    }
    if (entry.tag == tags::ManufString || entry.tag == tags::ProductString || entry.tag == tags::SerialString) {
        std::string text = "\"";
        for (const auto byte : bytes) {
            // The quote and the backslash are escaped too, so the closing quote stays unambiguous;
            // bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
            if (byte < 0x20 || byte == 0x7f || byte == '"' || byte == '\\') {
                text += fmt::format("\\x{:02x}", byte);
            } else {
                text.push_back(static_cast<char>(byte));
            }
        }
        return text + '"';
    }
    return fmt::format("{:02x}", fmt::join(bytes, " "));
}

}  // namespace

// Meant for lists already known to differ: equal lists would also get the text about another
// order.
std::string config_difference(std::span<const Tlv> expected, std::span<const Tlv> reported) {
    std::vector<std::string> parts;
    for (const Tlv& entry : expected) {
        const Tlv* got = entry_of(reported, entry.tag);
        if (got == nullptr) {
            parts.push_back(fmt::format("{} is missing, expected {}", tag_name(entry.tag), value_text(entry)));
        } else if (!(got->value == entry.value)) {
            parts.push_back(
                fmt::format("{} is {}, expected {}", tag_name(entry.tag), value_text(*got), value_text(entry)));
        }
    }
    for (const Tlv& entry : reported) {
        if (entry_of(expected, entry.tag) == nullptr) {
            parts.push_back(fmt::format("{} is {}, not expected", tag_name(entry.tag), value_text(entry)));
        }
    }
    if (parts.empty()) return "its entries are in another order";
    return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace vorl::units
