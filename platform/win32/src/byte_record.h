// Little-endian records in memory: a writer that appends fields and a reader
// that checks every field against what remains, for the small formats the
// OLE helpers keep in streams (class and user type, property sets).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "compound_layout.h"

namespace win32 {

class RecordWriter {
public:
    void U16(WORD v) { Put(&cfb::Put16, v, 2); }
    void U32(DWORD v) { Put(&cfb::Put32, v, 4); }
    void U64(ULONGLONG v) { Put(&cfb::Put64, v, 8); }
    void Guid(const GUID& g) {
        U32(g.Data1);
        U16(g.Data2);
        U16(g.Data3);
        Bytes(g.Data4, 8);
    }
    void Bytes(const void* pv, size_t cb) {
        const BYTE* pb = static_cast<const BYTE*>(pv);
        m_bytes.insert(m_bytes.end(), pb, pb + cb);
    }
    // Zero bytes up to the next multiple of four.
    void Pad4() { m_bytes.resize((m_bytes.size() + 3) & ~(size_t)3, 0); }
    void Put32At(size_t at, DWORD v) { cfb::Put32(&m_bytes[at], v); }
    size_t Size() const { return m_bytes.size(); }
    std::vector<BYTE>& Bytes() { return m_bytes; }

private:
    template <class T>
    void Put(void (*put)(BYTE*, T), T v, size_t cb) {
        m_bytes.resize(m_bytes.size() + cb);
        put(&m_bytes[m_bytes.size() - cb], v);
    }

    std::vector<BYTE> m_bytes;
};

// Every read fails (false, and the reader stays failed) once a field would
// run past the end.
class RecordReader {
public:
    RecordReader(const BYTE* pData, size_t cb) : m_pData(pData), m_cb(cb) {}

    bool U16(WORD* pv) { return Get(2, [&](const BYTE* p) { *pv = cfb::Get16(p); }); }
    bool U32(DWORD* pv) { return Get(4, [&](const BYTE* p) { *pv = cfb::Get32(p); }); }
    bool U64(ULONGLONG* pv) { return Get(8, [&](const BYTE* p) { *pv = cfb::Get64(p); }); }
    bool Guid(GUID* pg) {
        DWORD d1 = 0;
        WORD d2 = 0, d3 = 0;
        const BYTE* p4 = nullptr;
        if (!U32(&d1) || !U16(&d2) || !U16(&d3) || !Bytes(8, &p4))
            return false;
        pg->Data1 = d1;
        pg->Data2 = d2;
        pg->Data3 = d3;
        std::memcpy(pg->Data4, p4, 8);
        return true;
    }
    bool Bytes(size_t cb, const BYTE** pp) {
        return Get(cb, [&](const BYTE* p) { *pp = p; });
    }
    bool Skip(size_t cb) {
        return Get(cb, [](const BYTE*) {});
    }
    // Skips the zero bytes that pad the record to a multiple of four, if they
    // are there: some writers leave them out, and what follows then is no
    // padding.
    void SkipPadding() {
        const size_t n = std::min(Left(), (4 - m_at % 4) % 4);
        for (size_t i = 0; i < n; ++i) {
            if (m_pData[m_at + i] != 0)
                return;
        }
        m_at += n;
    }
    // Moves to offset at of the record.
    bool Seek(size_t at) {
        m_bOk = m_bOk && at <= m_cb;
        if (m_bOk)
            m_at = at;
        return m_bOk;
    }
    size_t Offset() const { return m_at; }
    size_t Left() const { return m_cb - m_at; }
    bool Ok() const { return m_bOk; }

private:
    template <class Take>
    bool Get(size_t cb, Take&& take) {
        m_bOk = m_bOk && cb <= m_cb - m_at;
        if (m_bOk) {
            take(m_pData + m_at);
            m_at += cb;
        }
        return m_bOk;
    }

    const BYTE* const m_pData;
    const size_t m_cb;
    size_t m_at = 0;
    bool m_bOk = true;
};

}  // namespace win32
