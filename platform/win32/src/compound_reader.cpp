// Reading a compound file into a storage tree. Every sector number, count and
// size is checked against the file before it is followed or sized from, and
// every sector and mini sector may belong to one chain only, so a hostile
// file can neither loop nor make the tree larger than itself.
#include <algorithm>

#include "compound_file.h"
#include "compound_layout.h"
#include "frames.h"

namespace win32 {

using namespace cfb;

namespace {

// Thrown inside the reader when the file does not fit; ReadCompoundFile
// turns it into STG_E_DOCFILECORRUPT.
struct Corrupt {};

void Require(bool bCondition) {
    if (!bCondition)
        throw Corrupt();
}

struct Entry {
    std::u16string name;
    BYTE type;
    DWORD left, right, child;
    CLSID clsid;
    DWORD grfStateBits;
    FILETIME ctime, mtime;
    DWORD start;
    ULONGLONG size;
};

class Reader {
public:
    Reader(const BYTE* pData, size_t cb) : m_pData(pData), m_cb(cb) {}

    size_t SectorSize() const { return m_cbSector; }

    // After Read: the bytes from the first sector in use to the end of the
    // last, those of every chain and table and those the FAT does not call
    // free.
    void LiveExtent(ULONGLONG* pFirst, ULONGLONG* pEnd) const {
        DWORD first = m_nSectors, end = 0;
        for (DWORD n = 0; n < m_nSectors; ++n) {
            const bool bLive = m_used[n] || (n < m_fat.size() && m_fat[n] != kFreeSector);
            if (bLive) {
                first = std::min(first, n);
                end = n + 1;
            }
        }
        *pFirst = ((ULONGLONG)first + 1) * m_cbSector;
        *pEnd = ((ULONGLONG)end + 1) * m_cbSector;
    }

    void Read(StorageNode* pRoot) {
        ReadHeader();
        ReadFat();
        ReadDirectory();
        const Entry root = EntryAt(0);
        Require(root.type == kRoot);
        pRoot->clsid = root.clsid;
        pRoot->grfStateBits = root.grfStateBits;
        pRoot->ctime = root.ctime;
        pRoot->mtime = root.mtime;
        ReadMiniStream(root);
        ReadTree(root.child, pRoot);
    }

private:
    void ReadHeader() {
        Require(m_cb >= kHeaderSize);
        const BYTE* h = m_pData;
        const WORD major = Get16(h + kMajorVersionAt);
        const WORD shift = Get16(h + kSectorShiftAt);
        Require(Get16(h + kByteOrderAt) == 0xFFFE);
        Require((major == 3 && shift == 9) || (major == 4 && shift == 12));
        Require(Get16(h + kMiniSectorShiftAt) == 6);
        Require(Get32(h + kMiniStreamCutoffAt) == kMiniStreamCutoff);
        m_bVersion3 = major == 3;
        m_cbSector = (size_t)1 << shift;
        // Sector n starts at (n + 1) * sector size; a last sector cut short
        // reads as if filled with zero bytes.
        const ULONGLONG cbBody = m_cb > m_cbSector ? m_cb - m_cbSector : 0;
        const ULONGLONG nSectors = (cbBody + m_cbSector - 1) / m_cbSector;
        m_nSectors = (DWORD)std::min<ULONGLONG>(nSectors, (ULONGLONG)kMaxRegularSector + 1);
        m_used.assign(m_nSectors, false);
    }

    size_t EntriesPerSector() const { return m_cbSector / 4; }

    // Claims sector n for one chain or table.
    void Claim(DWORD n) {
        Require(n < m_nSectors && !m_used[n]);
        m_used[n] = true;
    }

    // Appends sector n's bytes to out.
    void AppendSector(DWORD n, std::vector<BYTE>& out) const {
        const size_t at = ((size_t)n + 1) * m_cbSector;
        const size_t cbHere = std::min(m_cbSector, m_cb - at);
        out.insert(out.end(), m_pData + at, m_pData + at + cbHere);
        out.resize(out.size() + (m_cbSector - cbHere), 0);
    }

    // The FAT sectors are listed by the header's 109 entries and then by a
    // chain of DIFAT sectors, each ending in the number of the next.
    void ReadFat() {
        const BYTE* h = m_pData;
        const DWORD nFatSectors = Get32(h + kFatSectorCountAt);
        Require(nFatSectors <= m_nSectors);
        std::vector<DWORD> fatSectors;
        fatSectors.reserve(nFatSectors);
        for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < nFatSectors; ++i)
            fatSectors.push_back(Get32(h + kHeaderDifatAt + 4 * i));
        DWORD nDifat = Get32(h + kFirstDifatSectorAt);
        std::vector<BYTE> difat;
        while (fatSectors.size() < nFatSectors) {
            Claim(nDifat);
            difat.clear();
            AppendSector(nDifat, difat);
            const size_t nPerSector = EntriesPerSector() - 1;
            for (size_t i = 0; i < nPerSector && fatSectors.size() < nFatSectors; ++i)
                fatSectors.push_back(Get32(difat.data() + 4 * i));
            nDifat = Get32(difat.data() + 4 * nPerSector);
        }
        std::vector<BYTE> bytes;
        bytes.reserve(fatSectors.size() * m_cbSector);
        for (DWORD n : fatSectors) {
            Claim(n);
            AppendSector(n, bytes);
        }
        m_fat.resize(bytes.size() / 4);
        for (size_t i = 0; i < m_fat.size(); ++i)
            m_fat[i] = Get32(bytes.data() + 4 * i);
    }

    // The bytes of the chain from start: nSectors of them, or (nSectors 0)
    // up to its end.
    std::vector<BYTE> ReadChain(DWORD start, size_t nSectors) {
        std::vector<BYTE> bytes;
        bytes.reserve(nSectors * m_cbSector);
        DWORD n = start;
        for (size_t i = 0; nSectors == 0 ? n != kEndOfChain : i < nSectors; ++i) {
            Claim(n);
            Require(n < m_fat.size());
            AppendSector(n, bytes);
            n = m_fat[n];
        }
        return bytes;
    }

    void ReadDirectory() {
        m_directory = ReadChain(Get32(m_pData + kFirstDirectorySectorAt), 0);
        m_nEntries = m_directory.size() / kEntrySize;
        m_reached.assign(m_nEntries, false);
        Require(m_nEntries > 0);
        m_reached[0] = true;
    }

    // A name is 1 to 31 code units and a terminator, with no zero inside and
    // none of the characters no storage name may hold.
    Entry EntryAt(DWORD id) const {
        const BYTE* p = m_directory.data() + (size_t)id * kEntrySize;
        Entry e;
        const WORD cbName = Get16(p + kNameLengthAt);
        Require(cbName >= 4 && cbName <= kNameBytes && cbName % 2 == 0);
        const size_t nLength = cbName / 2 - 1;
        Require(Get16(p + 2 * nLength) == 0);
        for (size_t i = 0; i < nLength; ++i) {
            const OLECHAR c = Get16(p + 2 * i);
            Require(c != 0 && c != u'/' && c != u'\\' && c != u':' && c != u'!');
            e.name.push_back(c);
        }
        e.type = p[kTypeAt];
        e.left = Get32(p + kLeftAt);
        e.right = Get32(p + kRightAt);
        e.child = Get32(p + kChildAt);
        e.clsid = GetClsid(p + kClsidAt);
        e.grfStateBits = Get32(p + kStateBitsAt);
        e.ctime = GetTime(p + kCreationTimeAt);
        e.mtime = GetTime(p + kModifiedTimeAt);
        e.start = Get32(p + kStartSectorAt);
        // Version 3 keeps sizes in 32 bits; some writers leave the upper half
        // unset.
        e.size = m_bVersion3 ? Get32(p + kStreamSizeAt) : Get64(p + kStreamSizeAt);
        return e;
    }

    // The mini stream is the root's chain; its 64-byte mini sectors are
    // chained by the mini FAT.
    void ReadMiniStream(const Entry& root) {
        const std::vector<BYTE> table = ReadChain(Get32(m_pData + kFirstMiniFatSectorAt), 0);
        m_miniFat.resize(table.size() / 4);
        for (size_t i = 0; i < m_miniFat.size(); ++i)
            m_miniFat[i] = Get32(table.data() + 4 * i);
        if (root.size == 0)
            return;
        Require(root.size <= (ULONGLONG)m_nSectors * m_cbSector);
        m_miniStream = ReadChain(root.start, (size_t)((root.size + m_cbSector - 1) / m_cbSector));
        // The chain covers whole sectors, so the last mini sector is whole too.
        m_miniStream.resize((size_t)((root.size + kMiniSectorSize - 1) / kMiniSectorSize * kMiniSectorSize));
        m_miniUsed.assign(m_miniStream.size() / kMiniSectorSize, false);
    }

    std::vector<BYTE> ReadStreamBytes(const Entry& e) {
        if (e.size == 0)
            return {};
        std::vector<BYTE> bytes;
        if (e.size < kMiniStreamCutoff) {
            const size_t nMini = (size_t)((e.size + kMiniSectorSize - 1) / kMiniSectorSize);
            bytes.reserve(nMini * kMiniSectorSize);
            DWORD n = e.start;
            for (size_t i = 0; i < nMini; ++i) {
                Require(n < m_miniUsed.size() && n < m_miniFat.size() && !m_miniUsed[n]);
                m_miniUsed[n] = true;
                const BYTE* p = m_miniStream.data() + (size_t)n * kMiniSectorSize;
                bytes.insert(bytes.end(), p, p + kMiniSectorSize);
                n = m_miniFat[n];
            }
        } else {
            Require(e.size <= (ULONGLONG)m_nSectors * m_cbSector);
            bytes = ReadChain(e.start, (size_t)((e.size + m_cbSector - 1) / m_cbSector));
        }
        bytes.resize((size_t)e.size);
        return bytes;
    }

    // Walks the sibling trees with a stack of its own: each entry is reached
    // once at most, so the walk ends and a loop shows as corruption.
    void ReadTree(DWORD firstChild, StorageNode* pRoot) {
        struct Pending {
            DWORD id;
            StorageNode* pNode;
            int depth;
        };
        std::vector<Pending> pending{{firstChild, pRoot, 1}};
        std::vector<StorageNode*> nodes{pRoot};
        while (!pending.empty()) {
            const Pending at = pending.back();
            pending.pop_back();
            if (at.id == kNoEntry)
                continue;
            Require(at.id < m_nEntries && !m_reached[at.id]);
            m_reached[at.id] = true;
            const Entry e = EntryAt(at.id);
            Require(e.type == kStorage || e.type == kStream);
            auto pElement = std::make_shared<StorageElement>();
            pElement->name = e.name;
            if (e.type == kStream) {
                pElement->type = STGTY_STREAM;
                pElement->pBytes = std::make_shared<StreamBytes>();
                pElement->pBytes->data = ReadStreamBytes(e);
            } else {
                Require(at.depth < kMaxCompoundDepth);
                pElement->type = STGTY_STORAGE;
                pElement->pNode = std::make_shared<StorageNode>();
                StorageNode& node = *pElement->pNode;
                node.clsid = e.clsid;
                node.grfStateBits = e.grfStateBits;
                node.ctime = e.ctime;
                node.mtime = e.mtime;
                nodes.push_back(&node);
                pending.push_back({e.child, &node, at.depth + 1});
            }
            at.pNode->elements.push_back(std::move(pElement));
            pending.push_back({e.left, at.pNode, at.depth});
            pending.push_back({e.right, at.pNode, at.depth});
        }
        // Any valid tree is accepted, whatever its shape or colours. Two
        // names that the order holds to be one are read both (a writer of a
        // narrower upper case can have made them); the very same name twice
        // is not.
        for (StorageNode* pNode : nodes) {
            auto& elements = pNode->elements;
            std::sort(elements.begin(), elements.end(),
                      [](const std::shared_ptr<StorageElement>& a, const std::shared_ptr<StorageElement>& b) {
                          return ElementBefore(a->name, b->name);
                      });
            for (size_t i = 1; i < elements.size(); ++i)
                Require(elements[i - 1]->name != elements[i]->name);
        }
    }

    const BYTE* const m_pData;
    const size_t m_cb;
    bool m_bVersion3 = true;
    size_t m_cbSector = 512;
    DWORD m_nSectors = 0;
    std::vector<bool> m_used;  // sectors claimed by a chain or table
    std::vector<DWORD> m_fat;
    std::vector<BYTE> m_directory;
    size_t m_nEntries = 0;
    std::vector<bool> m_reached;  // directory entries met by the walk
    std::vector<DWORD> m_miniFat;
    std::vector<BYTE> m_miniStream;
    std::vector<bool> m_miniUsed;
};

}  // namespace

bool HasCompoundSignature(const BYTE* pData, size_t cb) {
    return cb >= sizeof kSignature && std::memcmp(pData, kSignature, sizeof kSignature) == 0;
}

HRESULT ReadCompoundFile(const BYTE* pData, size_t cb, StorageNode* pRoot, size_t* pcbSector) {
    if (!HasCompoundSignature(pData, cb))
        return STG_E_INVALIDHEADER;
    const HRESULT hr = ComFrame([&] {
        try {
            Reader reader(pData, cb);
            reader.Read(pRoot);
            if (pcbSector)
                *pcbSector = reader.SectorSize();
            return S_OK;
        } catch (const Corrupt&) {
            return STG_E_DOCFILECORRUPT;
        }
    });
    if (FAILED(hr))
        *pRoot = StorageNode();
    return hr;
}

HRESULT FindLiveExtent(const BYTE* pData, size_t cb, ULONGLONG* pFirst, ULONGLONG* pEnd) {
    if (!HasCompoundSignature(pData, cb))
        return STG_E_INVALIDHEADER;
    return ComFrame([&] {
        try {
            Reader reader(pData, cb);
            StorageNode scratch;
            reader.Read(&scratch);
            reader.LiveExtent(pFirst, pEnd);
            return S_OK;
        } catch (const Corrupt&) {
            return STG_E_DOCFILECORRUPT;
        }
    });
}

}  // namespace win32
