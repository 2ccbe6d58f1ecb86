// A virtual bench in a temporary folder of its own, for the tests of the
// operations that run against whole units (restart waits, the doctor).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <emulated_device/settings.hpp>
#include <hid/virtual_access.hpp>

namespace vorl::units::test_bench {

struct VirtualBench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vorl-units-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<hid::HidAccess> hid;

    explicit VirtualBench(emulated::Settings settings) {
        std::filesystem::remove_all(dir);
        auto opened = hid::make_virtual_access(dir, std::move(settings));
        if (opened) hid = std::move(*opened);
    }
    ~VirtualBench() { std::filesystem::remove_all(dir); }
};

inline emulated::Settings with_fault(emulated::FaultKind kind, std::uint64_t arg = 0, unsigned units = 1) {
    emulated::Settings settings;
    settings.units = units;
    settings.fault = {kind, arg};
    // A restart long enough that a wait looks at least once, short enough for a test.
    settings.restart_delay = std::chrono::milliseconds(50);
    return settings;
}

}  // namespace vorl::units::test_bench
