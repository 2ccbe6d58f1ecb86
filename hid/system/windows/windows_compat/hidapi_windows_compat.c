/* hid_init of hidapi's Windows backend fails unless every system function it
   uses is found, CM_Get_Device_Interface_PropertyW among them. That one is
   missing from cfgmgr32.dll in Wine 8.0 (where the Windows build is tested)
   and in Windows 7. hidapi uses it only to find a device's instance ID, from
   which it learns the interface number and bus type, which the tool does not
   use; everything else (IDs, usages, product string, reports) comes from
   hid.dll. When the system lacks it, hidapi gets a stand-in that reports the
   property as absent, and hidapi then leaves those fields unset. Where the
   system has it (Windows 8 and later), the system's function is used. */
#include "hidapi_windows_compat.h"

#include <cfgmgr32.h>
#include <devpropdef.h>
#include <string.h>

#undef GetProcAddress

static CONFIGRET WINAPI absent_interface_property(LPCWSTR interface_path, const DEVPROPKEY *key,
                                                  DEVPROPTYPE *type, PBYTE buffer, PULONG size, ULONG flags)
{
	(void)interface_path;
	(void)key;
	(void)type;
	(void)buffer;
	(void)size;
	(void)flags;
	return CR_NO_SUCH_VALUE;
}

FARPROC WINAPI vorl_hidapi_get_proc_address(HMODULE module, LPCSTR name)
{
	FARPROC found = GetProcAddress(module, name);
	if (found == NULL && strcmp(name, "CM_Get_Device_Interface_PropertyW") == 0)
		return (FARPROC)absent_interface_property;
	return found;
}
