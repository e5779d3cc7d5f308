// The registry held in the process.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Deletes a key and everything below it through the registry functions.
void DeleteTree(HKEY hParent, const std::string& name) {
    HKEY hKey = nullptr;
    if (RegOpenKeyA(hParent, name.c_str(), &hKey) != ERROR_SUCCESS)
        return;
    char sub[256];
    DWORD cch = sizeof sub;
    // Index 0 is asked for on each pass because the recursive call removes that subkey and the
    // next one moves to the front. Counting upwards would skip keys while the list shrinks.
    while (RegEnumKeyExA(hKey, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        DeleteTree(hKey, sub);
        // The call overwrites cch with the length of the name it found, so the full buffer size is
        // put back before the next call.
        cch = sizeof sub;
    }
    // By now the subkeys have been removed, which matters because RegDeleteKeyA refuses a key that
    // still has any.
    RegCloseKey(hKey);
    RegDeleteKeyA(hParent, name.c_str());
}

// Each test works below a key of its own under HKEY_CLASSES_ROOT, removed at
// the end along with every handle the test opened through the fixture.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        // The name of the running test becomes part of the key, for example
        // "RegistryTest.BadPathsAreRefused", so two tests never work on the same tree.
        m_root = std::string("RegistryTest.") + testing::UnitTest::GetInstance()->current_test_info()->name();
        m_hRoot = Create(HKEY_CLASSES_ROOT, m_root);
    }
    void TearDown() override {
        // The list includes m_hRoot, since SetUp gets it through Create. Tests that close a handle
        // themselves take it straight from the registry functions, so that nothing is closed twice
        // here.
        for (HKEY h : m_opened)
            RegCloseKey(h);
        DeleteTree(HKEY_CLASSES_ROOT, m_root);
        HKEY h;
        // Confirms that the whole tree is gone. A key left behind would change the dispositions
        // and listings seen by a later run in the same registry.
        EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, m_root.c_str(), &h), ERROR_FILE_NOT_FOUND);
    }

    // Creates or opens a key and records the handle for TearDown. A failure is reported but does
    // not stop the test; the caller then gets the null handle. With a null pdwDisposition, the
    // caller does not learn whether the key is new.
    HKEY Create(HKEY hParent, const std::string& path, DWORD* pdwDisposition = nullptr) {
        HKEY hKey = nullptr;
        EXPECT_EQ(RegCreateKeyExA(hParent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &hKey, pdwDisposition), ERROR_SUCCESS);
        m_opened.push_back(hKey);
        return hKey;
    }
    HKEY Create(const std::string& path, DWORD* pdwDisposition = nullptr) {
        return Create(m_hRoot, path, pdwDisposition);
    }
    // Hands the status back instead of checking it, because several tests expect the open to fail.
    // Only handles from a successful open are recorded for closing.
    LSTATUS Open(HKEY hParent, const char* path, HKEY* phKey) {
        *phKey = nullptr;
        const LSTATUS status = RegOpenKeyExA(hParent, path, 0, KEY_READ, phKey);
        if (status == ERROR_SUCCESS)
            m_opened.push_back(*phKey);
        return status;
    }
    // Stores the text with its terminator, so "Both" takes 5 bytes. ASSERT_EQ leaves only this
    // helper when it fails; the calling test carries on.
    static void SetString(HKEY hKey, const char* name, const std::string& value) {
        ASSERT_EQ(RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 (DWORD)value.size() + 1), ERROR_SUCCESS);
    }
    // Reads a text value of up to 256 bytes, terminator included. The buffer starts zeroed, so a
    // query that writes nothing yields an empty string next to the reported failure.
    static std::string QueryString(HKEY hKey, const char* name) {
        char buffer[256] = {};
        DWORD cb = sizeof buffer;
        DWORD dwType = 0;
        EXPECT_EQ(RegQueryValueExA(hKey, name, nullptr, &dwType, reinterpret_cast<BYTE*>(buffer), &cb),
                  ERROR_SUCCESS);
        EXPECT_EQ(dwType, (DWORD)REG_SZ);
        return std::string(buffer);
    }
    // Collects the direct subkeys in the order the registry lists them, which tests compare
    // literally. Any status other than success ends the loop, and a successful call must report
    // the length without the terminator.
    static std::vector<std::string> Subkeys(HKEY hKey) {
        std::vector<std::string> names;
        char name[256];
        DWORD cch = sizeof name;
        for (DWORD i = 0; RegEnumKeyExA(hKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
            EXPECT_EQ(cch, std::strlen(name));
            names.push_back(name);
            cch = sizeof name;
        }
        return names;
    }

    std::string m_root;
    HKEY m_hRoot = nullptr;
    std::vector<HKEY> m_opened;
};

}  // namespace

// The disposition speaks for the last name in the path only. The first call makes all three levels
// and reports a new key; "ProgID" is also reported as new although its parent "CLSID\\{X}" is
// already there.
TEST_F(Registry, CreateMakesIntermediateKeysAndReportsDisposition) {
    DWORD dwDisposition = 0;
    Create("CLSID\\{X}\\InprocServer32", &dwDisposition);
    EXPECT_EQ(dwDisposition, (DWORD)REG_CREATED_NEW_KEY);
    Create("CLSID\\{X}\\InprocServer32", &dwDisposition);
    EXPECT_EQ(dwDisposition, (DWORD)REG_OPENED_EXISTING_KEY);
    Create("CLSID\\{X}\\ProgID", &dwDisposition);
    EXPECT_EQ(dwDisposition, (DWORD)REG_CREATED_NEW_KEY);
    HKEY hKey;
    EXPECT_EQ(Open(m_hRoot, "CLSID\\{X}", &hKey), ERROR_SUCCESS);
    EXPECT_EQ(Subkeys(hKey), (std::vector<std::string>{"InprocServer32", "ProgID"}));
}

TEST_F(Registry, KeyNamesCompareWithoutCaseAndKeepTheirOwn) {
    HKEY hCreated = Create("CLSID\\{C3E1A7D2-5B40}\\InProcServer32");
    SetString(hCreated, "ThreadingModel", "Both");
    HKEY hOpened;
    ASSERT_EQ(Open(m_hRoot, "clsid\\{c3e1a7d2-5b40}\\INPROCSERVER32", &hOpened), ERROR_SUCCESS);
    // Value names are matched without regard to case as well: the value was stored as
    // "ThreadingModel".
    EXPECT_EQ(QueryString(hOpened, "threadingmodel"), "Both");
    HKEY hClsid;
    ASSERT_EQ(Open(m_hRoot, "CLSID", &hClsid), ERROR_SUCCESS);
    // Listing gives back the spelling used at creation, not the one used in the later open.
    EXPECT_EQ(Subkeys(hClsid), std::vector<std::string>{"{C3E1A7D2-5B40}"});
    Create("\xC9t\xE9");  // Été in Windows-1252
    HKEY hAccented;
    // Case folding has to reach beyond ASCII: the last byte was created as 0xE9 and is looked up
    // as 0xC9.
    EXPECT_EQ(Open(m_hRoot, "\xC9T\xC9", &hAccented), ERROR_SUCCESS);
}

TEST_F(Registry, OpenOfAnAbsentKeyGivesFileNotFound) {
    // Starts as a non-null pointer, so that finding null afterwards proves the failed open cleared
    // it.
    HKEY hKey = reinterpret_cast<HKEY>(this);
    EXPECT_EQ(RegOpenKeyA(m_hRoot, "Absent", &hKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hKey, nullptr);
    EXPECT_EQ(RegOpenKeyExA(m_hRoot, "Absent\\Deeper", 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NullOrEmptySubkeyOpensTheKeyItself) {
    // The cast gives both list elements the type const char*; without it the list would have no
    // single element type.
    for (const char* path : {(const char*)nullptr, ""}) {
        HKEY hSame = nullptr;
        ASSERT_EQ(RegOpenKeyA(m_hRoot, path, &hSame), ERROR_SUCCESS);
        SetString(hSame, "Seen", "yes");
        EXPECT_EQ(QueryString(m_hRoot, "Seen"), "yes");
        // This handle came from RegOpenKeyA and not from the fixture, so it is closed here.
        // m_hRoot has to stay usable afterwards, as the next pass and TearDown depend on it.
        EXPECT_EQ(RegCloseKey(hSame), ERROR_SUCCESS);
    }
}

TEST_F(Registry, BadPathsAreRefused) {
    HKEY hKey;
    // A path may not contain an empty name, whether it comes from a leading backslash or from two
    // in a row.
    EXPECT_EQ(RegCreateKeyA(m_hRoot, "\\Leading", &hKey), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyA(m_hRoot, "Empty\\\\Name", &hKey), ERROR_BAD_PATHNAME);
    // A single name of 256 characters is one past the limit of 255, which is answered with a
    // different error from a malformed path.
    EXPECT_EQ(RegCreateKeyA(m_hRoot, std::string(256, 'k').c_str(), &hKey), ERROR_INVALID_PARAMETER);
    // A refused path must leave nothing behind, not even the valid first part "Empty".
    EXPECT_TRUE(Subkeys(m_hRoot).empty());
    // One backslash at the end is tolerated and does not become part of the key's name.
    ASSERT_EQ(RegCreateKeyA(m_hRoot, "Trailing\\", &hKey), ERROR_SUCCESS);
    RegCloseKey(hKey);
    EXPECT_EQ(Subkeys(m_hRoot), std::vector<std::string>{"Trailing"});
}

TEST_F(Registry, SetValueWritesTheDefaultValueOfASubkeyWithItsTerminator) {
    // RegSetValueA creates the missing keys along the path. The length of 0 is not used for
    // REG_SZ; the text is taken up to its terminator.
    ASSERT_EQ(RegSetValueA(m_hRoot, "Velk Cuemark Engine\\CLSID", REG_SZ, "{C3E1}", 0), ERROR_SUCCESS);
    HKEY hKey;
    ASSERT_EQ(Open(m_hRoot, "Velk Cuemark Engine\\CLSID", &hKey), ERROR_SUCCESS);
    DWORD dwType = 0, cb = 0;
    // A null buffer together with a size pointer asks for the size alone. "{C3E1}" has 6
    // characters, so 7 bytes are expected with the terminator.
    ASSERT_EQ(RegQueryValueExA(hKey, nullptr, nullptr, &dwType, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(dwType, (DWORD)REG_SZ);
    EXPECT_EQ(cb, 7u);
    // An empty value name means the default value, just as the null name in the query above does.
    EXPECT_EQ(QueryString(hKey, ""), "{C3E1}");
    LONG cbText = 0;
    ASSERT_EQ(RegQueryValueA(m_hRoot, "Velk Cuemark Engine\\CLSID", nullptr, &cbText), ERROR_SUCCESS);
    EXPECT_EQ(cbText, 7);
    char text[16];
    cbText = sizeof text;
    ASSERT_EQ(RegQueryValueA(m_hRoot, "velk cuemark engine\\clsid", text, &cbText), ERROR_SUCCESS);
    EXPECT_STREQ(text, "{C3E1}");
    // This older call takes nothing but REG_SZ, and it needs a text even when the length is 0.
    EXPECT_EQ(RegSetValueA(m_hRoot, "X", REG_DWORD, "1234", 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueA(m_hRoot, "X", REG_SZ, nullptr, 0), ERROR_INVALID_PARAMETER);
}

// The two query functions differ on a default value that was never set: RegQueryValueA succeeds
// with an empty string of 1 byte, the terminator, while RegQueryValueExA reports that the value is
// not found. An absent key is an error for both.
TEST_F(Registry, QueryValueReadsAnUnsetDefaultAsEmptyText) {
    Create("NoDefault");
    char text[4] = {'x', 'x', 'x', 'x'};
    LONG cb = sizeof text;
    ASSERT_EQ(RegQueryValueA(m_hRoot, "NoDefault", text, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 1);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(RegQueryValueA(m_hRoot, "Absent", text, &cb), ERROR_FILE_NOT_FOUND);
    HKEY hKey;
    ASSERT_EQ(Open(m_hRoot, "NoDefault", &hKey), ERROR_SUCCESS);
    DWORD cbEx = 4;
    EXPECT_EQ(RegQueryValueExA(hKey, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &cbEx),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, QueryValueRefusesTooSmallBuffersWithTheSizeNeeded) {
    SetString(m_hRoot, "Name", "Opening");
    BYTE buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // "Opening" needs 7 characters and a terminator. Offering 4 bytes must fail and set cb to 8,
    // so a caller can allocate that much and ask again.
    DWORD cb = 4;
    EXPECT_EQ(RegQueryValueExA(m_hRoot, "Name", nullptr, nullptr, buffer, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 8u);
    char text[4];
    LONG cbText = sizeof text;
    EXPECT_EQ(RegQueryValueA(m_hRoot, nullptr, text, &cbText), ERROR_SUCCESS);  // no default: ""
    ASSERT_EQ(RegSetValueA(m_hRoot, nullptr, REG_SZ, "Closing", 0), ERROR_SUCCESS);
    // The successful query above changed cbText to the size of the empty text, so the buffer size
    // has to be restored before the next attempt.
    cbText = sizeof text;
    EXPECT_EQ(RegQueryValueA(m_hRoot, nullptr, text, &cbText), ERROR_MORE_DATA);
    EXPECT_EQ(cbText, 8);
}

TEST_F(Registry, NamedValuesKeepTypeAndBytesAndCanBeReplaced) {
    const DWORD dwValue = 0x12345678;
    ASSERT_EQ(RegSetValueExA(m_hRoot, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), 4),
              ERROR_SUCCESS);
    const BYTE binary[3] = {0, 1, 2};
    ASSERT_EQ(RegSetValueExA(m_hRoot, "Blob", 0, REG_BINARY, binary, 3), ERROR_SUCCESS);
    // Null data is accepted when the length is 0 and makes a value that exists but holds no bytes.
    // With a non-zero length it is refused.
    ASSERT_EQ(RegSetValueExA(m_hRoot, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    DWORD dwType = 0, dwRead = 0, cb = 4;
    ASSERT_EQ(RegQueryValueExA(m_hRoot, "COUNT", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwRead), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(dwType, (DWORD)REG_DWORD);
    EXPECT_EQ(dwRead, dwValue);
    BYTE read[3] = {9, 9, 9};
    cb = 3;
    ASSERT_EQ(RegQueryValueExA(m_hRoot, "blob", nullptr, &dwType, read, &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(read, binary, 3), 0);
    cb = 9;
    ASSERT_EQ(RegQueryValueExA(m_hRoot, "Empty", nullptr, nullptr, read, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 0u);
    // Writing under another spelling replaces "Count" instead of adding a second value, and the
    // type changes with it from REG_DWORD to REG_SZ, which QueryString checks.
    SetString(m_hRoot, "count", "now text");
    EXPECT_EQ(QueryString(m_hRoot, "Count"), "now text");
    EXPECT_EQ(RegQueryValueExA(m_hRoot, "Absent", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumerationComesInNameOrderAndEndsWithNoMoreItems) {
    for (const char* name : {"Zeta", "alpha", "Beta"})
        Create(name);
    // The order ignores case. By plain byte values "Beta" would come before "alpha", since 'B' is
    // 0x42 and 'a' is 0x61.
    EXPECT_EQ(Subkeys(m_hRoot), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
    char name[8];
    DWORD cch = sizeof name;
    // Three subkeys occupy indexes 0 to 2, so index 3 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExA(m_hRoot, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    cch = 4;  // "Zeta" needs 5 with its terminator
    EXPECT_EQ(RegEnumKeyExA(m_hRoot, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 5;
    char cls[4] = {'x'};
    DWORD cchClass = sizeof cls;
    FILETIME ft{};
    EXPECT_EQ(RegEnumKeyExA(m_hRoot, 2, name, &cch, nullptr, cls, &cchClass, &ft), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Zeta");
    EXPECT_EQ(cchClass, 0u);
    // The high half of a FILETIME becomes non-zero about seven minutes into 1601, so any real
    // write time passes this check.
    EXPECT_NE(ft.dwHighDateTime, 0u);
}

TEST_F(Registry, DeleteRemovesOnlyKeysWithoutSubkeys) {
    Create("Parent\\Child");
    // A key with a subkey is kept. The same call succeeds further down, once the child has been
    // deleted.
    EXPECT_EQ(RegDeleteKeyA(m_hRoot, "Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(m_hRoot, "Absent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(m_hRoot, "PARENT\\child"), ERROR_SUCCESS);
    HKEY hKey;
    EXPECT_EQ(Open(m_hRoot, "Parent\\Child", &hKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(m_hRoot, "Parent"), ERROR_SUCCESS);
    EXPECT_TRUE(Subkeys(m_hRoot).empty());
    // An empty subkey names the key of the handle itself, and a predefined root cannot be deleted
    // that way.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, HandleOfADeletedKeyAnswersKeyDeleted) {
    // The handle outlives its key. It stays open while the calls below run, each of which must
    // answer ERROR_KEY_DELETED instead of treating the handle as unknown.
    HKEY hDoomed = Create("Doomed");
    ASSERT_EQ(RegDeleteKeyA(m_hRoot, "Doomed"), ERROR_SUCCESS);
    HKEY hSub;
    DWORD cb = 0;
    char name[8];
    DWORD cch = sizeof name;
    EXPECT_EQ(RegSetValueExA(hDoomed, "v", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(hDoomed, "v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyA(hDoomed, "Sub", &hSub), ERROR_KEY_DELETED);
    EXPECT_EQ(RegOpenKeyA(hDoomed, nullptr, &hSub), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExA(hDoomed, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(hDoomed, ""), ERROR_KEY_DELETED);
    Create("Doomed");  // a new key of the same name is a different key
    EXPECT_EQ(RegSetValueExA(hDoomed, "v", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
}

TEST_F(Registry, CloseAcceptsPredefinedKeysAndRefusesUnknownHandles) {
    // Closing a predefined key succeeds but has no lasting effect; the keys below
    // HKEY_CLASSES_ROOT are still used afterwards.
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Its address serves as a non-null handle that the registry never gave out.
    int notAKey = 0;
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&notAKey)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    HKEY hKey;
    ASSERT_EQ(RegCreateKeyA(m_hRoot, "Once", &hKey), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    // A closed handle is no longer known, so a second close and any later query are refused in the
    // same way as a made-up handle.
    EXPECT_EQ(RegCloseKey(hKey), ERROR_INVALID_HANDLE);
    DWORD cb;
    EXPECT_EQ(RegQueryValueExA(hKey, nullptr, nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyA(reinterpret_cast<HKEY>(&notAKey), "x", &hKey), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, NullPointersAreRefusedWithInvalidParameter) {
    BYTE data[4];
    DWORD cb = 4;
    char name[8];
    EXPECT_EQ(RegOpenKeyA(m_hRoot, "x", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(m_hRoot, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyA(m_hRoot, "x", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(m_hRoot, "v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(m_hRoot, "v", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    // The third parameter is reserved and must be null; any other pointer is refused even if the
    // remaining arguments are in order.
    EXPECT_EQ(RegQueryValueExA(m_hRoot, "v", &cb, nullptr, data, &cb), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueA(m_hRoot, nullptr, name, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyExA(m_hRoot, 0, nullptr, &cb, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyExA(m_hRoot, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyA(m_hRoot, nullptr), ERROR_INVALID_PARAMETER);
    // The refused create call for "x" must not have made the key before it noticed the missing
    // result pointer.
    EXPECT_TRUE(Subkeys(m_hRoot).empty());
}

TEST_F(Registry, PredefinedRootsAreSeparateTrees) {
    // This key lies under another root, where TearDown does not look, so the test deletes it
    // itself. The handle is still closed by the fixture.
    HKEY hUser = Create(HKEY_CURRENT_USER, m_root + ".Separate");
    SetString(hUser, "Where", "user");
    HKEY hKey;
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, (m_root + ".Separate").c_str(), &hKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, (m_root + ".Separate").c_str(), &hKey), ERROR_FILE_NOT_FOUND);
    DeleteTree(HKEY_CURRENT_USER, m_root + ".Separate");
    EXPECT_EQ(Open(HKEY_CURRENT_USER, (m_root + ".Separate").c_str(), &hKey), ERROR_FILE_NOT_FOUND);
}
