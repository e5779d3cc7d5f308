// The registry, held in the process: HKEY_CLASSES_ROOT is a tree of keys with a
// default value and named values; key names compare without regard to case.
// Functions answer Win32 error numbers: ERROR_FILE_NOT_FOUND for an absent key
// or value, ERROR_INVALID_PARAMETER for NULL pointers, ERROR_INVALID_HANDLE for
// a handle that is not open, ERROR_KEY_DELETED for a key deleted meanwhile.
#pragma once

#include "win32/types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(intptr_t)(int32_t)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(intptr_t)(int32_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(intptr_t)(int32_t)0x80000002)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define MAXIMUM_ALLOWED 0x02000000

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

WINAPI_(LSTATUS) RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
WINAPI_(LSTATUS) RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                               PHKEY phkResult);
WINAPI_(LSTATUS) RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
WINAPI_(LSTATUS) RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                 DWORD dwOptions, REGSAM samDesired,
                                 LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                 LPDWORD lpdwDisposition);
// Sets the default value of lpSubKey (created if absent); dwType must be REG_SZ.
WINAPI_(LSTATUS) RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData,
                              DWORD cbData);
WINAPI_(LSTATUS) RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                const BYTE* lpData, DWORD cbData);
// Reads the default value of lpSubKey; lpcbData is a LONG* as on Windows. A key
// whose default value was never set reads as the empty string.
WINAPI_(LSTATUS) RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, LONG* lpcbData);
WINAPI_(LSTATUS) RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
WINAPI_(LSTATUS) RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                               LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                               FILETIME* lpftLastWriteTime);
// Deletes a key that has no subkeys.
WINAPI_(LSTATUS) RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
WINAPI_(LSTATUS) RegCloseKey(HKEY hKey);
