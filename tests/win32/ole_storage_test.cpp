// The OLE helpers over storages: class, clipboard format and user type,
// convert bit, clipboard format names, and the extended create and open.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
const CLSID kClass = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

std::string Bytes(IStorage* pStorage, const char16_t* name) {
    IStream* pStream = nullptr;
    EXPECT_EQ(pStorage->OpenStream(name, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &pStream), S_OK);
    if (!pStream)
        return std::string();
    std::string bytes(1024, '\0');
    ULONG cb = 0;
    EXPECT_EQ(pStream->Read(&bytes[0], (ULONG)bytes.size(), &cb), S_OK);
    pStream->Release();
    bytes.resize(cb);
    return bytes;
}

void Put(IStorage* pStorage, const char16_t* name, const std::string& bytes) {
    IStream* pStream = nullptr;
    ASSERT_EQ(pStorage->CreateStream(name, kCreate, 0, 0, &pStream), S_OK);
    ULONG cb = 0;
    ASSERT_EQ(pStream->Write(bytes.data(), (ULONG)bytes.size(), &cb), S_OK);
    pStream->Release();
}

std::string Le32(DWORD v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }
std::string Ansi(const std::string& s) { return Le32((DWORD)s.size() + 1) + s + std::string(1, '\0'); }
std::string Wide(const std::u16string& s) {
    std::string out = Le32((DWORD)s.size() + 1);
    for (char16_t c : s + u'\0')
        out += std::string{(char)c, (char)(c >> 8)};
    return out;
}

class OleStorage : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, &m_pStorage), S_OK); }
    void TearDown() override { EXPECT_EQ(m_pStorage->Release(), 0u); }
    IStorage* m_pStorage = nullptr;
};

}  // namespace

TEST_F(OleStorage, ClassOfAStorage) {
    ASSERT_EQ(WriteClassStg(m_pStorage, kClass), S_OK);
    CLSID clsid;
    ASSERT_EQ(ReadClassStg(m_pStorage, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kClass));
    EXPECT_EQ(WriteClassStg(nullptr, kClass), E_INVALIDARG);
    EXPECT_EQ(ReadClassStg(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(ReadClassStg(m_pStorage, nullptr), E_INVALIDARG);
}

// The stream as the layout has it, with the ProgID the registry gives.
TEST_F(OleStorage, WriteFmtUserTypeStgWritesTheCompObjStream) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{12345678-9ABC-DEF0-0123-456789ABCDEF}\\ProgID", REG_SZ,
                           "Cue.Sheet.1", 11),
              ERROR_SUCCESS);
    ASSERT_EQ(WriteClassStg(m_pStorage, kClass), S_OK);
    ASSERT_EQ(WriteFmtUserTypeStg(m_pStorage, CF_TEXT, const_cast<LPOLESTR>(u"Cue sheet")), S_OK);
    const std::string header = Le32(0xFFFE0001) + Le32(0x00000A03) + Le32(0xFFFFFFFF) +
                               std::string("\x78\x56\x34\x12\xBC\x9A\xF0\xDE\x01\x23\x45\x67\x89\xAB\xCD\xEF", 16);
    const std::string expected = header + Ansi("Cue sheet") + Le32(0xFFFFFFFF) + Le32(CF_TEXT) + Ansi("Cue.Sheet.1") +
                                 Le32(0x71B239F4) + Wide(u"Cue sheet") + Le32(0xFFFFFFFF) + Le32(CF_TEXT) +
                                 Wide(u"Cue.Sheet.1");
    EXPECT_EQ(Bytes(m_pStorage, u"\1CompObj"), expected);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{12345678-9ABC-DEF0-0123-456789ABCDEF}\\ProgID");
}

TEST_F(OleStorage, ReadFmtUserTypeStgReadsBackWhatWasWritten) {
    const UINT registered = RegisterClipboardFormatW(u"Cue Sheet Format");
    struct Case { CLIPFORMAT cf; std::u16string userType; };
    for (const Case& c : {Case{CF_TEXT, u"Plain"}, Case{0, u"No format"}, Case{(CLIPFORMAT)registered, u"Named"},
                          Case{CF_UNICODETEXT, u"Beyond ANSI \u2713\u00e9"}, Case{CF_DIB, u""}}) {
        SCOPED_TRACE(c.cf);
        ASSERT_EQ(WriteFmtUserTypeStg(m_pStorage, c.cf, const_cast<LPOLESTR>(c.userType.c_str())), S_OK);
        CLIPFORMAT cf = 77;
        LPOLESTR userType = nullptr;
        ASSERT_EQ(ReadFmtUserTypeStg(m_pStorage, &cf, &userType), S_OK);
        EXPECT_EQ(cf, c.cf);
        EXPECT_EQ(userType ? std::u16string(userType) : std::u16string(), c.userType);
        CoTaskMemFree(userType);
        ASSERT_EQ(ReadFmtUserTypeStg(m_pStorage, nullptr, nullptr), S_OK);
    }
    EXPECT_EQ(WriteFmtUserTypeStg(m_pStorage, 0xFFF0, const_cast<LPOLESTR>(u"x")), DV_E_CLIPFORMAT);
    EXPECT_EQ(WriteFmtUserTypeStg(m_pStorage, CF_TEXT, nullptr), E_INVALIDARG);
}

// An ANSI-only stream as older writers leave it, and one that ends early.
TEST_F(OleStorage, ReadFmtUserTypeStgTakesAnsiOnlyStreamsAndRefusesShortOnes) {
    const std::string header = Le32(0xFFFE0001) + Le32(0x00000A03) + Le32(0xFFFFFFFF) + std::string(16, '\0');
    Put(m_pStorage, u"\1CompObj", header + Ansi("Old doc") + Ansi("Old Format"));
    CLIPFORMAT cf = 0;
    LPOLESTR userType = nullptr;
    ASSERT_EQ(ReadFmtUserTypeStg(m_pStorage, &cf, &userType), S_OK);
    EXPECT_EQ(std::u16string(userType), u"Old doc");
    CoTaskMemFree(userType);
    EXPECT_EQ(cf, (CLIPFORMAT)RegisterClipboardFormatA("OLD FORMAT"));  // registered, the same name
    for (size_t cb : {0, 27, 35, 40}) {
        Put(m_pStorage, u"\1CompObj", (header + Ansi("Old doc") + Ansi("Old Format")).substr(0, cb));
        EXPECT_EQ(ReadFmtUserTypeStg(m_pStorage, &cf, &userType), STG_E_READFAULT) << cb;
        EXPECT_EQ(userType, nullptr);
    }
    ASSERT_EQ(m_pStorage->DestroyElement(u"\1CompObj"), S_OK);
    EXPECT_EQ(ReadFmtUserTypeStg(m_pStorage, &cf, &userType), STG_E_FILENOTFOUND);
}

TEST_F(OleStorage, TheConvertBitLivesInTheOleStream) {
    EXPECT_EQ(GetConvertStg(m_pStorage), STG_E_FILENOTFOUND);
    ASSERT_EQ(SetConvertStg(m_pStorage, FALSE), S_OK);  // nothing to clear, no stream made
    EXPECT_EQ(GetConvertStg(m_pStorage), STG_E_FILENOTFOUND);
    ASSERT_EQ(SetConvertStg(m_pStorage, TRUE), S_OK);
    EXPECT_EQ(GetConvertStg(m_pStorage), S_OK);
    EXPECT_EQ(Bytes(m_pStorage, u"\1Ole"), Le32(0x02000001) + Le32(4) + std::string(12, '\0'));
    ASSERT_EQ(SetConvertStg(m_pStorage, FALSE), S_OK);
    EXPECT_EQ(GetConvertStg(m_pStorage), S_FALSE);

    // A linked object's stream keeps its other flags and what follows them.
    const std::string linked = Le32(0x02000001) + Le32(1) + Le32(0) + Le32(0) + Le32(3) + "abc";
    Put(m_pStorage, u"\1Ole", linked);
    ASSERT_EQ(SetConvertStg(m_pStorage, TRUE), S_OK);
    EXPECT_EQ(Bytes(m_pStorage, u"\1Ole"), Le32(0x02000001) + Le32(5) + linked.substr(8));
    Put(m_pStorage, u"\1Ole", "short");
    EXPECT_EQ(GetConvertStg(m_pStorage), STG_E_READFAULT);
    EXPECT_EQ(GetConvertStg(nullptr), E_INVALIDARG);
}

TEST(ClipboardFormats, NamesRegisterOnceWithoutRegardToCase) {
    const UINT first = RegisterClipboardFormatW(u"Cuemark Test Format");
    EXPECT_GE(first, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormatW(u"CUEMARK test format"), first);
    EXPECT_EQ(RegisterClipboardFormatA("cuemark TEST format"), first);
    EXPECT_NE(RegisterClipboardFormatW(u"Another Test Format"), first);
    OLECHAR name[64];
    EXPECT_EQ(GetClipboardFormatNameW(first, name, 64), 19);
    EXPECT_EQ(std::u16string(name), u"Cuemark Test Format");
    EXPECT_EQ(GetClipboardFormatNameW(first, name, 8), 7);
    EXPECT_EQ(std::u16string(name), u"Cuemark");
    char ansi[64];
    EXPECT_EQ(GetClipboardFormatNameA(first, ansi, 64), 19);
    EXPECT_STREQ(ansi, "Cuemark Test Format");
    EXPECT_EQ(GetClipboardFormatNameW(CF_TEXT, name, 64), 0);
    EXPECT_EQ(GetClipboardFormatNameW(0xFFFF, name, 64), 0);
    EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
    EXPECT_EQ(RegisterClipboardFormatW(nullptr), 0u);
}

TEST(StgCreateStorageEx, FormatsOptionsAndInterfaces) {
    const std::string path = testing::TempDir() + "storage_ex_" + std::to_string(getpid()) + ".cfb";
    const std::u16string name(path.begin(), path.end());
    STGOPTIONS v1 = {1, 0, 512, nullptr}, v2 = {2, 0, 512, nullptr}, big = {1, 0, 4096, nullptr},
               odd = {2, 0, 1024, nullptr}, v0 = {0, 0, 512, nullptr}, reserved = {1, 1, 512, nullptr},
               templ = {2, 0, 512, u"t"};
    int securityDescriptor = 0;
    struct Case { DWORD stgfmt; DWORD grfAttrs; STGOPTIONS* pOptions; void* pSecurity; REFIID riid; HRESULT hr; };
    for (const Case& c : {Case{STGFMT_STORAGE, 0, nullptr, nullptr, IID_IStorage, S_OK},
                          Case{STGFMT_DOCFILE, 0, &v1, nullptr, IID_IStorage, S_OK},
                          Case{STGFMT_DOCFILE, FILE_FLAG_NO_BUFFERING, &v2, nullptr, IID_IPropertySetStorage, S_OK},
                          Case{STGFMT_STORAGE, 0, nullptr, nullptr, IID_IPropertySetStorage, S_OK},
                          Case{STGFMT_STORAGE, 0, nullptr, nullptr, IID_IStream, E_NOINTERFACE},
                          Case{STGFMT_STORAGE, 0, &v1, nullptr, IID_IStorage, STG_E_INVALIDPARAMETER},
                          Case{STGFMT_STORAGE, FILE_FLAG_NO_BUFFERING, nullptr, nullptr, IID_IStorage,
                               STG_E_INVALIDPARAMETER},
                          Case{STGFMT_DOCFILE, 0, &big, nullptr, IID_IStorage, S_OK},
                          Case{STGFMT_DOCFILE, 0, &odd, nullptr, IID_IStorage, STG_E_INVALIDPARAMETER},
                          Case{STGFMT_DOCFILE, 0, &v0, nullptr, IID_IStorage, STG_E_INVALIDPARAMETER},
                          Case{STGFMT_DOCFILE, 0, &reserved, nullptr, IID_IStorage, STG_E_INVALIDPARAMETER},
                          Case{STGFMT_DOCFILE, 0, &templ, nullptr, IID_IStorage, STG_E_INVALIDPARAMETER},
                          Case{STGFMT_STORAGE, 0, nullptr, &securityDescriptor, IID_IStorage,
                               STG_E_INVALIDPARAMETER},
                          Case{STGFMT_ANY, 0, nullptr, nullptr, IID_IStorage, STG_E_INVALIDPARAMETER},
                          Case{STGFMT_FILE, 0, nullptr, nullptr, IID_IPropertySetStorage, STG_E_INVALIDPARAMETER},
                          Case{STGFMT_NATIVE, 0, nullptr, nullptr, IID_IStorage, STG_E_INVALIDPARAMETER}}) {
        SCOPED_TRACE(testing::Message() << c.stgfmt << " " << c.grfAttrs << " " << c.hr);
        std::remove(path.c_str());
        IUnknown* pObject = reinterpret_cast<IUnknown*>(&securityDescriptor);
        EXPECT_EQ(StgCreateStorageEx(name.c_str(), kCreate, c.stgfmt, c.grfAttrs, c.pOptions, c.pSecurity, c.riid,
                                     reinterpret_cast<void**>(&pObject)),
                  c.hr);
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.hr == S_OK);  // refused before the file is made
        if (!pObject)
            continue;
        pObject->Release();
        for (DWORD stgfmt : {STGFMT_STORAGE, STGFMT_DOCFILE, STGFMT_ANY}) {
            ASSERT_EQ(StgOpenStorageEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, stgfmt, 0, nullptr, nullptr,
                                       c.riid, reinterpret_cast<void**>(&pObject)),
                      S_OK);
            pObject->Release();
        }
    }
    void* pv = nullptr;
    EXPECT_EQ(StgOpenStorageEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_FILE, 0, nullptr, nullptr,
                               IID_IPropertySetStorage, &pv),
              STG_E_INVALIDPARAMETER);
    EXPECT_EQ(StgCreateStorageEx(name.c_str(), kCreate, STGFMT_STORAGE, 0, nullptr, nullptr, IID_IStorage, nullptr),
              STG_E_INVALIDPOINTER);
    std::remove(path.c_str());
    EXPECT_EQ(StgOpenStorageEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_STORAGE, 0, nullptr, nullptr,
                               IID_IStorage, &pv),
              STG_E_FILENOTFOUND);
}

namespace {

// The major version and sector shift a compound file's header gives.
std::pair<int, int> VersionOf(const BYTE* p) { return {p[26] | p[27] << 8, p[30] | p[31] << 8}; }

std::pair<int, int> VersionOfFile(const std::string& path) {
    BYTE header[32] = {};
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile) {
        EXPECT_EQ(std::fread(header, 1, sizeof header, pFile), sizeof header);
        std::fclose(pFile);
    }
    return VersionOf(header);
}

}  // namespace

// Asked for 4096-byte sectors, a file is version 4, and stays so when it is
// saved again, as does a byte array that held one; without, version 3.
TEST(StgCreateStorageEx, VersionFourFilesAndArraysStayVersionFour) {
    const std::string path = testing::TempDir() + "version4_" + std::to_string(getpid()) + ".cfb";
    const std::u16string name(path.begin(), path.end());
    const std::string big(10000, 'b');
    for (ULONG cbSector : {512u, 4096u}) {
        SCOPED_TRACE(cbSector);
        const std::pair<int, int> version = cbSector == 512 ? std::make_pair(3, 9) : std::make_pair(4, 12);
        STGOPTIONS options = {1, 0, cbSector, nullptr};
        IStorage* pRoot = nullptr;
        ASSERT_EQ(StgCreateStorageEx(name.c_str(), kCreate, STGFMT_DOCFILE, 0, &options, nullptr, IID_IStorage,
                                     reinterpret_cast<void**>(&pRoot)),
                  S_OK);
        Put(pRoot, u"Small", "small");
        ASSERT_EQ(pRoot->Release(), 0u);
        EXPECT_EQ(VersionOfFile(path), version);
        ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &pRoot),
                  S_OK);
        EXPECT_EQ(Bytes(pRoot, u"Small"), "small");
        Put(pRoot, u"Big", big);
        ASSERT_EQ(pRoot->Release(), 0u);
        EXPECT_EQ(VersionOfFile(path), version);

        // The file's bytes in a byte array, changed there.
        FILE* pFile = std::fopen(path.c_str(), "rb");
        ASSERT_NE(pFile, nullptr);
        std::string bytes(1 << 20, '\0');
        bytes.resize(std::fread(&bytes[0], 1, bytes.size(), pFile));
        std::fclose(pFile);
        ILockBytes* pArray = nullptr;
        ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &pArray), S_OK);
        ULARGE_INTEGER at = {};
        ASSERT_EQ(pArray->WriteAt(at, bytes.data(), (ULONG)bytes.size(), nullptr), S_OK);
        ASSERT_EQ(StgOpenStorageOnILockBytes(pArray, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                             &pRoot),
                  S_OK);
        EXPECT_EQ(Bytes(pRoot, u"Big").size(), 1024u);  // Bytes reads the first 1024
        Put(pRoot, u"More", "more");
        ASSERT_EQ(pRoot->Release(), 0u);
        BYTE header[32] = {};
        ASSERT_EQ(pArray->ReadAt(at, header, sizeof header, nullptr), S_OK);
        EXPECT_EQ(VersionOf(header), version);
        STATSTG stat;
        ASSERT_EQ(pArray->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.cbSize.QuadPart % cbSector, 0u);
        pArray->Release();
    }
    std::remove(path.c_str());
}

// A file a word processor saved: its user type and registered format.
TEST(ReadFmtUserTypeStg, ReadsARealFile) {
    const std::string path =
        std::string(REAL_CFB_DIR) + "/samples/ironfede/openmcdf/OpenMcdf.Tests/Office365BlankSample_v2507.doc";
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "SKIPPED: no real compound files at %s\n", REAL_CFB_DIR);
        GTEST_SKIP() << "no real compound files at " << REAL_CFB_DIR;
    }
    const std::u16string name(path.begin(), path.end());
    IStorage* pRoot = nullptr;
    ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &pRoot), S_OK);
    CLIPFORMAT cf = 0;
    LPOLESTR userType = nullptr;
    ASSERT_EQ(ReadFmtUserTypeStg(pRoot, &cf, &userType), S_OK);
    EXPECT_EQ(std::u16string(userType), u"Microsoft Word 97-2003 Document");
    EXPECT_EQ(cf, (CLIPFORMAT)RegisterClipboardFormatW(u"MSWordDoc"));
    CoTaskMemFree(userType);
    CLSID clsid;
    ASSERT_EQ(ReadClassStg(pRoot, &clsid), S_OK);
    OLECHAR text[40];
    StringFromGUID2(clsid, text, 40);
    EXPECT_EQ(std::u16string(text), u"{00020906-0000-0000-C000-000000000046}");
    EXPECT_EQ(GetConvertStg(pRoot), STG_E_FILENOTFOUND);
    pRoot->Release();
}
