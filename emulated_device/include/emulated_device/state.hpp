// The virtual device's flash, kept as files in its state directory: the
// unit's identifier (`uuid`, 32 hex digits), two configuration slots
// (`slot0`, `slot1`, each the ConfigV1 body encoding) and the number of the
// active one (`active`). Files are replaced atomically (temp file, then
// rename); whatever cannot be read falls back to the factory state.
//
// The folder also tells every process on the machine when the unit left the
// bus (`away`, BusRecord below), as a restart of hardware shows in every
// process at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <shared/config/tlv.hpp>

namespace vorl::emulated {

using Uuid = std::array<std::uint8_t, 16>;

// The factory configuration: the built-in defaults with the serial derived from the identifier.
shared::config::TlvList default_tlvs(const Uuid& uuid);

struct ActiveConfig {
    std::uint8_t slot = 0;
    shared::config::TlvList tlvs;
};

class StateStore {
public:
    // Creates the directory when missing, and the identifier when missing or
    // unreadable: `new_uuid` when given, else one from a random source.
    static std::expected<StateStore, std::string> open(const std::filesystem::path& dir,
                                                       std::optional<Uuid> new_uuid = std::nullopt);

    const std::filesystem::path& dir() const { return dir_; }
    const Uuid& uuid() const { return uuid_; }

    // The configuration in the active slot; the factory configuration in
    // slot 0 when that slot is missing or does not hold a valid configuration.
    ActiveConfig load_active() const;
    // Writes `tlvs` to slot 0 or 1, then makes that slot the active one.
    std::expected<void, std::string> commit(std::uint8_t slot, const shared::config::TlvList& tlvs) const;

private:
    StateStore(std::filesystem::path dir, Uuid uuid) : dir_(std::move(dir)), uuid_(uuid) {}
    std::filesystem::path dir_;
    Uuid uuid_;
};

// How a unit last left the bus: how many times it has restarted or vanished
// so far (in any process), and when it is back, in milliseconds since 1970 on
// the clock of the process that restarted it. Kept in the file `away` as
// "<leaves> <back_ms>\n".
struct BusRecord {
    std::uint64_t leaves = 0;
    std::int64_t back_ms = 0;
    friend bool operator==(const BusRecord&, const BusRecord&) = default;
};

// Nothing when the file is missing or does not read as a record.
std::optional<BusRecord> read_bus_record(const std::filesystem::path& dir);
std::expected<void, std::string> write_bus_record(const std::filesystem::path& dir, const BusRecord& record);

// A unit's folder inside a bench folder that others may write to: made when
// missing; a link or anything but a folder at its name is an error.
std::expected<void, std::string> use_unit_folder(const std::filesystem::path& dir);

// Replaces `file` with `bytes` through a new temporary file in the same
// directory: a link at its name is replaced, never written through, and a
// FIFO or folder there is an error.
std::expected<void, std::string> write_atomically(const std::filesystem::path& file,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace vorl::emulated
