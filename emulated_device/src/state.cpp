/*
 * Keeps a unit's identifier, its two configuration slots, the number of the active slot and the
 * bus record as small files in one folder. Reads are bounded and treat damaged content as absent,
 * so loading falls back to factory defaults, while writes go through an atomic replace and report
 * their failures. A StateStore holds the folder and identifier but caches no configuration: each
 * load reads the files again and sees what another process committed.
 */
#include <emulated_device/state.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <files/atomic_write.hpp>
#include <files/folder.hpp>
#include <shared/config/container.hpp>
#include <shared/config/schema.hpp>

namespace vorl::emulated {
namespace {

namespace fs = std::filesystem;
using shared::config::ConfigV1;
using shared::config::DeviceConfig;
using shared::config::TlvList;

// A slot holds at most 64 entries of 4 + 64 bytes after the count; anything
// larger is garbage, and is not read into memory.
constexpr std::size_t max_state_file = 8192;

// Shared by readers and writers: 50 tries with 2 ms between them make 49 pauses, about 98 ms of
// waiting before giving up.
constexpr int replace_attempts = 50;
constexpr std::chrono::milliseconds replace_retry_interval{2};

std::optional<std::vector<std::uint8_t>> read_small_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // On Windows a file being replaced at this moment does not open for a
    // moment; a file that is there is tried again before it counts as lost.
    std::error_code ignored;
    // The open above counts as the first attempt. A file that does not exist ends the loop at
    // once, so a fresh folder costs no waiting.
    for (int attempt = 1; !in && attempt < replace_attempts && fs::exists(file, ignored); ++attempt) {
        std::this_thread::sleep_for(replace_retry_interval);
        in = std::ifstream(file, std::ios::binary);
    }
    if (!in) return std::nullopt;
    // One byte more than the limit, so that an oversized file shows itself: 8192 bytes are
    // accepted, a count of 8193 means there was too much.
    std::vector<std::uint8_t> bytes(max_state_file + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the normal case here;
    // only bad() means a real read error.
    if (in.bad()) return std::nullopt;
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count > max_state_file) return std::nullopt;
    bytes.resize(count);
    return bytes;
}

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Returns a view into the caller's bytes, which must outlive it. Only the end is trimmed; a
// leading blank stays and makes the parsers refuse the text.
std::span<const std::uint8_t> trim_end(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && is_blank(bytes.back())) bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

std::optional<std::uint8_t> hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<Uuid> parse_uuid(std::span<const std::uint8_t> text) {
    text = trim_end(text);
    // Exactly two digits for each of the 16 bytes, which also keeps the indexing below in range.
    if (text.size() != 32) return std::nullopt;
    Uuid uuid{};
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const auto high = hex_digit(text[2 * i]);
        const auto low = hex_digit(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        // The first digit is the high half: "a7" gives 10 << 4 | 7, which is 0xA7.
        uuid[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return uuid;
}

std::vector<std::uint8_t> uuid_text(const Uuid& uuid) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::vector<std::uint8_t> text;
    for (const std::uint8_t byte : uuid) {
        text.push_back(static_cast<std::uint8_t>(digits[byte >> 4]));
        text.push_back(static_cast<std::uint8_t>(digits[byte & 0xF]));
    }
    text.push_back('\n');
    return text;
}

std::expected<Uuid, std::string> random_uuid() {
    // Both creating the random device and drawing from it may throw; the exception becomes an
    // error value like the other failures here.
    try {
        std::random_device source;
        std::uniform_int_distribution<unsigned> byte(0, 255);
        Uuid uuid{};
        for (auto& b : uuid) b = static_cast<std::uint8_t>(byte(source));
        return uuid;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("no source of random numbers: ") + e.what());
    }
}

// A decimal number that fills `text`, optionally with a leading minus.
template <class Number>
std::optional<Number> whole_number(std::string_view text) {
    Number value{};
    // from_chars skips no blanks and takes a minus only for signed types, so "-7" fails as
    // uint64_t. For "12x" it stops at the x, and the comparison with the end refuses the rest.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

fs::path slot_file(const fs::path& dir, std::uint8_t slot) { return dir / (slot == 0 ? "slot0" : "slot1"); }

}  // namespace

TlvList default_tlvs(const Uuid& uuid) {
    const auto config = DeviceConfig::with_defaults(DeviceConfig::serial_from_uuid(uuid));
    if (!config) return {};  // the defaults without serial are valid too
    auto tlvs = config->to_tlvs();
    return tlvs ? *tlvs : TlvList{};
}

// Every process on a bench folder may write its files; readers retry for as
// long as a replace may take (above).
std::expected<void, std::string> write_atomically(const fs::path& file, std::span<const std::uint8_t> bytes) {
    auto written =
        files::write_atomically(file, bytes, {.attempts = replace_attempts, .interval = replace_retry_interval});
    if (!written) return std::unexpected(files::describe(written.error()));
    return {};
}

std::expected<void, std::string> use_unit_folder(const fs::path& dir) {
    const auto used = files::use_own_folder(dir);
    if (used) return {};
    const std::string prefix = "cannot use " + dir.string() + " as state directory: ";
    switch (used.error().kind) {
    case files::FolderFailureKind::link: return std::unexpected(prefix + "it is a link, not a folder of its own");
    case files::FolderFailureKind::not_folder: return std::unexpected(prefix + "not a directory");
    // Leaves the switch for the return below, since only this kind carries a system error to
    // report.
    case files::FolderFailureKind::cannot_make: break;
    }
    return std::unexpected(prefix + used.error().cause.message());
}

std::optional<BusRecord> read_bus_record(const fs::path& dir) {
    const auto bytes = read_small_file(dir / "away");
    if (!bytes) return std::nullopt;
    const auto text = trim_end(*bytes);
    const std::string_view line(reinterpret_cast<const char*>(text.data()), text.size());
    // Splits at the first space only. In "7 12 3" the second part is "12 3", which whole_number
    // refuses, so extra fields make the record invalid.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto leaves = whole_number<std::uint64_t>(line.substr(0, space));
    const auto back_ms = whole_number<std::int64_t>(line.substr(space + 1));
    if (!leaves || !back_ms) return std::nullopt;
    return BusRecord{*leaves, *back_ms};
}

std::expected<void, std::string> write_bus_record(const fs::path& dir, const BusRecord& record) {
    const std::string text = std::to_string(record.leaves) + " " + std::to_string(record.back_ms) + "\n";
    return write_atomically(dir / "away", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<StateStore, std::string> StateStore::open(const fs::path& dir, std::optional<Uuid> new_uuid) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // is_directory overwrites ec, so the message names the system's cause if there is one and
    // otherwise says that the path is not a directory.
    if (ec || !fs::is_directory(dir, ec)) {
        return std::unexpected("cannot use " + dir.string() + " as state directory" +
                               (ec ? ": " + ec.message() : std::string(": not a directory")));
    }

    const fs::path uuid_file = dir / "uuid";
    if (const auto text = read_small_file(uuid_file)) {
        // A readable stored identifier wins over new_uuid, so a unit keeps its identity across
        // starts whatever the caller proposes.
        if (const auto uuid = parse_uuid(*text)) return StateStore(dir, *uuid);
    }
    // First start, or the identifier was damaged: the unit gets a new one.
    const auto uuid = new_uuid ? std::expected<Uuid, std::string>(*new_uuid) : random_uuid();
    if (!uuid) return std::unexpected(uuid.error());
    // Stored before the store is handed out: a unit whose identifier could not be saved would come
    // back with another one at the next start.
    if (auto written = write_atomically(uuid_file, uuid_text(*uuid)); !written) {
        return std::unexpected(written.error());
    }
    return StateStore(dir, *uuid);
}

ActiveConfig StateStore::load_active() const {
    std::uint8_t slot = 0;
    if (const auto text = read_small_file(dir_ / "active")) {
        const auto digits = trim_end(*text);
        // Only a lone "1" selects slot 1. A missing, oversized or other text selects slot 0.
        if (digits.size() == 1 && digits[0] == '1') slot = 1;
    }
    if (const auto body = read_small_file(slot_file(dir_, slot))) {
        if (auto config = ConfigV1::parse(*body)) return ActiveConfig{slot, config->tlvs};
    }
    // The other slot is not tried when the chosen one is missing or refused. Slot 0 is reported
    // even if slot 1 was asked for, because the defaults come from neither file.
    return ActiveConfig{0, default_tlvs(uuid_)};
}

std::expected<void, std::string> StateStore::commit(std::uint8_t slot, const TlvList& tlvs) const {
    // Every nonzero number means slot 1, which keeps the digit written below to '0' or '1'.
    slot = slot == 0 ? 0 : 1;
    // The slot goes first and the active number second. If this write fails, the number still
    // names the earlier choice; in the reverse order it could point to a slot that was never
    // written.
    if (auto written = write_atomically(slot_file(dir_, slot), ConfigV1{tlvs}.encode()); !written) return written;
    const std::array<std::uint8_t, 2> active{static_cast<std::uint8_t>('0' + slot), '\n'};
    return write_atomically(dir_ / "active", active);
}

}  // namespace vorl::emulated
