// cCuemark::CopyFrom: the deep copy behind ICuemark::Clone. The copy takes the
// source's type, texts, times, flags, sub-event list modes and client data, a
// copy of its attached object, and copies of its sub-events and children (each
// with a fresh ID and the copy as its parent); it takes no links and keeps its
// own ID.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cuemark/cuemark_object.h"
#include "cuemark/target_ref.h"
#include "framework/file.h"

namespace {

// The source cuemarks being copied, outermost first. Children may hold an
// ancestor (the child array tests nothing), so a sub-event or child that is
// already on this path is left out: the copy would otherwise go round the
// cycle for ever. Such a child leaves a NULL place in the copy's array.
class cCopyPath {
public:
    bool Holds(const cCuemark* pCuemark) const {
        return std::find(m_path.begin(), m_path.end(), pCuemark) != m_path.end();
    }
    std::vector<const cCuemark*> m_path;
};

// Keeps src on the path while its tree is copied.
class cPathEntry {
public:
    cPathEntry(cCopyPath& path, const cCuemark* pSource) : m_path(path) {
        m_path.m_path.push_back(pSource);
    }
    ~cPathEntry() { m_path.m_path.pop_back(); }
    cPathEntry(const cPathEntry&) = delete;
    cPathEntry& operator=(const cPathEntry&) = delete;

private:
    cCopyPath& m_path;
};

void CopyTree(cCuemark& target, const cCuemark& src, cCopyPath& path);

// The target shares the source's attached object: one more reference on it.
void ShareAttached(cCuemark& target, IUnknown* pAttached) {
    pAttached->AddRef();
    target.m_pAttached = pAttached;
}

// Copies the attached object through a memory stream: saved with its class
// identifier, then loaded as a new object. An object that cannot be saved
// this way (no IPersistStream, no stream) is shared; one whose save or load
// fails is left out. m_hrCopy records the failing result.
void CopyAttached(cCuemark& target, const cCuemark& src) {
    if (target.m_pAttached != nullptr) {
        IUnknown* pOld = target.m_pAttached;
        target.m_pAttached = nullptr;
        pOld->Release();
    }
    IUnknown* pSource = src.m_pAttached;
    if (pSource == nullptr)
        return;

    COleStreamFile file;  // closes and frees the stream on every return
    CFileException error;
    if (!file.CreateMemoryStream(&error)) {
        ShareAttached(target, pSource);
        target.m_hrCopy = error.m_lOsError;
        return;
    }
    IPersistStream* pPersist = nullptr;
    HRESULT hr = pSource->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&pPersist));
    if (CodeSucceeded(hr) && pPersist == nullptr)
        hr = E_NOINTERFACE;
    if (!CodeSucceeded(hr)) {
        if (pPersist != nullptr)
            pPersist->Release();
        ShareAttached(target, pSource);
        target.m_hrCopy = hr;
        return;
    }
    hr = OleSaveToStream(pPersist, file.GetStream());
    pPersist->Release();
    if (!CodeSucceeded(hr)) {
        target.m_hrCopy = hr;
        return;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    hr = file.GetStream()->Seek(zero, STREAM_SEEK_SET, nullptr);
    IUnknown* pCopy = nullptr;
    if (CodeSucceeded(hr))
        hr = OleLoadFromStream(file.GetStream(), IID_IUnknown, reinterpret_cast<void**>(&pCopy));
    if (!CodeSucceeded(hr)) {
        if (pCopy != nullptr)
            pCopy->Release();
        target.m_hrCopy = hr;
        return;
    }
    target.m_pAttached = pCopy;
}

// A new cuemark holding a copy of src, with target as its parent. A failing
// copy result inside it is carried into target's m_hrCopy.
cTargetRef<cCuemark> CopyElement(cCuemark& target, const cCuemark& src, cCopyPath& path) {
    cTargetRef<cCuemark> copy = cTargetRef<cCuemark>::Attach(new cCuemark);
    CopyTree(*copy.Get(), src, path);
    if (!CodeSucceeded(copy->m_hrCopy))
        target.m_hrCopy = copy->m_hrCopy;
    copy->SetParentCuemark(&target);
    return copy;
}

void CopyTree(cCuemark& target, const cCuemark& src, cCopyPath& path) {
    cPathEntry entry(path, &src);
    target.m_hrCopy = 0;

    target.m_guidType = src.m_guidType;
    target.m_guidReserved = src.m_guidReserved;
    target.m_strName = src.m_strName;
    target.m_strDescription = src.m_strDescription;
    target.m_tcStart = src.m_tcStart;
    target.m_tcDuration = src.m_tcDuration;
    target.m_bInheritTiming = src.m_bInheritTiming;

    // A block that cannot be allocated leaves the copy without data.
    std::free(target.m_pData);
    target.m_pData = nullptr;
    target.m_cbData = 0;
    if (src.m_cbData != 0 && src.m_pData != nullptr) {
        BYTE* pData = static_cast<BYTE*>(std::malloc(src.m_cbData));
        if (pData != nullptr) {
            std::memcpy(pData, src.m_pData, src.m_cbData);
            target.m_pData = pData;
            target.m_cbData = src.m_cbData;
        }
    }

    CopyAttached(target, src);
    target.SetParentCuemark(nullptr);

    // The list's modes go with its elements: a copied unordered or overlapping
    // list takes later insertions by the same rules as the source.
    target.m_subEvents.m_bAllowOverlap = src.m_subEvents.m_bAllowOverlap;
    target.m_subEvents.m_bOrdered = src.m_subEvents.m_bOrdered;
    while (!target.m_subEvents.IsEmpty()) {
        cCuemark* pOld = target.m_subEvents.GetEventAt(target.m_subEvents.GetTailPosition());
        target.m_subEvents.RemoveTail();
        pOld->ExternalRelease();
    }
    for (POSITION pos = src.m_subEvents.GetHeadPosition(); pos != nullptr;) {
        const cCuemark* pSub = src.m_subEvents.GetNextEvent(pos);
        if (path.Holds(pSub))
            continue;
        cTargetRef<cCuemark> copy = CopyElement(target, *pSub, path);
        target.m_subEvents.AddTail(copy.Get(), FALSE);
        copy.Detach();  // the list's reference
    }

    target.m_bBoundToParent = src.m_bBoundToParent;

    for (int i = 0; i < src.m_children.GetSize(); ++i) {
        const cCuemark* pChild = static_cast<const cCuemark*>(src.m_children[i]);
        if (pChild == nullptr || path.Holds(pChild))
            continue;
        cTargetRef<cCuemark> copy = CopyElement(target, *pChild, path);
        target.m_children.InsertAt(i, copy.Get());
        copy.Detach();  // the array's reference
    }
    // Empty places at the end are kept, so the copy has as many places as the source.
    if (target.m_children.GetSize() < src.m_children.GetSize())
        target.m_children.SetSize(src.m_children.GetSize());
}

}  // namespace

// The outcome is in m_hrCopy: 0 when everything was copied, else the result of
// the last failing step of copying an attached object anywhere in the tree.
// Failures of the lists or of memory are raised and leave the copy partly filled.
cCuemark& cCuemark::CopyFrom(const cCuemark& src) {
    cCopyPath path;
    CopyTree(*this, src, path);
    return *this;
}
