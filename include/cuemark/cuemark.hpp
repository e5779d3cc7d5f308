// A C++ face for hosts over the library's interfaces, header-only: handles that
// hold references, UTF-8 texts, exact times, ranges over sub-events, children and
// links, saving and loading in one call, and failures as exceptions that carry
// the result. Every handle gives its raw interface with Get(); nothing here is
// exported by the module.
//
//     cuemark::Module::Load().Register();            // CoCreateInstance finds it now
//     cuemark::Event programme = cuemark::Event::New();
//     cuemark::Event scene = programme.Add("Scene 1", cuemark::Seconds(0), cuemark::Seconds(8));
//     for (const auto& [event, depth] : programme.Walk())
//         std::printf("%*s%s\n", 2 * depth, "", event.Name().c_str());
//     programme.Save("programme.cue");
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "cuemark/cuemark.h"
#include "cuemark/result_meaning.h"

namespace cuemark {

// A failed result, with where it happened: what() reads
// "SetStart: 0x804D000F CM_E_NOROOM: no room: ...".
class Error : public std::runtime_error {
public:
    Error(HRESULT hr, const std::string& where)
        : std::runtime_error(where + ": " + DescribeResult(hr)), m_hr(hr) {}
    HRESULT Result() const noexcept { return m_hr; }
    std::string Meaning() const { return ResultMeaning(m_hr); }

private:
    HRESULT m_hr;
};

// Throws Error for a result with the failure bit; returns the result otherwise.
inline HRESULT Check(HRESULT hr, const char* where) {
    if (FAILED(hr))
        throw Error(hr, where);
    return hr;
}
inline HRESULT Check(HRESULT hr, const std::string& where) {
    if (FAILED(hr))
        throw Error(hr, where);
    return hr;
}

// The interface identifier of each interface a handle can hold.
inline const IID& IidOf(IUnknown*) { return IID_IUnknown; }
inline const IID& IidOf(ICuemark*) { return IID_ICuemark; }
inline const IID& IidOf(IEnumCuemark*) { return IID_IEnumCuemark; }
inline const IID& IidOf(ICuemarkChildren*) { return IID_ICuemarkChildren; }
inline const IID& IidOf(ICuemarkLinks*) { return IID_ICuemarkLinks; }
inline const IID& IidOf(IPersistStream*) { return IID_IPersistStream; }
inline const IID& IidOf(IPersistStorage*) { return IID_IPersistStorage; }
inline const IID& IidOf(IStream*) { return IID_IStream; }
inline const IID& IidOf(IStorage*) { return IID_IStorage; }
inline const IID& IidOf(IClassFactory*) { return IID_IClassFactory; }
inline const IID& IidOf(IDispatch*) { return IID_IDispatch; }

// Holds one reference on an interface and releases it at the end. Attach adopts
// a reference the caller already owns; Retain adds one.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : m_p(other.m_p) {
        if (m_p)
            m_p->AddRef();
    }
    Ref(Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~Ref() { Reset(); }

    static Ref Attach(T* p) noexcept {
        Ref ref;
        ref.m_p = p;
        return ref;
    }
    static Ref Retain(T* p) noexcept {
        if (p)
            p->AddRef();
        return Attach(p);
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    // Releases what it held and gives the place for an out-parameter.
    T** Put() noexcept {
        Reset();
        return &m_p;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Reset() noexcept {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

    // QueryInterface for U: an empty handle when the object does not have it.
    template <class U>
    Ref<U> TryAs() const noexcept {
        Ref<U> out;
        if (m_p)
            m_p->QueryInterface(IidOf(static_cast<U*>(nullptr)), out.PutVoid());
        return out;
    }
    // QueryInterface for U; throws Error when the object does not have it.
    template <class U>
    Ref<U> As() const {
        Ref<U> out;
        HRESULT hr =
            m_p ? m_p->QueryInterface(IidOf(static_cast<U*>(nullptr)), out.PutVoid()) : E_POINTER;
        if (FAILED(hr) || !out)
            throw Error(FAILED(hr) ? hr : E_NOINTERFACE, "QueryInterface");
        return out;
    }

private:
    T* m_p = nullptr;
};

// A time or a length as the library holds it: a signed count of 100-nanosecond
// ticks. The interfaces carry seconds as doubles; a Time passed in arrives as
// exactly its ticks, and one read back has exactly the ticks the library held.
class Time {
public:
    static constexpr int64_t kTicksPerSecond = 10000000;

    constexpr Time() = default;
    static constexpr Time FromTicks(int64_t llTicks) { return Time(llTicks); }
    // Truncates toward zero as the library does: 1.23456789 s is 12345678 ticks.
    static Time FromSeconds(double dSeconds) {
        const double d = dSeconds * 1e7;
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return Time(INT64_MIN);
        return Time((int64_t)d);
    }

    constexpr int64_t Ticks() const { return m_llTicks; }
    // ticks x 10^-7, the value the library hands out for these ticks.
    double Seconds() const { return (double)m_llTicks * 1e-7; }

    // The double that the library turns into exactly these ticks: the value it
    // would hand out, moved by the least amount where truncation would lose a tick.
    double ToCarried() const {
        double d = Seconds();
        for (int i = 0; i < 64 && FromSeconds(d).m_llTicks != m_llTicks; ++i)
            d = std::nextafter(d, FromSeconds(d).m_llTicks < m_llTicks ? INFINITY : -INFINITY);
        return d;
    }
    // The ticks for a double the library handed out (ticks x 10^-7).
    static Time FromCarried(double dSeconds) {
        const Time t = FromSeconds(dSeconds);
        if (!std::isfinite(dSeconds) || t.m_llTicks == INT64_MIN)
            return t;
        for (Time candidate : {t, t + Time(1), t - Time(1)})
            if (candidate.Seconds() == dSeconds)
                return candidate;
        return Time((int64_t)std::llround(dSeconds * 1e7));
    }

    friend constexpr bool operator==(Time a, Time b) { return a.m_llTicks == b.m_llTicks; }
    friend constexpr bool operator!=(Time a, Time b) { return a.m_llTicks != b.m_llTicks; }
    friend constexpr bool operator<(Time a, Time b) { return a.m_llTicks < b.m_llTicks; }
    friend constexpr bool operator<=(Time a, Time b) { return a.m_llTicks <= b.m_llTicks; }
    friend constexpr bool operator>(Time a, Time b) { return a.m_llTicks > b.m_llTicks; }
    friend constexpr bool operator>=(Time a, Time b) { return a.m_llTicks >= b.m_llTicks; }
    // Wraps around as the library's own arithmetic does.
    friend constexpr Time operator+(Time a, Time b) {
        return Time((int64_t)((uint64_t)a.m_llTicks + (uint64_t)b.m_llTicks));
    }
    friend constexpr Time operator-(Time a, Time b) {
        return Time((int64_t)((uint64_t)a.m_llTicks - (uint64_t)b.m_llTicks));
    }

private:
    constexpr explicit Time(int64_t llTicks) : m_llTicks(llTicks) {}
    int64_t m_llTicks = 0;
};

inline Time Seconds(double dSeconds) { return Time::FromSeconds(dSeconds); }
inline constexpr Time Ticks(int64_t llTicks) { return Time::FromTicks(llTicks); }

// How Event::Save writes a file: a compound file whose stream "Cuemark Data"
// holds the record, or the record alone.
enum class FileKind { Compound, Stream };

namespace detail {

using OleString = std::basic_string<OLECHAR>;

inline OleString Widen(UINT codePage, std::string_view text) {
    if (text.empty())
        return OleString();
    const int n = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0)
        throw Error(E_INVALIDARG, "MultiByteToWideChar");
    OleString wide((size_t)n, OLECHAR(0));
    MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &wide[0], n);
    return wide;
}

inline std::string Narrow(UINT codePage, const OLECHAR* pText, size_t cch) {
    if (cch == 0)
        return std::string();
    const int n = WideCharToMultiByte(codePage, 0, pText, (int)cch, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        throw Error(E_INVALIDARG, "WideCharToMultiByte");
    std::string text((size_t)n, '\0');
    WideCharToMultiByte(codePage, 0, pText, (int)cch, &text[0], n, nullptr, nullptr);
    return text;
}

inline OleString Utf8ToOle(std::string_view utf8) { return Widen(CP_UTF8, utf8); }
inline std::string OleToUtf8(const OLECHAR* p, size_t cch) { return Narrow(CP_UTF8, p, cch); }

// A BSTR owned here and freed at the end.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OleString& text)
        : m_bstr(SysAllocStringLen(text.data(), (UINT)text.size())) {
        if (!m_bstr)
            throw Error(E_OUTOFMEMORY, "SysAllocStringLen");
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_bstr); }
    BSTR Get() const { return m_bstr; }
    BSTR* Put() {
        SysFreeString(m_bstr);
        m_bstr = nullptr;
        return &m_bstr;
    }
    std::string ToUtf8() const { return m_bstr ? OleToUtf8(m_bstr, SysStringLen(m_bstr)) : ""; }

private:
    BSTR m_bstr = nullptr;
};

inline VARIANT ToVariant(Time t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = t.ToCarried();
    return v;
}

}  // namespace detail

// Whether the ANSI code page that names and descriptions are held in keeps every
// character of a UTF-8 text: "Café" fits, "Łódź" does not.
inline bool FitsAnsi(std::string_view utf8) {
    const detail::OleString wide = detail::Utf8ToOle(utf8);
    if (wide.empty())
        return true;
    const std::string ansi = detail::Narrow(CP_ACP, wide.data(), wide.size());
    return detail::Widen(CP_ACP, ansi) == wide;
}

class Event;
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
    // A compound file or a file holding one record, told apart by the signature.
    void LoadFrom(const std::string& path) const;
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

// One step of a depth-first walk: the sub-event and its level (1 for a direct
// sub-event of the walk's root).
struct Visit {
    Event event;
    int depth = 0;
};

// A depth-first walk over the live sub-event lists, usable in a range-for:
//     for (const auto& [event, depth] : root.Walk()) ...
// A cuemark that is its own ancestor is handed out but not entered again.
class WalkRange {
    struct State {
        std::vector<Ref<IEnumCuemark>> levels;
        std::vector<Event> path;
        int nMaxDepth = 0;
        Visit current;

        bool OnPath(const Event& event) const {
            for (const Event& ancestor : path)
                if (ancestor.Get() == event.Get())
                    return true;
            return false;
        }
        // Enters the current sub-event if allowed, then hands out the next one.
        bool Advance() {
            if (current.event && (nMaxDepth <= 0 || current.depth < nMaxDepth) &&
                !OnPath(current.event)) {
                levels.push_back(current.event.Enumerator());
                path.push_back(current.event);
            }
            while (!levels.empty()) {
                Ref<ICuemark> p;
                const HRESULT hr =
                    Check(levels.back()->NextInLevel(1, p.Put(), nullptr), "NextInLevel");
                if (hr == S_OK && p) {
                    current = Visit{Event(std::move(p)), (int)levels.size()};
                    return true;
                }
                levels.pop_back();
                path.pop_back();
            }
            current = Visit{};
            return false;
        }
    };

public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Visit;
        using difference_type = std::ptrdiff_t;
        using pointer = const Visit*;
        using reference = const Visit&;

        iterator() = default;
        const Visit& operator*() const { return m_pState->current; }
        const Visit* operator->() const { return &m_pState->current; }
        iterator& operator++() {
            if (!m_pState->Advance())
                m_pState.reset();
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.m_pState == b.m_pState;
        }
        friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

    private:
        friend class WalkRange;
        std::shared_ptr<State> m_pState;
    };

    WalkRange(Event root, int nMaxDepth) : m_root(std::move(root)), m_nMaxDepth(nMaxDepth) {}
    iterator begin() const {
        iterator it;
        it.m_pState = std::make_shared<State>();
        it.m_pState->nMaxDepth = m_nMaxDepth;
        it.m_pState->levels.push_back(m_root.Enumerator());
        it.m_pState->path.push_back(m_root);
        if (!it.m_pState->Advance())
            it.m_pState.reset();
        return it;
    }
    iterator end() const { return iterator(); }

private:
    Event m_root;
    int m_nMaxDepth;
};

inline WalkRange Event::Walk(int maxDepth) const { return WalkRange(*this, maxDepth); }

inline std::vector<Event> Event::SubEvents() const {
    std::vector<Event> events;
    for (const Visit& visit : Walk(1))
        events.push_back(visit.event);
    return events;
}

// Iterates the places of a child or link array in index order; an empty place
// gives an empty Event. List::Fetch(i, out) fills place i (moving i past places
// that vanish while read) and answers false past the end.
template <class List>
class PlaceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Event;
    using difference_type = std::ptrdiff_t;
    using pointer = const Event*;
    using reference = const Event&;

    PlaceIterator() = default;
    PlaceIterator(const List* pList, LONG index) : m_pList(pList), m_index(index) { Load(); }
    const Event& operator*() const { return m_current; }
    const Event* operator->() const { return &m_current; }
    PlaceIterator& operator++() {
        ++m_index;
        Load();
        return *this;
    }
    friend bool operator==(const PlaceIterator& a, const PlaceIterator& b) {
        return a.m_index == b.m_index;
    }
    friend bool operator!=(const PlaceIterator& a, const PlaceIterator& b) { return !(a == b); }

private:
    void Load() {
        if (m_pList && !m_pList->Fetch(m_index, m_current))
            m_index = -1;
    }
    const List* m_pList = nullptr;
    LONG m_index = -1;
    Event m_current;
};

// The indexed array of child cuemarks; each non-empty place holds a reference.
class ChildList {
public:
    explicit ChildList(Ref<ICuemarkChildren> p) : m_p(std::move(p)) {}
    ICuemarkChildren* Get() const noexcept { return m_p.Get(); }

    // Places, empty ones included.
    LONG Count() const {
        LONG n = 0;
        Check(m_p->GetChildCount(&n), "GetChildCount");
        return n;
    }
    // The child at a place; empty for an empty place or an index outside.
    Event At(LONG index) const {
        Ref<ICuemark> p;
        Check(m_p->GetChild(index, p.PutVoid()), "GetChild");
        return Event(std::move(p));
    }
    // Inserts at index, moving later places up; past the end the gap fills with
    // empty places. Sets the child's parent.
    void Insert(LONG index, const Event& child) const {
        Check(m_p->InsertChild(index, child.Get()), "InsertChild");
    }
    void Append(const Event& child) const { Insert(Count(), child); }
    // Removes a non-empty place; false when there was nothing at index.
    bool Remove(LONG index) const {
        return Check(m_p->RemoveChild(index), "RemoveChild") != CM_S_NOTATINDEX;
    }
    // The lowest place holding the cuemark.
    std::optional<LONG> Find(const Event& child) const {
        LONG index = -1;
        if (Check(m_p->FindChild(child.Get(), &index), "FindChild") != CM_S_OK)
            return std::nullopt;
        return index;
    }
    // Exchanges two non-empty places.
    void Swap(LONG i, LONG j) const { Check(m_p->SwapChildren(i, j), "SwapChildren"); }

    PlaceIterator<ChildList> begin() const { return PlaceIterator<ChildList>(this, 0); }
    PlaceIterator<ChildList> end() const { return PlaceIterator<ChildList>(); }
    bool Fetch(LONG& index, Event& out) const {
        if (index >= Count())
            return false;
        out = At(index);
        return true;
    }

private:
    Ref<ICuemarkChildren> m_p;
};

// The two-way links of a cuemark; links hold no references. A link whose target
// was destroyed is dropped when read, and its place goes with it.
class LinkList {
public:
    explicit LinkList(Ref<ICuemarkLinks> p) : m_p(std::move(p)) {}
    ICuemarkLinks* Get() const noexcept { return m_p.Get(); }

    LONG Count() const {
        LONG n = 0;
        Check(m_p->GetLinkCount(&n), "GetLinkCount");
        return n;
    }
    // The target at a place; empty for an empty place, an index outside, or a
    // target that no longer exists (that place is then removed).
    Event At(LONG index) const {
        Ref<ICuemark> p;
        Check(m_p->GetLink(index, p.PutVoid()), "GetLink");
        return Event(std::move(p));
    }
    // Links at index (or at the end) and, unless the other already links back to
    // this cuemark, links it back at the same place.
    void Insert(LONG index, const Event& other) const {
        Check(m_p->InsertLink(index, other.Get()), "InsertLink");
    }
    void Add(const Event& other) const { Check(m_p->AddLink(other.Get()), "AddLink"); }
    // Removes a non-empty place and the target's link back; false when there was
    // nothing at index.
    bool Remove(LONG index) const {
        return Check(m_p->RemoveLink(index), "RemoveLink") != CM_S_NOTATINDEX;
    }

    PlaceIterator<LinkList> begin() const { return PlaceIterator<LinkList>(this, 0); }
    PlaceIterator<LinkList> end() const { return PlaceIterator<LinkList>(); }
    bool Fetch(LONG& index, Event& out) const {
        for (;;) {
            if (index >= Count())
                return false;
            Ref<ICuemark> p;
            const HRESULT hr = Check(m_p->GetLink(index, p.PutVoid()), "GetLink");
            if (hr == CM_S_TARGETGONE)
                continue;
            out = Event(std::move(p));
            return true;
        }
    }

private:
    Ref<ICuemarkLinks> m_p;
};

inline ChildList Event::Children() const { return ChildList(As<ICuemarkChildren>()); }
inline LinkList Event::Links() const { return LinkList(As<ICuemarkLinks>()); }

namespace detail {

inline const OLECHAR kDataStreamName[] = OLESTR("Cuemark Data");
// The first eight bytes of every compound file.
inline const BYTE kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

inline Ref<IStream> MemoryStream() {
    Ref<IStream> p;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, p.Put()), "CreateStreamOnHGlobal");
    return p;
}

inline void Rewind(IStream* pStream) {
    LARGE_INTEGER zero = {};
    Check(pStream->Seek(zero, STREAM_SEEK_SET, nullptr), "IStream::Seek");
}

// Everything the stream holds, from its beginning.
inline std::vector<char> StreamBytes(IStream* pStream) {
    STATSTG stat = {};
    Check(pStream->Stat(&stat, STATFLAG_NONAME), "IStream::Stat");
    std::vector<char> bytes((size_t)stat.cbSize.QuadPart);
    Rewind(pStream);
    ULONG cbRead = 0;
    if (!bytes.empty())
        Check(pStream->Read(bytes.data(), (ULONG)bytes.size(), &cbRead), "IStream::Read");
    bytes.resize(cbRead);
    return bytes;
}

// The stream "Cuemark Data" opened for reading; STG_E_READFAULT when there is
// none, as the storage load answers.
inline Ref<IStream> OpenDataStream(IStorage* pStorage) {
    Ref<IStream> pStream;
    if (FAILED(pStorage->OpenStream(kDataStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                    pStream.Put())))
        throw Error(STG_E_READFAULT, "IStorage::OpenStream");
    return pStream;
}

inline void WriteFileBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    out.close();
    if (!out)
        throw Error(STG_E_WRITEFAULT, "cannot write " + path);
}

}  // namespace detail

inline void Event::Save(IStorage* pStorage) const {
    Ref<IPersistStorage> pPersist = As<IPersistStorage>();
    // A new cuemark is initialized with the storage; one that holds another storage
    // saves into this one; one that holds none (after an earlier save or load here)
    // is pointed at this storage first.
    HRESULT hr = pPersist->InitNew(pStorage);
    if (SUCCEEDED(hr)) {
        hr = pPersist->Save(pStorage, TRUE);
    } else if (hr == CO_E_ALREADYINITIALIZED) {
        hr = pPersist->Save(pStorage, FALSE);
        if (hr == E_UNEXPECTED) {
            Ref<IStream> pStream;
            Check(pStorage->CreateStream(detail::kDataStreamName,
                                         STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0,
                                         pStream.Put()),
                  "IStorage::CreateStream");
            pStream.Reset();
            Check(pPersist->SaveCompleted(pStorage), "IPersistStorage::SaveCompleted");
            hr = pPersist->Save(pStorage, TRUE);
        }
    } else {
        Check(hr, "IPersistStorage::InitNew");
    }
    // Whatever Save answered, the cuemark leaves the no-scribble state and lets go
    // of the storage, so that the file can be closed.
    pPersist->SaveCompleted(nullptr);
    pPersist->HandsOffStorage();
    Check(hr, "IPersistStorage::Save");
    Check(pStorage->Commit(0), "IStorage::Commit");
}

// A cuemark that holds or held a storage cannot be initialized again: it reads the
// stream "Cuemark Data" as the storage load would.
inline void Event::LoadFrom(IStorage* pStorage) const {
    Ref<IPersistStorage> pPersist = As<IPersistStorage>();
    const HRESULT hr = pPersist->Load(pStorage);
    if (hr != CO_E_ALREADYINITIALIZED) {
        Check(hr, "IPersistStorage::Load");
        pPersist->HandsOffStorage();
        return;
    }
    LoadFrom(detail::OpenDataStream(pStorage).Get());
}

inline void Event::Save(const std::string& path, FileKind kind) const {
    const std::string temp = path + ".cuemark-part";
    std::error_code ec;
    try {
        if (kind == FileKind::Compound) {
            Ref<IStorage> pStorage;
            Check(StgCreateDocfile(detail::Utf8ToOle(temp).c_str(),
                                   STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   pStorage.Put()),
                  "StgCreateDocfile " + path);
            Save(pStorage.Get());
        } else {
            Ref<IStream> pStream = detail::MemoryStream();
            Save(pStream.Get());
            detail::WriteFileBytes(temp, detail::StreamBytes(pStream.Get()));
        }
        std::filesystem::rename(detail::PathOf(temp), detail::PathOf(path), ec);
        if (ec)
            throw Error(STG_E_WRITEFAULT, "cannot rename onto " + path + ": " + ec.message());
    } catch (...) {
        std::filesystem::remove(detail::PathOf(temp), ec);
        throw;
    }
}

inline void Event::LoadFrom(const std::string& path) const {
    std::ifstream in(detail::PathOf(path), std::ios::binary);
    if (!in) {
        std::error_code ec;
        const bool bExists = std::filesystem::exists(detail::PathOf(path), ec);
        throw Error(bExists ? STG_E_ACCESSDENIED : STG_E_FILENOTFOUND, "cannot open " + path);
    }
    char head[sizeof detail::kCompoundSignature];
    in.read(head, sizeof head);
    const size_t cbHead = (size_t)in.gcount();
    if (cbHead == sizeof head && std::memcmp(head, detail::kCompoundSignature, sizeof head) == 0) {
        in.close();
        const detail::OleString name = detail::Utf8ToOle(path);
        Ref<IStorage> pStorage;
        HRESULT hr = StgOpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                    nullptr, 0, pStorage.Put());
        if (hr != STG_E_ACCESSDENIED) {
            Check(hr, "StgOpenStorage " + path);
            LoadFrom(pStorage.Get());
            return;
        }
        // A file that may only be read.
        Check(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                             pStorage.Put()),
              "StgOpenStorage " + path);
        LoadFrom(detail::OpenDataStream(pStorage.Get()).Get());
        return;
    }
    std::vector<char> bytes(head, head + cbHead);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Error(STG_E_READFAULT, "cannot read " + path);
    Ref<IStream> pStream = detail::MemoryStream();
    ULONG cbWritten = 0;
    if (!bytes.empty())
        Check(pStream->Write(bytes.data(), (ULONG)bytes.size(), &cbWritten), "IStream::Write");
    detail::Rewind(pStream.Get());
    LoadFrom(pStream.Get());
}

// The module, loaded by path. It stays loaded for the life of the process, so
// that no cuemark outlives its code.
class Module {
public:
#if defined(_WIN32)
    static constexpr const char* kDefaultPath = "CUEMARK.dll";
#else
    static constexpr const char* kDefaultPath = "libcuemark.so";
#endif

    static Module Load(const std::string& path = kDefaultPath) {
#if defined(_WIN32)
        HMODULE hModule = LoadLibraryA(path.c_str());
        if (!hModule)
            throw Error(CO_E_DLLNOTFOUND, "cannot load " + path);
        auto find = [&](const char* pszName) {
            return reinterpret_cast<void (*)()>(GetProcAddress(hModule, pszName));
        };
#else
        void* hModule = dlopen(path.c_str(), RTLD_NOW);
        if (!hModule) {
            const char* pError = dlerror();
            throw Error(CO_E_DLLNOTFOUND,
                        "cannot load " + path + (pError ? std::string(" (") + pError + ")" : ""));
        }
        auto find = [&](const char* pszName) {
            return reinterpret_cast<void (*)()>(dlsym(hModule, pszName));
        };
#endif
        Module module;
        module.m_pfnGetClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(find("DllGetClassObject"));
        module.m_pfnRegister = reinterpret_cast<RegisterFunction>(find("DllRegisterServer"));
        module.m_pfnCanUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(find("DllCanUnloadNow"));
        if (!module.m_pfnGetClassObject || !module.m_pfnRegister || !module.m_pfnCanUnloadNow)
            throw Error(CO_E_ERRORINDLL, path + " is not a COM server");
        return module;
    }

    // Writes the module's classes into the registry (on Linux the one the platform
    // library keeps in the process), so that CoCreateInstance and Event::New find it.
    void Register() const { Check(m_pfnRegister(), "DllRegisterServer"); }
    Ref<IClassFactory> Factory(const CLSID& clsid = CLSID_Cuemark) const {
        Ref<IClassFactory> p;
        Check(m_pfnGetClassObject(clsid, IID_IClassFactory, p.PutVoid()), "DllGetClassObject");
        return p;
    }
    // A new cuemark from the module's class object, without registration.
    Event New() const {
        Ref<ICuemark> p;
        Check(Factory()->CreateInstance(nullptr, IID_ICuemark, p.PutVoid()), "CreateInstance");
        return Event(std::move(p));
    }
    // True while no cuemark or enumerator of the module is alive.
    bool CanUnloadNow() const { return m_pfnCanUnloadNow() == S_OK; }
    LPFNGETCLASSOBJECT GetClassObject() const noexcept { return m_pfnGetClassObject; }

private:
    using RegisterFunction = HRESULT(STDAPICALLTYPE*)();
    Module() = default;
    LPFNGETCLASSOBJECT m_pfnGetClassObject = nullptr;
    RegisterFunction m_pfnRegister = nullptr;
    LPFNCANUNLOADNOW m_pfnCanUnloadNow = nullptr;
};

}  // namespace cuemark
