/*
 * Opens one state store per emulated unit and wraps each in a Device, stopping at the first error
 * so that a bench is complete or not made. Unit 1 lives in the state directory itself and is
 * opened first, because later units derive their new identifiers from its own.
 */
#include <emulated_device/bench.hpp>

#include <utility>

namespace vorl::emulated {

std::filesystem::path unit_dir(const std::filesystem::path& state_dir, unsigned unit) {
    if (unit <= 1) return state_dir;
    return state_dir / ("unit" + std::to_string(unit));
}

Uuid unit_uuid(const Uuid& first, unsigned unit) {
    Uuid uuid = first;
    // Wraps within the byte: with at most 16 units the identifiers stay distinct.
    uuid.back() = static_cast<std::uint8_t>(uuid.back() + (unit - 1));
    return uuid;
}

Settings unit_settings(const Settings& bench, unsigned unit) {
    Settings settings = bench;
    // Without an aimed unit the fault stays in every unit's settings.
    if (bench.fault_unit && *bench.fault_unit != unit) settings.fault = Fault{};
    return settings;
}

std::expected<std::vector<Device>, std::string> open_bench(const std::filesystem::path& state_dir,
                                                           const Settings& settings) {
    auto first = StateStore::open(state_dir);
    if (!first) return std::unexpected(std::move(first.error()));
    const Uuid first_uuid = first->uuid();

    std::vector<Device> units;
    units.reserve(settings.units);
    units.emplace_back(unit_settings(settings, 1), std::move(*first));
    for (unsigned unit = 2; unit <= settings.units; ++unit) {
        const auto dir = unit_dir(state_dir, unit);
        // Must come before StateStore::open, whose directory check follows links and would accept
        // a linked folder.
        if (auto own = use_unit_folder(dir); !own) return std::unexpected(std::move(own.error()));
        auto store = StateStore::open(dir, unit_uuid(first_uuid, unit));
        if (!store) return std::unexpected(std::move(store.error()));
        units.emplace_back(unit_settings(settings, unit), std::move(*store));
    }
    return units;
}

}  // namespace vorl::emulated
