// What every subcommand flow is given besides its own arguments: the HID
// access layer to find and open devices through, standard output, and the
// recording file that access plays back, if it is a replay, and the bench.
#pragma once

#include <filesystem>
#include <optional>

#include <bench/bench_file.hpp>
#include <cli/render/output.hpp>
#include <hid/hid_access.hpp>

namespace vorl::cli {

struct Context {
    hid::HidAccess& hid;
    Output& out;
    // Nothing may write to it while it is played back.
    std::optional<std::filesystem::path> replayed = std::nullopt;
    // The host's bench, when a bench file is given.
    const bench::Bench* bench = nullptr;
};

}  // namespace vorl::cli
