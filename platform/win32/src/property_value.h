// Property values in the serialized property set format: a PROPVARIANT
// written as a typed value and read back, in a section's code page.
#pragma once

#include <string>
#include <vector>

#include <windows.h>
#include "win32/propidl.h"

#include "byte_record.h"

namespace win32 {

// Writes v as a typed value (its type, two padding bytes, the value) padded
// to four bytes. STG_E_PROPSETMISMATCHED for a type only a non-simple set
// holds (streams, storages and objects), STG_E_INVALIDPARAMETER for one no
// property set holds here (VT_ARRAY, VT_BYREF, interfaces) or a value it
// cannot (a NULL string or buffer where one is needed). LPSTR values are in
// the code page of the set, or in the ANSI code page for a Unicode set.
HRESULT EncodeValue(const PROPVARIANT& v, WORD codePage, RecordWriter& w);
// Reads a typed value that starts at r's offset into *pv (VT_EMPTY on
// failure): STG_E_INVALIDHEADER when it does not fit, DISP_E_BADVARTYPE for
// a type that cannot be read here, E_OUTOFMEMORY.
HRESULT DecodeValue(RecordReader& r, WORD codePage, PROPVARIANT* pv);
// True for the types a set of version 0 may not hold.
bool NeedsVersion1(VARTYPE vt);

// Text in a code page: UTF-16 for CP_WINUNICODE, Windows-1252 for the ANSI
// code page and 1252, UTF-8 for 65001. The code pages there are no tables for
// here are read and written byte for byte as Windows-1252, which keeps their
// bytes as they were.
std::u16string DecodeText(const BYTE* p, size_t cb, UINT codePage);
std::string EncodeText(const std::u16string& text, UINT codePage);

}  // namespace win32
