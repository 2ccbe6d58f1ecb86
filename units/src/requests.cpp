#include <units/requests.hpp>

#include <string>

#include <fmt/format.h>

#include <shared/command.hpp>
#include <shared/config/tlv.hpp>

#include <log/log.hpp>
#include <units/byte_lists.hpp>

namespace vorl::units {

using shared::config::ConfigSnapshot;
using shared::config::ConfigTag;
using shared::hardware::HardwareInfo;
using shared::hid::command::CommandKind;
using shared::hid::command::ResponseKind;

namespace {

Failure in(Failure failure, Operation operation) {
    failure.operation = operation;
    return failure;
}

Failure protocol(ProtocolFault fault, Operation operation, std::string detail) {
    Failure made = failure(FailureKind::Protocol, operation);
    made.protocol = fault;
    made.detail = std::move(detail);
    return made;
}

}  // namespace

Result<ConfigSnapshot> read_config(CommandSession& session) {
    auto payload = session.request(CommandKind::ReadConfig, ResponseKind::ConfigData);
    if (!payload) return std::unexpected(in(payload.error(), Operation::ReadConfig));
    auto snapshot = ConfigSnapshot::parse(*payload);
    if (!snapshot) {
        return std::unexpected(protocol(ProtocolFault::BadConfig, Operation::ReadConfig, snapshot.error().message()));
    }
    log::info("config from slot {} ({} tags)", snapshot->active_slot, snapshot->config.tlvs.size());
    log::debug("config tlvs: {}", snapshot->config.tlvs.debug());
    return std::move(*snapshot);
}

Result<HardwareInfo> read_hardware(CommandSession& session) {
    if (auto sent = session.send_request(CommandKind::Hardware); !sent) {
        Failure failed = in(sent.error(), Operation::ReadHardware);
        failed.hardware_step = HardwareStep::Request;
        return std::unexpected(std::move(failed));
    }
    auto payload = session.read_answer(ResponseKind::Hardware);
    if (!payload) {
        Failure failed = in(payload.error(), Operation::ReadHardware);
        failed.hardware_step = HardwareStep::Answer;
        return std::unexpected(std::move(failed));
    }
    auto info = HardwareInfo::parse(*payload);
    if (!info)
        return std::unexpected(protocol(ProtocolFault::BadHardware, Operation::ReadHardware, info.error().message()));
    log::debug("hardware: uuid={} dac={} firmware={}", HexList{info->uuid}, info->dac.as_str(), info->version.as_str());
    return std::move(*info);
}

Result<void> replace_tlv(CommandSession& session, ConfigTag tag, std::span<const std::uint8_t> value) {
    log::info("setting {} ({} bytes)", tag.debug(), value.size());
    log::debug("value for {}: {}", tag.debug(), HexList{value});
    return session.update_command(CommandKind::ReplaceTlv, shared::config::replace_tlv_payload(tag, value));
}

Result<void> write_update(CommandSession& session, const std::vector<Replacement>& replacements) {
    log::info("applying {} change(s)", replacements.size());
    for (const auto& [tag, bytes] : replacements) {
        if (auto replaced = replace_tlv(session, tag, bytes); !replaced) return replaced;
    }
    log::info("committing configuration to flash");
    return session.update_command(CommandKind::CommitConfig);
}

Result<void> restore_defaults(CommandSession& session) {
    log::info("restoring default configuration");
    return session.command(CommandKind::ResetConfig);
}

// The writer closes as this returns: a restarting unit's answer is never read.
Result<void> reboot(hid::HidAccess& hid, const hid::HidInterface& interface, bool bootloader) {
    auto writer = hid.open_feature(interface);
    if (!writer) return std::unexpected(about(from_layer(writer.error(), Operation::Open), interface));
    const auto kind = bootloader ? CommandKind::Bootloader : CommandKind::Reset;
    if (auto sent = send_unanswered(**writer, kind); !sent && !is_gone(sent.error())) {
        return std::unexpected(about(in(sent.error(), Operation::Reboot), interface));
    }
    return {};
}

}  // namespace vorl::units
