// Test doubles for the persistence tests: a storage that records the modes it
// is asked for, a byte builder for expected and crafted records, and the
// making, filling, saving and loading of cuemarks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "support/live_objects.h"
#include "support/test_stream.h"

using Bytes = std::vector<BYTE>;

// An IStorage that holds named test streams and records every stream request.
// Only CreateStream and OpenStream do anything.
class cTestStorage final : public IStorage {
public:
    struct Request {
        std::basic_string<OLECHAR> name;
        DWORD grfMode;
        DWORD reserved;  // both reserved arguments OR-ed (a pointer counts as 1)
        bool bCreate;
    };

    ~cTestStorage() {
        for (auto& entry : m_streams)
            delete entry.second;
    }

    // The stream of that name, made on demand.
    cTestStream& Stream(const std::basic_string<OLECHAR>& name = OLESTR("Cuemark Data")) {
        cTestStream*& p = m_streams[name];
        if (p == nullptr)
            p = new cTestStream;
        return *p;
    }
    bool HasStream(const std::basic_string<OLECHAR>& name = OLESTR("Cuemark Data")) const {
        return m_streams.count(name) != 0;
    }
    ULONG References() const { return m_nRef; }

    std::vector<Request> m_requests;
    HRESULT m_hrCreate = S_OK;  // a failure here makes CreateStream fail
    HRESULT m_hrOpen = S_OK;    // ... and OpenStream

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IStorage) {
            *ppv = static_cast<IStorage*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_nRef; }

    HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD r1,
                                           DWORD r2, IStream** ppstm) override {
        m_requests.push_back(Request{pwcsName, grfMode, r1 | r2, true});
        *ppstm = nullptr;
        if (FAILED(m_hrCreate))
            return m_hrCreate;
        cTestStream& stream = Stream(pwcsName);
        stream.Rewind();
        stream.AddRef();
        *ppstm = &stream;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void* r1, DWORD grfMode,
                                         DWORD r2, IStream** ppstm) override {
        m_requests.push_back(Request{pwcsName, grfMode, (r1 != nullptr ? 1u : 0u) | r2, false});
        *ppstm = nullptr;
        if (FAILED(m_hrOpen))
            return m_hrOpen;
        if (!HasStream(pwcsName))
            return STG_E_FILENOTFOUND;
        cTestStream& stream = Stream(pwcsName);
        stream.Rewind();
        stream.AddRef();
        *ppstm = &stream;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD,
                                            IStorage**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD,
                                          IStorage**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*,
                                            DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                              const FILETIME*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

private:
    std::map<std::basic_string<OLECHAR>, cTestStream*> m_streams;
    ULONG m_nRef = 1;  // the test's own
};

// Little-endian bytes, appended field by field.
class cByteWriter {
public:
    cByteWriter& B(BYTE b) {
        m_bytes.push_back(b);
        return *this;
    }
    cByteWriter& W(WORD w) { return B((BYTE)w).B((BYTE)(w >> 8)); }
    cByteWriter& Dw(DWORD dw) { return W((WORD)dw).W((WORD)(dw >> 16)); }
    cByteWriter& Raw(const void* p, size_t n) {
        const BYTE* pb = static_cast<const BYTE*>(p);
        m_bytes.insert(m_bytes.end(), pb, pb + n);
        return *this;
    }
    cByteWriter& Text(const std::string& s) { return Raw(s.data(), s.size()); }
    cByteWriter& Zeros(size_t n) {
        m_bytes.insert(m_bytes.end(), n, 0);
        return *this;
    }
    cByteWriter& Append(const Bytes& bytes) { return Raw(bytes.data(), bytes.size()); }
    // A string with a BYTE length (below 255).
    cByteWriter& ShortString(const std::string& s) { return B((BYTE)s.size()).Text(s); }
    // A timecode record: version 1, then the seconds as a double.
    cByteWriter& Time(double dSeconds) {
        ULONGLONG bits;
        std::memcpy(&bits, &dSeconds, sizeof bits);
        Dw(1);
        return Dw((DWORD)bits).Dw((DWORD)(bits >> 32));
    }
    // The class record of the first cuemark below the root: FF FF 00 00 08 00 "cCuemark".
    cByteWriter& CuemarkClass() { return W(0xFFFF).W(0).W(8).Text("cCuemark"); }
    const Bytes& Get() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

private:
    Bytes m_bytes;
};

// A cuemark of a test, released when the holder goes.
struct cCuemarkReleaser {
    void operator()(cCuemark* p) const { p->ExternalRelease(); }
};
using CuemarkPtr = std::unique_ptr<cCuemark, cCuemarkReleaser>;
inline CuemarkPtr NewCuemark() { return CuemarkPtr(new cCuemark); }
// A new cuemark given the ID lID, so that its record can be written out.
inline CuemarkPtr NewCuemark(LONG lID) {
    CuemarkPtr p(new cCuemark);
    p->SetID(lID);
    return p;
}

// Puts pSub at the tail of pParent's sub-event list with the framework's own
// insertion (no ID or time tests); the list takes a reference.
inline void AppendSubEvent(cCuemark* pParent, cCuemark* pSub) {
    pSub->ExternalAddRef();
    pParent->SubEvents().CObList::AddTail(pSub);
}

// Places pChild (NULL allowed) at the end of pParent's children; a non-NULL
// place takes a reference.
inline void AppendChild(cCuemark* pParent, cCuemark* pChild) {
    pParent->Children().Add(RetainRef(pChild));
}

// Gives p a client data block holding a copy of the cb bytes at pData.
inline void SetData(cCuemark* p, const void* pData, ULONG cb) {
    cClientData block;
    ASSERT_TRUE(block.Assign(pData, cb));
    p->SetDataBlock(std::move(block));
}

inline cCuemark* SubEventAt(const cCuemark* p, int nIndex) {
    POSITION pos = p->SubEvents().FindIndex(nIndex);
    return pos != nullptr ? p->SubEvents().GetEventAt(pos) : nullptr;
}
inline cCuemark* ChildAt(const cCuemark* p, int nIndex) {
    return static_cast<cCuemark*>(p->Children()[nIndex]);
}

// The bytes IPersistStream::Save writes for p into an empty stream.
inline Bytes SaveBytes(cCuemark* p) {
    cTestStream stream;
    HRESULT hr = p->GetIPersistStream()->Save(&stream, FALSE);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(stream.References(), 1u);
    return stream.Data();
}

// IPersistStream::Load of bytes into p; *pnConsumed gets the stream position after it.
inline HRESULT LoadBytes(cCuemark* p, const Bytes& bytes, ULONGLONG* pnConsumed = nullptr) {
    cTestStream stream(bytes);
    HRESULT hr = p->GetIPersistStream()->Load(&stream);
    EXPECT_EQ(stream.References(), 1u);
    if (pnConsumed != nullptr)
        *pnConsumed = stream.Position();
    return hr;
}

// The record of a new cuemark, written out from the layout: every field at its
// default ("No Name!", "No Description!", times 0, no client data, bound to
// its parent, no attached object; a sub-event list with reserved WORD 0, not
// loaded, no overlap, ordered). Only the ID and the link IDs are given.

// Fields 1 to 15, up to and with the link IDs.
inline cByteWriter RecordHead(LONG lID, const std::vector<DWORD>& linkIDs = {}) {
    cByteWriter w;
    w.Dw(3).Dw((DWORD)lID).Zeros(32);
    w.ShortString("No Name!").ShortString("No Description!");
    w.Time(0.0).Time(0.0);
    w.Dw(0).Dw(1).Dw(0).Dw(0);
    w.W((WORD)linkIDs.size());
    for (DWORD id : linkIDs)
        w.Dw(id);
    return w;
}

// Fields 17 to 20: the sub-event list's WORD and flags.
inline void ListFields(cByteWriter& w) { w.W(0).Dw(0).Dw(0).Dw(1); }

// The whole record, without sub-events or children.
inline Bytes LeafRecord(LONG lID) {
    cByteWriter w = RecordHead(lID);
    w.W(0);
    ListFields(w);
    w.W(0);
    return w.Get();
}
