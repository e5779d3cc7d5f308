// Class identifiers in streams, OleSaveToStream and OleLoadFromStream.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win32/test_server.h"

namespace {

const CLSID kCuemarkClass = {0xC3E1A7D2, 0x5B40, 0x4E8A, {0x9F, 0x16, 0x2D, 0x7B, 0x04, 0xC9, 0xE5, 0xA1}};
// {7A2B9C50-...}: the class of the persistent test object, served by the test process.
const CLSID kPersistentClass = {0x7A2B9C50, 0x1D3E, 0x4F50, {0x8A, 0x61, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

// Which step of the persistence protocol a test object fails, and with what.
struct Faults {
    HRESULT hrGetClassID = S_OK;
    HRESULT hrSave = S_OK;
    HRESULT hrLoad = S_OK;
    bool bNoPersistStream = false;
};

int g_cLiveObjects = 0;

// Holds one LONG, saved as four little-endian bytes.
class PersistentValue final : public ITestValue, public IPersistStream {
public:
    explicit PersistentValue(const Faults& faults, LONG lValue = 0) : m_faults(faults), m_lValue(lValue) {
        ++g_cLiveObjects;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITestValue)) {
            *ppv = static_cast<ITestValue*>(this);
        } else if (!m_faults.bNoPersistStream &&
                   (IsEqualIID(riid, IID_IPersistStream) || IsEqualIID(riid, IID_IPersist))) {
            *ppv = static_cast<IPersistStream*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }
    HRESULT STDMETHODCALLTYPE GetValue(LONG* plValue) override {
        *plValue = m_lValue;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
        *pClassID = kPersistentClass;
        return m_faults.hrGetClassID;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override {
        if (FAILED(m_faults.hrLoad))
            return m_faults.hrLoad;
        BYTE bytes[4];
        ULONG cb = 0;
        const HRESULT hr = pStm->Read(bytes, 4, &cb);
        if (FAILED(hr))
            return hr;
        if (cb != 4)
            return STG_E_READFAULT;
        m_lValue = (LONG)((uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                          (uint32_t)bytes[3] << 24);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL) override {
        if (FAILED(m_faults.hrSave))
            return m_faults.hrSave;
        const uint32_t u = (uint32_t)m_lValue;
        const BYTE bytes[4] = {(BYTE)u, (BYTE)(u >> 8), (BYTE)(u >> 16), (BYTE)(u >> 24)};
        return pStm->Write(bytes, 4, nullptr);
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) override {
        pcbSize->QuadPart = 4;
        return S_OK;
    }

private:
    ~PersistentValue() { --g_cLiveObjects; }
    ULONG m_cRef = 1;
    Faults m_faults;
    LONG m_lValue;
};

class PersistentValueFactory final : public IClassFactory {
public:
    explicit PersistentValueFactory(const Faults& faults) : m_faults(faults) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        auto* pObject = new PersistentValue(m_faults);
        const HRESULT hr = pObject->QueryInterface(riid, ppv);
        pObject->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    const Faults& m_faults;
};

// A memory stream, the test class registered in the class table, and a check
// that no test object outlives its test.
class OlePersistence : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &m_pStream), S_OK);
        ASSERT_EQ(CoRegisterClassObject(kPersistentClass, &m_factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &m_dwCookie), S_OK);
    }
    void TearDown() override {
        EXPECT_EQ(CoRevokeClassObject(m_dwCookie), S_OK);
        EXPECT_EQ(m_pStream->Release(), 0u);
        EXPECT_EQ(g_cLiveObjects, 0);
    }

    std::string Bytes() {
        STATSTG stat;
        EXPECT_EQ(m_pStream->Stat(&stat, STATFLAG_NONAME), S_OK);
        const ULONGLONG position = Position();
        Rewind();
        std::string bytes((size_t)stat.cbSize.QuadPart, '\0');
        ULONG cb = 0;
        if (!bytes.empty()) {
            EXPECT_EQ(m_pStream->Read(&bytes[0], (ULONG)bytes.size(), &cb), S_OK);
        }
        LARGE_INTEGER back;
        back.QuadPart = (LONGLONG)position;
        m_pStream->Seek(back, STREAM_SEEK_SET, nullptr);
        return bytes;
    }
    void Append(const std::string& bytes) { ASSERT_EQ(m_pStream->Write(bytes.data(), (ULONG)bytes.size(), nullptr), S_OK); }
    void Rewind() {
        LARGE_INTEGER zero{};
        ASSERT_EQ(m_pStream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    }
    ULONGLONG Position() {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER position{};
        EXPECT_EQ(m_pStream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
        return position.QuadPart;
    }
    void SaveValue(LONG lValue) {
        Faults none;
        auto* pObject = new PersistentValue(none, lValue);
        ASSERT_EQ(OleSaveToStream(pObject, m_pStream), S_OK);
        pObject->Release();
    }

    IStream* m_pStream = nullptr;
    Faults m_faults;
    PersistentValueFactory m_factory{m_faults};
    DWORD m_dwCookie = 0;
};

}  // namespace

TEST_F(OlePersistence, WriteClassStmWritesTheSixteenBytesOfTheGuidLayout) {
    ASSERT_EQ(WriteClassStm(m_pStream, kCuemarkClass), S_OK);
    EXPECT_EQ(Bytes(), std::string("\xD2\xA7\xE1\xC3\x40\x5B\x8A\x4E\x9F\x16\x2D\x7B\x04\xC9\xE5\xA1", 16));
    Rewind();
    CLSID clsid{};
    ASSERT_EQ(ReadClassStm(m_pStream, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kCuemarkClass));
    EXPECT_EQ(Position(), 16u);
}

TEST_F(OlePersistence, ReadClassStmOfAShortStreamIsAReadFaultAndZeroesTheClass) {
    Append(std::string(15, '\x11'));
    Rewind();
    CLSID clsid = kCuemarkClass;
    EXPECT_EQ(ReadClassStm(m_pStream, &clsid), STG_E_READFAULT);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
    clsid = kCuemarkClass;
    EXPECT_EQ(ReadClassStm(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(ReadClassStm(m_pStream, nullptr), E_INVALIDARG);
    EXPECT_EQ(WriteClassStm(nullptr, clsid), E_INVALIDARG);
}

TEST_F(OlePersistence, SaveWithoutObjectWritesTheNullClass) {
    ASSERT_EQ(OleSaveToStream(nullptr, m_pStream), S_OK);
    EXPECT_EQ(Bytes(), std::string(16, '\0'));
    EXPECT_EQ(OleSaveToStream(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(OlePersistence, SaveWritesTheClassThenTheObject) {
    SaveValue(0x01020304);
    EXPECT_EQ(Bytes(), std::string("\x50\x9C\x2B\x7A\x3E\x1D\x50\x4F\x8A\x61\x0B\x2C\x3D\x4E\x5F\x60"
                                   "\x04\x03\x02\x01", 20));
    EXPECT_EQ(Position(), 20u);
}

TEST_F(OlePersistence, LoadRecreatesTheObjectAndStopsRightAfterItsBytes) {
    SaveValue(1234);
    Append("END");
    Rewind();
    ITestValue* pValue = nullptr;
    ASSERT_EQ(OleLoadFromStream(m_pStream, IID_ITestValue, reinterpret_cast<void**>(&pValue)), S_OK);
    LONG lValue = 0;
    EXPECT_EQ(pValue->GetValue(&lValue), S_OK);
    EXPECT_EQ(lValue, 1234);
    EXPECT_EQ(Position(), 20u);
    EXPECT_EQ(pValue->Release(), 0u);
}

TEST_F(OlePersistence, SaveReturnsTheFailingStepsResult) {
    Faults faults;
    faults.hrGetClassID = E_UNEXPECTED;
    auto* pObject = new PersistentValue(faults);
    EXPECT_EQ(OleSaveToStream(pObject, m_pStream), E_UNEXPECTED);
    EXPECT_EQ(Bytes(), "");
    pObject->Release();
    faults = Faults{};
    faults.hrSave = STG_E_MEDIUMFULL;
    pObject = new PersistentValue(faults);
    EXPECT_EQ(OleSaveToStream(pObject, m_pStream), STG_E_MEDIUMFULL);
    EXPECT_EQ(Bytes().size(), 16u);
    pObject->Release();
}

TEST_F(OlePersistence, LoadReturnsTheFailingStepsResultAndReleasesWhatItMade) {
    struct Case { const char* what; Faults faults; IID iid; HRESULT hr; };
    Faults loadFails;
    loadFails.hrLoad = E_FAIL;
    Faults notPersistent;
    notPersistent.bNoPersistStream = true;
    for (const Case& c : {Case{"interface not offered", Faults{}, IID_IStorage, E_NOINTERFACE},
                          Case{"no IPersistStream", notPersistent, IID_ITestValue, E_NOINTERFACE},
                          Case{"load fails", loadFails, IID_ITestValue, E_FAIL}}) {
        SCOPED_TRACE(c.what);
        m_faults = Faults{};
        ASSERT_EQ(m_pStream->SetSize(ULARGE_INTEGER{}), S_OK);
        Rewind();
        SaveValue(5);
        Rewind();
        m_faults = c.faults;
        void* pv = this;
        EXPECT_EQ(OleLoadFromStream(m_pStream, c.iid, &pv), c.hr);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(g_cLiveObjects, 0);
    }
}

TEST_F(OlePersistence, LoadOfAnUnknownOrTruncatedRecordFails) {
    ASSERT_EQ(WriteClassStm(m_pStream, kCuemarkClass), S_OK);
    Rewind();
    void* pv = this;
    EXPECT_EQ(OleLoadFromStream(m_pStream, IID_IUnknown, &pv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pv, nullptr);
    ASSERT_EQ(m_pStream->SetSize(ULARGE_INTEGER{}), S_OK);
    Rewind();
    ASSERT_EQ(WriteClassStm(m_pStream, kPersistentClass), S_OK);
    Append("\x01\x02");  // two of the object's four bytes
    Rewind();
    EXPECT_EQ(OleLoadFromStream(m_pStream, IID_IUnknown, &pv), STG_E_READFAULT);
    EXPECT_EQ(pv, nullptr);
    ASSERT_EQ(m_pStream->SetSize(ULARGE_INTEGER{}), S_OK);
    Rewind();
    Append("short");  // not even a class identifier
    Rewind();
    EXPECT_EQ(OleLoadFromStream(m_pStream, IID_IUnknown, &pv), STG_E_READFAULT);
    EXPECT_EQ(OleLoadFromStream(nullptr, IID_IUnknown, &pv), E_INVALIDARG);
    EXPECT_EQ(OleLoadFromStream(m_pStream, IID_IUnknown, nullptr), E_INVALIDARG);
}
