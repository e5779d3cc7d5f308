// libFuzzer target: takes whatever bytes it is given as the summary
// information and the document summary information of a storage, reads
// every property and name of the three sets through IPropertySetStorage,
// changes each set that opens and reads it back: what was written must
// open again. Every call must end in a
// result, never a crash, a hang or a leak.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include <windows.h>

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kSetWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

void Put(IStorage* pStorage, const OLECHAR* name, const uint8_t* pData, size_t nSize) {
    IStream* pStream = nullptr;
    if (pStorage->CreateStream(name, kCreate, 0, 0, &pStream) != S_OK)
        std::abort();
    pStream->Write(pData, (ULONG)nSize, nullptr);
    pStream->Release();
}

void ReadAll(IPropertyStorage* pSet) {
    IEnumSTATPROPSTG* pEnum = nullptr;
    if (FAILED(pSet->Enum(&pEnum)))
        return;
    STATPROPSTG stat;
    while (pEnum->Next(1, &stat, nullptr) == S_OK) {
        PROPSPEC propSpec;
        propSpec.ulKind = PRSPEC_PROPID;
        propSpec.propid = stat.propid;
        PROPVARIANT value;
        pSet->ReadMultiple(1, &propSpec, &value);
        if (stat.lpwstrName) {
            propSpec.ulKind = PRSPEC_LPWSTR;
            propSpec.lpwstr = stat.lpwstrName;
            PROPVARIANT byName;
            pSet->ReadMultiple(1, &propSpec, &byName);
            PropVariantClear(&byName);
        }
        PROPVARIANT copy;
        if (PropVariantCopy(&copy, &value) == S_OK)
            PropVariantClear(&copy);
        PropVariantClear(&value);
        LPOLESTR name = nullptr;
        pSet->ReadPropertyNames(1, &stat.propid, &name);
        CoTaskMemFree(name);
        CoTaskMemFree(stat.lpwstrName);
    }
    pEnum->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    IStorage* pStorage = nullptr;
    if (StgCreateDocfile(nullptr, kCreate, 0, &pStorage) != S_OK)
        std::abort();
    Put(pStorage, u"\005SummaryInformation", pData, nSize);
    Put(pStorage, u"\005DocumentSummaryInformation", pData, nSize);
    IPropertySetStorage* pSets = nullptr;
    if (pStorage->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&pSets)) != S_OK)
        std::abort();
    for (const FMTID* pfmtid : {&FMTID_SummaryInformation, &FMTID_DocSummaryInformation, &FMTID_UserDefinedProperties}) {
        IPropertyStorage* pSet = nullptr;
        if (pSets->Open(*pfmtid, kSetWrite, &pSet) != S_OK)
            continue;
        ReadAll(pSet);
        PROPSPEC propSpec;
        propSpec.ulKind = PRSPEC_LPWSTR;
        propSpec.lpwstr = const_cast<LPOLESTR>(u"fuzzed");
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = VT_I4;
        value.lVal = 1;
        pSet->WriteMultiple(1, &propSpec, &value, PID_FIRST_USABLE);
        pSet->Release();  // writes the set back, which must open again
        if (pSets->Open(*pfmtid, kSetWrite, &pSet) != S_OK)
            std::abort();
        ReadAll(pSet);
        pSet->Release();
    }
    IEnumSTATPROPSETSTG* pEnum = nullptr;
    if (pSets->Enum(&pEnum) == S_OK) {
        STATPROPSETSTG stat;
        while (pEnum->Next(1, &stat, nullptr) == S_OK) {
        }
        pEnum->Release();
    }
    pSets->Release();
    pStorage->Release();
    return 0;
}
