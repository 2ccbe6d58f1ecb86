// The configuration manager's functions are looked up at run time, as hidapi
// does: a system (or Wine) that lacks one gives no location, and the tool
// still starts.
#include "usb_location.hpp"

#include "wide_text.hpp"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <vector>

namespace vorl::hid {
namespace {

using GetParent = CONFIGRET(WINAPI*)(PDEVINST, DEVINST, ULONG);
using GetDeviceId = CONFIGRET(WINAPI*)(DEVINST, PWCHAR, ULONG, ULONG);
using GetRegistryProperty = CONFIGRET(WINAPI*)(DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG);

struct ConfigManager {
    GetParent get_parent = nullptr;
    GetDeviceId get_device_id = nullptr;
    GetRegistryProperty get_registry_property = nullptr;

    bool usable() const { return get_parent && get_device_id && get_registry_property; }
};

template <class F>
F lookup(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const ConfigManager& config_manager() {
    static const ConfigManager functions = [] {
        ConfigManager found;
        const HMODULE module = ::LoadLibraryW(L"cfgmgr32.dll");
        if (module == nullptr) return found;
        found.get_parent = lookup<GetParent>(module, "CM_Get_Parent");
        found.get_device_id = lookup<GetDeviceId>(module, "CM_Get_Device_IDW");
        found.get_registry_property = lookup<GetRegistryProperty>(module, "CM_Get_DevNode_Registry_PropertyW");
        return found;
    }();
    return functions;
}

// The device node that offers the interface; nothing when it is gone.
std::optional<DEVINST> device_of_interface(const std::string& path) {
    const HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<DEVINST> found;
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(interface_data);
    if (::SetupDiOpenDeviceInterfaceW(set, to_wide(path).c_str(), 0, &interface_data)) {
        DWORD size = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &interface_data, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(std::max<DWORD>(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (::SetupDiGetDeviceInterfaceDetailW(set, &interface_data, detail, static_cast<DWORD>(buffer.size()), nullptr,
                                               &device)) {
            found = device.DevInst;
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The first string of the node's location paths (a list of strings).
std::string first_location_path(const ConfigManager& cm, DEVINST node) {
    std::vector<wchar_t> buffer(1024, L'\0');
    ULONG type = 0;
    auto bytes = static_cast<ULONG>((buffer.size() - 1) * sizeof(wchar_t));  // keeps a terminating zero
    if (cm.get_registry_property(node, CM_DRP_LOCATION_PATHS, &type, buffer.data(), &bytes, 0) != CR_SUCCESS) {
        return {};
    }
    return utf8_from_wide(std::wstring_view(buffer.data()));
}

// A HID interface of a composite device sits two levels below the USB
// device, of a simple one right below; hubs are further up.
constexpr int deepest_usb_device = 4;

}  // namespace

bool is_usb_device_instance(std::wstring_view instance_id) {
    std::wstring upper(instance_id);
    std::ranges::transform(upper, upper.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return upper.starts_with(L"USB\\") && upper.find(L"&MI_") == std::wstring::npos;
}

namespace {

std::optional<std::uint16_t> hex_after(std::wstring_view text, std::wstring_view key) {
    const auto at = text.find(key);
    if (at == std::wstring_view::npos || text.size() < at + key.size() + 4) return std::nullopt;
    std::uint16_t value = 0;
    for (const wchar_t c : text.substr(at + key.size(), 4)) {
        const int digit = std::iswdigit(c) ? c - L'0' : (c >= L'A' && c <= L'F') ? c - L'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

}  // namespace

std::optional<UsbDevice> usb_device_from_instance(std::wstring_view instance_id) {
    if (!is_usb_device_instance(instance_id)) return std::nullopt;
    std::wstring upper(instance_id);
    std::ranges::transform(upper, upper.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    const auto vendor = hex_after(upper, L"VID_");
    const auto product = hex_after(upper, L"PID_");
    if (!vendor || !product) return std::nullopt;
    UsbDevice device{.vendor_id = *vendor, .product_id = *product};
    const auto last = instance_id.rfind(L'\\');
    const std::wstring_view instance = instance_id.substr(last + 1);
    if (last > 4 && !instance.empty() && instance.find(L'&') == std::wstring_view::npos)
        device.serial = utf8_from_wide(instance);
    return device;
}

std::optional<std::vector<UsbDevice>> list_usb_devices() {
    const ConfigManager& cm = config_manager();
    if (!cm.usable()) return std::nullopt;
    const HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<UsbDevice> found;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        std::vector<wchar_t> id(MAX_DEVICE_ID_LEN + 1, L'\0');
        if (cm.get_device_id(data.DevInst, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) continue;
        auto device = usb_device_from_instance(id.data());
        if (!device) continue;
        device->location = first_location_path(cm, data.DevInst);
        found.push_back(std::move(*device));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

std::string usb_location(const std::string& interface_path) {
    const ConfigManager& cm = config_manager();
    if (!cm.usable()) return {};
    auto node = device_of_interface(interface_path);
    for (int depth = 0; node && depth < deepest_usb_device; ++depth) {
        DEVINST parent = 0;
        if (cm.get_parent(&parent, *node, 0) != CR_SUCCESS) return {};
        std::vector<wchar_t> id(MAX_DEVICE_ID_LEN + 1, L'\0');
        if (cm.get_device_id(parent, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
        if (is_usb_device_instance(id.data())) return first_location_path(cm, parent);
        node = parent;
    }
    return {};
}

}  // namespace vorl::hid
