// Clipboard format identifiers: the standard ones and the names a process
// registers, as the OLE helpers keep formats in storages. There is no
// clipboard to put data on.
#pragma once

#include "win32/types.h"

typedef WORD CLIPFORMAT;

#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_METAFILEPICT 3
#define CF_SYLK 4
#define CF_DIF 5
#define CF_TIFF 6
#define CF_OEMTEXT 7
#define CF_DIB 8
#define CF_PALETTE 9
#define CF_PENDATA 10
#define CF_RIFF 11
#define CF_WAVE 12
#define CF_UNICODETEXT 13
#define CF_ENHMETAFILE 14
#define CF_HDROP 15
#define CF_LOCALE 16
#define CF_DIBV5 17
#define CF_OWNERDISPLAY 0x0080
#define CF_DSPTEXT 0x0081
#define CF_DSPBITMAP 0x0082
#define CF_DSPMETAFILEPICT 0x0083
#define CF_DSPENHMETAFILE 0x008E
#define CF_PRIVATEFIRST 0x0200
#define CF_PRIVATELAST 0x02FF
#define CF_GDIOBJFIRST 0x0300
#define CF_GDIOBJLAST 0x03FF

// The identifier of a format name, from 0xC000 up, the same for names that
// differ only in case, for as long as the process lives; 0 (and the last
// error ERROR_INVALID_PARAMETER) for a NULL or empty name, or once the
// 16,384 identifiers are taken.
WINAPI_(UINT) RegisterClipboardFormatW(LPCWSTR lpszFormat);
WINAPI_(UINT) RegisterClipboardFormatA(LPCSTR lpszFormat);
// Copies the registered name of format, cut to cchMaxCount - 1 characters,
// with a terminator; returns its length without the terminator, or 0 for a
// format that was never registered (the standard ones included).
WINAPI_(int) GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, int cchMaxCount);
WINAPI_(int) GetClipboardFormatNameA(UINT format, LPSTR lpszFormatName, int cchMaxCount);
