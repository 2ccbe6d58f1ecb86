// One USB device made with the kernel's gadget configfs: a composite
// gadget of one configuration with one FunctionFS function, bound to a UDC
// (dummy_hcd's dummy_udc.N in the VM, whose host side is USB bus N+1).
// Its identity (IDs and strings) can only change while it is unbound.
// Test tooling, not installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "uhid_support.hpp"

namespace vorl::vm {

struct UsbIdentity {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string_view manufacturer;
    std::string_view product;
    std::string_view serial;  // empty: no serial string
};

class UsbGadget {
public:
    // Makes gadget `name` (replacing one left by a program that was killed)
    // and mounts its FunctionFS at ffs_dir().
    static Result<UsbGadget> make(std::string name, std::string udc);
    UsbGadget(UsbGadget&& other) noexcept;
    UsbGadget& operator=(UsbGadget&&) = delete;
    ~UsbGadget();

    const std::string& ffs_dir() const { return ffs_dir_; }
    bool bound() const { return bound_; }

    Result<void> set_identity(const UsbIdentity& identity);
    // Puts the device on the bus: the host enumerates it.
    Result<void> bind();
    // Takes it off the bus, as an unplugged cable does.
    Result<void> unbind();
    // Unbinds, unmounts and removes the gadget; the function's files must be closed by then.
    void remove();

private:
    UsbGadget(std::string name, std::string udc);

    std::string name_;
    std::string udc_;
    std::string dir_;
    std::string ffs_dir_;
    bool bound_ = false;
    bool made_ = false;
};

}  // namespace vorl::vm
