// Reads only the items that decide the top-level pairs: Usage Page, Push and
// Pop (globals), Usage (local), and the main items, which open and close
// collections and use up the pending Usage. Items are HID 1.11, 6.2.2.
#include <hid/report_descriptor.hpp>

#include <cstddef>
#include <optional>
#include <utility>

namespace vorl::hid {
namespace {

// Short item prefixes with their two size bits cleared.
constexpr std::uint8_t usage_page_item = 0x04;
constexpr std::uint8_t push_item = 0xA4;
constexpr std::uint8_t pop_item = 0xB4;
constexpr std::uint8_t usage_item = 0x08;
constexpr std::uint8_t collection_item = 0xA0;
constexpr std::uint8_t end_collection_item = 0xC0;
constexpr std::uint8_t main_item_type = 0x00;
constexpr std::uint8_t long_item_prefix = 0xFE;

struct Item {
    std::uint8_t tag;  // the prefix without its size bits; long items keep 0xFE
    std::size_t size;  // data bytes
    std::uint32_t value;
};

bool is_main(const Item& item) { return item.tag != long_item_prefix && (item.tag & 0x0C) == main_item_type; }

class ItemReader {
public:
    explicit ItemReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The next item, or nothing at the end or at an item that runs past it.
    std::optional<Item> next() {
        if (pos_ >= bytes_.size()) return std::nullopt;
        const std::uint8_t prefix = bytes_[pos_];
        if (prefix == long_item_prefix) return next_long();
        const std::size_t size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if (bytes_.size() - pos_ - 1 < size) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = size; i > 0; --i) value = (value << 8) | bytes_[pos_ + i];
        pos_ += 1 + size;
        return Item{static_cast<std::uint8_t>(prefix & 0xFC), size, value};
    }

private:
    // Prefix, data size, long tag, data: nothing in it concerns the listing.
    std::optional<Item> next_long() {
        if (bytes_.size() - pos_ < 3) return std::nullopt;
        const std::size_t size = bytes_[pos_ + 1];
        if (bytes_.size() - pos_ - 3 < size) return std::nullopt;
        pos_ += 3 + size;
        return Item{long_item_prefix, size, 0};
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

class TopLevelScan {
public:
    void take(const Item& item) {
        switch (item.tag) {
        case usage_page_item: page_ = static_cast<std::uint16_t>(item.value); return;
        case push_item: pushed_.push_back(page_); return;
        case pop_item:
            if (!pushed_.empty()) {
                page_ = pushed_.back();
                pushed_.pop_back();
            }
            return;
        case usage_item:
            usage_ = PendingUsage::of(item);
            usage_pending_ = true;
            return;
        case collection_item:
            if (depth_++ == 0 && usage_pending_) found_.push_back(resolve(usage_));
            break;
        case end_collection_item:
            if (depth_ > 0) --depth_;
            break;
        default: break;
        }
        if (is_main(item)) usage_pending_ = false;
    }

    std::vector<TopLevelUsage> finish() && {
        if (found_.empty() && usage_pending_) found_.push_back(resolve(usage_));
        return std::move(found_);
    }

private:
    // A 4-byte Usage names its page in the high half; a shorter one takes
    // the Usage Page in force when the collection opens.
    struct PendingUsage {
        bool own_page = false;
        std::uint16_t page = 0;
        std::uint16_t usage = 0;

        static PendingUsage of(const Item& item) {
            if (item.size == 4) {
                return {true, static_cast<std::uint16_t>(item.value >> 16), static_cast<std::uint16_t>(item.value)};
            }
            return {false, 0, static_cast<std::uint16_t>(item.value)};
        }
    };

    TopLevelUsage resolve(const PendingUsage& pending) const {
        return {pending.own_page ? pending.page : page_, pending.usage};
    }

    std::uint16_t page_ = 0;
    std::vector<std::uint16_t> pushed_;
    PendingUsage usage_;
    bool usage_pending_ = false;  // a Usage since the last main item
    std::size_t depth_ = 0;
    std::vector<TopLevelUsage> found_;
};

}  // namespace

std::vector<TopLevelUsage> top_level_usages(std::span<const std::uint8_t> descriptor) {
    ItemReader reader(descriptor);
    TopLevelScan scan;
    while (const auto item = reader.next()) scan.take(*item);
    return std::move(scan).finish();
}

}  // namespace vorl::hid
