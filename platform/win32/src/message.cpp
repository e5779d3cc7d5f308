// System message texts (a table of our own), the message box on standard
// error, the user's locale and the per-thread last error.
#include <cstdio>
#include <cstring>

#include <windows.h>

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

struct MessageText {
    DWORD dwId;
    const char* pszText;
};

// Win32 error numbers. An HRESULT of the Win32 facility (0x8007xxxx) reads the
// text of its low word here.
constexpr MessageText kWin32Texts[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, "No file of that name could be found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "No path of that name could be found.\r\n"},
    {4, "Too many files are open to open another one.\r\n"},
    {ERROR_ACCESS_DENIED, "Access was refused.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {7, "The memory control blocks have been corrupted.\r\n"},
    {10, "The environment is not valid.\r\n"},
    {11, "The data is not in the format expected.\r\n"},
    {ERROR_INVALID_DATA, "The data is not valid.\r\n"},
    {ERROR_OUTOFMEMORY, "There is not enough memory to complete the operation.\r\n"},
    {15, "The drive given cannot be found.\r\n"},
    {25, "The position on the device cannot be found.\r\n"},
    {32, "The file is in use by another process.\r\n"},
    {33, "Part of the file is locked by another process.\r\n"},
    {38, "The end of the file has been reached.\r\n"},
    {39, "The disk is full.\r\n"},
    {62, "There is no room left for the file.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small for the data.\r\n"},
    {145, "The directory still holds files.\r\n"},
    {ERROR_BAD_PATHNAME, "The path is not well formed.\r\n"},
    {192, "The file is not a valid program or data file.\r\n"},
    {ERROR_MORE_DATA, "More data is available than the buffer holds.\r\n"},
    {ERROR_NO_MORE_ITEMS, "There are no more items.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "There is no text for this message number.\r\n"},
    {ERROR_CAN_NOT_COMPLETE, "The operation could not be completed.\r\n"},
    {ERROR_INVALID_FLAGS, "The flags are not valid.\r\n"},
    {ERROR_KEY_DELETED, "The registry key has been deleted.\r\n"},
    {1117, "The device reported an input or output error.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, "The text cannot be translated to Unicode.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The resource data could not be found.\r\n"},
};

// HRESULTs outside the Win32 facility.
constexpr MessageText kResultTexts[] = {
    {(DWORD)E_NOTIMPL, "The method is not implemented.\r\n"},
    {(DWORD)E_NOINTERFACE, "The object does not offer that interface.\r\n"},
    {(DWORD)E_POINTER, "A pointer is not valid.\r\n"},
    {(DWORD)E_ABORT, "The operation was aborted.\r\n"},
    {(DWORD)E_FAIL, "The operation failed for an unspecified reason.\r\n"},
    {(DWORD)E_UNEXPECTED, "An unexpected failure occurred.\r\n"},
    {(DWORD)CLASS_E_NOAGGREGATION, "The class cannot be created as part of an aggregate.\r\n"},
    {(DWORD)CLASS_E_CLASSNOTAVAILABLE, "The class object cannot supply that class.\r\n"},
    {(DWORD)REGDB_E_CLASSNOTREG, "The class is not registered.\r\n"},
    {(DWORD)REGDB_E_READREGDB, "The class registration could not be read.\r\n"},
    {(DWORD)CO_E_ALREADYINITIALIZED, "The component runtime is already initialised.\r\n"},
    {(DWORD)CO_E_CLASSSTRING, "The text is not a valid class identifier.\r\n"},
    {(DWORD)CO_E_DLLNOTFOUND, "The server library of the class could not be loaded.\r\n"},
    {(DWORD)CO_E_ERRORINDLL, "The server library of the class is not usable.\r\n"},
    {(DWORD)CO_E_OBJNOTREG, "The class object is not registered.\r\n"},
    {(DWORD)STG_E_INVALIDFUNCTION, "The storage cannot carry out that function.\r\n"},
    {(DWORD)STG_E_FILENOTFOUND, "The storage holds no element of that name.\r\n"},
    {(DWORD)STG_E_PATHNOTFOUND, "The storage path could not be found.\r\n"},
    {(DWORD)STG_E_ACCESSDENIED, "Access to the storage element was refused.\r\n"},
    {(DWORD)STG_E_INVALIDHANDLE, "The storage handle is not valid.\r\n"},
    {(DWORD)STG_E_INSUFFICIENTMEMORY, "There is not enough memory for the storage.\r\n"},
    {(DWORD)STG_E_INVALIDPOINTER, "A pointer given to the storage is not valid.\r\n"},
    {(DWORD)STG_E_WRITEFAULT, "The storage could not be written.\r\n"},
    {(DWORD)STG_E_READFAULT, "The storage could not be read to the end.\r\n"},
    {(DWORD)STG_E_FILEALREADYEXISTS, "The storage already holds an element of that name.\r\n"},
    {(DWORD)STG_E_INVALIDPARAMETER, "A parameter given to the storage is not valid.\r\n"},
    {(DWORD)STG_E_MEDIUMFULL, "There is no room left in the storage medium.\r\n"},
    {(DWORD)STG_E_INVALIDHEADER, "The storage header is not valid.\r\n"},
    {(DWORD)STG_E_INVALIDNAME, "The element name is not valid.\r\n"},
    {(DWORD)STG_E_INVALIDFLAG, "The access flags are not valid.\r\n"},
    {(DWORD)STG_E_REVERTED, "The storage element has been reverted.\r\n"},
    {(DWORD)STG_E_DOCFILECORRUPT, "The compound file is damaged.\r\n"},
    {(DWORD)DISP_E_UNKNOWNINTERFACE, "The interface identifier is not known.\r\n"},
    {(DWORD)DISP_E_MEMBERNOTFOUND, "The member is not known.\r\n"},
    {(DWORD)DISP_E_PARAMNOTFOUND, "A parameter could not be found.\r\n"},
    {(DWORD)DISP_E_TYPEMISMATCH, "A value has the wrong type.\r\n"},
    {(DWORD)DISP_E_UNKNOWNNAME, "The name is not known.\r\n"},
    {(DWORD)DISP_E_NONAMEDARGS, "Named arguments are not supported.\r\n"},
    {(DWORD)DISP_E_BADVARTYPE, "The variant type is not valid.\r\n"},
    {(DWORD)DISP_E_EXCEPTION, "An exception occurred during the call.\r\n"},
    {(DWORD)DISP_E_UNKNOWNLCID, "The locale is not known.\r\n"},
    {(DWORD)DISP_E_BADPARAMCOUNT, "The number of parameters is wrong.\r\n"},
};

template <size_t N>
const char* Find(const MessageText (&table)[N], DWORD dwId) {
    for (const MessageText& m : table) {
        if (m.dwId == dwId)
            return m.pszText;
    }
    return nullptr;
}

const char* TextOf(DWORD dwId) {
    if ((dwId & 0xFFFF0000u) == 0x80070000u)
        return Find(kWin32Texts, dwId & 0xFFFFu);
    if (const char* psz = Find(kWin32Texts, dwId))
        return psz;
    return Find(kResultTexts, dwId);
}

DWORD Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

// Width limits and inserts are ignored: the texts have neither long lines nor
// inserts. The language is not consulted; every text is in English.
WINAPI_(DWORD) FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                              DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize, void* Arguments) {
    (void)lpSource;
    (void)dwLanguageId;
    (void)Arguments;
    const DWORD dwSourceFlags =
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
    if ((dwFlags & dwSourceFlags) != FORMAT_MESSAGE_FROM_SYSTEM ||
        (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !lpBuffer)
        return Fail(ERROR_INVALID_PARAMETER);
    const char* pszText = TextOf(dwMessageId);
    if (!pszText)
        return Fail(ERROR_MR_MID_NOT_FOUND);
    const size_t nLength = std::strlen(pszText);
    if (nSize < nLength + 1)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, pszText, nLength + 1);
    return (DWORD)nLength;
}

WINAPI_(int) MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    (void)hWnd;
    (void)uType;
    std::fprintf(stderr, "%s: %s\n", lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    std::fflush(stderr);
    return IDOK;
}

WINAPI_(LCID) GetUserDefaultLCID() { return 0x0409; }

WINAPI_(DWORD) GetLastError() { return t_dwLastError; }

WINAPI_(void) SetLastError(DWORD dwErrCode) { t_dwLastError = dwErrCode; }
