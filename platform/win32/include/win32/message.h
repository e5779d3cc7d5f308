// System message texts, the message box and the user's locale.
#pragma once

#include "win32/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ICONHAND 0x00000010
#define MB_ICONERROR MB_ICONHAND
#define MB_SYSTEMMODAL 0x00001000
#define MB_TASKMODAL 0x00002000
#define IDOK 1
#define IDCANCEL 2

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define LOCALE_USER_DEFAULT 0x0400

// FORMAT_MESSAGE_FROM_SYSTEM only: copies the text for dwMessageId (an HRESULT or
// Win32 error number), ending in "\r\n", into lpBuffer; returns its length
// without the terminator, or 0 when there is no text or it does not fit.
WINAPI_(DWORD) FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                              DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize, void* Arguments);
// Writes the caption and the text to standard error; returns IDOK.
WINAPI_(int) MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
WINAPI_(LCID) GetUserDefaultLCID();
WINAPI_(DWORD) GetLastError();
WINAPI_(void) SetLastError(DWORD dwErrCode);
