// Character helpers shared inside the Win32 stand-in: the Windows-1252 code
// page one character at a time, and the upper-case mapping that names compare
// under when case does not matter.
#pragma once

#include <windows.h>

namespace win32 {

// Every Windows-1252 byte has a UTF-16 code unit; the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for U+0081 and so on.
OLECHAR DecodeAnsi(BYTE b);
// The Windows-1252 byte of c; false when the code page cannot represent it.
bool EncodeAnsi(OLECHAR c, BYTE* pb);
// The simple upper-case form of c (Unicode's, for the whole Basic
// Multilingual Plane: U+017F LATIN SMALL LETTER LONG S gives 'S'); a code unit
// without one, a surrogate among them, is its own upper case. In uppercase.cpp,
// which tools/make_uppercase_table.py writes.
OLECHAR ToUpperCase(OLECHAR c);

}  // namespace win32
