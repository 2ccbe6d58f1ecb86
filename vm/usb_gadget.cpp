/*
 * Builds a USB gadget by creating directories and writing attribute files in configfs, then mounts
 * the FunctionFS instance through which a program serves the function. make() leaves the gadget
 * unbound: the caller has yet to write its descriptors to ep0 and set the identity before bind()
 * can succeed. Two flags carry the state: one says whether there is a tree to tear down, the other
 * whether a UDC is held. Teardown is best effort and ignores errors, while the other steps report
 * the failing path.
 */
#include "usb_gadget.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace vorl::vm {
namespace {

constexpr std::string_view gadgets = "/sys/kernel/config/usb_gadget";

Result<void> write_file(const std::string& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_text(path));
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return std::unexpected(errno_text(path));
    }
    return {};
}

// A directory that already exists counts as success, since remove() ignores its own failures and
// may leave one behind.
Result<void> make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno_text(path));
    return {};
}

}  // namespace

UsbGadget::UsbGadget(std::string name, std::string udc)
    : name_(std::move(name)),
      udc_(std::move(udc)),
      dir_(fmt::format("{}/{}", gadgets, name_)),
      ffs_dir_(fmt::format("/dev/ffs-{}", name_)) {}

// Clearing both flags in the source hands over ownership: its destructor then finds nothing made
// and leaves the live gadget alone.
UsbGadget::UsbGadget(UsbGadget&& other) noexcept
    : name_(std::move(other.name_)),
      udc_(std::move(other.udc_)),
      dir_(std::move(other.dir_)),
      ffs_dir_(std::move(other.ffs_dir_)),
      bound_(std::exchange(other.bound_, false)),
      made_(std::exchange(other.made_, false)) {}

UsbGadget::~UsbGadget() { remove(); }

Result<UsbGadget> UsbGadget::make(std::string name, std::string udc) {
    UsbGadget gadget(std::move(name), std::move(udc));
    gadget.made_ = true;
    gadget.remove();  // what a killed program left
    // remove() cleared the flag; setting it again lets the destructor undo a partly built gadget
    // on each early return below.
    gadget.made_ = true;
    const std::string& dir = gadget.dir_;
    const std::string function = fmt::format("{}/functions/ffs.{}", dir, gadget.name_);
    // Parents come before children, as mkdir creates one level at a time.
    for (const std::string& path : {dir, dir + "/strings/0x409", dir + "/configs/c.1",
                                    dir + "/configs/c.1/strings/0x409", function, gadget.ffs_dir_}) {
        if (auto made = make_dir(path); !made) return std::unexpected(made.error());
    }
    for (const auto& [file, text] : {std::pair<std::string, std::string_view>{"/bcdUSB", "0x0200"},
                                     {"/bcdDevice", "0x0100"},
                                     {"/configs/c.1/MaxPower", "100"},
                                     {"/configs/c.1/strings/0x409/configuration", "VORL"}}) {
        if (auto written = write_file(dir + file, text); !written) return std::unexpected(written.error());
    }
    const std::string link = fmt::format("{}/configs/c.1/ffs.{}", dir, gadget.name_);
    if (::symlink(function.c_str(), link.c_str()) != 0) return std::unexpected(errno_text(link));
    // The mount source has to equal the part after "ffs." in the function's directory name, which
    // is how FunctionFS finds its instance.
    if (::mount(gadget.name_.c_str(), gadget.ffs_dir_.c_str(), "functionfs", 0, nullptr) != 0) {
        return std::unexpected(errno_text("mount functionfs " + gadget.ffs_dir_));
    }
    return gadget;
}

Result<void> UsbGadget::set_identity(const UsbIdentity& identity) {
    const std::string strings = dir_ + "/strings/0x409/";
    // The 0x prefix makes the kernel parse hex: 66 is written as 0x0042, whereas a bare 0042 would
    // be read as octal.
    for (const auto& [file, text] :
         {std::pair<std::string, std::string>{dir_ + "/idVendor", fmt::format("0x{:04x}", identity.vendor_id)},
          {dir_ + "/idProduct", fmt::format("0x{:04x}", identity.product_id)},
          {strings + "manufacturer", std::string(identity.manufacturer)},
          {strings + "product", std::string(identity.product)},
          {strings + "serialnumber", std::string(identity.serial)}}) {
        // configfs takes an empty string as a newline alone.
        if (auto written = write_file(file, text.empty() ? "\n" : text); !written) return written;
    }
    return {};
}

Result<void> UsbGadget::bind() {
    if (auto written = write_file(dir_ + "/UDC", udc_); !written) return written;
    bound_ = true;
    return {};
}

Result<void> UsbGadget::unbind() {
    if (!bound_) return {};
    bound_ = false;
    return write_file(dir_ + "/UDC", "\n");
}

void UsbGadget::remove() {
    if (!made_) return;
    made_ = false;
    // Forces unbind() to write even if this object never bound, because a leftover gadget may
    // still hold the UDC.
    bound_ = true;
    (void)unbind();
    ::umount(ffs_dir_.c_str());
    ::rmdir(ffs_dir_.c_str());
    ::unlink(fmt::format("{}/configs/c.1/ffs.{}", dir_, name_).c_str());
    // Children go before parents, and the function only after its link is gone, since configfs
    // refuses to remove a directory still in use.
    for (const std::string& path : {dir_ + "/configs/c.1/strings/0x409", dir_ + "/configs/c.1",
                                    fmt::format("{}/functions/ffs.{}", dir_, name_), dir_ + "/strings/0x409", dir_}) {
        ::rmdir(path.c_str());
    }
}

}  // namespace vorl::vm
