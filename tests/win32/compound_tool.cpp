// compound_tool: the platform's compound files driven from the command line,
// for the tests that hold them against other readers and writers.
//
//   compound_tool write FILE [--transacted] [--version4] < TREE
//                                         makes FILE from TREE (in version 4:
//                                         4096-byte sectors)
//   compound_tool apply FILE [--shared] < TREE
//                                         puts TREE's elements in FILE and
//                                         commits; shared: transacted, while
//                                         another open holds the file
//   compound_tool list FILE               prints FILE's tree as TREE
//   compound_tool cat FILE PATH           writes a stream's bytes out
//
// TREE has one element a line, fields separated by tabs, paths by '/':
//   S <path> <clsid> <state bits, hex>       a storage
//   F <path> <size> <seed>                   a stream of size bytes from seed
//   R <clsid> <state bits, hex>              the root's class and state bits
// Byte i of a stream made from seed is (seed + 131 * i + (i >> 9)) & 0xFF;
// list gives a stream's size and a 64-bit FNV-1a hash of its bytes in place
// of the seed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::u16string Utf16(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], (int)out.size());
    out.resize(n > 0 ? (size_t)n - 1 : 0);
    return out;
}

std::string Utf8(const OLECHAR* text) {
    std::string out(4 * std::char_traits<char16_t>::length(text) + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], (int)out.size(), nullptr, nullptr);
    out.resize(n > 0 ? (size_t)n - 1 : 0);
    return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "compound_tool: %s: 0x%08X\n", what, (unsigned)hr);
    return 1;
}

constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kOpen = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

// The storages from a root down to the one that holds the last part of a
// path, opened (or with bCreate made) in turn. Each is held until the chain
// goes, innermost first: releasing a storage invalidates what was opened
// from it.
class Chain {
public:
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    Chain(IStorage* pRoot, const std::string& path, bool bCreate) {
        std::vector<std::string> parts = Split(path, '/');
        m_leaf = Utf16(parts.back());
        parts.pop_back();
        IStorage* pAt = pRoot;
        for (const std::string& part : parts) {
            IStorage* pNext = nullptr;
            const std::u16string name = Utf16(part);
            m_hr = pAt->OpenStorage(name.c_str(), nullptr, bCreate ? kOpen : kRead, nullptr, 0, &pNext);
            if (m_hr == STG_E_FILENOTFOUND && bCreate)
                m_hr = pAt->CreateStorage(name.c_str(), kCreate, 0, 0, &pNext);
            if (FAILED(m_hr))
                return;
            m_storages.push_back(pNext);
            pAt = pNext;
        }
        m_pParent = pAt;
    }
    ~Chain() {
        for (auto it = m_storages.rbegin(); it != m_storages.rend(); ++it)
            (*it)->Release();
    }
    HRESULT Result() const { return m_hr; }
    IStorage* Parent() const { return m_pParent; }
    const std::u16string& Leaf() const { return m_leaf; }

private:
    std::vector<IStorage*> m_storages;
    IStorage* m_pParent = nullptr;
    std::u16string m_leaf;
    HRESULT m_hr = S_OK;
};

HRESULT Apply(IStorage* pRoot, const std::vector<std::string>& f) {
    CLSID clsid = GUID_NULL;
    if (f[0] == "R" && f.size() == 3) {
        CLSIDFromString(Utf16(f[1]).c_str(), &clsid);
        pRoot->SetClass(clsid);
        return pRoot->SetStateBits(std::stoul(f[2], nullptr, 16), 0xFFFFFFFF);
    }
    if (f.size() != 4)
        return E_INVALIDARG;
    const Chain chain(pRoot, f[1], true);
    HRESULT hr = chain.Result();
    if (FAILED(hr))
        return hr;
    IStorage* pParent = chain.Parent();
    const std::u16string& leaf = chain.Leaf();
    if (f[0] == "S") {
        IStorage* pStorage = nullptr;
        hr = pParent->CreateStorage(leaf.c_str(), kCreate, 0, 0, &pStorage);
        if (SUCCEEDED(hr)) {
            CLSIDFromString(Utf16(f[2]).c_str(), &clsid);
            pStorage->SetClass(clsid);
            hr = pStorage->SetStateBits(std::stoul(f[3], nullptr, 16), 0xFFFFFFFF);
            pStorage->Release();
        }
    } else {
        IStream* pStream = nullptr;
        hr = pParent->CreateStream(leaf.c_str(), kCreate, 0, 0, &pStream);
        if (SUCCEEDED(hr)) {
            const size_t cb = std::stoul(f[2]);
            const unsigned seed = std::stoul(f[3]);
            std::vector<BYTE> bytes(cb);
            for (size_t i = 0; i < cb; ++i)
                bytes[i] = (BYTE)(seed + 131 * i + (i >> 9));
            // Written in two halves, the second first, to write at a position.
            const ULONG cbFirst = (ULONG)cb / 2;
            LARGE_INTEGER at;
            at.QuadPart = cbFirst;
            pStream->Seek(at, STREAM_SEEK_SET, nullptr);
            hr = pStream->Write(bytes.data() + cbFirst, (ULONG)(cb - cbFirst), nullptr);
            at.QuadPart = 0;
            pStream->Seek(at, STREAM_SEEK_SET, nullptr);
            if (SUCCEEDED(hr))
                hr = pStream->Write(bytes.data(), cbFirst, nullptr);
            pStream->Release();
        }
    }
    return hr;
}

// Puts TREE's elements from the standard input in pRoot and commits it.
int ApplyInput(IStorage* pRoot) {
    HRESULT hr = S_OK;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        hr = Apply(pRoot, Split(line, '\t'));
        if (FAILED(hr)) {
            pRoot->Release();
            return Fail(line.c_str(), hr);
        }
    }
    hr = pRoot->Commit(STGC_DEFAULT);
    pRoot->Release();
    return FAILED(hr) ? Fail("commit", hr) : 0;
}

int Write(const char* file, bool bTransacted, bool bVersion4) {
    const std::u16string name = Utf16(file);
    const DWORD grfMode = kCreate | (bTransacted ? STGM_TRANSACTED : 0);
    STGOPTIONS options = {1, 0, 4096, nullptr};
    IStorage* pRoot = nullptr;
    const HRESULT hr = bVersion4 ? StgCreateStorageEx(name.c_str(), grfMode, STGFMT_DOCFILE, 0, &options, nullptr,
                                                      IID_IStorage, reinterpret_cast<void**>(&pRoot))
                                 : StgCreateDocfile(name.c_str(), grfMode, 0, &pRoot);
    return FAILED(hr) ? Fail("create", hr) : ApplyInput(pRoot);
}

int ApplyToFile(const char* file, bool bShared) {
    constexpr DWORD kShared = STGM_TRANSACTED | STGM_SHARE_DENY_NONE;
    IStorage* pOther = nullptr;
    if (bShared) {
        const HRESULT hr = StgOpenStorage(Utf16(file).c_str(), nullptr, kShared | STGM_READ, nullptr, 0, &pOther);
        if (FAILED(hr))
            return Fail("open the other", hr);
    }
    IStorage* pRoot = nullptr;
    const HRESULT hr =
        StgOpenStorage(Utf16(file).c_str(), nullptr, bShared ? kShared | STGM_READWRITE : kOpen, nullptr, 0, &pRoot);
    const int result = FAILED(hr) ? Fail("open", hr) : ApplyInput(pRoot);
    if (pOther)
        pOther->Release();
    return result;
}

std::string ClassText(const CLSID& clsid) {
    OLECHAR text[40];
    StringFromGUID2(clsid, text, 40);
    return Utf8(text);
}

HRESULT ReadStream(IStream* pStream, std::vector<BYTE>* pBytes) {
    BYTE chunk[65536];
    ULONG cb = 0;
    HRESULT hr;
    while (SUCCEEDED(hr = pStream->Read(chunk, sizeof chunk, &cb)) && cb > 0)
        pBytes->insert(pBytes->end(), chunk, chunk + cb);
    return hr;
}

// Lists pStorage's elements under prefix, depth first in name order.
HRESULT List(IStorage* pStorage, const std::string& prefix) {
    IEnumSTATSTG* pEnum = nullptr;
    HRESULT hr = pStorage->EnumElements(0, nullptr, 0, &pEnum);
    if (FAILED(hr))
        return hr;
    STATSTG stat;
    while (SUCCEEDED(hr) && pEnum->Next(1, &stat, nullptr) == S_OK) {
        const std::string path = prefix + Utf8(stat.pwcsName);
        if (stat.type == STGTY_STORAGE) {
            std::printf("S\t%s\t%s\t%x\n", path.c_str(), ClassText(stat.clsid).c_str(), stat.grfStateBits);
            IStorage* pSub = nullptr;
            hr = pStorage->OpenStorage(stat.pwcsName, nullptr, kRead, nullptr, 0, &pSub);
            if (SUCCEEDED(hr)) {
                hr = List(pSub, path + "/");
                pSub->Release();
            }
        } else {
            IStream* pStream = nullptr;
            std::vector<BYTE> bytes;
            hr = pStorage->OpenStream(stat.pwcsName, nullptr, kRead, 0, &pStream);
            if (SUCCEEDED(hr)) {
                hr = ReadStream(pStream, &bytes);
                pStream->Release();
            }
            unsigned long long hash = 0xCBF29CE484222325ull;
            for (BYTE b : bytes)
                hash = (hash ^ b) * 0x100000001B3ull;
            std::printf("F\t%s\t%zu\t%016llx\n", path.c_str(), bytes.size(), hash);
        }
        CoTaskMemFree(stat.pwcsName);
    }
    pEnum->Release();
    return hr;
}

int ListFile(const char* file) {
    IStorage* pRoot = nullptr;
    HRESULT hr = StgOpenStorage(Utf16(file).c_str(), nullptr, kRead, nullptr, 0, &pRoot);
    if (FAILED(hr))
        return Fail("open", hr);
    STATSTG stat;
    pRoot->Stat(&stat, STATFLAG_NONAME);
    std::printf("R\t%s\t%x\n", ClassText(stat.clsid).c_str(), stat.grfStateBits);
    hr = List(pRoot, "");
    pRoot->Release();
    return FAILED(hr) ? Fail("list", hr) : 0;
}

int Cat(const char* file, const std::string& path) {
    IStorage* pRoot = nullptr;
    HRESULT hr = StgOpenStorage(Utf16(file).c_str(), nullptr, kRead, nullptr, 0, &pRoot);
    if (FAILED(hr))
        return Fail("open", hr);
    std::vector<BYTE> bytes;
    {
        const Chain chain(pRoot, path, false);
        IStream* pStream = nullptr;
        hr = chain.Result();
        if (FAILED(hr) || FAILED(hr = chain.Parent()->OpenStream(chain.Leaf().c_str(), nullptr, kRead, 0, &pStream))) {
            pRoot->Release();
            return Fail("open stream", hr);
        }
        hr = ReadStream(pStream, &bytes);
        pStream->Release();
    }
    pRoot->Release();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return FAILED(hr) ? Fail("read", hr) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    auto has = [&](const char* option) {
        for (int i = 3; i < argc; ++i)
            if (std::strcmp(argv[i], option) == 0)
                return true;
        return false;
    };
    if (command == "write" && argc >= 3)
        return Write(argv[2], has("--transacted"), has("--version4"));
    if (command == "apply" && argc >= 3)
        return ApplyToFile(argv[2], has("--shared"));
    if (command == "list" && argc == 3)
        return ListFile(argv[2]);
    if (command == "cat" && argc == 4)
        return Cat(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: compound_tool write FILE [--transacted] [--version4] | apply FILE [--shared] | list FILE | "
                 "cat FILE PATH\n");
    return 2;
}
