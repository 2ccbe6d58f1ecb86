// Discovery under fire: lists the HID interfaces COUNT times in a row through
// the tool's default backend while devices come and go (vorl-flapping-device),
// and opens the first interface of VVVV:PPPP whenever the listing holds one,
// as the tool does once discovery found its device. Any device vanishing in
// the middle of a listing or an open must cost an entry or an open, never
// the process.
//
//   vorl-enumerate-stress [--hidapi] VVVV:PPPP COUNT
//
// --hidapi does the same with hid_enumerate and hid_open_path called
// directly, to show what the backend guards against; it exists only where
// the build found hidapi-hidraw (VORL_STRESS_PLAIN_HIDAPI). Prints after every 100
// listings, and at the end, the line
// "enumerations: N, listed: L, appeared: A, opened: O, refused: R, took: T ms"
// so that a run that dies still tells how far it came.
// Test tooling, not installed.
#ifdef VORL_STRESS_PLAIN_HIDAPI
#include <hidapi/hidapi.h>
#endif

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <hid/system_access.hpp>
#include <hid/usb_vid_pid.hpp>

namespace {

struct Options {
    bool plain_hidapi = false;
    vorl::UsbVidPid watched{};
    long count = 0;
};

// What the loop saw of the watched device.
struct Tally {
    long enumerations = 0;
    long listed = 0;    // listings that held it
    long appeared = 0;  // listings that held it after one that did not
    long opened = 0;
    long refused = 0;
    bool was_listed = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void saw(bool listed_now) {
        ++enumerations;
        if (listed_now) ++listed;
        if (listed_now && !was_listed) ++appeared;
        was_listed = listed_now;
        if (enumerations % 100 == 0) print();
    }
    void open_result(bool ok) { ++(ok ? opened : refused); }

    void print() const {
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("enumerations: %ld, listed: %ld, appeared: %ld, opened: %ld, refused: %ld, took: %lld ms\n",
                    enumerations, listed, appeared, opened, refused,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        std::fflush(stdout);
    }
};

std::optional<unsigned> parse_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    int next = 1;
    if (next < argc && std::string_view(argv[next]) == "--hidapi") {
        options.plain_hidapi = true;
        ++next;
    }
    if (argc - next != 2) return std::nullopt;
    const auto watched = vorl::parse_usb_vid_pid(argv[next]);
    const auto count = parse_number(argv[next + 1]);
    if (!watched || !count) return std::nullopt;
    options.watched = *watched;
    options.count = *count;
    return options;
}

bool run_backend(const Options& options, Tally& tally) {
    auto access = vorl::hid::make_system_access();
    if (!access) return false;
    for (long i = 0; i < options.count; ++i) {
        auto listing = (*access)->enumerate();
        if (!listing) return false;
        const vorl::hid::HidInterface* found = nullptr;
        for (const auto& entry : *listing) {
            if (entry.vendor_id == options.watched.vid && entry.product_id == options.watched.pid) {
                found = &entry;
                break;
            }
        }
        tally.saw(found != nullptr);
        if (found != nullptr) tally.open_result((*access)->open_input(*found).has_value());
    }
    return true;
}

#ifdef VORL_STRESS_PLAIN_HIDAPI
bool run_plain_hidapi(const Options& options, Tally& tally) {
    if (hid_init() != 0) return false;
    for (long i = 0; i < options.count; ++i) {
        hid_device_info* list = hid_enumerate(0, 0);
        const hid_device_info* found = list;
        while (found != nullptr &&
               (found->vendor_id != options.watched.vid || found->product_id != options.watched.pid)) {
            found = found->next;
        }
        tally.saw(found != nullptr);
        if (found != nullptr && found->path != nullptr) {
            hid_device* handle = hid_open_path(found->path);
            tally.open_result(handle != nullptr);
            hid_close(handle);
        }
        hid_free_enumeration(list);
    }
    hid_exit();
    return true;
}
#else
bool run_plain_hidapi(const Options&, Tally&) {
    std::fprintf(stderr, "vorl-enumerate-stress: built without hidapi-hidraw, so without --hidapi\n");
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: vorl-enumerate-stress [--hidapi] VVVV:PPPP COUNT\n");
        return 2;
    }
    Tally tally;
    const bool ok = options->plain_hidapi ? run_plain_hidapi(*options, tally) : run_backend(*options, tally);
    tally.print();
    if (!ok) std::fprintf(stderr, "vorl-enumerate-stress: the listing failed\n");
    return ok ? 0 : 1;
}
