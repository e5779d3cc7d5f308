// The OLE helpers that keep an object's class, clipboard format, user type
// and convert bit in its storage, and the extended create and open of
// storages.
#pragma once

#include "win32/clipboard.h"
#include "win32/storage.h"

#define DV_E_CLIPFORMAT ((HRESULT)0x8004006A)

// SetClass and the class of Stat. ReadClassStg sets *pclsid to CLSID_NULL
// when Stat fails; both give E_INVALIDARG for a NULL argument.
STDAPI WriteClassStg(LPSTORAGE pStg, REFCLSID rclsid);
STDAPI ReadClassStg(LPSTORAGE pStg, CLSID* pclsid);

// The stream "\1CompObj" of pstg: its class (as ReadClassStg gives it), the
// user type, the clipboard format (0, a standard one, or a registered one
// kept by name) and the class's ProgID from the registry, in ANSI and in
// UTF-16. A registered format without a name gives DV_E_CLIPFORMAT; a NULL
// user type E_INVALIDARG.
STDAPI WriteFmtUserTypeStg(LPSTORAGE pstg, CLIPFORMAT cf, LPOLESTR lpszUserType);
// What WriteFmtUserTypeStg (or another writer of the stream) kept: the UTF-16
// forms where the stream has them, else the ANSI ones; a format kept by name
// is registered in this process. pcf and lplpszUserType may be NULL; the
// user type (NULL when empty) is in task memory the caller frees. A stream
// that ends before a field gives STG_E_READFAULT; a missing one the error of
// OpenStream.
STDAPI ReadFmtUserTypeStg(LPSTORAGE pstg, CLIPFORMAT* pcf, LPOLESTR* lplpszUserType);

// The convert bit, kept in the stream "\1Ole" of pStg (made when the bit is
// set and the stream is missing). GetConvertStg answers S_OK when it is set,
// S_FALSE when not; a missing stream gives the error of OpenStream.
STDAPI SetConvertStg(LPSTORAGE pStg, BOOL fConvert);
STDAPI GetConvertStg(LPSTORAGE pStg);

typedef void* PSECURITY_DESCRIPTOR;

#define STGFMT_STORAGE 0
#define STGFMT_NATIVE 1
#define STGFMT_FILE 3
#define STGFMT_ANY 4
#define STGFMT_DOCFILE 5
#define STGFMT_DOCUMENT 0

#define STGOPTIONS_VERSION 2

typedef struct tagSTGOPTIONS {
    USHORT usVersion;
    USHORT reserved;
    ULONG ulSectorSize;
    const WCHAR* pwcsTemplateFile;
} STGOPTIONS;

#ifndef FILE_FLAG_NO_BUFFERING
#define FILE_FLAG_NO_BUFFERING 0x20000000
#endif

// StgCreateDocfile and StgOpenStorage as compound files (STGFMT_STORAGE,
// STGFMT_DOCFILE, and STGFMT_ANY to open), then the interface riid of the
// root (IID_IStorage or IID_IPropertySetStorage; E_NOINTERFACE otherwise).
// STGOPTIONS (STGFMT_DOCFILE only) takes versions 1 and 2 with no template
// file; creating, its sector size is 512 (a version-3 file, as without it) or
// 4096 (version 4). grfAttrs is 0 or, for STGFMT_DOCFILE,
// FILE_FLAG_NO_BUFFERING (which changes nothing here). Formats of the native
// file system (STGFMT_NATIVE, STGFMT_FILE), other sector sizes, a template
// file and a security descriptor give STG_E_INVALIDPARAMETER, as does
// STGFMT_ANY to create.
STDAPI StgCreateStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD grfAttrs,
                          STGOPTIONS* pStgOptions, PSECURITY_DESCRIPTOR pSecurityDescriptor,
                          REFIID riid, void** ppObjectOpen);
STDAPI StgOpenStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD grfAttrs,
                        STGOPTIONS* pStgOptions, PSECURITY_DESCRIPTOR pSecurityDescriptor,
                        REFIID riid, void** ppObjectOpen);
