/* hid_init of hidapi's Windows backend fails unless every system function it
   uses is found, CM_Get_Device_Interface_PropertyW among them. That one is
   missing from cfgmgr32.dll in Wine 8.0 (where the Windows build is tested)
   and in Windows 7. hidapi uses it only to find a device's instance ID, from
   which it learns the interface number and bus type, which the tool does not
   use; everything else (IDs, usages, product string, reports) comes from
   hid.dll. When the system lacks it, hidapi gets a stand-in that reports the
   property as absent, and hidapi then leaves those fields unset. Where the
   system has it (Windows 8 and later), the system's function is used.

   hid_enumerate lists the HID interfaces with CM_Get_Device_Interface_List_SizeW
   and CM_Get_Device_Interface_ListW. Wine 8.0 has neither: the first is a
   stub that answers CR_FAILURE, the second aborts the process. So hidapi gets
   stand-ins that ask the system first and, once it has failed, make the same
   list with setupapi (the present interfaces of the class, as
   SetupDiGetClassDevs gives them) from then on. Without them no device is
   ever listed under Wine, though Wine's HID stack offers it. */
#include "hidapi_windows_compat.h"

#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#undef GetProcAddress

static CONFIGRET WINAPI absent_interface_property(LPCWSTR interface_path, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                                  PBYTE buffer, PULONG size, ULONG flags) {
    (void)interface_path;
    (void)key;
    (void)type;
    (void)buffer;
    (void)size;
    (void)flags;
    return CR_NO_SUCH_VALUE;
}

typedef CONFIGRET(WINAPI* interface_list_size_fn)(PULONG, LPGUID, DEVINSTID_W, ULONG);
typedef CONFIGRET(WINAPI* interface_list_fn)(LPGUID, DEVINSTID_W, PZZWSTR, ULONG, ULONG);

static interface_list_size_fn system_interface_list_size;
static interface_list_fn system_interface_list;
static volatile LONG system_lists_missing;

/* The present interfaces of the class as one multi-string: each path and its
   NUL, then one more NUL. Writes up to `capacity` characters to `buffer` and
   sets *needed to the characters the whole list takes. */
static CONFIGRET setupapi_interface_list(LPGUID interface_class, PZZWSTR buffer, ULONG capacity, PULONG needed) {
    HDEVINFO set = SetupDiGetClassDevsW(interface_class, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return CR_FAILURE;
    ULONG used = 0;
    SP_DEVICE_INTERFACE_DATA data;
    data.cbSize = sizeof(data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, NULL, interface_class, index, &data); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, NULL, 0, &size, NULL);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = malloc(size);
        if (detail == NULL) {
            SetupDiDestroyDeviceInfoList(set);
            return CR_OUT_OF_MEMORY;
        }
        detail->cbSize = sizeof(*detail);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, NULL, NULL)) {
            const size_t length = wcslen(detail->DevicePath) + 1;
            if (buffer != NULL && used + length < capacity)
                memcpy(buffer + used, detail->DevicePath, length * sizeof(WCHAR));
            used += (ULONG)length;
        }
        free(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    *needed = used + 1;
    if (buffer == NULL) return CR_SUCCESS;
    if (*needed > capacity) return CR_BUFFER_SMALL;
    buffer[used] = L'\0';
    return CR_SUCCESS;
}

static CONFIGRET WINAPI interface_list_size(PULONG length, LPGUID interface_class, DEVINSTID_W device, ULONG flags) {
    if (!system_lists_missing) {
        const CONFIGRET result = system_interface_list_size(length, interface_class, device, flags);
        if (result == CR_SUCCESS) return result;
        InterlockedExchange(&system_lists_missing, 1);
    }
    if (device != NULL || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) return CR_CALL_NOT_IMPLEMENTED;
    return setupapi_interface_list(interface_class, NULL, 0, length);
}

static CONFIGRET WINAPI interface_list(LPGUID interface_class, DEVINSTID_W device, PZZWSTR buffer, ULONG length,
                                       ULONG flags) {
    if (!system_lists_missing) return system_interface_list(interface_class, device, buffer, length, flags);
    if (device != NULL || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) return CR_CALL_NOT_IMPLEMENTED;
    ULONG needed = 0;
    return setupapi_interface_list(interface_class, buffer, length, &needed);
}

FARPROC WINAPI vorl_hidapi_get_proc_address(HMODULE module, LPCSTR name) {
    FARPROC found = GetProcAddress(module, name);
    if (found == NULL && strcmp(name, "CM_Get_Device_Interface_PropertyW") == 0)
        return (FARPROC)absent_interface_property;
    if (found != NULL && strcmp(name, "CM_Get_Device_Interface_List_SizeW") == 0) {
        system_interface_list_size = (interface_list_size_fn)found;
        return (FARPROC)interface_list_size;
    }
    if (found != NULL && strcmp(name, "CM_Get_Device_Interface_ListW") == 0) {
        system_interface_list = (interface_list_fn)found;
        return (FARPROC)interface_list;
    }
    return found;
}
