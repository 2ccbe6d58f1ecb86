#include "uhid_support.hpp"

#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace vorl::vm {

namespace {

void copy_text(std::span<std::uint8_t> field, std::string_view text) {
    const std::size_t n = std::min(text.size(), field.size() - 1);  // keeps the terminating zero
    std::copy_n(text.begin(), n, field.begin());
}

}  // namespace

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Fd> stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return std::unexpected(errno_text("sigprocmask"));
    const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("signalfd"));
    return Fd(fd);
}

Result<UhidInterface> UhidInterface::open(std::span<const std::uint8_t> descriptor, std::size_t input_size,
                                          std::string_view phys) {
    const int fd = ::open("/dev/uhid", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("/dev/uhid"));
    return UhidInterface(Fd(fd), descriptor, input_size, phys);
}

Result<void> UhidInterface::create(const UhidIdentity& identity) {
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& req = event.u.create2;
    copy_text(req.name, identity.name);
    copy_text(req.phys, phys_);
    copy_text(req.uniq, identity.uniq);
    req.rd_size = static_cast<std::uint16_t>(descriptor_.size());
    req.bus = BUS_USB;
    req.vendor = identity.vendor_id;
    req.product = identity.product_id;
    std::copy(descriptor_.begin(), descriptor_.end(), req.rd_data);
    if (auto sent = send(event, sizeof event); !sent) return sent;
    created_ = true;
    return {};
}

Result<void> UhidInterface::destroy() {
    if (!created_) return {};
    created_ = false;
    uhid_event event{};
    event.type = UHID_DESTROY;
    auto sent = send(event, sizeof event.type);
    while (next_event()) {}
    return sent;
}

Result<void> UhidInterface::input(std::span<const std::uint8_t> data) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    const std::size_t n = std::min(data.size(), input_size_);
    std::copy_n(data.begin(), n, event.u.input2.data);
    event.u.input2.size = static_cast<std::uint16_t>(input_size_);
    return send(event, offsetof(uhid_event, u.input2.data) + input_size_);
}

Result<void> UhidInterface::reply_set_report(std::uint32_t id, std::uint16_t err) {
    uhid_event event{};
    event.type = UHID_SET_REPORT_REPLY;
    event.u.set_report_reply.id = id;
    event.u.set_report_reply.err = err;
    return send(event, sizeof event.type + sizeof event.u.set_report_reply);
}

Result<void> UhidInterface::reply_get_report(std::uint32_t id, std::uint16_t err) {
    uhid_event event{};
    event.type = UHID_GET_REPORT_REPLY;
    event.u.get_report_reply.id = id;
    event.u.get_report_reply.err = err;
    return send(event, offsetof(uhid_event, u.get_report_reply.data));
}

const uhid_event* UhidInterface::next_event() {
    const ssize_t n = ::read(fd_.get(), &event_, sizeof event_);
    if (n < static_cast<ssize_t>(sizeof event_.type)) return nullptr;
    return &event_;
}

Result<void> UhidInterface::send(const uhid_event& event, std::size_t size) {
    if (::write(fd_.get(), &event, size) != static_cast<ssize_t>(size)) {
        return std::unexpected(errno_text("uhid write"));
    }
    return {};
}

}  // namespace vorl::vm
