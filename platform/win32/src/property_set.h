// The serialized property set: a stream of one or two sections, read into
// memory and written out again.
//
// Stream (all little-endian):
//   0xFFFE, version (0 or 1), system identifier (4 bytes), class (16 bytes),
//   section count (4 bytes), then per section its FMTID and its offset from
//   the start of the stream.
// Section: its size, its property count, per property its PROPID and its
//   offset from the start of the section, then the values. The code page is
//   property 1 (VT_I2); property 0, the dictionary, has no type: its entry
//   count, then per entry the PROPID, the name's length in characters with
//   the terminator, and the name in the code page (UTF-16 padded to four
//   bytes in a Unicode set).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "property_value.h"

namespace win32 {

// A property as the set holds it: its typed value, bytes for bytes, so that
// what is not changed is written again as it was read (also types that
// cannot be read here).
struct StoredProperty {
    PROPID id;
    std::vector<BYTE> bytes;  // padded to four bytes
    VARTYPE Type() const { return bytes.size() >= 2 ? cfb::Get16(bytes.data()) : (VARTYPE)VT_EMPTY; }
};

struct PropertySection {
    FMTID fmtid = GUID_NULL;
    WORD codePage = CP_WINUNICODE;
    std::vector<StoredProperty> properties;  // neither the code page nor the dictionary
    std::vector<std::pair<PROPID, std::u16string>> names;

    StoredProperty* Find(PROPID id);
    const StoredProperty* Find(PROPID id) const;
    bool CaseSensitive() const;
    // The PROPID that name stands for, or PID_ILLEGAL.
    PROPID IdOfName(const std::u16string& name) const;
    const std::u16string* NameOf(PROPID id) const;
};

struct PropertySetData {
    WORD version = 0;
    DWORD osVersion = 0x0002000A;  // Win32, 10.0
    CLSID clsid = GUID_NULL;
    std::vector<PropertySection> sections;

    PropertySection* Find(REFFMTID fmtid);
};

// STG_E_INVALIDHEADER for bytes that are no property set (a wrong byte
// order or version, a field or value that does not fit, a PROPID twice);
// E_OUTOFMEMORY.
HRESULT ReadPropertySet(const BYTE* pData, size_t cb, PropertySetData* pSet);
// The version written is 1 when the set holds what version 0 cannot: a type
// of NeedsVersion1, the behavior property, a name of more than 255
// characters.
HRESULT WritePropertySet(const PropertySetData& set, std::vector<BYTE>* pBytes);

}  // namespace win32
