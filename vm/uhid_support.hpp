// What the uhid programs of the VM stage share: an owned descriptor, the
// stop signals as a descriptor to poll, and one HID interface as a uhid
// device on a /dev/uhid handle of its own. Test tooling, not installed.
#pragma once

#include <linux/uhid.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorl::vm {

template <class T>
using Result = std::expected<T, std::string>;

// "<what>: <the text of errno>".
std::string errno_text(std::string_view what);

// A file descriptor, closed when destroyed.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset();

private:
    int fd_ = -1;
};

// SIGINT and SIGTERM blocked and delivered to a descriptor that becomes
// readable when one arrives.
Result<Fd> stop_signals();

// What the kernel shows of a uhid device: its name, its serial (uniq) and
// its USB IDs; the bus is USB.
struct UhidIdentity {
    std::string_view name;
    std::string_view uniq;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

// One HID interface: a uhid device with the given report descriptor, which
// sends input reports of `input_size` bytes. It is on the bus between
// create and destroy.
class UhidInterface {
public:
    static Result<UhidInterface> open(std::span<const std::uint8_t> descriptor, std::size_t input_size,
                                      std::string_view phys);

    int fd() const { return fd_.get(); }
    bool created() const { return created_; }

    Result<void> create(const UhidIdentity& identity);
    // Events of the old device still queued are dropped with it.
    Result<void> destroy();
    // Shorter reports than the descriptor declares would be dropped by the
    // kernel, so `data` is cut or padded to the input size.
    Result<void> input(std::span<const std::uint8_t> data);
    Result<void> reply_set_report(std::uint32_t id, std::uint16_t err);
    Result<void> reply_get_report(std::uint32_t id, std::uint16_t err);
    // The next event the kernel queued, if any.
    const uhid_event* next_event();

private:
    UhidInterface(Fd fd, std::span<const std::uint8_t> descriptor, std::size_t input_size, std::string_view phys)
        : fd_(std::move(fd)), descriptor_(descriptor), input_size_(input_size), phys_(phys) {}

    Result<void> send(const uhid_event& event, std::size_t size);

    Fd fd_;
    std::span<const std::uint8_t> descriptor_;
    std::size_t input_size_;
    std::string phys_;
    bool created_ = false;
    uhid_event event_{};
};

}  // namespace vorl::vm
