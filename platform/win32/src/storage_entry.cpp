// The structured-storage entry points and the STGM rules they and the
// storages apply.
#include "com_ptr.h"
#include "compound_file.h"
#include "file_storage.h"
#include "frames.h"
#include "memory_storage.h"
#include "storage_modes.h"

namespace win32 {

namespace {

constexpr DWORD kKnownModes = kAccessModes | kShareModes | STGM_CREATE | STGM_CONVERT | STGM_TRANSACTED |
                              STGM_PRIORITY | STGM_DELETEONRELEASE | STGM_NOSCRATCH | STGM_NOSNAPSHOT |
                              STGM_SIMPLE | STGM_DIRECT_SWMR;
// Flags that only a root may have.
constexpr DWORD kRootOnlyModes = STGM_CONVERT | STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_SIMPLE | STGM_DIRECT_SWMR;

bool Has(DWORD grfMode, DWORD flags) { return (grfMode & flags) != 0; }

// The sharing bits name one mode, or none (which means STGM_SHARE_DENY_NONE).
bool IsShareMode(DWORD grfMode) { return (grfMode & kShareModes) <= STGM_SHARE_DENY_NONE; }

// The flags beyond access and sharing that modes of a kind allow.
bool OnlyThese(DWORD grfMode, DWORD allowed) { return (grfMode & ~(kAccessModes | kShareModes | allowed)) == 0; }

}  // namespace

HRESULT CheckChildMode(DWORD grfMode, bool bStorage, bool bCreate) {
    if (!OnlyThese(grfMode, kKnownModes & ~kRootOnlyModes) || AccessOf(grfMode) == kAccessModes)
        return STG_E_INVALIDFLAG;
    if ((grfMode & kShareModes) != STGM_SHARE_EXCLUSIVE || (!bCreate && Has(grfMode, STGM_CREATE)))
        return STG_E_INVALIDFLAG;
    if (Has(grfMode, STGM_DELETEONRELEASE))
        return bStorage && bCreate ? STG_E_INVALIDFLAG : STG_E_INVALIDFUNCTION;
    if (Has(grfMode, STGM_PRIORITY) || (!bStorage && Has(grfMode, STGM_TRANSACTED)))
        return STG_E_INVALIDFUNCTION;
    return S_OK;
}

// Direct mode: a writer shares nothing, a reader denies writing to others
// (or nothing). Simple mode: exclusive, read-write (or, opening, read-only).
// Single writer, multiple readers: the writer read-write and denying
// writing, readers read-only and denying nothing. Priority: a direct reader
// with no sharing flag. Transacted: any access and sharing; a new file may be
// read-only, its changes then never reach it.
HRESULT CheckRootMode(DWORD grfMode, bool bCreate) {
    if (!OnlyThese(grfMode, kKnownModes) || AccessOf(grfMode) == kAccessModes || !IsShareMode(grfMode))
        return STG_E_INVALIDFLAG;
    const DWORD access = AccessOf(grfMode), share = ShareOf(grfMode);
    const bool bTransacted = Has(grfMode, STGM_TRANSACTED);
    if (Has(grfMode, STGM_CONVERT) || (Has(grfMode, STGM_NOSCRATCH | STGM_NOSNAPSHOT) && !bTransacted))
        return STG_E_INVALIDFLAG;
    if (bCreate ? Has(grfMode, STGM_PRIORITY | (Has(grfMode, STGM_CREATE) ? STGM_NOSNAPSHOT : 0))
                : Has(grfMode, STGM_CREATE | STGM_DELETEONRELEASE))
        return STG_E_INVALIDFLAG;
    if (Has(grfMode, STGM_SIMPLE)) {
        const bool bAccess = access == STGM_READWRITE || (!bCreate && access == STGM_READ);
        return OnlyThese(grfMode, STGM_SIMPLE | STGM_CREATE) && bAccess && share == STGM_SHARE_EXCLUSIVE
                   ? S_OK
                   : STG_E_INVALIDFLAG;
    }
    if (Has(grfMode, STGM_DIRECT_SWMR)) {
        const bool bWriter = access == STGM_READWRITE && share == STGM_SHARE_DENY_WRITE;
        const bool bReader = !bCreate && access == STGM_READ && share == STGM_SHARE_DENY_NONE;
        return OnlyThese(grfMode, STGM_DIRECT_SWMR | STGM_CREATE) && (bWriter || bReader) ? S_OK
                                                                                        : STG_E_INVALIDFLAG;
    }
    if (Has(grfMode, STGM_PRIORITY))
        return OnlyThese(grfMode, STGM_PRIORITY) && access == STGM_READ && (grfMode & kShareModes) == 0
                   ? S_OK
                   : STG_E_INVALIDFLAG;
    if (bTransacted)
        return S_OK;
    if (AllowsWrite(access))
        return share == STGM_SHARE_EXCLUSIVE ? S_OK : STG_E_INVALIDFLAG;
    if (bCreate)
        return STG_E_INVALIDFLAG;  // a direct file made read-only could never be written
    return DeniesWrite(share) ? S_OK : STG_E_INVALIDFLAG;
}

// Without a file name: a new storage in memory. With one: a new compound file.
HRESULT CreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, size_t cbSector, IStorage** ppstgOpen) {
    const HRESULT hr = CheckRootMode(grfMode, true);
    if (FAILED(hr))
        return hr;
    if (pwcsName)
        return CreateFileStorage(pwcsName, grfMode, cbSector, ppstgOpen);
    return MemoryStorage::CreateRoot(nullptr, grfMode, ppstgOpen);
}

}  // namespace win32

STDAPI StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
    if (!ppstgOpen)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (reserved)
        return STG_E_INVALIDPARAMETER;
    return win32::CreateDocfile(pwcsName, grfMode, win32::kVersion3Sector, ppstgOpen);
}

// With a priority storage, the file is the one it has open: it loses the
// file (every call on it but Release gives STG_E_REVERTED) and the caller's
// reference to it is released, before the file is opened again.
STDAPI StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                      DWORD reserved, IStorage** ppstgOpen) {
    if (!ppstgOpen)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (reserved)
        return STG_E_INVALIDPARAMETER;
    HRESULT hr = win32::CheckRootMode(grfMode, false);
    if (FAILED(hr))
        return hr;
    if (!pstgPriority) {
        if (!pwcsName)
            return STG_E_INVALIDNAME;
        return win32::OpenFileStorage(pwcsName, grfMode, snbExclude, ppstgOpen);
    }
    return win32::ComFrame([&] {
        STATSTG stat;
        HRESULT hrStat = pstgPriority->Stat(&stat, STATFLAG_DEFAULT);
        {
            win32::ComPtr<win32::MemoryStorage> priority;
            priority.Attach(win32::MemoryStorage::FromInterface(pstgPriority));
            if (priority)
                priority->RevertRoot();
        }
        pstgPriority->Release();
        if (FAILED(hrStat))
            return hrStat;
        std::u16string name(stat.pwcsName ? stat.pwcsName : u"");
        CoTaskMemFree(stat.pwcsName);
        if (name.empty())
            return STG_E_INVALIDNAME;
        return win32::OpenFileStorage(name.c_str(), grfMode, snbExclude, ppstgOpen);
    });
}

STDAPI StgIsStorageFile(const OLECHAR* pwcsName) {
    if (!pwcsName)
        return STG_E_INVALIDNAME;
    return win32::IsStorageFile(pwcsName);
}
