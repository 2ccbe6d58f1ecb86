/*
 * Keeps two programs from using one unit at once by locking a file named after the unit. lock_unit
 * opens the file, tries the lock until it succeeds or time runs out, and then writes a record of
 * who holds it; the UnitLock it returns closes the handle when destroyed. lock_holder and a
 * timed-out lock_unit read that record back to name the holder. The lock works only between
 * programs that use the same folder and the same key for the unit.
 */
#include <units/unit_lock.hpp>

#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lock_file.hpp"

namespace vorl::units {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t record_size = 256;
constexpr std::chrono::milliseconds poll_interval{20};

// A key as a file name: letters, digits, '.', '_' and '-' as they are, any
// other byte as %XX, so that no key names another folder.
std::string file_name(std::string_view key) {
    std::string name = "unit-";
    for (const char c : key) {
        // Unsigned, so that a byte above 0x7F prints as two hex digits. '%' is itself escaped, so
        // two keys cannot share a name: a/b gives unit-a%2Fb.lock.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || c == '.' || c == '_' || c == '-';
        name += plain ? std::string(1, c) : fmt::format("%{:02X}", byte);
    }
    return name + ".lock";
}

// Text of the record: printable ASCII only, no tab (the separator).
std::string record_text(std::string_view text, std::size_t limit) {
    std::string kept;
    for (const char c : text.substr(0, limit)) kept += (c >= 0x21 && c <= 0x7E) ? c : '_';
    return kept;
}

std::string record_of(std::string_view program) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string record =
        fmt::format("{}\t{}\t{:%Y-%m-%dT%H:%M:%SZ}\n", record_text(program, 64), lock_file::process_id(), now);
    record.resize(record_size, ' ');
    return record;
}

// Splits the record at two tabs and a newline, and gives nullopt for anything else. A failed find
// is passed on as npos, since npos + 1 would be 0 and restart the search at the beginning.
std::optional<LockHolder> holder_of(const std::string& record) {
    const auto first = record.find('\t');
    const auto second = record.find('\t', first == std::string::npos ? first : first + 1);
    const auto end = record.find('\n', second == std::string::npos ? second : second + 1);
    if (first == std::string::npos || second == std::string::npos || end == std::string::npos) return std::nullopt;
    LockHolder holder{
        .program = record.substr(0, first), .pid = 0, .since = record.substr(second + 1, end - second - 1)};
    const std::string pid = record.substr(first + 1, second - first - 1);
    // Eighteen digits at most always fit a long long, so stoll cannot throw.
    if (pid.empty() || pid.size() > 18 || pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    holder.pid = std::stoll(pid);
    return holder;
}

Failure lock_failure(FailureKind kind, std::string_view key, std::string detail) {
    Failure failure = units::failure(kind, Operation::Lock);
    failure.unit.location = std::string(key);
    failure.detail = std::move(detail);
    return failure;
}

std::filesystem::path lock_path(std::string_view key) { return lock_folder() / file_name(key); }

}  // namespace

std::filesystem::path lock_folder() {
    if (const char* chosen = std::getenv("VORL_LOCK_DIR"); chosen != nullptr && *chosen != '\0') return chosen;
    return lock_file::shared_folder();
}

std::string lock_key(const Unit& unit) { return unit.location.empty() ? unit.serial : unit.location; }

UnitLock::UnitLock(UnitLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)), waited_(other.waited_) {}

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far goes first; without the self test above, assigning a lock to itself
        // would release it.
        release();
        handle_ = std::exchange(other.handle_, -1);
        waited_ = other.waited_;
    }
    return *this;
}

UnitLock::~UnitLock() { release(); }

void UnitLock::release() {
    if (handle_ >= 0) lock_file::close(std::exchange(handle_, -1));
}

Result<UnitLock> lock_unit(std::string_view key, std::chrono::milliseconds timeout, std::string_view program) {
    const std::filesystem::path path = lock_path(key);
    auto handle = lock_file::open(path);
    if (!handle) return std::unexpected(lock_failure(FailureKind::Io, key, path.string() + ": " + handle.error()));
    const auto start = Clock::now();
    // The lock is tried before the time is checked, so a timeout of zero still makes one attempt.
    while (!lock_file::try_lock(*handle)) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (waited >= timeout) {
            Failure failure = lock_failure(FailureKind::Locked, key, {});
            failure.holder = holder_of(lock_file::read_record(*handle));
            failure.waited = waited;
            lock_file::close(*handle);
            return std::unexpected(std::move(failure));
        }
        // With a timeout of 50 ms the sleeps are about 20, 20 and 10, so the wait does not
        // overshoot by a whole interval.
        std::this_thread::sleep_for(std::min(poll_interval, timeout - waited));
    }
    lock_file::write_record(*handle, record_of(program));
    UnitLock lock;
    lock.handle_ = *handle;
    lock.waited_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return lock;
}

std::optional<LockHolder> lock_holder(std::string_view key) {
    std::error_code missing;
    const std::filesystem::path path = lock_path(key);
    if (!std::filesystem::exists(path, missing)) return std::nullopt;
    auto handle = lock_file::open(path);
    if (!handle) return std::nullopt;
    std::optional<LockHolder> holder;
    // A record may outlast its lock, so it counts only while another still holds the file.
    if (lock_file::held_by_other(*handle)) holder = holder_of(lock_file::read_record(*handle));
    lock_file::close(*handle);
    return holder;
}

// Locks just the first chosen unit. When the listing fails, nothing is chosen or the unit has no
// key, the result is a UnitLock on which no lock was taken, so success alone does not mean that a
// lock is held.
Result<UnitLock> lock_chosen_unit(hid::HidAccess& hid, const UnitSelector& selector, std::chrono::milliseconds timeout,
                                  std::string_view program) {
    auto listed = listed_units(hid, selector);
    if (!listed) return UnitLock{};
    const std::vector<Unit> chosen = chosen_units(*std::move(listed), selector);
    if (chosen.empty()) return UnitLock{};
    const std::string key = lock_key(chosen.front());
    if (key.empty()) return UnitLock{};
    return lock_unit(key, timeout, program);
}

}  // namespace vorl::units
