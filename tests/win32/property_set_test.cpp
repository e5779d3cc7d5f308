// Property sets: PROPVARIANT, the stream names of FMTIDs, IPropertyStorage
// and IPropertySetStorage over storages and streams, and damaged sets.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kSetWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kSetRead = STGM_SHARE_EXCLUSIVE | STGM_READ;
const FMTID kOwnSet = {0x1C2B3A49, 0x5867, 0x4F76, {0x85, 0x94, 0xA3, 0xB2, 0xC1, 0xD0, 0xEF, 0xFE}};

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (m_p)
            m_p->Release();
    }
    T** Put() {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    void Reset() {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// A PROPVARIANT that clears itself.
struct Value {
    Value() { PropVariantInit(&v); }
    ~Value() { EXPECT_EQ(PropVariantClear(&v), S_OK); }
    PROPVARIANT v;
};

PROPSPEC Id(PROPID id) {
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_PROPID;
    propSpec.propid = id;
    return propSpec;
}

PROPSPEC Named(const char16_t* name) {
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_LPWSTR;
    propSpec.lpwstr = const_cast<LPOLESTR>(name);
    return propSpec;
}

LPSTR TaskA(const char* text) {
    auto* p = static_cast<LPSTR>(CoTaskMemAlloc(std::strlen(text) + 1));
    std::memcpy(p, text, std::strlen(text) + 1);
    return p;
}

LPWSTR TaskW(const char16_t* text) {
    const size_t cb = (std::char_traits<char16_t>::length(text) + 1) * 2;
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    std::memcpy(p, text, cb);
    return p;
}

template <class T>
T* TaskArray(std::initializer_list<T> items) {
    auto* p = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * items.size()));
    std::copy(items.begin(), items.end(), p);
    return p;
}

// One value of each kind a simple set holds; each call makes new ones.
std::vector<PROPVARIANT> EveryKind() {
    std::vector<PROPVARIANT> values;
    auto add = [&](VARTYPE vt, auto&& fill) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = vt;
        fill(v);
        values.push_back(v);
    };
    add(VT_I1, [](PROPVARIANT& v) { v.cVal = -5; });
    add(VT_UI1, [](PROPVARIANT& v) { v.bVal = 250; });
    add(VT_I2, [](PROPVARIANT& v) { v.iVal = -1234; });
    add(VT_UI2, [](PROPVARIANT& v) { v.uiVal = 65000; });
    add(VT_BOOL, [](PROPVARIANT& v) { v.boolVal = VARIANT_TRUE; });
    add(VT_I4, [](PROPVARIANT& v) { v.lVal = -123456789; });
    add(VT_UI4, [](PROPVARIANT& v) { v.ulVal = 4000000000u; });
    add(VT_R4, [](PROPVARIANT& v) { v.fltVal = 1.5f; });
    add(VT_R8, [](PROPVARIANT& v) { v.dblVal = -2.25; });
    add(VT_ERROR, [](PROPVARIANT& v) { v.scode = STG_E_FILENOTFOUND; });
    add(VT_I8, [](PROPVARIANT& v) { v.hVal.QuadPart = -(1ll << 40); });
    add(VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = 1ull << 63; });
    add(VT_CY, [](PROPVARIANT& v) { v.cyVal.int64 = 123456; });
    add(VT_DATE, [](PROPVARIANT& v) { v.date = 43000.5; });
    add(VT_FILETIME, [](PROPVARIANT& v) { v.filetime = {0x89ABCDEF, 0x01D4F1E2}; });
    add(VT_INT, [](PROPVARIANT& v) { v.intVal = -7; });
    add(VT_UINT, [](PROPVARIANT& v) { v.uintVal = 7; });
    add(VT_EMPTY, [](PROPVARIANT&) {});
    add(VT_NULL, [](PROPVARIANT&) {});
    add(VT_LPSTR, [](PROPVARIANT& v) { v.pszVal = TaskA("caf\xe9 text"); });
    add(VT_LPWSTR, [](PROPVARIANT& v) { v.pwszVal = TaskW(u"wide \u00e9\u2713"); });
    add(VT_BSTR, [](PROPVARIANT& v) { v.bstrVal = SysAllocString(u"a bstr \u00e9"); });
    add(VT_CLSID, [](PROPVARIANT& v) { v.puuid = TaskArray({kOwnSet}); });
    add(VT_BLOB, [](PROPVARIANT& v) {
        v.blob.cbSize = 5;
        v.blob.pBlobData = TaskArray<BYTE>({1, 2, 3, 4, 5});
    });
    add(VT_CF, [](PROPVARIANT& v) {
        v.pclipdata = TaskArray({CLIPDATA{4 + 3, -1, TaskArray<BYTE>({9, 8, 7})}});
    });
    add(VT_VECTOR | VT_I2, [](PROPVARIANT& v) {
        v.cai.cElems = 3;
        v.cai.pElems = TaskArray<SHORT>({1, -2, 3});
    });
    add(VT_VECTOR | VT_UI1, [](PROPVARIANT& v) {
        v.caub.cElems = 5;
        v.caub.pElems = TaskArray<UCHAR>({1, 2, 3, 4, 5});
    });
    add(VT_VECTOR | VT_LPSTR, [](PROPVARIANT& v) {
        v.calpstr.cElems = 3;
        v.calpstr.pElems = TaskArray({TaskA("one"), TaskA(""), TaskA("three!")});
    });
    add(VT_VECTOR | VT_LPWSTR, [](PROPVARIANT& v) {
        v.calpwstr.cElems = 2;
        v.calpwstr.pElems = TaskArray({TaskW(u"x"), TaskW(u"longer \u2713")});
    });
    add(VT_VECTOR | VT_BSTR, [](PROPVARIANT& v) {
        v.cabstr.cElems = 2;
        v.cabstr.pElems = TaskArray({SysAllocString(u"b1"), SysAllocString(u"")});
    });
    add(VT_VECTOR | VT_CLSID, [](PROPVARIANT& v) {
        v.cauuid.cElems = 2;
        v.cauuid.pElems = TaskArray({kOwnSet, GUID_NULL});
    });
    add(VT_VECTOR | VT_FILETIME, [](PROPVARIANT& v) {
        v.cafiletime.cElems = 1;
        v.cafiletime.pElems = TaskArray({FILETIME{1, 2}});
    });
    add(VT_VECTOR | VT_CF, [](PROPVARIANT& v) {
        v.caclipdata.cElems = 1;
        v.caclipdata.pElems = TaskArray({CLIPDATA{4 + 2, 3, TaskArray<BYTE>({5, 6})}});
    });
    add(VT_VECTOR | VT_VARIANT, [](PROPVARIANT& v) {
        PROPVARIANT a, b;
        PropVariantInit(&a);
        PropVariantInit(&b);
        a.vt = VT_LPSTR;
        a.pszVal = TaskA("Title");
        b.vt = VT_I4;
        b.lVal = 1;
        v.capropvar.cElems = 2;
        v.capropvar.pElems = TaskArray({a, b});
    });
    return values;
}

// Whether two values hold the same, for the kinds EveryKind makes.
bool Same(const PROPVARIANT& a, const PROPVARIANT& b) {
    if (a.vt != b.vt)
        return false;
    auto sameA = [](const char* x, const char* y) { return std::strcmp(x, y) == 0; };
    auto sameW = [](const char16_t* x, const char16_t* y) { return std::u16string(x) == std::u16string(y); };
    auto sameClip = [](const CLIPDATA& x, const CLIPDATA& y) {
        return x.cbSize == y.cbSize && x.ulClipFmt == y.ulClipFmt &&
               std::memcmp(x.pClipData, y.pClipData, x.cbSize - 4) == 0;
    };
    switch (a.vt) {
    case VT_LPSTR: return sameA(a.pszVal, b.pszVal);
    case VT_LPWSTR: return sameW(a.pwszVal, b.pwszVal);
    case VT_BSTR: return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
                         std::memcmp(a.bstrVal, b.bstrVal, SysStringByteLen(a.bstrVal)) == 0;
    case VT_CLSID: return IsEqualGUID(*a.puuid, *b.puuid);
    case VT_BLOB: return a.blob.cbSize == b.blob.cbSize && std::memcmp(a.blob.pBlobData, b.blob.pBlobData, a.blob.cbSize) == 0;
    case VT_CF: return sameClip(*a.pclipdata, *b.pclipdata);
    case VT_VECTOR | VT_I2: return a.cai.cElems == b.cai.cElems && std::memcmp(a.cai.pElems, b.cai.pElems, 2 * a.cai.cElems) == 0;
    case VT_VECTOR | VT_UI1: return a.caub.cElems == b.caub.cElems && std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0;
    case VT_VECTOR | VT_CLSID: return a.cauuid.cElems == b.cauuid.cElems && std::memcmp(a.cauuid.pElems, b.cauuid.pElems, 16 * a.cauuid.cElems) == 0;
    case VT_VECTOR | VT_FILETIME: return a.cafiletime.cElems == b.cafiletime.cElems && std::memcmp(a.cafiletime.pElems, b.cafiletime.pElems, 8 * a.cafiletime.cElems) == 0;
    case VT_VECTOR | VT_LPSTR:
        for (ULONG i = 0; i < a.calpstr.cElems; ++i) {
            if (b.calpstr.cElems != a.calpstr.cElems || !sameA(a.calpstr.pElems[i], b.calpstr.pElems[i]))
                return false;
        }
        return true;
    case VT_VECTOR | VT_LPWSTR:
        for (ULONG i = 0; i < a.calpwstr.cElems; ++i) {
            if (b.calpwstr.cElems != a.calpwstr.cElems || !sameW(a.calpwstr.pElems[i], b.calpwstr.pElems[i]))
                return false;
        }
        return true;
    case VT_VECTOR | VT_BSTR:
        for (ULONG i = 0; i < a.cabstr.cElems; ++i) {
            if (b.cabstr.cElems != a.cabstr.cElems ||
                std::u16string(a.cabstr.pElems[i]) != std::u16string(b.cabstr.pElems[i]))
                return false;
        }
        return true;
    case VT_VECTOR | VT_CF:
        return a.caclipdata.cElems == b.caclipdata.cElems && sameClip(a.caclipdata.pElems[0], b.caclipdata.pElems[0]);
    case VT_VECTOR | VT_VARIANT:
        for (ULONG i = 0; i < a.capropvar.cElems; ++i) {
            if (b.capropvar.cElems != a.capropvar.cElems || !Same(a.capropvar.pElems[i], b.capropvar.pElems[i]))
                return false;
        }
        return true;
    default: return std::memcmp(&a.cVal, &b.cVal, 8) == 0;
    }
}

std::string StreamText(IStorage* pStorage, const char16_t* name) {
    Ref<IStream> stream;
    EXPECT_EQ(pStorage->OpenStream(name, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, stream.Put()), S_OK);
    if (!stream.Get())
        return std::string();
    std::string bytes(4096, '\0');
    ULONG cb = 0;
    EXPECT_EQ(stream->Read(&bytes[0], (ULONG)bytes.size(), &cb), S_OK);
    bytes.resize(cb);
    return bytes;
}

void PutStream(IStorage* pStorage, const char16_t* name, const std::string& bytes) {
    Ref<IStream> stream;
    ASSERT_EQ(pStorage->CreateStream(name, kCreate, 0, 0, stream.Put()), S_OK);
    ULONG cb = 0;
    ASSERT_EQ(stream->Write(bytes.data(), (ULONG)bytes.size(), &cb), S_OK);
}

// A storage in memory and its property set storage.
class PropertySets : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, m_storage.Put()), S_OK);
        ASSERT_EQ(m_storage->QueryInterface(IID_IPropertySetStorage, m_sets.PutVoid()), S_OK);
    }

    IPropertyStorage* Create(REFFMTID fmtid, DWORD grfFlags = PROPSETFLAG_DEFAULT) {
        IPropertyStorage* p = nullptr;
        EXPECT_EQ(m_sets->Create(fmtid, nullptr, grfFlags, kSetWrite | STGM_CREATE, &p), S_OK);
        return p;
    }
    IPropertyStorage* Open(REFFMTID fmtid, DWORD grfMode = kSetWrite) {
        IPropertyStorage* p = nullptr;
        EXPECT_EQ(m_sets->Open(fmtid, grfMode, &p), S_OK);
        return p;
    }
    static HRESULT Write(IPropertyStorage* pSet, PROPSPEC propSpec, const PROPVARIANT& v,
                         PROPID first = PID_FIRST_USABLE) {
        return pSet->WriteMultiple(1, &propSpec, &v, first);
    }
    static HRESULT WriteI4(IPropertyStorage* pSet, PROPSPEC propSpec, LONG n, PROPID first = PID_FIRST_USABLE) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return Write(pSet, propSpec, v, first);
    }
    static LONG ReadI4(IPropertyStorage* pSet, PROPSPEC propSpec) {
        Value value;
        EXPECT_EQ(pSet->ReadMultiple(1, &propSpec, &value.v), S_OK);
        EXPECT_EQ(value.v.vt, VT_I4);
        return value.v.lVal;
    }

    Ref<IStorage> m_storage;
    Ref<IPropertySetStorage> m_sets;
};

}  // namespace

TEST(PropVariant, CopyIsDeepAndClearFreesEveryKind) {
    std::vector<PROPVARIANT> values = EveryKind();
    for (PROPVARIANT& v : values) {
        SCOPED_TRACE(v.vt);
        PROPVARIANT copy;
        std::memset(&copy, 0xCC, sizeof copy);  // overwritten, not cleared
        ASSERT_EQ(PropVariantCopy(&copy, &v), S_OK);
        EXPECT_TRUE(Same(copy, v));
        if (v.vt == VT_LPSTR) {
            EXPECT_NE(copy.pszVal, v.pszVal);
        }
        EXPECT_EQ(PropVariantClear(&copy), S_OK);
        EXPECT_EQ(copy.vt, VT_EMPTY);
    }
    EXPECT_EQ(FreePropVariantArray((ULONG)values.size(), values.data()), S_OK);
    for (const PROPVARIANT& v : values)
        EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(PropVariantClear(nullptr), S_OK);
    EXPECT_EQ(FreePropVariantArray(3, nullptr), S_OK);
}

TEST(PropVariant, TypesItCannotHoldAreRefused) {
    for (VARTYPE vt : {VARTYPE(VT_ARRAY | VT_I4), VARTYPE(0x7F), VARTYPE(VT_VECTOR | VT_INT),
                       VARTYPE(VT_VECTOR | VT_EMPTY), VARTYPE(VT_VECTOR | VT_BYREF | VT_I4)}) {
        SCOPED_TRACE(vt);
        PROPVARIANT v, copy;
        PropVariantInit(&v);
        v.vt = vt;
        copy.vt = VT_I4;
        EXPECT_EQ(PropVariantCopy(&copy, &v), STG_E_INVALIDPARAMETER);
        EXPECT_EQ(copy.vt, VT_EMPTY);
        EXPECT_EQ(PropVariantClear(&v), STG_E_INVALIDPARAMETER);
        EXPECT_EQ(v.vt, vt);  // left as it was
        PROPVARIANT pair[2];
        PropVariantInit(&pair[0]);
        pair[0].vt = VT_LPSTR;
        pair[0].pszVal = TaskA("freed all the same");
        pair[1] = v;
        EXPECT_EQ(FreePropVariantArray(2, pair), STG_E_INVALIDPARAMETER);
        EXPECT_EQ(pair[0].vt, VT_EMPTY);
    }
}

TEST(PropVariant, InterfacesAreSharedWithAReference) {
    IStream* pStream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pStream), S_OK);
    PROPVARIANT v, copy;
    PropVariantInit(&v);
    v.vt = VT_STREAM;
    v.pStream = pStream;
    ASSERT_EQ(PropVariantCopy(&copy, &v), S_OK);
    EXPECT_EQ(copy.pStream, pStream);
    EXPECT_EQ(pStream->AddRef(), 3u);
    pStream->Release();
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(PropVariantClear(&v), S_OK);  // the last reference
}

TEST(FmtIdToPropStgName, NamesAsTheWellKnownTableAndTheFiveBitAlphabetSay) {
    const FMTID allOnes = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    const FMTID firstAndLastBit = {0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}};
    struct Case { FMTID fmtid; std::u16string name; };
    for (const Case& c : {Case{FMTID_SummaryInformation, u"\005SummaryInformation"},
                          Case{FMTID_DocSummaryInformation, u"\005DocumentSummaryInformation"},
                          Case{FMTID_UserDefinedProperties, u"\005DocumentSummaryInformation"},
                          Case{GUID_NULL, u"\005aaaaaaaaaaaaaaaaaaaaaaaaaa"},
                          Case{allOnes, u"\005" + std::u16string(25, u'5') + u"h"},
                          Case{firstAndLastBit, u"\005baaaaaaaaaaaaaaaaaaaaaaaae"}}) {
        OLECHAR name[CCH_MAX_PROPSTG_NAME + 1];
        ASSERT_EQ(FmtIdToPropStgName(&c.fmtid, name), S_OK);
        EXPECT_EQ(std::u16string(name), c.name);
        if (IsEqualGUID(c.fmtid, FMTID_UserDefinedProperties))
            continue;  // shares its stream with the document summary
        FMTID back;
        ASSERT_EQ(PropStgNameToFmtId(name, &back), S_OK);
        EXPECT_TRUE(IsEqualGUID(back, c.fmtid));
    }
    OLECHAR upper[] = u"\005BAAAAAAAAAAAAAAAAAAAAAAAAE";
    FMTID back;
    ASSERT_EQ(PropStgNameToFmtId(upper, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, firstAndLastBit));
    for (const char16_t* bad : {u"SummaryInformation", u"\005aaaa", u"\005aaaaaaaaaaaaaaaaaaaaaaaaa6",
                                u"aaaaaaaaaaaaaaaaaaaaaaaaaaa", u""}) {
        EXPECT_EQ(PropStgNameToFmtId(const_cast<LPOLESTR>(bad), &back), STG_E_INVALIDNAME);
    }
    EXPECT_EQ(FmtIdToPropStgName(nullptr, upper), E_INVALIDARG);
    EXPECT_EQ(PropStgNameToFmtId(upper, nullptr), E_INVALIDARG);
}

// Every kind, in a Unicode and in an ANSI set, written, saved and read back.
TEST_F(PropertySets, EveryKindReadsBackAsWritten) {
    for (DWORD grfFlags : {(DWORD)PROPSETFLAG_DEFAULT, (DWORD)PROPSETFLAG_ANSI}) {
        SCOPED_TRACE(grfFlags);
        std::vector<PROPVARIANT> values = EveryKind();
        std::vector<PROPSPEC> specs;
        for (size_t i = 0; i < values.size(); ++i)
            specs.push_back(Id(PID_FIRST_USABLE + (PROPID)i));
        {
            Ref<IPropertyStorage> set;
            set.Attach(Create(kOwnSet, grfFlags));
            ASSERT_EQ(set->WriteMultiple((ULONG)values.size(), specs.data(), values.data(), PID_FIRST_USABLE),
                      S_OK);
        }
        Ref<IPropertyStorage> set;
        set.Attach(Open(kOwnSet, kSetRead));
        std::vector<PROPVARIANT> read(values.size());
        ASSERT_EQ(set->ReadMultiple((ULONG)specs.size(), specs.data(), read.data()), S_OK);
        for (size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(values[i].vt);
            PROPVARIANT expected = values[i];
            // A Unicode set keeps what an ANSI string cannot; an ANSI set
            // gives a wide string back as the code page has it.
            EXPECT_TRUE(Same(read[i], expected) ||
                        (grfFlags == PROPSETFLAG_ANSI && (expected.vt == VT_BSTR || expected.vt == (VT_VECTOR | VT_BSTR))));
        }
        STATPROPSETSTG stat;
        ASSERT_EQ(set->Stat(&stat), S_OK);
        EXPECT_EQ(stat.grfFlags, grfFlags);
        EXPECT_TRUE(IsEqualGUID(stat.fmtid, kOwnSet));
        FreePropVariantArray((ULONG)read.size(), read.data());
        FreePropVariantArray((ULONG)values.size(), values.data());
    }
}

// The bytes of the smallest ANSI set with one string, field by field.
TEST_F(PropertySets, WritesTheSerializedFormat) {
    Ref<IPropertyStorage> set;
    set.Attach(Create(FMTID_SummaryInformation, PROPSETFLAG_ANSI));
    PROPVARIANT title;
    PropVariantInit(&title);
    title.vt = VT_LPSTR;
    title.pszVal = const_cast<LPSTR>("Ab");
    ASSERT_EQ(Write(set.Get(), Id(PIDSI_TITLE), title), S_OK);
    set.Reset();
    const BYTE expected[] = {
        0xFE, 0xFF, 0x00, 0x00, 0x0A, 0x00, 0x02, 0x00,  // byte order, version 0, Win32 10.0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // class
        0x01, 0x00, 0x00, 0x00,                          // one section
        0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10, 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9,
        0x30, 0x00, 0x00, 0x00,  // at 48
        0x3C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // 60 bytes, 3 properties
        0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  // code page at 32
        0x00, 0x00, 0x00, 0x80, 0x28, 0x00, 0x00, 0x00,  // locale at 40
        0x02, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,  // title at 48
        0x02, 0x00, 0x00, 0x00, 0xE4, 0x04, 0x00, 0x00,  // VT_I2 1252
        0x13, 0x00, 0x00, 0x00, 0x09, 0x04, 0x00, 0x00,  // VT_UI4 0x0409
        0x1E, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'A', 'b', 0x00, 0x00,  // VT_LPSTR "Ab"
    };
    EXPECT_EQ(StreamText(m_storage.Get(), u"\005SummaryInformation"),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST_F(PropertySets, ReadMultipleFindsByIdAndByName) {
    Ref<IPropertyStorage> set;
    set.Attach(Create(kOwnSet));
    ASSERT_EQ(WriteI4(set.Get(), Named(u"Reel"), 7, 100), S_OK);
    ASSERT_EQ(WriteI4(set.Get(), Id(5), 5), S_OK);
    EXPECT_EQ(ReadI4(set.Get(), Id(100)), 7);        // the name took the first free PROPID from 100
    EXPECT_EQ(ReadI4(set.Get(), Named(u"REEL")), 7);  // names compare without regard to case
    PROPSPEC specs[] = {Id(5), Id(6), Named(u"none")};
    PROPVARIANT values[3];
    ASSERT_EQ(set->ReadMultiple(3, specs, values), S_OK);
    EXPECT_EQ(values[0].lVal, 5);
    EXPECT_EQ(values[1].vt, VT_EMPTY);
    EXPECT_EQ(values[2].vt, VT_EMPTY);
    EXPECT_EQ(set->ReadMultiple(1, &specs[1], values), S_FALSE);
    Value codePage;
    PROPSPEC cp = Id(PID_CODEPAGE);
    ASSERT_EQ(set->ReadMultiple(1, &cp, &codePage.v), S_OK);
    EXPECT_EQ(codePage.v.vt, VT_I2);
    EXPECT_EQ(codePage.v.iVal, (SHORT)CP_WINUNICODE);
    PROPSPEC bad;
    bad.ulKind = 7;
    EXPECT_EQ(set->ReadMultiple(1, &bad, values), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(set->ReadMultiple(1, nullptr, values), STG_E_INVALIDPOINTER);
}

TEST_F(PropertySets, WriteMultipleRefusesWhatTheSetKeepsForItselfAndChangesNothingThen) {
    Ref<IPropertyStorage> set;
    set.Attach(Create(kOwnSet));
    PROPVARIANT i4, stream, array, nullString;
    PropVariantInit(&i4);
    i4.vt = VT_I4;
    PropVariantInit(&stream);
    stream.vt = VT_STREAM;
    PropVariantInit(&array);
    array.vt = VT_ARRAY | VT_I4;
    PropVariantInit(&nullString);
    nullString.vt = VT_LPSTR;
    struct Case { PROPSPEC propSpec; PROPVARIANT value; PROPID first; HRESULT hr; };
    for (const Case& c : {Case{Id(PID_DICTIONARY), i4, 2, STG_E_INVALIDPARAMETER},
                          Case{Id(PID_BEHAVIOR), i4, 2, STG_E_INVALIDPARAMETER},
                          Case{Id(0x80000005), i4, 2, STG_E_INVALIDPARAMETER},
                          Case{Id(PID_LOCALE), i4, 2, STG_E_INVALIDPARAMETER},  // a VT_UI4
                          Case{Id(9), stream, 2, STG_E_PROPSETMISMATCHED},
                          Case{Id(9), array, 2, STG_E_INVALIDPARAMETER},
                          Case{Id(9), nullString, 2, STG_E_INVALIDPARAMETER},
                          Case{Named(u""), i4, 2, STG_E_INVALIDPARAMETER},
                          Case{Named(u"new"), i4, 1, STG_E_INVALIDPARAMETER},
                          Case{Named(u"new"), i4, PID_MIN_READONLY, STG_E_INVALIDPARAMETER}}) {
        SCOPED_TRACE(c.hr);
        // The first of the two is fine; the second fails and takes it along.
        PROPSPEC specs[] = {Id(3), c.propSpec};
        PROPVARIANT values[] = {i4, c.value};
        EXPECT_EQ(set->WriteMultiple(2, specs, values, c.first), c.hr);
        Value v;
        EXPECT_EQ(set->ReadMultiple(1, specs, &v.v), S_FALSE);
    }
    // The code page is set only while the set holds no properties.
    PROPVARIANT cp;
    PropVariantInit(&cp);
    cp.vt = VT_I2;
    cp.iVal = 1252;
    EXPECT_EQ(Write(set.Get(), Id(PID_CODEPAGE), cp), S_OK);
    ASSERT_EQ(WriteI4(set.Get(), Id(3), 3), S_OK);
    cp.iVal = (SHORT)CP_WINUNICODE;
    EXPECT_EQ(Write(set.Get(), Id(PID_CODEPAGE), cp), STG_E_INVALIDPARAMETER);
    STATPROPSETSTG stat;
    ASSERT_EQ(set->Stat(&stat), S_OK);
    EXPECT_EQ(stat.grfFlags, (DWORD)PROPSETFLAG_ANSI);
}

TEST_F(PropertySets, NamesAndDeletion) {
    Ref<IPropertyStorage> set;
    set.Attach(Create(kOwnSet));
    ASSERT_EQ(WriteI4(set.Get(), Id(2), 2), S_OK);
    ASSERT_EQ(WriteI4(set.Get(), Id(3), 3), S_OK);
    PROPID ids[] = {2, 3, 4};
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"two"), const_cast<LPOLESTR>(u"three")};
    ASSERT_EQ(set->WritePropertyNames(2, ids, names), S_OK);
    LPOLESTR taken[] = {const_cast<LPOLESTR>(u"TWO")};
    EXPECT_EQ(set->WritePropertyNames(1, &ids[1], taken), STG_E_INVALIDPARAMETER);
    PROPID reserved[] = {PID_CODEPAGE};
    EXPECT_EQ(set->WritePropertyNames(1, reserved, names), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(ReadI4(set.Get(), Named(u"three")), 3);

    LPOLESTR read[3];
    ASSERT_EQ(set->ReadPropertyNames(3, ids, read), S_OK);
    EXPECT_EQ(std::u16string(read[0]), u"two");
    EXPECT_EQ(std::u16string(read[1]), u"three");
    EXPECT_EQ(read[2], nullptr);
    CoTaskMemFree(read[0]);
    CoTaskMemFree(read[1]);
    ASSERT_EQ(set->DeletePropertyNames(1, ids), S_OK);
    EXPECT_EQ(set->ReadPropertyNames(1, ids, read), S_FALSE);

    PROPSPEC del[] = {Named(u"three"), Id(99)};
    ASSERT_EQ(set->DeleteMultiple(2, del), S_OK);
    PROPSPEC three = Id(3);
    Value v;
    EXPECT_EQ(set->ReadMultiple(1, &three, &v.v), S_FALSE);
    PROPSPEC codePage = Id(PID_CODEPAGE);
    EXPECT_EQ(set->DeleteMultiple(1, &codePage), STG_E_INVALIDPARAMETER);

    IEnumSTATPROPSTG* pEnum = nullptr;
    ASSERT_EQ(set->Enum(&pEnum), S_OK);
    STATPROPSTG stat[4];
    ULONG n = 0;
    EXPECT_EQ(pEnum->Next(4, stat, &n), S_FALSE);
    ASSERT_EQ(n, 2u);  // the locale and 2
    EXPECT_EQ(stat[0].propid, PID_LOCALE);
    EXPECT_EQ(stat[1].propid, 2u);
    EXPECT_EQ(stat[1].vt, VT_I4);
    EXPECT_EQ(stat[1].lpwstrName, nullptr);
    EXPECT_EQ(stat[2].propid, 0u);  // what Next did not fill is zeroed
    pEnum->Release();
}

TEST_F(PropertySets, CaseSensitiveNamesNeedVersion1) {
    {
        Ref<IPropertyStorage> set;
        set.Attach(Create(kOwnSet, PROPSETFLAG_CASE_SENSITIVE));
        ASSERT_EQ(WriteI4(set.Get(), Named(u"Name"), 1), S_OK);
        ASSERT_EQ(WriteI4(set.Get(), Named(u"NAME"), 2), S_OK);
        EXPECT_EQ(ReadI4(set.Get(), Named(u"Name")), 1);
        EXPECT_EQ(ReadI4(set.Get(), Named(u"NAME")), 2);
        STATPROPSETSTG stat;
        ASSERT_EQ(set->Stat(&stat), S_OK);
        EXPECT_EQ(stat.grfFlags, (DWORD)PROPSETFLAG_CASE_SENSITIVE);
    }
    OLECHAR name[CCH_MAX_PROPSTG_NAME + 1];
    ASSERT_EQ(FmtIdToPropStgName(&kOwnSet, name), S_OK);
    EXPECT_EQ(StreamText(m_storage.Get(), name)[2], 1);
}

TEST_F(PropertySets, CreateOpenAndTheirModes) {
    IPropertyStorage* p = nullptr;
    EXPECT_EQ(m_sets->Open(FMTID_SummaryInformation, kSetRead, &p), STG_E_FILENOTFOUND);
    const CLSID clsid = {0xAAAA, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_EQ(m_sets->Create(FMTID_SummaryInformation, &clsid, 0, kSetWrite, &p), S_OK);
    ASSERT_EQ(WriteI4(p, Id(PIDSI_PAGECOUNT), 3), S_OK);
    IPropertyStorage* pAgain = nullptr;
    EXPECT_EQ(m_sets->Open(FMTID_SummaryInformation, kSetRead, &pAgain), STG_E_ACCESSDENIED);  // open already
    p->Release();
    EXPECT_EQ(m_sets->Create(FMTID_SummaryInformation, nullptr, 0, kSetWrite, &p), STG_E_FILEALREADYEXISTS);
    struct Case { DWORD grfFlags; DWORD grfMode; };
    for (const Case& c : {Case{PROPSETFLAG_NONSIMPLE, kSetWrite}, Case{0x100, kSetWrite},
                          Case{0, STGM_SHARE_DENY_WRITE | STGM_READWRITE}, Case{0, kSetWrite | STGM_TRANSACTED},
                          Case{0, kSetRead}}) {
        EXPECT_EQ(m_sets->Create(kOwnSet, nullptr, c.grfFlags, c.grfMode, &p), STG_E_INVALIDFLAG);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(m_sets->Open(FMTID_SummaryInformation, STGM_SHARE_DENY_NONE | STGM_READ, &p), STG_E_INVALIDFLAG);

    Ref<IPropertyStorage> read;
    read.Attach(Open(FMTID_SummaryInformation, kSetRead));
    EXPECT_EQ(ReadI4(read.Get(), Id(PIDSI_PAGECOUNT)), 3);
    STATPROPSETSTG stat;
    ASSERT_EQ(read->Stat(&stat), S_OK);
    EXPECT_TRUE(IsEqualGUID(stat.clsid, clsid));
    EXPECT_EQ(WriteI4(read.Get(), Id(2), 1), STG_E_ACCESSDENIED);
    EXPECT_EQ(read->SetClass(clsid), STG_E_ACCESSDENIED);
    read.Reset();

    // STGM_CREATE replaces the set.
    ASSERT_EQ(m_sets->Create(FMTID_SummaryInformation, nullptr, 0, kSetWrite | STGM_CREATE, &p), S_OK);
    p->Release();
    read.Attach(Open(FMTID_SummaryInformation, kSetRead));
    PROPSPEC pages = Id(PIDSI_PAGECOUNT);
    Value v;
    EXPECT_EQ(read->ReadMultiple(1, &pages, &v.v), S_FALSE);
}

TEST_F(PropertySets, ChangesReachTheStreamOnCommitAndWithTheLastRelease) {
    Ref<IPropertyStorage> set;
    set.Attach(Create(kOwnSet));
    OLECHAR name[CCH_MAX_PROPSTG_NAME + 1];
    ASSERT_EQ(FmtIdToPropStgName(&kOwnSet, name), S_OK);
    ASSERT_EQ(WriteI4(set.Get(), Id(2), 1), S_OK);
    ASSERT_EQ(set->Commit(STGC_DEFAULT), S_OK);
    ASSERT_EQ(WriteI4(set.Get(), Id(2), 2), S_OK);
    ASSERT_EQ(set->Revert(), S_OK);  // a simple set has nothing to go back to
    set.Reset();
    set.Attach(Open(kOwnSet, kSetRead));
    EXPECT_EQ(ReadI4(set.Get(), Id(2)), 2);
}

// The document summary and the user-defined properties are two sections of
// one stream.
TEST_F(PropertySets, UserDefinedPropertiesShareTheDocumentSummaryStream) {
    {
        Ref<IPropertyStorage> user;
        user.Put()[0] = Create(FMTID_UserDefinedProperties);
        ASSERT_EQ(WriteI4(user.Get(), Named(u"Reel"), 2), S_OK);
    }
    {
        Ref<IPropertyStorage> doc;
        doc.Put()[0] = Open(FMTID_DocSummaryInformation);  // made along with it
        ASSERT_EQ(WriteI4(doc.Get(), Id(PIDDSI_LINECOUNT), 9), S_OK);
    }
    {
        Ref<IPropertyStorage> user;
        user.Put()[0] = Open(FMTID_UserDefinedProperties, kSetRead);
        EXPECT_EQ(ReadI4(user.Get(), Named(u"Reel")), 2);
    }
    ASSERT_EQ(m_sets->Delete(FMTID_UserDefinedProperties), S_OK);
    IPropertyStorage* p = nullptr;
    EXPECT_EQ(m_sets->Open(FMTID_UserDefinedProperties, kSetRead, &p), STG_E_FILENOTFOUND);
    {
        Ref<IPropertyStorage> doc;
        doc.Put()[0] = Open(FMTID_DocSummaryInformation, kSetRead);
        EXPECT_EQ(ReadI4(doc.Get(), Id(PIDDSI_LINECOUNT)), 9);
    }
    EXPECT_EQ(m_sets->Delete(FMTID_UserDefinedProperties), STG_E_FILENOTFOUND);
    ASSERT_EQ(m_sets->Delete(FMTID_DocSummaryInformation), S_OK);
    EXPECT_EQ(m_sets->Delete(FMTID_DocSummaryInformation), STG_E_FILENOTFOUND);
}

TEST_F(PropertySets, EnumListsTheSetsOfTheStorage) {
    for (const FMTID* pfmtid : {&FMTID_SummaryInformation, &kOwnSet}) {
        IPropertyStorage* p = Create(*pfmtid, pfmtid == &kOwnSet ? PROPSETFLAG_ANSI : 0);
        p->Release();
    }
    PutStream(m_storage.Get(), u"plain stream", "x");
    PutStream(m_storage.Get(), u"\005aaaaaaaaaaaaaaaaaaaaaaaaab", "not a property set");
    IEnumSTATPROPSETSTG* pEnum = nullptr;
    ASSERT_EQ(m_sets->Enum(&pEnum), S_OK);
    STATPROPSETSTG stat[4];
    ULONG n = 0;
    EXPECT_EQ(pEnum->Next(4, stat, &n), S_FALSE);
    ASSERT_EQ(n, 3u);
    int found = 0;
    for (ULONG i = 0; i < n; ++i) {
        if (IsEqualGUID(stat[i].fmtid, kOwnSet)) {
            EXPECT_EQ(stat[i].grfFlags, (DWORD)PROPSETFLAG_ANSI);
            ++found;
        } else if (IsEqualGUID(stat[i].fmtid, FMTID_SummaryInformation)) {
            EXPECT_EQ(stat[i].grfFlags, 0u);
            EXPECT_EQ(stat[i].dwOSVersion, 0x0002000Au);
            ++found;
        }
    }
    EXPECT_EQ(found, 2);  // and the damaged one by its name alone
    IEnumSTATPROPSETSTG* pClone = nullptr;
    ASSERT_EQ(pEnum->Reset(), S_OK);
    ASSERT_EQ(pEnum->Skip(2), S_OK);
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
    EXPECT_EQ(pClone->Next(1, stat, nullptr), S_OK);
    EXPECT_EQ(pClone->Next(1, stat, nullptr), S_FALSE);
    pClone->Release();
    pEnum->Release();
}

TEST_F(PropertySets, TheStorageIsThePropertySetStorage) {
    Ref<IUnknown> fromSets, fromStorage;
    ASSERT_EQ(m_sets->QueryInterface(IID_IUnknown, fromSets.PutVoid()), S_OK);
    ASSERT_EQ(m_storage->QueryInterface(IID_IUnknown, fromStorage.PutVoid()), S_OK);
    EXPECT_EQ(fromSets.Get(), fromStorage.Get());
    Ref<IStorage> back;
    ASSERT_EQ(m_sets->QueryInterface(IID_IStorage, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), m_storage.Get());

    // StgCreatePropSetStg gives an object of its own over any IStorage.
    Ref<IPropertySetStorage> own;
    ASSERT_EQ(StgCreatePropSetStg(m_storage.Get(), 0, own.Put()), S_OK);
    Ref<IStorage> none;
    EXPECT_EQ(own->QueryInterface(IID_IStorage, none.PutVoid()), E_NOINTERFACE);
    IPropertyStorage* p = nullptr;
    ASSERT_EQ(own->Create(kOwnSet, nullptr, 0, kSetWrite, &p), S_OK);
    p->Release();
    ASSERT_EQ(m_sets->Open(kOwnSet, kSetRead, &p), S_OK);
    p->Release();
    EXPECT_EQ(StgCreatePropSetStg(nullptr, 0, own.Put()), STG_E_INVALIDPOINTER);
    EXPECT_EQ(StgCreatePropSetStg(m_storage.Get(), 1, own.Put()), STG_E_INVALIDPARAMETER);
}

// A set in a stream of the host's, buffered or not.
TEST(StgCreatePropStg, ASetInAStream) {
    Ref<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    IPropertyStorage* pSet = nullptr;
    ASSERT_EQ(StgCreatePropStg(stream.Get(), kOwnSet, nullptr, PROPSETFLAG_UNBUFFERED, 0, &pSet), S_OK);
    PROPSPEC propSpec = Id(2);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 41;
    ASSERT_EQ(pSet->WriteMultiple(1, &propSpec, &v, 2), S_OK);
    // Unbuffered: the stream has it while the set is still open.
    Ref<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.Put()), S_OK);
    IPropertyStorage* pRead = nullptr;
    ASSERT_EQ(StgOpenPropStg(clone.Get(), kOwnSet, 0, 0, &pRead), S_OK);
    Value read;
    ASSERT_EQ(pRead->ReadMultiple(1, &propSpec, &read.v), S_OK);
    EXPECT_EQ(read.v.lVal, 41);
    pRead->Release();
    pSet->Release();

    EXPECT_EQ(StgOpenPropStg(stream.Get(), FMTID_SummaryInformation, 0, 0, &pRead), STG_E_FILENOTFOUND);
    Ref<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, storage.Put()), S_OK);
    EXPECT_EQ(StgCreatePropStg(storage.Get(), kOwnSet, nullptr, 0, 0, &pSet), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(StgCreatePropStg(stream.Get(), kOwnSet, nullptr, PROPSETFLAG_NONSIMPLE, 0, &pSet),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(StgCreatePropStg(stream.Get(), kOwnSet, nullptr, 0, 1, &pSet), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(StgOpenPropStg(nullptr, kOwnSet, 0, 0, &pSet), STG_E_INVALIDPOINTER);
}

// Damaged sets give STG_E_INVALIDHEADER; a set cut at any length never
// crashes.
TEST_F(PropertySets, DamagedSetsAreRefused) {
    {
        Ref<IPropertyStorage> set;
        set.Attach(Create(kOwnSet));
        std::vector<PROPVARIANT> values = EveryKind();
        std::vector<PROPSPEC> specs;
        for (size_t i = 0; i < values.size(); ++i)
            specs.push_back(Id(PID_FIRST_USABLE + (PROPID)i));
        ASSERT_EQ(set->WriteMultiple((ULONG)values.size(), specs.data(), values.data(), 2), S_OK);
        ASSERT_EQ(WriteI4(set.Get(), Named(u"named"), 1, 1000), S_OK);
        FreePropVariantArray((ULONG)values.size(), values.data());
    }
    OLECHAR name[CCH_MAX_PROPSTG_NAME + 1];
    ASSERT_EQ(FmtIdToPropStgName(&kOwnSet, name), S_OK);
    const std::string good = StreamText(m_storage.Get(), name);
    auto with = [&](size_t at, std::initializer_list<BYTE> bytes) {
        std::string damaged = good;
        size_t i = at;
        for (BYTE b : bytes)
            damaged[i++] = (char)b;
        return damaged;
    };
    for (const std::string& damaged : {with(0, {0xFF, 0xFE}), with(2, {2}), with(24, {0, 0, 0, 0}),
                                       with(44, {0xFF, 0xFF, 0, 0}), with(48, {0xFF, 0xFF, 0xFF, 0x7F}),
                                       with(52, {0xFF, 0xFF, 0xFF, 0x0F}), good.substr(0, 20)}) {
        PutStream(m_storage.Get(), name, damaged);
        IPropertyStorage* p = nullptr;
        EXPECT_EQ(m_sets->Open(kOwnSet, kSetRead, &p), STG_E_INVALIDHEADER);
    }
    for (size_t cb = 0; cb < good.size(); ++cb) {
        PutStream(m_storage.Get(), name, good.substr(0, cb));
        IPropertyStorage* p = nullptr;
        const HRESULT hr = m_sets->Open(kOwnSet, kSetRead, &p);
        EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == S_OK) << cb;
        if (p)
            p->Release();
    }
}
