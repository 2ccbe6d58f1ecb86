#include <cli/flows/telemetry.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include <shared/interfaces.hpp>

#include <cli/ctrl_c.hpp>
#include <cli/telemetry_stream.hpp>
#include <cli/units/telemetry.hpp>
#include <log/log.hpp>

namespace vorl::cli {

namespace {

// Without timestamps the stream reads no clock at all.
ReceiveClock receive_clock(bool timestamps) {
    if (!timestamps) return {};
    return [] { return std::chrono::system_clock::now(); };
}

}  // namespace

DeviceResult<void> monitor(Context& ctx, const UnitSelector& selector, const MonitorArgs& args) {
    log::info("monitoring telemetry");
    // Nothing reaches standard output before the interface is open: the
    // emitter (the JSON one writes "[" at once) is made only after the reader.
    auto reader = open_telemetry(ctx.hid, selector);
    if (!reader) return std::unexpected(reader.error());
    auto emitter = make_emitter(args.format, ctx.out);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (auto installed = install_ctrl_c_handler(stop); !installed) {
        log::warn("unable to install Ctrl-C handler: {}", installed.error());
    }
    emit_telemetry_reports(std::move(*reader), std::move(emitter), args.count, *stop, receive_clock(args.timestamps));
    return {};
}

DeviceResult<void> status(Context& ctx, const UnitSelector& selector, const StatusArgs& args) {
    log::info("reading telemetry");
    auto reader = open_telemetry(ctx.hid, selector);
    if (!reader) return std::unexpected(reader.error());
    auto emitter = make_emitter(args.format, ctx.out);
    const std::atomic<bool> never_set{false};
    emit_telemetry_reports(std::move(*reader), std::move(emitter), std::optional<std::size_t>{1}, never_set,
                           receive_clock(args.timestamps));
    return {};
}

}  // namespace vorl::cli
