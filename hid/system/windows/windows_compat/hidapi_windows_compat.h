/* Compiled into hidapi's Windows backend (hid.c) ahead of its own code, so
   that its run-time look-ups of system functions go through
   vorl_hidapi_get_proc_address: see hidapi_windows_compat.c. */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

FARPROC WINAPI vorl_hidapi_get_proc_address(HMODULE module, LPCSTR name);

#ifdef __cplusplus
}
#endif

#define GetProcAddress vorl_hidapi_get_proc_address
