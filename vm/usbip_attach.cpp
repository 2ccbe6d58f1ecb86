// A unit on another machine, on one machine: the USB device at BUSID
// exported by usbip-host and imported through vhci-hcd over a TCP connection
// on the loopback, done with the kernel's sysfs files alone (the handshake of
// the usbip tools, which only agrees on what these files are then given, is
// left out). The import shows up on vhci-hcd's bus as a USB device of its own.
// Test tooling, not installed.
//
//   vorl-usbip-attach BUSID
//
// The export is not kept for the busid: a device that comes back there after
// a restart (a new enumeration) stays local, as on the exporting machine of
// a bench with no usbipd to bind it again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "uhid_support.hpp"

namespace {

using vorl::vm::errno_text;
using vorl::vm::Fd;
using vorl::vm::Result;

Result<void> write_file(const std::string& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_text(path));
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return std::unexpected(errno_text(path));
    }
    return {};
}

Result<std::string> read_word(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word)) return std::unexpected(path + ": unreadable");
    return word;
}

// Both ends of a TCP connection on the loopback.
Result<std::pair<Fd, Fd>> loopback_pair() {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (listener.get() < 0 || ::bind(listener.get(), raw, sizeof address) != 0 || ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), raw, &length) != 0) {
        return std::unexpected(errno_text("listen on the loopback"));
    }
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0 || ::connect(client.get(), raw, sizeof address) != 0) {
        return std::unexpected(errno_text("connect on the loopback"));
    }
    Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (server.get() < 0) return std::unexpected(errno_text("accept"));
    return std::pair<Fd, Fd>(std::move(server), std::move(client));
}

// The kernel's numbers for the speeds sysfs names in Mbit/s.
Result<int> usb_speed(std::string_view mbits) {
    if (mbits == "1.5") return 1;
    if (mbits == "12") return 2;
    if (mbits == "480") return 3;
    return std::unexpected(fmt::format("speed {} Mbit/s: vhci-hcd's high-speed ports take up to 480", mbits));
}

Result<void> attach(const std::string& busid) {
    const std::string device = "/sys/bus/usb/devices/" + busid;
    const std::string host = "/sys/bus/usb/drivers/usbip-host";
    auto busnum = read_word(device + "/busnum");
    auto devnum = read_word(device + "/devnum");
    auto mbits = read_word(device + "/speed");
    if (!busnum || !devnum || !mbits) return std::unexpected("no USB device at " + busid);
    auto speed = usb_speed(*mbits);
    if (!speed) return std::unexpected(speed.error());
    const unsigned devid = (std::stoul(*busnum) << 16) | std::stoul(*devnum);

    for (const auto& [path, text] : {std::pair<std::string, std::string>{host + "/match_busid", "add " + busid},
                                     {device + "/driver/unbind", busid},
                                     {host + "/bind", busid}}) {
        if (auto written = write_file(path, text); !written) return written;
    }
    auto ends = loopback_pair();
    if (!ends) return std::unexpected(ends.error());
    if (auto written = write_file(device + "/usbip_sockfd", std::to_string(ends->first.get())); !written) {
        return written;
    }
    // Port 0 is vhci-hcd's first high-speed port.
    const std::string request = fmt::format("0 {} {} {}", ends->second.get(), devid, *speed);
    if (auto written = write_file("/sys/devices/platform/vhci_hcd.0/attach", request); !written) return written;
    return write_file(host + "/match_busid", "del " + busid);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vorl-usbip-attach BUSID\n", stderr);
        return 2;
    }
    if (const auto attached = attach(argv[1]); !attached) {
        fmt::print(stderr, "vorl-usbip-attach: {}\n", attached.error());
        return 1;
    }
    return 0;
}
