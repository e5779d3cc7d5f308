// Conversion between the ANSI code page (Windows-1252, fixed) and UTF-16.
#pragma once

#include "win32/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x1
#define MB_ERR_INVALID_CHARS 0x8
#define WC_NO_BEST_FIT_CHARS 0x400

// cchMultiByte/cchWideChar -1: the input is zero-terminated and the terminator is
// converted too. A zero output size asks for the size needed. Characters that
// Windows-1252 cannot represent become '?' (and set *lpUsedDefaultChar).
WINAPI_(int) MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                 int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
WINAPI_(int) WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                 int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                 LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);
