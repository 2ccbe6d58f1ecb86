// On Linux a hidraw node opens for root, for the user logged in at the
// seat (udev's uaccess tag) and for group vorl-export, once the udev rule
// the package installs has been applied to it. Each fact below is read from
// the system as this user sees it.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <units/diagnosis.hpp>

#include "udev_access.hpp"

namespace vorl::units {

// Root opens every node, and so would the tool with far more rights than it
// needs: access for the user is the fix.
constexpr std::string_view root_is_no_fix =
    "running vorl-cli as root is no fix: it gives the tool far more rights "
    "than it needs";
namespace {

// Where udev looks for the rule, the first of them winning.
constexpr std::array<const char*, 3> rule_files{
    "/etc/udev/rules.d/70-vorl.rules",
    "/usr/lib/udev/rules.d/70-vorl.rules",
    "/lib/udev/rules.d/70-vorl.rules",
};

constexpr std::string_view apply_rule =
    "`sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw`";

std::optional<std::string> read_text(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool user_in_group(gid_t group) {
    if (::getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::ranges::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

bool is_rule_group(gid_t group) {
    const ::group* entry = ::getgrgid(group);
    return entry != nullptr && entry->gr_name != nullptr && entry->gr_name == udev_rule_group;
}

UdevAccessFacts facts_of(const hid::HidInterface& interface) {
    UdevAccessFacts facts{.node = interface.path, .id = {interface.vendor_id, interface.product_id}};
    for (const char* file : rule_files) {
        if (auto text = read_text(file)) {
            facts.rule_file = file;
            facts.rule_names_id = rule_names_id(*text, facts.id);
            break;
        }
    }
    struct stat node {};
    if (::stat(interface.path.c_str(), &node) == 0) {
        facts.rule_applied = is_rule_group(node.st_gid);
        facts.in_group = user_in_group(node.st_gid);
    }
    return facts;
}

}  // namespace

bool rule_names_id(std::string_view rules, UsbVidPid id) {
    const std::string vendor = fmt::format("ATTRS{{idVendor}}==\"{:04x}\"", id.vid);
    const std::string product = fmt::format("ATTRS{{idProduct}}==\"{:04x}\"", id.pid);
    std::istringstream lines{std::string(rules)};
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (line.find(vendor) != std::string::npos && line.find(product) != std::string::npos) return true;
    }
    return false;
}

std::string udev_access_fix(const UdevAccessFacts& facts) {
    const std::string id = format_usb_vid_pid(facts.id);
    if (!facts.rule_file) {
        return fmt::format(
            "no udev rule lets users open VORL units: install the vorl-cli package (it puts the rule in "
            "/usr/lib/udev/rules.d/70-vorl.rules), or copy packaging/70-vorl.rules of vorl-cli's sources to "
            "/etc/udev/rules.d/; then run {} or unplug the unit and plug it in again",
            apply_rule);
    }
    if (!facts.rule_names_id) {
        return fmt::format(
            "the udev rule {} does not name {}, the ID this unit has now: add a line for it to "
            "/etc/udev/rules.d/70-vorl.rules as the rule's comment shows, then run {}",
            *facts.rule_file, id, apply_rule);
    }
    if (!facts.rule_applied) {
        return fmt::format(
            "the udev rule {} is installed but was not applied to {}: the unit was probably plugged in before the "
            "rule was installed; run {} or unplug the unit and plug it in again",
            *facts.rule_file, facts.node, apply_rule);
    }
    if (!facts.in_group) {
        return fmt::format(
            "the udev rule gives access to the user logged in at this computer's seat and to group {}, and you are "
            "neither (a login over SSH or a service has no seat): log in at the computer, or join the group with "
            "`sudo usermod -aG {} $USER` and log in again",
            udev_rule_group, udev_rule_group);
    }
    return fmt::format(
        "this user may not open {} although the udev rule was applied to it: ask the administrator for access ({})",
        facts.node, root_is_no_fix);
}

std::string access_fix(const hid::HidInterface& interface) {
    // Only hidraw nodes are given out by udev; the virtual device's units are files.
    if (!interface.path.starts_with("/dev/")) {
        return fmt::format("this user may not open {}: ask the administrator for access ({})", interface.path,
                           root_is_no_fix);
    }
    return udev_access_fix(facts_of(interface));
}

}  // namespace vorl::units
