// The listing where hidapi's own enumeration is safe to use: every platform
// but Linux (see listing_linux.cpp).
#include <hidapi/hidapi.h>

#include "listing.hpp"
#include "wide_text.hpp"

namespace vorl::hid {

DeviceResult<std::vector<HidInterface>> list_interfaces() {
    std::vector<HidInterface> found;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
        if (d->path == nullptr) continue;
        found.push_back(HidInterface{
            .vendor_id = d->vendor_id,
            .product_id = d->product_id,
            .usage_page = d->usage_page,
            .usage = d->usage,
            .name = to_utf8(d->product_string),
            .manufacturer = optional_utf8(d->manufacturer_string),
            .serial = optional_utf8(d->serial_number),
            .path = d->path,
        });
    }
    hid_free_enumeration(list);
    return found;
}

}  // namespace vorl::hid
