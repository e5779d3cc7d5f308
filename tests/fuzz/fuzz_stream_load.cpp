// libFuzzer target: loads whatever bytes it is given as a cuemark record
// through IPersistStream, then saves the result and reads that back. Every
// load must end in a result, every cuemark made must be gone afterwards.
#include <cstdlib>

#include "cuemark/cuemark_object.h"
#include "module/app.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    IStream* pStm = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &pStm)))
        return 0;
    ULONG nWritten = 0;
    pStm->Write(pData, (ULONG)nSize, &nWritten);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    pStm->Seek(zero, STREAM_SEEK_SET, nullptr);

    cCuemark* pCuemark = new cCuemark;
    HRESULT hr = pCuemark->GetIPersistStream()->Load(pStm);
    if (hr == S_OK) {
        // What was read can be written and read again.
        IStream* pCopy = nullptr;
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &pCopy))) {
            if (pCuemark->GetIPersistStream()->Save(pCopy, FALSE) == S_OK) {
                pCopy->Seek(zero, STREAM_SEEK_SET, nullptr);
                cCuemark* pAgain = new cCuemark;
                if (pAgain->GetIPersistStream()->Load(pCopy) != S_OK)
                    std::abort();
                pAgain->ExternalRelease();
            }
            pCopy->Release();
        }
    } else if (!FAILED(hr)) {
        std::abort();  // a load reports S_OK or a failure, nothing else
    }
    pCuemark->ExternalRelease();
    pStm->Release();
    if (GetCuemarkApp().m_nCuemarkObjects.load() != 0)
        std::abort();
    return 0;
}
