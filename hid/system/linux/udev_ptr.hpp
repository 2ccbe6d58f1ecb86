// libudev's objects, released when their owner goes.
#pragma once

#include <libudev.h>

#include <memory>

namespace vorl::hid {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

}  // namespace vorl::hid
