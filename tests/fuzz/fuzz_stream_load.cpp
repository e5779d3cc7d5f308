// libFuzzer target: loads whatever bytes it is given as a cuemark record
// through IPersistStream, then saves the result and reads that back. Every
// load must end in a result; once everything made is released, the module
// has no live cuemark or enumerator left.
#include <cstdlib>

#include "cuemark/cuemark_object.h"
#include "support/host.h"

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
                    host::Fail("what was saved does not load");
                pAgain->ExternalRelease();
            }
            pCopy->Release();
        }
    } else if (!FAILED(hr)) {
        host::Fail("a load reported a success other than S_OK", hr);
    }
    pCuemark->ExternalRelease();
    pStm->Release();
    host::CheckNothingAlive();
    return 0;
}
