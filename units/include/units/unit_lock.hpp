// A lock per unit across processes, so that two jobs never change or restart
// one unit at once. A unit's lock is keyed by its location (which stays when
// it restarts or is renamed), else by its serial number. The lock is the
// system's own file lock on a file per unit in a folder every user of the
// host shares: a holder that dies frees it. The holder writes who it is into
// the file by its own descriptor once it holds the lock; the file is never
// opened through a link, never truncated.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hid/hid_access.hpp>
#include <units/failure.hpp>
#include <units/selection.hpp>
#include <units/unit_choice.hpp>

namespace vorl::units {

// The folder the lock files are in: $VORL_LOCK_DIR when set, else the
// platform's shared one (on Linux /run/lock/vorl, made like the system's lock
// folder, or the user's runtime folder where that cannot be written; on
// Windows under ProgramData).
std::filesystem::path lock_folder();

// The key of a unit's lock: its location, else its serial number.
std::string lock_key(const Unit& unit);

// A held lock; moving passes it on, destroying it releases it.
class UnitLock {
public:
    UnitLock() = default;
    UnitLock(UnitLock&& other) noexcept;
    UnitLock& operator=(UnitLock&& other) noexcept;
    UnitLock(const UnitLock&) = delete;
    UnitLock& operator=(const UnitLock&) = delete;
    ~UnitLock();

    bool held() const { return handle_ >= 0; }
    // How long the taker waited for it.
    std::chrono::milliseconds waited() const { return waited_; }
    void release();

private:
    friend Result<UnitLock> lock_unit(std::string_view, std::chrono::milliseconds, std::string_view);
    std::intptr_t handle_ = -1;
    std::chrono::milliseconds waited_{0};
};

// Takes the lock of the unit with this key, waiting up to `timeout` for a
// holder to let go; else fails Locked naming the holder. `program` is the
// taker's name as a later waiter sees it.
Result<UnitLock> lock_unit(std::string_view key, std::chrono::milliseconds timeout, std::string_view program);

// Who holds the lock of the unit with this key now, if anyone.
std::optional<LockHolder> lock_holder(std::string_view key);

// The lock of the unit `selector` chooses, for an operation that changes or
// restarts it; no lock (and no failure) when no unit is chosen, which the
// operation then reports itself.
Result<UnitLock> lock_chosen_unit(hid::HidAccess& hid, const UnitSelector& selector, std::chrono::milliseconds timeout,
                                  std::string_view program);

inline constexpr std::chrono::milliseconds default_lock_timeout{5000};

}  // namespace vorl::units
