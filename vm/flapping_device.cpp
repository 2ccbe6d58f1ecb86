// A HID device that will not stay: it appears on the kernel's HID bus through
// uhid, vanishes PERIOD_MS after the kernel started it, appears again after
// another PERIOD_MS, and so on until SIGINT or SIGTERM. Whatever lists or opens HID devices meanwhile
// keeps meeting a device that is half created or half gone, the moment at
// which a careless enumeration reads an attribute that no longer exists.
//
//   vorl-flapping-device VVVV:PPPP PERIOD_MS
//
// On leaving it prints "flaps: N" on standard output: how often the device
// appeared and vanished again. Test tooling, not installed.
#include <poll.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <hid/usb_vid_pid.hpp>

#include "uhid_support.hpp"

namespace {

using vorl::vm::stop_signals;
using vorl::vm::UhidIdentity;
using vorl::vm::UhidInterface;

// Two top-level collections on the vendor page, usages 1 and 2, like the
// interfaces the tool looks for: under the tool's own ID both selectors meet
// the flapping device.
// clang-format off
constexpr std::array<std::uint8_t, 34> descriptor{
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x01,        //   Usage (1)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x08,        //   Report Count (8)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0xC0,              // End Collection
    0x09, 0x02,        // Usage (2)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x02,        //   Usage (2)
    0x95, 0x08,        //   Report Count (8)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};
// clang-format on

struct Options {
    vorl::UsbVidPid id;
    int period_ms;
};

std::optional<unsigned> parse_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
    if (argc != 3) return std::nullopt;
    const auto id = vorl::parse_usb_vid_pid(argv[1]);
    const auto period = parse_number(argv[2]);
    if (!id || !period || *period == 0 || *period > 10'000) return std::nullopt;
    return Options{*id, static_cast<int>(*period)};
}

// Waits `ms`; true when a stop signal came instead.
bool stopped_within(int signals, int ms) {
    pollfd stop{signals, POLLIN, 0};
    return ::poll(&stop, 1, ms) != 0;
}

// Waits up to a second for the kernel to start the device it was asked to
// create: the period counts from there, so that each appearance is a real
// one, nodes and all, however slowly the kernel gets to it. True when a stop
// signal came instead.
bool stopped_before_start(UhidInterface& uhid, int signals) {
    std::array<pollfd, 2> fds{pollfd{uhid.fd(), POLLIN, 0}, pollfd{signals, POLLIN, 0}};
    while (::poll(fds.data(), fds.size(), 1000) > 0) {
        if (fds[1].revents != 0) return true;
        while (const uhid_event* event = uhid.next_event()) {
            if (event->type == UHID_START) return false;
        }
    }
    return false;
}

// Absent for a period, present for a period, until a signal arrives; returns
// how often the device appeared and vanished. Destroying the device drops
// the open and close events the kernel queued for it.
long flap(UhidInterface& uhid, int signals, const Options& options) {
    const UhidIdentity identity{"Flapping Device", "", options.id.vid, options.id.pid};
    long flaps = 0;
    while (!stopped_within(signals, options.period_ms)) {
        if (!uhid.create(identity)) break;
        const bool stop = stopped_before_start(uhid, signals) || stopped_within(signals, options.period_ms);
        if (!uhid.destroy()) break;
        ++flaps;
        if (stop) break;
    }
    return flaps;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: vorl-flapping-device VVVV:PPPP PERIOD_MS\n");
        return 2;
    }
    auto signals = stop_signals();
    if (!signals) {
        std::fprintf(stderr, "vorl-flapping-device: %s\n", signals.error().c_str());
        return 1;
    }
    // It never sends input reports.
    auto uhid = UhidInterface::open(descriptor, 0, "");
    if (!uhid) {
        std::fprintf(stderr, "vorl-flapping-device: %s\n", uhid.error().c_str());
        return 1;
    }
    const long flaps = flap(*uhid, signals->get(), *options);
    std::printf("flaps: %ld\n", flaps);
    return 0;
}
