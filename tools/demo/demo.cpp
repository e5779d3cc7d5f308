// A small host: loads the module (dlopen, or LoadLibrary on Windows), creates
// cuemarks through its class object and prints their identity, names and times.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdio>
#include <string>

#include <cuemark/cuemark.h>

namespace {

std::string ToAnsi(BSTR bstr) {
    if (bstr == nullptr)
        return std::string();
    int cb = WideCharToMultiByte(CP_ACP, 0, bstr, (int)SysStringLen(bstr), nullptr, 0, nullptr,
                                 nullptr);
    std::string text((size_t)cb, '\0');
    WideCharToMultiByte(CP_ACP, 0, bstr, (int)SysStringLen(bstr), text.data(), cb, nullptr,
                        nullptr);
    return text;
}

double Seconds(ICuemark* pCue, bool bStart) {
    VARIANT v;
    VariantInit(&v);
    if (bStart)
        pCue->GetStart(&v);
    else
        pCue->GetDuration(&v);
    return v.dblVal;
}

void Print(const char* label, ICuemark* pCue) {
    LONG lID = 0;
    pCue->GetID(&lID);
    BSTR name = nullptr;
    BSTR description = nullptr;
    pCue->GetName(&name);
    pCue->GetDescription(&description);
    std::printf("%-10s id %ld  name \"%s\"  description \"%s\"  start %.3f s  duration %.3f s\n",
                label, (long)lID, ToAnsi(name).c_str(), ToAnsi(description).c_str(),
                Seconds(pCue, true), Seconds(pCue, false));
    SysFreeString(name);
    SysFreeString(description);
}

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "cuemark-demo: %s failed: 0x%08X\n", what, (unsigned)hr);
    return 1;
}

VARIANT Seconds(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

ICuemark* AddScene(ICuemark* pParent, const OLECHAR* name, double dStart, double dDuration) {
    static const GUID typeScene = {0x5CE7E000, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    BSTR bstr = SysAllocString(name);
    VARIANT start = Seconds(dStart);
    VARIANT duration = Seconds(dDuration);
    IUnknown* pUnk = nullptr;
    HRESULT hr = pParent->CreateSubEvent(typeScene, bstr, &start, &duration, &pUnk);
    SysFreeString(bstr);
    if (FAILED(hr) || pUnk == nullptr) {
        Fail("CreateSubEvent", hr);
        return nullptr;
    }
    ICuemark* pCue = nullptr;
    pUnk->QueryInterface(IID_ICuemark, (void**)&pCue);
    pUnk->Release();
    return pCue;
}

// Walks the sub-events depth first and prints each one.
void PrintWalk(const char* title, ICuemark* pRoot) {
    std::printf("%s\n", title);
    IEnumCuemark* pEnum = nullptr;
    if (FAILED(pRoot->EnumSubEvents(&pEnum)) || pEnum == nullptr)
        return;
    ICuemark* pCue = nullptr;
    while (pEnum->Next(1, &pCue, nullptr) == S_OK && pCue != nullptr) {
        Print("  sub", pCue);
        pCue->Release();
        pCue = nullptr;
    }
    pEnum->Release();
    // The finished walk has left its root; a new enumerator starts from it again.
    if (FAILED(pRoot->EnumSubEvents(&pEnum)) || pEnum == nullptr)
        return;
    VARIANT t = Seconds(2.5);
    if (pEnum->NextBoundary(&t) == CM_S_OK)
        std::printf("  next start or end after 2.5 s: %.3f s\n", t.dblVal);
    pEnum->Release();
}

// Builds a small timeline under pRoot, walks it, links two scenes, saves it into
// a memory stream and loads it back into a new cuemark.
int ShowTree(IClassFactory* pFactory, ICuemark* pRoot) {
    ICuemark* pA = AddScene(pRoot, OLESTR("Scene A"), 2.0, 3.0);
    ICuemark* pB = AddScene(pRoot, OLESTR("Scene B"), 6.0, 3.0);
    if (pA == nullptr || pB == nullptr)
        return 1;
    ICuemark* pA1 = AddScene(pA, OLESTR("Shot A1"), 2.0, 1.0);
    if (pA1 != nullptr)
        pA1->Release();
    Print("root", pRoot);
    PrintWalk("depth-first walk:", pRoot);

    ICuemarkLinks* pLinks = nullptr;
    if (SUCCEEDED(pA->QueryInterface(IID_ICuemarkLinks, (void**)&pLinks))) {
        pLinks->AddLink(pB);
        LONG nLinks = 0;
        pLinks->GetLinkCount(&nLinks);
        std::printf("Scene A links: %ld\n", (long)nLinks);
        pLinks->Release();
    }
    pA->Release();
    pB->Release();

    IStream* pStream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &pStream);
    if (FAILED(hr))
        return Fail("CreateStreamOnHGlobal", hr);
    IPersistStream* pSave = nullptr;
    pRoot->QueryInterface(IID_IPersistStream, (void**)&pSave);
    hr = pSave->Save(pStream, FALSE);
    pSave->Release();
    if (FAILED(hr))
        return Fail("IPersistStream::Save", hr);
    STATSTG stat = {};
    pStream->Stat(&stat, STATFLAG_NONAME);
    std::printf("saved the tree: %llu bytes\n", (unsigned long long)stat.cbSize.QuadPart);

    LARGE_INTEGER zero = {};
    pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ICuemark* pCopy = nullptr;
    hr = pFactory->CreateInstance(nullptr, IID_ICuemark, (void**)&pCopy);
    if (FAILED(hr))
        return Fail("CreateInstance", hr);
    IPersistStream* pLoad = nullptr;
    pCopy->QueryInterface(IID_IPersistStream, (void**)&pLoad);
    hr = pLoad->Load(pStream);
    pLoad->Release();
    pStream->Release();
    if (FAILED(hr))
        return Fail("IPersistStream::Load", hr);
    Print("loaded", pCopy);
    PrintWalk("loaded walk:", pCopy);
    pCopy->Release();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    const char* path = argc > 1 ? argv[1] : "CUEMARK.dll";
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::fprintf(stderr, "cuemark-demo: cannot load %s: error %lu\n", path,
                     (unsigned long)GetLastError());
        return 1;
    }
    auto getClassObject = (LPFNGETCLASSOBJECT)(void*)GetProcAddress(module, "DllGetClassObject");
    auto canUnloadNow = (LPFNCANUNLOADNOW)(void*)GetProcAddress(module, "DllCanUnloadNow");
#else
    const char* path = argc > 1 ? argv[1] : "libcuemark.so";
    void* module = dlopen(path, RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "cuemark-demo: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto getClassObject = (LPFNGETCLASSOBJECT)dlsym(module, "DllGetClassObject");
    auto canUnloadNow = (LPFNCANUNLOADNOW)dlsym(module, "DllCanUnloadNow");
#endif
    if (getClassObject == nullptr || canUnloadNow == nullptr) {
        std::fprintf(stderr, "cuemark-demo: %s is not a COM server\n", path);
        return 1;
    }

    IClassFactory* pFactory = nullptr;
    HRESULT hr = getClassObject(CLSID_Cuemark, IID_IClassFactory, (void**)&pFactory);
    if (FAILED(hr))
        return Fail("DllGetClassObject", hr);

    ICuemark* pFirst = nullptr;
    ICuemark* pSecond = nullptr;
    hr = pFactory->CreateInstance(nullptr, IID_ICuemark, (void**)&pFirst);
    if (FAILED(hr))
        return Fail("CreateInstance", hr);
    hr = pFactory->CreateInstance(nullptr, IID_ICuemark, (void**)&pSecond);
    if (FAILED(hr))
        return Fail("CreateInstance", hr);

    Print("new", pFirst);
    Print("new", pSecond);

    BSTR name = SysAllocString(OLESTR("Opening titles"));
    pSecond->SetName(name);
    SysFreeString(name);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = 12.5;
    pSecond->SetStart(&v);
    v.dblVal = 4.25;
    pSecond->SetDuration(&v);
    Print("changed", pSecond);

    IDispatch* pDispatch = nullptr;
    if (SUCCEEDED(pSecond->QueryInterface(IID_IDispatch, (void**)&pDispatch))) {
        LPOLESTR names[] = {(LPOLESTR)OLESTR("generatenewid")};
        DISPID dispid = DISPID_UNKNOWN;
        pDispatch->GetIDsOfNames(IID_NULL, names, 1, GetUserDefaultLCID(), &dispid);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        hr = pDispatch->Invoke(dispid, IID_NULL, GetUserDefaultLCID(), DISPATCH_METHOD, &none,
                               &result, nullptr, nullptr);
        std::printf("GenerateNewID (dispid %ld): 0x%08X, new id %ld\n", (long)dispid,
                    (unsigned)hr, (long)result.lVal);
        pDispatch->Release();
    }

    if (int rc = ShowTree(pFactory, pFirst))
        return rc;
    pFactory->Release();

    std::printf("DllCanUnloadNow with two cuemarks alive: %s\n",
                canUnloadNow() == S_OK ? "S_OK" : "S_FALSE");
    pFirst->Release();
    pSecond->Release();
    std::printf("DllCanUnloadNow after releasing them: %s\n",
                canUnloadNow() == S_OK ? "S_OK" : "S_FALSE");
#ifdef _WIN32
    FreeLibrary(module);
#else
    dlclose(module);
#endif
    return 0;
}
