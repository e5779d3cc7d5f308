// cuemark_file_host: a host that saves a timeline into a compound file with
// IPersistStorage and, in another run, loads it back; each run prints the
// tree it holds and the bytes of "Cuemark Data", so that two processes can be
// compared.
//
//   cuemark_file_host save FILE
//   cuemark_file_host load FILE
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cuemark/cuemark.h>

#include "support/host_values.h"

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kWrite = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

std::u16string Utf16(const char* text) { return std::u16string(text, text + std::strlen(text)); }

std::string Text(BSTR bstr) {
    char text[256] = "";
    if (bstr)
        WideCharToMultiByte(CP_ACP, 0, bstr, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

// One line a cuemark: its ID, its parent's, name, description, start,
// duration and client bytes.
void PrintCuemark(ICuemark* pCuemark) {
    LONG lID = 0, lParent = 0;
    BSTR name = nullptr, description = nullptr;
    VARIANT start = Seconds(0), duration = Seconds(0);
    ULONG cbData = 0;
    pCuemark->GetID(&lID);
    ICuemark* pParent = nullptr;
    if (pCuemark->GetParent(IID_ICuemark, (void**)&pParent) == CM_S_OK && pParent) {
        pParent->GetID(&lParent);
        pParent->Release();
    }
    pCuemark->GetName(&name);
    pCuemark->GetDescription(&description);
    pCuemark->GetStart(&start);
    pCuemark->GetDuration(&duration);
    pCuemark->GetDataSize(&cbData);
    std::vector<BYTE> data(cbData);
    if (cbData > 0)
        pCuemark->GetData(data.data(), cbData);
    std::printf("cuemark %d parent %d name '%s' description '%s' start %.2f duration %.2f data", lID, lParent,
                Text(name).c_str(), Text(description).c_str(), start.dblVal, duration.dblVal);
    for (BYTE b : data)
        std::printf(" %02x", b);
    std::printf("\n");
    SysFreeString(name);
    SysFreeString(description);
}

// The root, then its sub-events depth first.
void PrintTree(ICuemark* pRoot) {
    PrintCuemark(pRoot);
    IEnumCuemark* pEnum = nullptr;
    if (pRoot->EnumSubEvents(&pEnum) != S_OK && !pEnum)
        return;
    // Next hands out one cuemark and leaves the count alone.
    for (;;) {
        ICuemark* pSub = nullptr;
        if (pEnum->Next(1, &pSub, nullptr) != S_OK || !pSub)
            break;
        PrintCuemark(pSub);
        pSub->Release();
    }
    pEnum->Release();
}

void PrintData(IStorage* pStorage) {
    IStream* pStream = nullptr;
    if (pStorage->OpenStream(u"Cuemark Data", nullptr, kWrite, 0, &pStream) != S_OK) {
        std::printf("no Cuemark Data\n");
        return;
    }
    std::printf("Cuemark Data");
    BYTE chunk[4096];
    ULONG cb = 0;
    while (pStream->Read(chunk, sizeof chunk, &cb) == S_OK && cb > 0)
        for (ULONG i = 0; i < cb; ++i)
            std::printf(" %02x", chunk[i]);
    std::printf("\n");
    pStream->Release();
}

ICuemark* Sub(ICuemark* pParent, const char* name, double start, double duration) {
    VARIANT vStart = Seconds(start), vDuration = Seconds(duration);
    BSTR bstr = SysAllocString(Utf16(name).c_str());
    IUnknown* pUnk = nullptr;
    pParent->CreateSubEvent(GUID_NULL, bstr, &vStart, &vDuration, &pUnk);
    SysFreeString(bstr);
    ICuemark* pSub = nullptr;
    if (pUnk) {
        pUnk->QueryInterface(IID_ICuemark, (void**)&pSub);
        pUnk->Release();
    }
    return pSub;
}

int Save(IClassFactory* pFactory, const char* file) {
    ICuemark* pRoot = nullptr;
    pFactory->CreateInstance(nullptr, IID_ICuemark, (void**)&pRoot);
    BSTR name = SysAllocString(u"Timeline");
    pRoot->SetName(name);
    SysFreeString(name);
    const BYTE data[] = {1, 2, 3, 0xFE};
    pRoot->SetData(data, sizeof data);
    ICuemark* pTitles = Sub(pRoot, "Titles", 0, 4);
    ICuemark* pScene = Sub(pRoot, "Scene 1", 5, 20);
    ICuemark* pShot = Sub(pScene, "Shot A", 6, 2);
    for (ICuemark* p : {pTitles, pScene, pShot})
        if (p)
            p->Release();

    IStorage* pStorage = nullptr;
    HRESULT hr = StgCreateDocfile(Utf16(file).c_str(), kCreate, 0, &pStorage);
    IPersistStorage* pPersist = nullptr;
    if (SUCCEEDED(hr))
        hr = pRoot->QueryInterface(IID_IPersistStorage, (void**)&pPersist);
    if (SUCCEEDED(hr))
        hr = pPersist->InitNew(pStorage);
    if (SUCCEEDED(hr))
        hr = pPersist->Save(pStorage, TRUE);
    if (SUCCEEDED(hr))
        hr = pPersist->SaveCompleted(nullptr);
    PrintTree(pRoot);
    if (pPersist)
        pPersist->Release();
    pRoot->Release();
    if (pStorage) {
        // The cuemark has let the stream go: read it back from the file.
        pStorage->Release();
        if (SUCCEEDED(hr))
            hr = StgOpenStorage(Utf16(file).c_str(), nullptr, kWrite, nullptr, 0, &pStorage);
        if (SUCCEEDED(hr)) {
            PrintData(pStorage);
            pStorage->Release();
        }
    }
    return SUCCEEDED(hr) ? 0 : 1;
}

int Load(IClassFactory* pFactory, const char* file) {
    IStorage* pStorage = nullptr;
    HRESULT hr = StgOpenStorage(Utf16(file).c_str(), nullptr, kWrite, nullptr, 0, &pStorage);
    if (FAILED(hr)) {
        std::fprintf(stderr, "open: 0x%08X\n", (unsigned)hr);
        return 1;
    }
    ICuemark* pRoot = nullptr;
    pFactory->CreateInstance(nullptr, IID_ICuemark, (void**)&pRoot);
    IPersistStorage* pPersist = nullptr;
    hr = pRoot->QueryInterface(IID_IPersistStorage, (void**)&pPersist);
    if (SUCCEEDED(hr))
        hr = pPersist->Load(pStorage);
    if (SUCCEEDED(hr))
        hr = pPersist->HandsOffStorage();
    if (pPersist)
        pPersist->Release();
    PrintTree(pRoot);
    pRoot->Release();
    PrintData(pStorage);
    pStorage->Release();
    return SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "save") != 0 && std::strcmp(argv[1], "load") != 0)) {
        std::fprintf(stderr, "usage: cuemark_file_host save|load FILE\n");
        return 2;
    }
    void* hModule = dlopen(CUEMARK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!hModule) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto getClassObject = (HRESULT(*)(REFCLSID, REFIID, void**))dlsym(hModule, "DllGetClassObject");
    IClassFactory* pFactory = nullptr;
    if (!getClassObject || getClassObject(CLSID_Cuemark, IID_IClassFactory, (void**)&pFactory) != S_OK)
        return 1;
    const int rc = std::strcmp(argv[1], "save") == 0 ? Save(pFactory, argv[2]) : Load(pFactory, argv[2]);
    pFactory->Release();
    dlclose(hModule);
    return rc;
}
