// Property sets: PROPVARIANT, IPropertyStorage, IPropertySetStorage and
// their enumerators in the standard slot order, the property set identifiers
// of the summary information, and the functions that make property storages
// and name their streams.
#pragma once

#include <cstring>

#include "win32/storage.h"
#include "win32/variant.h"

typedef GUID FMTID;
typedef const FMTID& REFFMTID;
typedef ULONG PROPID;
typedef float FLOAT;
typedef double DOUBLE;
typedef unsigned char UCHAR;

typedef union tagCY {
    __extension__ struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY;

typedef struct tagBLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB, *LPBLOB;

typedef struct tagCLIPDATA {
    ULONG cbSize;  // the bytes of pClipData and of ulClipFmt
    LONG ulClipFmt;
    BYTE* pClipData;
} CLIPDATA;

typedef struct tagBSTRBLOB {
    ULONG cbSize;
    BYTE* pData;
} BSTRBLOB;

struct tagPROPVARIANT;
typedef struct tagPROPVARIANT PROPVARIANT;

// The counted arrays of the vector types.
#define WIN32_COUNTED_ARRAY(name, type) \
    typedef struct tag##name {            \
        ULONG cElems;                     \
        type* pElems;                     \
    } name
WIN32_COUNTED_ARRAY(CAC, CHAR);
WIN32_COUNTED_ARRAY(CAUB, UCHAR);
WIN32_COUNTED_ARRAY(CAI, SHORT);
WIN32_COUNTED_ARRAY(CAUI, USHORT);
WIN32_COUNTED_ARRAY(CAL, LONG);
WIN32_COUNTED_ARRAY(CAUL, ULONG);
WIN32_COUNTED_ARRAY(CAFLT, FLOAT);
WIN32_COUNTED_ARRAY(CADBL, DOUBLE);
WIN32_COUNTED_ARRAY(CACY, CY);
WIN32_COUNTED_ARRAY(CADATE, DATE);
WIN32_COUNTED_ARRAY(CABSTR, BSTR);
WIN32_COUNTED_ARRAY(CABSTRBLOB, BSTRBLOB);
WIN32_COUNTED_ARRAY(CABOOL, VARIANT_BOOL);
WIN32_COUNTED_ARRAY(CASCODE, SCODE);
WIN32_COUNTED_ARRAY(CAPROPVARIANT, PROPVARIANT);
WIN32_COUNTED_ARRAY(CAH, LARGE_INTEGER);
WIN32_COUNTED_ARRAY(CAUH, ULARGE_INTEGER);
WIN32_COUNTED_ARRAY(CALPSTR, LPSTR);
WIN32_COUNTED_ARRAY(CALPWSTR, LPWSTR);
WIN32_COUNTED_ARRAY(CAFILETIME, FILETIME);
WIN32_COUNTED_ARRAY(CACLIPDATA, CLIPDATA);
WIN32_COUNTED_ARRAY(CACLSID, CLSID);
#undef WIN32_COUNTED_ARRAY

typedef WORD PROPVAR_PAD1;
typedef WORD PROPVAR_PAD2;
typedef WORD PROPVAR_PAD3;

struct tagPROPVARIANT {
    VARTYPE vt;
    PROPVAR_PAD1 wReserved1;
    PROPVAR_PAD2 wReserved2;
    PROPVAR_PAD3 wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        FILETIME filetime;
        CLSID* puuid;
        CLIPDATA* pclipdata;
        BSTR bstrVal;
        BSTRBLOB bstrblobVal;
        BLOB blob;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        IStream* pStream;
        IStorage* pStorage;
        CAC cac;
        CAUB caub;
        CAI cai;
        CAUI caui;
        CAL cal;
        CAUL caul;
        CAH cah;
        CAUH cauh;
        CAFLT caflt;
        CADBL cadbl;
        CABOOL cabool;
        CASCODE cascode;
        CACY cacy;
        CADATE cadate;
        CAFILETIME cafiletime;
        CACLSID cauuid;
        CACLIPDATA caclipdata;
        CABSTR cabstr;
        CABSTRBLOB cabstrblob;
        CALPSTR calpstr;
        CALPWSTR calpwstr;
        CAPROPVARIANT capropvar;
        CHAR* pcVal;
        UCHAR* pbVal;
        SHORT* piVal;
        USHORT* puiVal;
        LONG* plVal;
        ULONG* pulVal;
        INT* pintVal;
        UINT* puintVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        PROPVARIANT* pvarVal;
    };
};
typedef PROPVARIANT* LPPROPVARIANT;
typedef const PROPVARIANT* REFPROPVARIANT;

static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void*), "PROPVARIANT has the Windows size");
static_assert(offsetof(PROPVARIANT, dblVal) == 8, "the value follows the type and its padding");

inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(PROPVARIANT)); }

// Frees what pvar holds (strings, blobs, vectors and their elements; releases
// interfaces) and zeroes it, VT_EMPTY. S_OK, also for NULL;
// STG_E_INVALIDPARAMETER for a type a PROPVARIANT cannot hold (VT_ARRAY
// among them: there is no SAFEARRAY here), with pvar left as it was.
STDAPI PropVariantClear(PROPVARIANT* pvar);
// A deep copy into *pvarDest, which is overwritten without being cleared;
// interfaces are shared, with a reference added. STG_E_INVALIDPARAMETER or
// E_OUTOFMEMORY leave *pvarDest VT_EMPTY.
STDAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
// PropVariantClear of each; STG_E_INVALIDPARAMETER when one had a type it
// cannot clear (the others are cleared all the same). NULL is S_OK.
STDAPI FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);

#define PRSPEC_INVALID 0xFFFFFFFF
#define PRSPEC_LPWSTR 0
#define PRSPEC_PROPID 1

typedef struct tagPROPSPEC {
    ULONG ulKind;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
} PROPSPEC;

typedef struct tagSTATPROPSTG {
    LPOLESTR lpwstrName;
    PROPID propid;
    VARTYPE vt;
} STATPROPSTG;

typedef struct tagSTATPROPSETSTG {
    FMTID fmtid;
    CLSID clsid;
    DWORD grfFlags;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD dwOSVersion;
} STATPROPSETSTG;

#define PID_DICTIONARY 0x00000000
#define PID_CODEPAGE 0x00000001
#define PID_FIRST_USABLE 0x00000002
#define PID_FIRST_NAME_DEFAULT 4095
#define PID_LOCALE 0x80000000
#define PID_MODIFY_TIME 0x80000001
#define PID_SECURITY 0x80000002
#define PID_BEHAVIOR 0x80000003
#define PID_ILLEGAL 0xFFFFFFFF
#define PID_MIN_READONLY 0x80000000
#define PID_MAX_READONLY 0xBFFFFFFF

#define PROPSETFLAG_DEFAULT 0
#define PROPSETFLAG_NONSIMPLE 1
#define PROPSETFLAG_ANSI 2
#define PROPSETFLAG_UNBUFFERED 4
#define PROPSETFLAG_CASE_SENSITIVE 8
#define PROPSET_BEHAVIOR_CASE_SENSITIVE 1

#define CCH_MAX_PROPSTG_NAME 31
#define CP_WINUNICODE 1200

#define PROPSETHDR_OSVERSION_UNKNOWN 0xFFFFFFFF

// The summary information property set.
#define PIDSI_TITLE 0x00000002
#define PIDSI_SUBJECT 0x00000003
#define PIDSI_AUTHOR 0x00000004
#define PIDSI_KEYWORDS 0x00000005
#define PIDSI_COMMENTS 0x00000006
#define PIDSI_TEMPLATE 0x00000007
#define PIDSI_LASTAUTHOR 0x00000008
#define PIDSI_REVNUMBER 0x00000009
#define PIDSI_EDITTIME 0x0000000A
#define PIDSI_LASTPRINTED 0x0000000B
#define PIDSI_CREATE_DTM 0x0000000C
#define PIDSI_LASTSAVE_DTM 0x0000000D
#define PIDSI_PAGECOUNT 0x0000000E
#define PIDSI_WORDCOUNT 0x0000000F
#define PIDSI_CHARCOUNT 0x00000010
#define PIDSI_THUMBNAIL 0x00000011
#define PIDSI_APPNAME 0x00000012
#define PIDSI_DOC_SECURITY 0x00000013

// The document summary information property set.
#define PIDDSI_CATEGORY 0x00000002
#define PIDDSI_PRESFORMAT 0x00000003
#define PIDDSI_BYTECOUNT 0x00000004
#define PIDDSI_LINECOUNT 0x00000005
#define PIDDSI_PARCOUNT 0x00000006
#define PIDDSI_SLIDECOUNT 0x00000007
#define PIDDSI_NOTECOUNT 0x00000008
#define PIDDSI_HIDDENCOUNT 0x00000009
#define PIDDSI_MMCLIPCOUNT 0x0000000A
#define PIDDSI_SCALE 0x0000000B
#define PIDDSI_HEADINGPAIR 0x0000000C
#define PIDDSI_DOCPARTS 0x0000000D
#define PIDDSI_MANAGER 0x0000000E
#define PIDDSI_COMPANY 0x0000000F
#define PIDDSI_LINKSDIRTY 0x00000010

#define STG_E_PROPSETMISMATCHED ((HRESULT)0x800300F0)
#define STG_E_ABNORMALAPIEXIT ((HRESULT)0x800300FA)

extern "C" const IID IID_IPropertyStorage;
extern "C" const IID IID_IPropertySetStorage;
extern "C" const IID IID_IEnumSTATPROPSTG;
extern "C" const IID IID_IEnumSTATPROPSETSTG;
extern "C" const FMTID FMTID_SummaryInformation;
extern "C" const FMTID FMTID_DocSummaryInformation;
extern "C" const FMTID FMTID_UserDefinedProperties;

struct IEnumSTATPROPSTG : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATPROPSTG* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATPROPSTG** ppenum) = 0;
};

struct IEnumSTATPROPSETSTG : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATPROPSETSTG* rgelt,
                                           ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATPROPSETSTG** ppenum) = 0;
};

struct IPropertyStorage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                                   PROPVARIANT rgpropvar[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                                    const PROPVARIANT rgpropvar[],
                                                    PROPID propidNameFirst) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                        LPOLESTR rglpwstrName[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE WritePropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                         const LPOLESTR rglpwstrName[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeletePropertyNames(ULONG cpropid,
                                                          const PROPID rgpropid[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** ppenum) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimes(const FILETIME* pctime, const FILETIME* patime,
                                               const FILETIME* pmtime) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATPROPSETSTG* pstatpsstg) = 0;
};

struct IPropertySetStorage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags,
                                             DWORD grfMode, IPropertyStorage** ppprstg) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(REFFMTID rfmtid, DWORD grfMode,
                                           IPropertyStorage** ppprstg) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete(REFFMTID rfmtid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSETSTG** ppenum) = 0;
};
typedef IPropertySetStorage* LPPROPERTYSETSTORAGE;

// The property set storage of pStorage (which it holds): its sets are the
// streams of pStorage named as FmtIdToPropStgName names them.
STDAPI StgCreatePropSetStg(IStorage* pStorage, DWORD dwReserved,
                           IPropertySetStorage** ppPropSetStg);
// A property set in the stream pUnk (a simple one: PROPSETFLAG_NONSIMPLE
// gives STG_E_INVALIDFLAG), made anew or read from the stream's start. With
// PROPSETFLAG_UNBUFFERED every change reaches the stream at once; otherwise
// on Commit and with the last Release.
STDAPI StgCreatePropStg(IUnknown* pUnk, REFFMTID fmtid, const CLSID* pclsid, DWORD grfFlags,
                        DWORD dwReserved, IPropertyStorage** ppPropStg);
STDAPI StgOpenPropStg(IUnknown* pUnk, REFFMTID fmtid, DWORD grfFlags, DWORD dwReserved,
                      IPropertyStorage** ppPropStg);
// oszName holds at least CCH_MAX_PROPSTG_NAME + 1 characters.
STDAPI FmtIdToPropStgName(const FMTID* pfmtid, LPOLESTR oszName);
// STG_E_INVALIDNAME for a name that no FMTID gives.
STDAPI PropStgNameToFmtId(const LPOLESTR oszName, FMTID* pfmtid);
