// The C++ face's events: Event, one cuemark held by reference, with its
// identity, texts, data, timing, rules, sub-events, queries, copies and
// persistence. Its walks, children and links are in ranges.hpp, its files in
// files.hpp; both come with this header. Part of cuemark.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cuemark/error.hpp"
#include "cuemark/text.hpp"
#include "cuemark/time.hpp"

namespace cuemark {

// How Event::Save writes a file: a compound file whose stream "Cuemark Data"
// holds the record, or the record alone.
enum class FileKind { Compound, Stream };
// How Event::LoadFrom opens a file: for reading and writing where it may (a
// compound file is then loaded as IPersistStorage::Load loads it), or for
// reading only, never changing it.
enum class FileAccess { ReadWrite, ReadOnly };

class ChildList;
class LinkList;
class WalkRange;

// One event on the timeline, held by reference. An empty handle (default
// constructed, or what a lookup that found nothing gives) is false in a test.
class Event {
public:
    Event() = default;
    explicit Event(Ref<ICuemark> p) : m_p(std::move(p)) {}
    // Takes the cuemark behind any of its interfaces.
    static Event From(IUnknown* pUnknown) {
        return Event(Ref<IUnknown>::Retain(pUnknown).As<ICuemark>());
    }
    // A new cuemark through CoCreateInstance: the module must be registered (see
    // Module::Register) and, on Windows, COM initialized on the thread.
    static Event New() {
        Ref<ICuemark> p;
        Check(CoCreateInstance(CLSID_Cuemark, nullptr, CLSCTX_INPROC_SERVER, IID_ICuemark,
                               p.PutVoid()),
              "CoCreateInstance");
        return Event(std::move(p));
    }

    // The raw interface, for everything this class does not wrap.
    ICuemark* Get() const noexcept { return m_p.Get(); }
    const Ref<ICuemark>& GetRef() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return bool(m_p); }
    template <class I>
    Ref<I> As() const {
        return Live().template As<I>();
    }
    // The same cuemark (COM identity).
    friend bool operator==(const Event& a, const Event& b) {
        return a.m_p.template TryAs<IUnknown>().Get() == b.m_p.template TryAs<IUnknown>().Get();
    }
    friend bool operator!=(const Event& a, const Event& b) { return !(a == b); }

    // Identity and texts.
    LONG ID() const {
        LONG lID = 0;
        Check(Live()->GetID(&lID), "GetID");
        return lID;
    }
    // Draws a new ID for the cuemark (through its automation method) and gives it.
    LONG GenerateNewID() const {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        Check(As<IDispatch>()->Invoke(DISPID_CUEMARK_GENERATENEWID, IID_NULL,
                                      GetUserDefaultLCID(), DISPATCH_METHOD, &none, &result,
                                      nullptr, nullptr),
              "GenerateNewID");
        const LONG lID = result.vt == VT_I4 ? result.lVal : ID();
        VariantClear(&result);
        return lID;
    }
    GUID TypeID() const {
        GUID guid = GUID_NULL;
        Check(Live()->GetTypeID(&guid), "GetTypeID");
        return guid;
    }
    void SetTypeID(const GUID& guid) const { Check(Live()->SetTypeID(guid), "SetTypeID"); }
    std::string Name() const {
        detail::Bstr name;
        Check(Live()->GetName(name.Put()), "GetName");
        return name.ToUtf8();
    }
    std::string Description() const {
        detail::Bstr text;
        Check(Live()->GetDescription(text.Put()), "GetDescription");
        return text.ToUtf8();
    }
    // Store the text; false when a character did not fit the ANSI code page and
    // came back as another (FitsAnsi tells beforehand).
    bool SetName(std::string_view utf8) const {
        Check(Live()->SetName(detail::Bstr(detail::Utf8ToOle(utf8)).Get()), "SetName");
        return FitsAnsi(utf8);
    }
    bool SetDescription(std::string_view utf8) const {
        Check(Live()->SetDescription(detail::Bstr(detail::Utf8ToOle(utf8)).Get()),
              "SetDescription");
        return FitsAnsi(utf8);
    }

    // The client data block.
    std::vector<BYTE> Data() const {
        ULONG cb = 0;
        Check(Live()->GetDataSize(&cb), "GetDataSize");
        std::vector<BYTE> data(cb);
        if (cb != 0)
            Check(Live()->GetData(data.data(), cb), "GetData");
        return data;
    }
    void SetData(const void* pData, size_t cb) const {
        if (cb > 0xFFFFFFFFu)
            throw Error(E_INVALIDARG, "SetData");
        Check(Live()->SetData(static_cast<const BYTE*>(pData), (ULONG)cb), "SetData");
    }
    void SetData(const std::vector<BYTE>& data) const { SetData(data.data(), data.size()); }

    // The cuemark whose sub-event or child this one is; empty when it has none.
    Event Parent() const {
        Ref<ICuemark> p;
        const HRESULT hr = Live()->GetParent(IID_ICuemark, p.PutVoid());
        if (hr == CM_E_NOPARENT)
            return Event();
        Check(hr, "GetParent");
        return Event(std::move(p));
    }
    // Only names the parent: moves the cuemark into no list or array.
    void SetParent(const Event& parent) const {
        Check(Live()->SetParent(parent.Live().Get()), "SetParent");
    }

    // Timing. Start and Duration throw CM_E_NOPARENTTIMING when the cuemark
    // inherits its timing and has no parent.
    Time Start() const { return ReadTime(&ICuemark::GetStart, "GetStart"); }
    Time Duration() const { return ReadTime(&ICuemark::GetDuration, "GetDuration"); }
    Time End() const { return Start() + Duration(); }
    // False when nothing changed: the value is within 0.01 s of the current one, or
    // the cuemark inherits its timing. A sub-event bound to its parent moves within
    // the parent's list and resizes the parent; its children move along with a new
    // start. Throws when the parent's list refuses (CM_E_NOROOM).
    bool SetStart(Time t) const { return WriteTime(&ICuemark::SetStart, t, "SetStart"); }
    bool SetDuration(Time t) const { return WriteTime(&ICuemark::SetDuration, t, "SetDuration"); }
    bool InheritsTiming() const {
        return ReadFlag(&ICuemark::GetInheritTiming, "GetInheritTiming");
    }
    void SetInheritTiming(bool b) const {
        Check(Live()->SetInheritTiming(b ? TRUE : FALSE), "SetInheritTiming");
    }

    // Rules of the sub-event list and the bound flag.
    bool AllowsOverlap() const {
        return ReadFlag(&ICuemark::GetSubEventsOverlap, "GetSubEventsOverlap");
    }
    void SetAllowsOverlap(bool b) const {
        Check(Live()->SetSubEventsOverlap(b ? TRUE : FALSE), "SetSubEventsOverlap");
    }
    bool IsOrdered() const {
        return ReadFlag(&ICuemark::GetSubEventsOrdered, "GetSubEventsOrdered");
    }
    // Turning order off takes effect only while overlap is allowed.
    void SetOrdered(bool b) const {
        Check(Live()->SetSubEventsOrdered(b ? TRUE : FALSE), "SetSubEventsOrdered");
    }
    bool IsBoundToParent() const {
        return ReadFlag(&ICuemark::GetBoundToParent, "GetBoundToParent");
    }
    void SetBoundToParent(bool b) const {
        Check(Live()->SetBoundToParent(b ? TRUE : FALSE), "SetBoundToParent");
    }

    // Sub-events. Add makes a new sub-event, bound to this cuemark, which then
    // spans its sub-events; throws CM_E_NOROOM when the list has no place for it.
    Event Add(std::string_view name, Time start, Time duration,
              const GUID& type = GUID_NULL) const {
        VARIANT vStart = detail::ToVariant(start);
        VARIANT vDuration = detail::ToVariant(duration);
        Ref<IUnknown> pUnknown;
        Check(Live()->CreateSubEvent(type, detail::Bstr(detail::Utf8ToOle(name)).Get(), &vStart,
                                     &vDuration, pUnknown.Put()),
              "CreateSubEvent");
        return Event(pUnknown.As<ICuemark>());
    }
    // Puts an existing cuemark into this one's sub-event list (by its start when the
    // list is ordered); it stays in any other list it is in.
    void Add(const Event& sub) const {
        Check(Live()->AddSubEvent(sub.Live().Get()), "AddSubEvent");
    }
    void InsertAfter(const Event& sub, const Event& after) const {
        Check(Live()->InsertSubEventAfter(sub.Live().Get(), after.Live().Get()),
              "InsertSubEventAfter");
    }
    void Remove(const Event& sub) const {
        Check(Live()->RemoveSubEvent(sub.Live().Get()), "RemoveSubEvent");
    }
    // The direct sub-events in list order.
    std::vector<Event> SubEvents() const;
    // Every sub-event at any depth, depth first, each before its own sub-events;
    // maxDepth 1 gives the direct sub-events only, 0 or less every level.
    WalkRange Walk(int maxDepth = 0) const;
    // A new enumerator over the live sub-event lists.
    Ref<IEnumCuemark> Enumerator() const {
        Ref<IEnumCuemark> p;
        Check(Live()->EnumSubEvents(p.Put()), "EnumSubEvents");
        return p;
    }

    // Queries. Find, FindAtTime and InRange look at the direct sub-events only;
    // RunningAt and NextBoundary at every depth.
    // The direct sub-event with this ID; empty when there is none.
    Event Find(LONG lID) const { return HandOut(&IEnumCuemark::FindInLevel, lID, "FindInLevel"); }
    // The first direct sub-event with start <= t < end; empty when there is none.
    Event FindAtTime(Time t) const {
        VARIANT v = detail::ToVariant(t);
        Ref<ICuemark> p;
        Check(Enumerator()->FindAtTime(&v, p.Put()), "FindAtTime");
        return Event(std::move(p));
    }
    // The direct sub-events whose span overlaps the range from a to b.
    std::vector<Event> InRange(Time a, Time b) const {
        VARIANT vA = detail::ToVariant(a);
        VARIANT vB = detail::ToVariant(b);
        return Collect([&](IEnumCuemark* pEnum, ICuemark** ppOut) {
            return pEnum->NextInRange(1, ppOut, nullptr, &vA, &vB);
        });
    }
    // The bound sub-events at any depth whose span (both ends included) holds t,
    // depth first; the search descends only into those.
    std::vector<Event> RunningAt(Time t) const {
        VARIANT v = detail::ToVariant(t);
        return Collect([&](IEnumCuemark* pEnum, ICuemark** ppOut) {
            return pEnum->NextAtTime(1, &v, ppOut, nullptr);
        });
    }
    // The earliest start or end, one frame (at 30 per second) or more after t, of a
    // bound sub-event at any depth or of a child of one; nothing when there is none.
    std::optional<Time> NextBoundary(Time t) const {
        VARIANT v = detail::ToVariant(t);
        if (Check(Enumerator()->NextBoundary(&v), "NextBoundary") != CM_S_OK)
            return std::nullopt;
        return Time::FromCarried(v.dblVal);
    }

    // Children and links.
    ChildList Children() const;
    LinkList Links() const;

    // A deep copy with new IDs: sub-events and children copied, no links. When an
    // attached object somewhere in the tree could not be copied the copy is still
    // complete otherwise; *phrCopy receives that result (0 when all was copied).
    Event Clone(HRESULT* phrCopy = nullptr) const {
        Ref<ICuemark> p;
        const HRESULT hr = Live()->Clone(p.Put());
        if (!p)
            throw Error(FAILED(hr) ? hr : E_FAIL, "Clone");
        if (phrCopy)
            *phrCopy = hr;
        return Event(std::move(p));
    }

    // The attached object; empty when there is none.
    Ref<IUnknown> Attached() const {
        Ref<IUnknown> p;
        Live()->GetAttachedObject(p.Put());
        return p;
    }
    void SetAttached(IUnknown* pObject) const {
        Check(Live()->SetAttachedObject(pObject), "SetAttachedObject");
    }

    // Whether the cuemark was modified since it was made (loading marks it too).
    bool IsDirty() const { return As<IPersistStream>()->IsDirty() == S_OK; }

    // Saving and loading the cuemark with its whole tree.
    // Writes the record at the stream's current position; the stream is left after it.
    void Save(IStream* pStream) const {
        Check(As<IPersistStream>()->Save(pStream, FALSE), "IPersistStream::Save");
    }
    // The record as bytes: what Save writes into an empty stream.
    std::vector<char> SavedBytes() const;
    // Writes the record into the stream "Cuemark Data" of the storage and commits
    // it; afterwards the cuemark holds no storage.
    void Save(IStorage* pStorage) const;
    // Writes the file whole or not at all: into a temporary file beside it, renamed
    // over the path when complete.
    void Save(const std::string& path, FileKind kind = FileKind::Compound) const;
    // Reads a record at the stream's current position into this cuemark (which
    // should be new); the stream is left after the record.
    void LoadFrom(IStream* pStream) const {
        Check(As<IPersistStream>()->Load(pStream), "IPersistStream::Load");
    }
    void LoadFrom(IStorage* pStorage) const;
    // A compound file or a file holding one record, told apart by the signature
    // (KindOf). Read-write, a compound file that may only be read is read
    // through its stream, and a missing stream gives STG_E_READFAULT, as the
    // storage load answers; read-only, the compound file is opened for reading
    // only and a missing stream gives the storage's own answer.
    void LoadFrom(const std::string& path) const { LoadFrom(path, FileAccess::ReadWrite); }
    void LoadFrom(const std::string& path, FileAccess access) const;
    // Reads the record held in the cb bytes at pBytes into this cuemark.
    void LoadFromBytes(const void* pBytes, size_t cb) const;
    static Event Load(IStream* pStream) {
        Event event = New();
        event.LoadFrom(pStream);
        return event;
    }
    static Event Load(const std::string& path) {
        Event event = New();
        event.LoadFrom(path);
        return event;
    }

private:
    const Ref<ICuemark>& Live() const {
        if (!m_p)
            throw Error(E_POINTER, "empty cuemark handle");
        return m_p;
    }
    Time ReadTime(HRESULT (STDMETHODCALLTYPE ICuemark::*get)(VARIANT*), const char* where) const {
        VARIANT v;
        VariantInit(&v);
        Check((Live().Get()->*get)(&v), where);
        return Time::FromCarried(v.dblVal);
    }
    bool WriteTime(HRESULT (STDMETHODCALLTYPE ICuemark::*set)(VARIANT*), Time t,
                   const char* where) const {
        VARIANT v = detail::ToVariant(t);
        return Check((Live().Get()->*set)(&v), where) != CM_S_UNCHANGED;
    }
    bool ReadFlag(HRESULT (STDMETHODCALLTYPE ICuemark::*get)(LONG*), const char* where) const {
        LONG b = 0;
        Check((Live().Get()->*get)(&b), where);
        return b != 0;
    }
    Event HandOut(HRESULT (STDMETHODCALLTYPE IEnumCuemark::*find)(LONG, ICuemark**), LONG arg,
                  const char* where) const {
        Ref<ICuemark> p;
        Check((Enumerator().Get()->*find)(arg, p.Put()), where);
        return Event(std::move(p));
    }
    template <class Step>
    std::vector<Event> Collect(Step step) const {
        std::vector<Event> found;
        Ref<IEnumCuemark> pEnum = Enumerator();
        for (;;) {
            Ref<ICuemark> p;
            const HRESULT hr = Check(step(pEnum.Get(), p.Put()), "IEnumCuemark");
            if (hr != S_OK || !p)
                return found;
            found.emplace_back(std::move(p));
        }
    }

    Ref<ICuemark> m_p;
};

}  // namespace cuemark

// What the class declares and these define.
#include "cuemark/files.hpp"
#include "cuemark/ranges.hpp"
