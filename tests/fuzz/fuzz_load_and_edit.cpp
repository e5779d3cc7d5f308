// libFuzzer target: loads the bytes as a cuemark through IPersistStream and,
// when that succeeds, treats whatever follows the record as a script of
// choices: walks with every enumerator method, clones and compares the copy
// with the original, edits (retime, remove and re-add, links, children, data,
// flags), then saves, loads what was saved and finds the same tree after one
// more save and load. Every result is a success or a failure, and nothing
// outlives its last reference.
#include <string>

#include "support/host.h"

using namespace host;

namespace {

const ULONG kMaxWalk = 20000;   // places walked when comparing a copy
const size_t kMaxHeld = 64;     // cuemarks collected for the edits
const int kMaxSteps = 256;      // scripted steps

double TimeOf(cChoices& c) { return (double)(int8_t)c.Byte() * 0.5; }

// A result of the library: a success or a failure with the facility of the
// library or of the platform; an enumerator answers plain S_OK and S_FALSE.
void CheckResult(HRESULT hr, const char* what) {
    if (hr == S_OK || hr == S_FALSE || SUCCEEDED(hr) || FAILED(hr))
        return;
    Fail(what, hr);
}

ULONG DataSize(ICuemark* p) {
    ULONG cb = 0;
    p->GetDataSize(&cb);
    return cb;
}

// What a copy must keep of each place: everything but the IDs. A cuemark that
// inherits its timing reports the times of the cuemark its parent pointer
// names; a copy's is the copy holding that place, while a cuemark shared by
// several places names only one of them, so its times are left out here and
// CheckCopyParents holds the copy to its rule instead.
std::string Fingerprint(ICuemark* p) {
    std::string s;
    BSTR name = nullptr, description = nullptr;
    if (p->GetName(&name) == CM_S_OK && name != nullptr)
        s.append(reinterpret_cast<const char*>(name), SysStringByteLen(name));
    if (p->GetDescription(&description) == CM_S_OK && description != nullptr)
        s.append(reinterpret_cast<const char*>(description), SysStringByteLen(description));
    SysFreeString(name);
    SysFreeString(description);
    LONG bInherit = FALSE;
    p->GetInheritTiming(&bInherit);
    if (bInherit)
        return s + "inherits#" + std::to_string(DataSize(p)) + ";";
    VARIANT v;
    VariantInit(&v);
    if (p->GetStart(&v) == CM_S_OK)
        s += std::to_string(v.dblVal);
    if (p->GetDuration(&v) == CM_S_OK)
        s += "/" + std::to_string(v.dblVal);
    return s + "#" + std::to_string(DataSize(p)) + ";";
}

bool SameObject(IUnknown* a, IUnknown* b) {
    cRef<IUnknown> ua(Query<IUnknown>(a, IID_IUnknown)), ub(Query<IUnknown>(b, IID_IUnknown));
    return ua.Get() == ub.Get();
}

// A copy is made for each place, so every sub-event of a copy names the copy
// holding it as its parent; nBudget bounds the places looked at.
void CheckCopyParents(ICuemark* pHolder, ULONG& nBudget) {
    cRef<IEnumCuemark> e;
    if (pHolder->EnumSubEvents(e.Put()) != CM_S_OK)
        return;
    while (nBudget > 0) {
        cRef<ICuemark> sub;
        if (e->NextInLevel(1, sub.Put(), nullptr) != S_OK || !sub)
            return;
        --nBudget;
        cRef<ICuemark> parent;
        if (sub->GetParent(IID_ICuemark, parent.PutVoid()) != CM_S_OK || !parent ||
            !SameObject(parent.Get(), pHolder))
            Fail("a sub-event of the clone does not name the copy holding it as its parent");
        CheckCopyParents(sub.Get(), nBudget);
    }
}

// The depth-first walk with Next: the fingerprint of every place, or false
// when the walk did not end within kMaxWalk places.
bool Walk(ICuemark* pRoot, std::string& out) {
    cRef<IEnumCuemark> e;
    if (pRoot->EnumSubEvents(e.Put()) != CM_S_OK)
        return false;
    for (ULONG n = 0; n < kMaxWalk; ++n) {
        ICuemark* pNext = nullptr;
        HRESULT hr = e->Next(1, &pNext, nullptr);
        CheckResult(hr, "Next");
        if (pNext == nullptr)
            return hr == S_FALSE;
        out += Fingerprint(pNext);
        pNext->Release();
    }
    return false;
}

class cEditor {
public:
    cEditor(ICuemark* pRoot, cChoices& choices) : m_choices(choices) { Hold(pRoot, true); }
    ~cEditor() {
        for (ICuemark* p : m_held)
            p->Release();
    }

    void Run() {
        cRef<IEnumCuemark> e;
        if (m_held[0]->EnumSubEvents(e.Put()) != CM_S_OK)
            return;
        for (int nStep = 0; nStep < kMaxSteps && !m_choices.Empty(); ++nStep) {
            if (m_choices.Byte() & 1)
                Walk(e.Get());
            else
                Edit();
        }
    }

private:
    // Keeps a reference for the edits (adding one of its own).
    void Hold(ICuemark* p, bool bAddRef) {
        if (p == nullptr)
            return;
        if (m_held.size() >= kMaxHeld) {
            if (!bAddRef)
                p->Release();
            return;
        }
        if (bAddRef)
            p->AddRef();
        m_held.push_back(p);
    }
    ICuemark* Pick() { return m_held[m_choices.Below((ULONG)m_held.size())]; }

    void Walk(IEnumCuemark* e) {
        ICuemark* out[2] = {nullptr, nullptr};
        ULONG nFetched = 0;
        VARIANT t = Seconds(TimeOf(m_choices)), t2 = Seconds(TimeOf(m_choices));
        const ULONG nCount = 1 + m_choices.Below(2);
        HRESULT hr = S_OK;
        switch (m_choices.Below(15)) {
        case 0: hr = e->Next(nCount, out, &nFetched); break;
        case 1: hr = e->NextAtTime(nCount, &t, out, &nFetched); break;
        case 2: hr = e->NextInLevel(nCount, out, &nFetched); break;
        case 3: hr = e->NextInRange(nCount, out, &nFetched, &t, &t2); break;
        case 4: hr = e->PrevInLevel(nCount, out, &nFetched); break;
        case 5: hr = e->Reserved(m_choices.Byte()); break;
        case 6: hr = e->Skip(m_choices.Below(4)); break;
        case 7: hr = e->Reset(); break;
        case 8: {
            cRef<IEnumCuemark> copy;
            hr = e->Clone(copy.Put());
            if (copy) {
                ICuemark* p = nullptr;
                CheckResult(copy->Next(1, &p, nullptr), "Next of a cloned enumerator");
                Hold(p, false);
            }
            break;
        }
        case 9: {
            LONG lID = 0;
            Pick()->GetID(&lID);
            hr = e->FindInLevel(lID, out);
            break;
        }
        case 10: hr = e->FirstInLevel(out); break;
        case 11: hr = e->LastInLevel(out); break;
        case 12: hr = e->NextBoundary(&t); break;
        case 13: hr = e->FindAtTime(&t, out); break;
        default: {  // a walk of its own from a cuemark held
            std::string s;
            ::Walk(Pick(), s);
            break;
        }
        }
        CheckResult(hr, "an enumerator method");
        if (nFetched > nCount)
            Fail("fetched more than asked for");
        for (ICuemark* p : out)
            Hold(p, false);
    }

    // A cuemark that holds nothing: making it a child of another cannot close
    // a circle, nor make a tree of exponentially many places.
    static bool HoldsNothing(ICuemark* p) {
        cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(p, IID_ICuemarkChildren));
        LONG nCount = 0;
        children->GetChildCount(&nCount);
        if (nCount != 0)
            return false;
        cRef<IEnumCuemark> e;
        if (p->EnumSubEvents(e.Put()) != CM_S_OK)
            return false;
        cRef<ICuemark> first;
        return e->FirstInLevel(first.Put()) != S_OK || !first;
    }

    void Edit() {
        ICuemark* p = Pick();
        ICuemark* q = Pick();
        VARIANT t = Seconds(TimeOf(m_choices));
        HRESULT hr = S_OK;
        switch (m_choices.Below(14)) {
        case 0: hr = p->SetStart(&t); break;
        case 1: hr = p->SetDuration(&t); break;
        case 2: {  // remove from its container and add back
            cRef<ICuemark> parent;
            if (p->GetParent(IID_ICuemark, parent.PutVoid()) == CM_S_OK && parent) {
                p->AddRef();
                CheckResult(parent->RemoveSubEvent(p), "RemoveSubEvent");
                hr = parent->AddSubEvent(p);
                p->Release();
            }
            break;
        }
        case 3: {
            cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(p, IID_ICuemarkLinks));
            hr = links->AddLink(q);
            break;
        }
        case 4: {
            cRef<ICuemarkLinks> links(Query<ICuemarkLinks>(p, IID_ICuemarkLinks));
            LONG nCount = 0;
            links->GetLinkCount(&nCount);
            cRef<ICuemark> linked;
            CheckResult(links->GetLink(m_choices.Below(nCount + 1), linked.PutVoid()), "GetLink");
            hr = links->RemoveLink(m_choices.Below(nCount + 1));
            break;
        }
        case 5: {
            cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(p, IID_ICuemarkChildren));
            LONG nCount = 0;
            children->GetChildCount(&nCount);
            if (q != p && HoldsNothing(q)) {
                hr = children->InsertChild(m_choices.Below(nCount + 3), q);
                break;
            }
            // Making p a child of itself, or of a parent that holds it as a
            // child, would close a circle, which the library refuses.
            cRef<ICuemark> parent;
            if (m_choices.Byte() & 1)
                p->GetParent(IID_ICuemark, parent.PutVoid());
            LONG nAt = -1;
            if (parent) {
                cRef<ICuemarkChildren> held(Query<ICuemarkChildren>(parent.Get(), IID_ICuemarkChildren));
                if (held->FindChild(p, &nAt) != CM_S_OK)
                    parent.Reset();
            }
            ICuemark* pCircle = parent ? parent.Get() : p;
            if (SUCCEEDED(children->InsertChild(m_choices.Below(nCount + 3), pCircle)))
                Fail("a circle of children was accepted");
            break;
        }
        case 6: {
            cRef<ICuemarkChildren> children(Query<ICuemarkChildren>(p, IID_ICuemarkChildren));
            LONG nCount = 0, nIndex = 0;
            children->GetChildCount(&nCount);
            CheckResult(children->FindChild(q, &nIndex), "FindChild");
            cRef<ICuemark> child;
            CheckResult(children->GetChild(m_choices.Below(nCount + 1), child.PutVoid()),
                        "GetChild");
            if (m_choices.Byte() & 1)
                hr = children->RemoveChild(m_choices.Below(nCount + 1));
            else
                hr = children->SwapChildren(m_choices.Below(nCount + 1), m_choices.Below(nCount + 1));
            break;
        }
        case 7: {
            VARIANT d = Seconds(TimeOf(m_choices));
            cRef<IUnknown> created;
            hr = p->CreateSubEvent(GUID_NULL, nullptr, &t, &d, created.Put());
            if (created)
                Hold(Query<ICuemark>(created.Get(), IID_ICuemark), false);
            break;
        }
        case 8: hr = p->SetSubEventsOverlap(m_choices.Byte() & 1); break;
        case 9: hr = p->SetSubEventsOrdered(m_choices.Byte() & 1); break;
        case 10: hr = p->SetBoundToParent(m_choices.Byte() & 1); break;
        case 11: hr = p->SetInheritTiming(m_choices.Byte() & 1); break;
        case 12: {
            BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            hr = p->SetData(data, m_choices.Below(9));
            BYTE back[8];
            CheckResult(p->GetData(back, sizeof back), "GetData");
            break;
        }
        default: {
            cRef<ICuemark> clone;
            hr = p->Clone(clone.Put());
            if (clone)
                Hold(clone.Get(), true);
            break;
        }
        }
        CheckResult(hr, "an edit");
    }

    cChoices& m_choices;
    std::vector<ICuemark*> m_held;  // [0] is the root
};

// A clone keeps every place of the original but the IDs.
void CompareClone(ICuemark* pRoot) {
    cRef<ICuemark> clone;
    HRESULT hr = pRoot->Clone(clone.Put());
    CheckResult(hr, "Clone");
    if (!clone) {
        if (!FAILED(hr))
            Fail("Clone reported success and handed out nothing", hr);
        return;
    }
    if (hr != S_OK)
        return;  // a copy that reports a loss is not complete
    std::string original, copy;
    if (Fingerprint(pRoot) != Fingerprint(clone.Get()))
        Fail("the clone's own fields differ");
    if (Walk(pRoot, original) && (!Walk(clone.Get(), copy) || original != copy))
        Fail("the clone's places differ from the original's");
    ULONG nBudget = kMaxWalk;
    CheckCopyParents(clone.Get(), nBudget);
}

// A cuemark loaded from bytes that a save produced; the load must succeed.
ICuemark* LoadSaved(const Bytes& saved) {
    cRef<IStream> stm(StreamOn(saved.data(), saved.size()));
    ICuemark* p = NewCuemark();
    HRESULT hr = LoadFrom(p, stm.Get());
    if (hr != S_OK)
        Fail("a saved tree does not load", hr);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    {
        cRef<IStream> stm(StreamOn(pData, nSize));
        cRef<ICuemark> root(NewCuemark());
        if (LoadFrom(root.Get(), stm.Get()) == S_OK) {
            const size_t nUsed = SeekTo(stm.Get(), STREAM_SEEK_CUR);
            cChoices choices(pData + nUsed, nSize - nUsed);
            CompareClone(root.Get());
            cEditor(root.Get(), choices).Run();

            // What the edits left saves and loads; links to cuemarks outside
            // the tree are dropped by that load, after which a save and a
            // load give the same tree again.
            HRESULT hr = S_OK;
            const Bytes saved = SaveBytes(root.Get(), &hr);
            if (hr == S_OK) {
                cRef<ICuemark> once(LoadSaved(saved));
                const Bytes again = SaveBytes(once.Get(), &hr);
                if (hr != S_OK)
                    Fail("a loaded tree does not save", hr);
                cRef<ICuemark> twice(LoadSaved(again));
                if (!SameTree(once.Get(), twice.Get()))
                    Fail("save and load changed the tree");
            }
        }
    }
    CheckNothingAlive();
    return 0;
}
