// A small host: loads the module with dlopen, creates cuemarks through its class
// object and prints their identity, names and times.
#include <dlfcn.h>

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

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "libcuemark.so";
    void* module = dlopen(path, RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "cuemark-demo: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto getClassObject = (LPFNGETCLASSOBJECT)dlsym(module, "DllGetClassObject");
    auto canUnloadNow = (LPFNCANUNLOADNOW)dlsym(module, "DllCanUnloadNow");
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
    pFactory->Release();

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

    std::printf("DllCanUnloadNow with two cuemarks alive: %s\n",
                canUnloadNow() == S_OK ? "S_OK" : "S_FALSE");
    pFirst->Release();
    pSecond->Release();
    std::printf("DllCanUnloadNow after releasing them: %s\n",
                canUnloadNow() == S_OK ? "S_OK" : "S_FALSE");
    dlclose(module);
    return 0;
}
