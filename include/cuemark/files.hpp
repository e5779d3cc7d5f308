// The C++ face's files: saving and loading a cuemark with its whole tree in a
// structured storage and in a file, which is a compound file whose stream
// "Cuemark Data" holds the record or the record alone. Part of cuemark.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "cuemark/event.hpp"
#include "cuemark/stored_form.h"

namespace cuemark {

namespace detail {

inline const OLECHAR* const kDataStreamName = kCuemarkStreamName;
// The first eight bytes of every compound file.
inline const BYTE kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

inline Ref<IStream> MemoryStream() {
    Ref<IStream> p;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, p.Put()), "CreateStreamOnHGlobal");
    return p;
}

inline void Rewind(IStream* pStream) {
    LARGE_INTEGER zero = {};
    Check(pStream->Seek(zero, STREAM_SEEK_SET, nullptr), "IStream::Seek");
}

// Everything the stream holds, from its beginning.
inline std::vector<char> StreamBytes(IStream* pStream) {
    STATSTG stat = {};
    Check(pStream->Stat(&stat, STATFLAG_NONAME), "IStream::Stat");
    std::vector<char> bytes((size_t)stat.cbSize.QuadPart);
    Rewind(pStream);
    ULONG cbRead = 0;
    if (!bytes.empty())
        Check(pStream->Read(bytes.data(), (ULONG)bytes.size(), &cbRead), "IStream::Read");
    bytes.resize(cbRead);
    return bytes;
}

// The stream "Cuemark Data" opened for reading; STG_E_READFAULT when there is
// none, as the storage load answers.
inline Ref<IStream> OpenDataStream(IStorage* pStorage) {
    Ref<IStream> pStream;
    if (FAILED(pStorage->OpenStream(kDataStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                    pStream.Put())))
        throw Error(STG_E_READFAULT, "IStorage::OpenStream");
    return pStream;
}

// A name beside the target that no other save picks: two programs saving to
// one path at once each write their own temporary, and the last rename wins
// with a whole file.
inline std::string TemporaryBeside(const std::string& path) {
    unsigned long long n =
        (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
    try {
        std::random_device device;
        n ^= ((unsigned long long)device() << 32) ^ device();
    } catch (...) {
        // No random source: the clock and the address of a local stand in.
        unsigned char local = 0;
        n ^= (unsigned long long)(uintptr_t)&local;
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", n);
    return path + ".cuemark-part-" + suffix;
}

inline void WriteFileBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    out.close();
    if (!out)
        throw Error(STG_E_WRITEFAULT, "cannot write " + path);
}

}  // namespace detail

inline std::vector<char> Event::SavedBytes() const {
    Ref<IStream> pStream = detail::MemoryStream();
    Save(pStream.Get());
    return detail::StreamBytes(pStream.Get());
}

inline void Event::Save(IStorage* pStorage) const {
    Ref<IPersistStorage> pPersist = As<IPersistStorage>();
    // A new cuemark is initialized with the storage; one that holds another storage
    // saves into this one; one that holds none (after an earlier save or load here)
    // is pointed at this storage first.
    HRESULT hr = pPersist->InitNew(pStorage);
    if (SUCCEEDED(hr)) {
        hr = pPersist->Save(pStorage, TRUE);
    } else if (hr == CO_E_ALREADYINITIALIZED) {
        hr = pPersist->Save(pStorage, FALSE);
        if (hr == E_UNEXPECTED) {
            Ref<IStream> pStream;
            Check(pStorage->CreateStream(detail::kDataStreamName,
                                         STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0,
                                         pStream.Put()),
                  "IStorage::CreateStream");
            pStream.Reset();
            Check(pPersist->SaveCompleted(pStorage), "IPersistStorage::SaveCompleted");
            hr = pPersist->Save(pStorage, TRUE);
        }
    } else {
        Check(hr, "IPersistStorage::InitNew");
    }
    // Whatever Save answered, the cuemark leaves the no-scribble state and lets go
    // of the storage, so that the file can be closed.
    pPersist->SaveCompleted(nullptr);
    pPersist->HandsOffStorage();
    Check(hr, "IPersistStorage::Save");
    Check(pStorage->Commit(0), "IStorage::Commit");
}

// A cuemark that holds or held a storage cannot be initialized again: it reads the
// stream "Cuemark Data" as the storage load would.
inline void Event::LoadFrom(IStorage* pStorage) const {
    Ref<IPersistStorage> pPersist = As<IPersistStorage>();
    const HRESULT hr = pPersist->Load(pStorage);
    if (hr != CO_E_ALREADYINITIALIZED) {
        Check(hr, "IPersistStorage::Load");
        pPersist->HandsOffStorage();
        return;
    }
    LoadFrom(detail::OpenDataStream(pStorage).Get());
}

inline void Event::Save(const std::string& path, FileKind kind) const {
    const std::string temp = detail::TemporaryBeside(path);
    std::error_code ec;
    try {
        if (kind == FileKind::Compound) {
            Ref<IStorage> pStorage;
            Check(StgCreateDocfile(detail::Utf8ToOle(temp).c_str(),
                                   STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   pStorage.Put()),
                  "StgCreateDocfile " + path);
            Save(pStorage.Get());
        } else {
            detail::WriteFileBytes(temp, SavedBytes());
        }
        std::filesystem::rename(detail::PathOf(temp), detail::PathOf(path), ec);
        if (ec)
            throw Error(STG_E_WRITEFAULT, "cannot rename onto " + path + ": " + ec.message());
    } catch (...) {
        std::filesystem::remove(detail::PathOf(temp), ec);
        throw;
    }
}

// What the first bytes of a file say it is: a compound file when they are its
// signature, a saved record otherwise (a record has no signature of its own).
inline FileKind KindOf(const void* pHead, size_t cbHead) {
    const size_t cbSignature = sizeof detail::kCompoundSignature;
    return cbHead >= cbSignature && std::memcmp(pHead, detail::kCompoundSignature, cbSignature) == 0
               ? FileKind::Compound
               : FileKind::Stream;
}

inline void Event::LoadFromBytes(const void* pBytes, size_t cb) const {
    Ref<IStream> pStream = detail::MemoryStream();
    ULONG cbWritten = 0;
    if (cb != 0)
        Check(pStream->Write(pBytes, (ULONG)cb, &cbWritten), "IStream::Write");
    detail::Rewind(pStream.Get());
    LoadFrom(pStream.Get());
}

inline void Event::LoadFrom(const std::string& path, FileAccess access) const {
    std::error_code ec;
    if (std::filesystem::is_directory(detail::PathOf(path), ec))
        throw Error(STG_E_ACCESSDENIED, "cannot open " + path + ": it is a folder");
    std::ifstream in(detail::PathOf(path), std::ios::binary);
    if (!in) {
        const bool bExists = std::filesystem::exists(detail::PathOf(path), ec);
        throw Error(bExists ? STG_E_ACCESSDENIED : STG_E_FILENOTFOUND, "cannot open " + path);
    }
    char head[sizeof detail::kCompoundSignature];
    in.read(head, sizeof head);
    const size_t cbHead = (size_t)in.gcount();
    if (KindOf(head, cbHead) == FileKind::Compound) {
        in.close();
        const detail::OleString name = detail::Utf8ToOle(path);
        Ref<IStorage> pStorage;
        if (access == FileAccess::ReadWrite) {
            HRESULT hr = StgOpenStorage(name.c_str(), nullptr,
                                        STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                        pStorage.Put());
            if (hr != STG_E_ACCESSDENIED) {
                Check(hr, "StgOpenStorage " + path);
                LoadFrom(pStorage.Get());
                return;
            }
        }
        // Read only, or a file that may only be read.
        Check(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                             pStorage.Put()),
              "StgOpenStorage " + path);
        if (access == FileAccess::ReadWrite) {
            LoadFrom(detail::OpenDataStream(pStorage.Get()).Get());
            return;
        }
        Ref<IStream> pStream;
        Check(pStorage->OpenStream(detail::kDataStreamName, nullptr,
                                   STGM_READ | STGM_SHARE_EXCLUSIVE, 0, pStream.Put()),
              "no stream \"Cuemark Data\" in " + path);
        LoadFrom(pStream.Get());
        return;
    }
    std::vector<char> bytes(head, head + cbHead);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Error(STG_E_READFAULT, "cannot read " + path);
    LoadFromBytes(bytes.data(), bytes.size());
}

}  // namespace cuemark
