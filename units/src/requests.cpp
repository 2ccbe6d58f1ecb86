/*
 * Carries out the configuration, hardware and restart operations as exchanges of commands with a
 * unit. Most functions work on a CommandSession that the caller has already opened, and they hand
 * failures back as DeviceError values, some with a prefix that names the failed step. write_update
 * sends its changes through replace_tlv and commits last, so that order matters. reboot opens a
 * feature writer of its own instead, because it expects no answer.
 */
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

bool restarted_during_write(const DeviceError& error) {
    // A unit that restarts on a command can drop its connection before the write reports success,
    // so reboot counts these two kinds as done. Other kinds stay errors.
    return error.kind() == DeviceError::Kind::Disconnected || error.kind() == DeviceError::Kind::NotConnected;
}

}  // namespace

DeviceResult<ConfigSnapshot> read_config(CommandSession& session) {
    auto payload = session.request(CommandKind::ReadConfig, ResponseKind::ConfigData);
    if (!payload) return std::unexpected(payload.error());
    auto snapshot = ConfigSnapshot::parse(*payload);
    if (!snapshot) return std::unexpected(DeviceError::message("invalid config: " + snapshot.error().message()));
    log::info("config from slot {} ({} tags)", snapshot->active_slot, snapshot->config.tlvs.size());
    log::debug("config tlvs: {}", snapshot->config.tlvs.debug());
    return std::move(*snapshot);
}

DeviceResult<HardwareInfo> read_hardware(CommandSession& session) {
    // Sending and reading are separate steps here, so the error text tells which of the two
    // failed; read_config passes the error of its single request on unchanged.
    if (auto sent = session.send_request(CommandKind::Hardware); !sent) {
        return std::unexpected(DeviceError::message("hardware command write failed: " + sent.error().display()));
    }
    auto payload = session.read_answer(ResponseKind::Hardware);
    if (!payload) return std::unexpected(DeviceError::message("hardware data failed: " + payload.error().display()));
    auto info = HardwareInfo::parse(*payload);
    if (!info) return std::unexpected(DeviceError::message("invalid hardware info: " + info.error().message()));
    log::debug("hardware: uuid={} dac={} firmware={}", HexList{info->uuid}, info->dac.as_str(), info->version.as_str());
    return std::move(*info);
}

DeviceResult<void> replace_tlv(CommandSession& session, ConfigTag tag, std::span<const std::uint8_t> value) {
    log::info("setting {} ({} bytes)", tag.debug(), value.size());
    log::debug("value for {}: {}", tag.debug(), HexList{value});
    return session.update_command(CommandKind::ReplaceTlv, shared::config::replace_tlv_payload(tag, value));
}

DeviceResult<void> write_update(CommandSession& session, const std::vector<Replacement>& replacements) {
    log::info("applying {} change(s)", replacements.size());
    for (const auto& [tag, bytes] : replacements) {
        // The first failure ends the update before the commit. If the second of three changes
        // fails, the first has been sent, while the third and the commit have not. An empty list
        // goes straight to the commit.
        if (auto replaced = replace_tlv(session, tag, bytes); !replaced) return replaced;
    }
    log::info("committing configuration to flash");
    return session.update_command(CommandKind::CommitConfig);
}

DeviceResult<void> restore_defaults(CommandSession& session) {
    log::info("restoring default configuration");
    return session.command(CommandKind::ResetConfig);
}

// The writer closes as this returns: a restarting unit's answer is never read.
DeviceResult<void> reboot(hid::HidAccess& hid, const hid::HidInterface& interface, bool bootloader) {
    auto writer = hid.open_feature(interface);
    if (!writer) return std::unexpected(writer.error());
    const auto kind = bootloader ? CommandKind::Bootloader : CommandKind::Reset;
    if (auto sent = send_unanswered(**writer, kind); !sent && !restarted_during_write(sent.error())) {
        return std::unexpected(sent.error());
    }
    return {};
}

}  // namespace vorl::units
