// The stored form of a cuemark and its tree, written and read by
// cCuemark::Serialize through a CArchive. The bytes are the contract; all
// integers little-endian, no padding. The root record carries no tag; every
// cuemark below it is an object reference (see framework/archive.h): FF FF,
// the class record 00 00 08 00 "cCuemark", then the record for the first one;
// 8000 | class index for further new ones; its object index for one met before.
//
//   | #  | size               | field                                                  |
//   |----|--------------------|--------------------------------------------------------|
//   | 1  | DWORD              | m_nVersion: 3 when written                             |
//   | 2  | DWORD              | m_lID                                                  |
//   | 3  | 16 bytes           | m_guidType; versions 0 and 1: a WORD w, the GUID       |
//   |    |                    | 00000000-0000-w-0000-000000000000                      |
//   | 4  | 16 bytes           | Rare().guidReserved                                         |
//   | 5  | String             | m_strName: BYTE n below 255, FF + WORD n below 0xFFFE, |
//   | 6  | String             | m_strDescription  else FF FF FF + DWORD n; ANSI bytes  |
//   | 7  | DWORD + double     | m_tcStart: timecode version 1, seconds                 |
//   | 8  | DWORD + double     | m_tcDuration                                           |
//   | 9  | DWORD              | the size of the client data block (m_data)             |
//   | 10 | that many bytes    | the client data block                                  |
//   | 11 | DWORD              | m_bBoundToParent                                       |
//   | 12 | DWORD              | m_bInheritTiming                        (version >= 1) |
//   | 13 | DWORD              | 1 when an attached object follows       (version >= 1) |
//   | 14 | OLE stream form    | its class identifier, then its own bytes(version >= 1) |
//   | 15 | Count + DWORDs     | the unique IDs of the linked cuemarks   (version >= 3) |
//   | 16 | Count + references | sub-events, head to tail                               |
//   | 17 | WORD               | m_wReserved of the sub-event list                      |
//   | 18 | DWORD              | m_bLoaded of the list (read back as TRUE)              |
//   | 19 | DWORD              | m_bAllowOverlap                                        |
//   | 20 | DWORD              | m_bOrdered                                             |
//   | 21 | Count + references | children in index order; a NULL place is 00 00         |
//
// A Count is a WORD below 0xFFFF, else FF FF and a DWORD. A version above 3 is
// read like 3; whatever version was read, the cuemark holds 3 afterwards.
//
// A new cuemark with nothing set is 125 bytes:
//   03 00 00 00 | ID | 32 x 00 | 08 "No Name!" | 0F "No Description!"
//   | 01 00 00 00 + 8 x 00 (twice) | 00 00 00 00 | 01 00 00 00 | 00 00 00 00
//   | 00 00 00 00 | 00 00 | 00 00 | 00 00 | m_bLoaded | 00 00 00 00
//   | 01 00 00 00 | 00 00
#pragma once

#include <windows.h>

#include <cuemark/stored_form.h>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "framework/archive.h"

// The version every record is written with.
const DWORD kCuemarkRecordVersion = 3;

// How many levels of sub-events and children below the root a record may hold
// (kCuemarkMaxNesting, which hosts see too). Writing and reading recurse once
// per level, about 350 bytes of stack each (2 KB under the sanitizers): 256
// levels take under 100 KB, which even a small thread stack holds, while no
// timeline nests events anywhere near that deep. The writer refuses a deeper
// tree, so nothing is written that could not be read back.
const UINT kMaxNestingDepth = kCuemarkMaxNesting;

// Reads an object reference to a cuemark (NULL allowed) and returns it in a
// holder with the one reference its new place will own: a new object brings
// the reference of its creation, one read before gets one more. Another class
// raises badClass.
cComPtr<cCuemark> ReadCuemarkReference(CArchive& ar);

// The places of the tree read so far, counted as they are read (each cuemark
// once, a cuemark read before by the count of its own tree), so that a load is
// refused as soon as the count passes the place bound: a refused load keeps
// a tree that costs in proportion to the bytes read. The counts are kept by
// the archive's object index, so a cuemark met again is found without a
// lookup. One counter serves one load, through the archive's m_pUserState;
// without one nothing is counted. It also notes whether any cuemark was met
// again and whether any link ID was read, which tell the load what it can
// leave out.
class cPlaceCounter {
public:
    // The record of a new cuemark below the root, entered under nIndex,
    // begins and ends.
    void BeginNew(DWORD nIndex);
    void EndNew();
    // A further place of the cuemark read before under nIndex.
    void AddAgain(DWORD nIndex);
    void NoteLinkIDs() { m_bLinkIDs = true; }

    bool MetAgain() const { return m_bMetAgain; }
    bool ReadLinkIDs() const { return m_bLinkIDs; }

private:
    struct cOpen {
        DWORD nIndex;      // the archive's index of the cuemark being read
        ULONGLONG nBelow;  // places below it read so far
    };
    void Check() const;  // raises genericException past the bound

    ULONGLONG m_nPlaces = 1;  // the root's
    size_t m_nDone = 0;       // cuemarks whose records are read
    std::vector<ULONGLONG> m_counted;  // by object index: the places of each tree read, 0 if none
    std::vector<cOpen> m_open{cOpen{0, 0}};  // the cuemarks being read, root first
    bool m_bMetAgain = false;
    bool m_bLinkIDs = false;
};

