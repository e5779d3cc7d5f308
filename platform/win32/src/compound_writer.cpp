// Writing a storage tree as a compound file of version 3 (512-byte sectors)
// or 4 (4096-byte sectors).
//
// Layout, in sector order from the layout's first sector: the streams of 4096
// bytes and more, each in one run of sectors, in directory order; the mini
// stream, holding the smaller streams in 64-byte mini sectors, in directory
// order; the directory; the mini FAT; the FAT; the DIFAT sectors the header's
// 109 entries do not cover. Sectors before the first are free.
#include <algorithm>

#include "compound_file.h"
#include "compound_layout.h"
#include "frames.h"

namespace win32 {

using namespace cfb;

namespace {

size_t SectorsFor(ULONGLONG cb, size_t cbUnit) { return (size_t)((cb + cbUnit - 1) / cbUnit); }

struct Entry {
    const StorageElement* pElement = nullptr;  // null for the root
    const StorageNode* pNode = nullptr;        // a storage's contents, or the root's
    BYTE type = kUnused;
    BYTE color = kBlack;
    DWORD left = kNoEntry, right = kNoEntry, child = kNoEntry;
    ULONGLONG size = 0;
    DWORD start = kEndOfChain;
};

// Makes the siblings entries[first, first + n) (in name order) a balanced
// search tree and gives the root's number. Every level is full except perhaps
// the deepest, whose entries are red and the rest black: no red entry has a
// red child and every path holds the same number of black ones.
DWORD LinkSiblings(std::vector<Entry>& entries, DWORD first, DWORD n, int depth, int redDepth) {
    if (n == 0)
        return kNoEntry;
    const DWORD mid = first + n / 2;
    Entry& e = entries[mid];
    e.color = depth == redDepth ? kRed : kBlack;
    e.left = LinkSiblings(entries, first, n / 2, depth + 1, redDepth);
    e.right = LinkSiblings(entries, mid + 1, n - n / 2 - 1, depth + 1, redDepth);
    return mid;
}

DWORD LinkSiblings(std::vector<Entry>& entries, DWORD first, DWORD n) {
    int height = 0;  // levels below the top one
    while (((DWORD)2 << height) <= n)
        ++height;
    const bool bFull = n == ((DWORD)2 << height) - 1;
    return LinkSiblings(entries, first, n, 0, bFull ? -1 : height);
}

// Numbers the directory breadth first: the root, then each storage's children
// in name order one after another, so siblings take consecutive numbers.
// bSmallSizes: the file holds 32-bit sizes (version 3).
HRESULT NumberEntries(const StorageNode& root, bool bSmallSizes, std::vector<Entry>* pEntries) {
    std::vector<Entry>& entries = *pEntries;
    entries.push_back(Entry());
    entries[0].pNode = &root;
    entries[0].type = kRoot;
    std::vector<int> depths{0};
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].pNode)
            continue;
        if (depths[i] >= kMaxCompoundDepth)
            return STG_E_DOCFILECORRUPT;
        const auto& elements = entries[i].pNode->elements;
        const DWORD first = (DWORD)entries.size();
        for (const std::shared_ptr<StorageElement>& p : elements) {
            Entry e;
            e.pElement = p.get();
            if (p->type == STGTY_STORAGE) {
                e.type = kStorage;
                e.pNode = p->pNode.get();
            } else {
                e.type = kStream;
                std::lock_guard<std::mutex> lock(p->pBytes->mutex);
                e.size = p->pBytes->data.size();
            }
            if (bSmallSizes && e.size > 0xFFFFFFFFu)
                return STG_E_MEDIUMFULL;
            entries.push_back(e);
            depths.push_back(depths[i] + 1);
        }
        entries[i].child = LinkSiblings(entries, first, (DWORD)elements.size());
    }
    return S_OK;
}

// Copies up to cb bytes of a stream to p; a stream that shrank since its size
// was taken leaves zero bytes.
void CopyStream(const StorageElement& element, ULONGLONG cb, BYTE* p) {
    std::lock_guard<std::mutex> lock(element.pBytes->mutex);
    const std::vector<BYTE>& data = element.pBytes->data;
    std::copy_n(data.begin(), (size_t)std::min<ULONGLONG>(cb, data.size()), p);
}

void PutEntry(BYTE* p, const Entry& e) {
    const std::u16string name = e.pElement ? e.pElement->name : std::u16string(u"Root Entry");
    for (size_t i = 0; i < name.size(); ++i)
        Put16(p + 2 * i, name[i]);
    Put16(p + kNameLengthAt, (WORD)(2 * (name.size() + 1)));
    p[kTypeAt] = e.type;
    p[kColorAt] = e.color;
    Put32(p + kLeftAt, e.left);
    Put32(p + kRightAt, e.right);
    Put32(p + kChildAt, e.child);
    if (e.pNode) {
        PutClsid(p + kClsidAt, e.pNode->clsid);
        Put32(p + kStateBitsAt, e.pNode->grfStateBits);
        PutTime(p + kCreationTimeAt, e.pNode->ctime);
        PutTime(p + kModifiedTimeAt, e.pNode->mtime);
    }
    if (e.type != kStorage) {
        Put32(p + kStartSectorAt, e.start);
        Put64(p + kStreamSizeAt, e.size);
    }
}

class Writer {
public:
    explicit Writer(const CompoundLayout& layout)
        : m_cbSector(layout.cbSector), m_nPerSector(layout.cbSector / 4), m_first(layout.firstSector),
          m_nSectors(layout.firstSector) {}

    HRESULT Write(const StorageNode& root, std::vector<BYTE>* pFile) {
        if (m_cbSector != kVersion3Sector && m_cbSector != kVersion4Sector)
            return E_INVALIDARG;
        const HRESULT hr = NumberEntries(root, m_cbSector == kVersion3Sector, &m_entries);
        if (FAILED(hr))
            return hr;
        Lay();
        if ((ULONGLONG)m_nSectors > kMaxRegularSector)
            return STG_E_MEDIUMFULL;
        pFile->assign((1 + (size_t)(m_nSectors - m_first)) * m_cbSector, 0);
        m_pFile = pFile->data();
        PutHeader();
        PutStreams();
        PutDirectory();
        PutTables();
        return S_OK;
    }

private:
    BYTE* Sector(DWORD n) const { return m_pFile + ((size_t)(n - m_first) + 1) * m_cbSector; }

    // Gives each stream its place and sizes the tables. m_nSectors counts
    // the sectors from 0, the free ones before the first included.
    void Lay() {
        DWORD nMini = 0;
        for (Entry& e : m_entries) {
            if (e.type != kStream || e.size == 0)
                continue;
            if (e.size >= kMiniStreamCutoff) {
                e.start = m_nSectors;
                m_nSectors += (DWORD)SectorsFor(e.size, m_cbSector);
            } else {
                e.start = nMini;
                nMini += (DWORD)SectorsFor(e.size, kMiniSectorSize);
            }
        }
        Entry& root = m_entries[0];
        root.size = (ULONGLONG)nMini * kMiniSectorSize;
        if (nMini > 0) {
            root.start = m_nSectors;
            m_nSectors += (DWORD)SectorsFor(root.size, m_cbSector);
        }
        m_firstDirectory = m_nSectors;
        m_nSectors += (DWORD)SectorsFor(m_entries.size() * kEntrySize, m_cbSector);
        m_nMiniFatSectors = (DWORD)SectorsFor((ULONGLONG)nMini * 4, m_cbSector);
        m_firstMiniFat = m_nMiniFatSectors > 0 ? m_nSectors : kEndOfChain;
        m_nSectors += m_nMiniFatSectors;
        // The FAT covers every sector, its own and the DIFAT's included.
        DWORD nFat = 0, nDifat = 0;
        for (;;) {
            const DWORD nFatNeeded = (DWORD)SectorsFor((ULONGLONG)m_nSectors + nFat + nDifat, m_nPerSector);
            const DWORD nDifatNeeded =
                nFatNeeded > kHeaderDifatEntries
                    ? (DWORD)SectorsFor(nFatNeeded - kHeaderDifatEntries, m_nPerSector - 1)
                    : 0;
            if (nFatNeeded == nFat && nDifatNeeded == nDifat)
                break;
            nFat = nFatNeeded;
            nDifat = nDifatNeeded;
        }
        m_firstFat = m_nSectors;
        m_nFatSectors = nFat;
        m_firstDifat = nDifat > 0 ? m_nSectors + nFat : kEndOfChain;
        m_nDifatSectors = nDifat;
        m_nSectors += nFat + nDifat;
    }

    void PutHeader() const {
        BYTE* h = m_pFile;
        std::memcpy(h, kSignature, sizeof kSignature);
        const bool bVersion4 = m_cbSector == kVersion4Sector;
        Put16(h + kMinorVersionAt, 0x003E);
        Put16(h + kMajorVersionAt, bVersion4 ? 4 : 3);
        Put16(h + kByteOrderAt, 0xFFFE);
        Put16(h + kSectorShiftAt, bVersion4 ? 12 : 9);
        Put16(h + kMiniSectorShiftAt, 6);
        // Version 3 leaves the count of directory sectors zero.
        if (bVersion4)
            Put32(h + kDirectorySectorCountAt, (DWORD)SectorsFor(m_entries.size() * kEntrySize, m_cbSector));
        Put32(h + kFatSectorCountAt, m_nFatSectors);
        Put32(h + kFirstDirectorySectorAt, m_firstDirectory);
        Put32(h + kMiniStreamCutoffAt, (DWORD)kMiniStreamCutoff);
        Put32(h + kFirstMiniFatSectorAt, m_firstMiniFat);
        Put32(h + kMiniFatSectorCountAt, m_nMiniFatSectors);
        Put32(h + kFirstDifatSectorAt, m_firstDifat);
        Put32(h + kDifatSectorCountAt, m_nDifatSectors);
        for (size_t i = 0; i < kHeaderDifatEntries; ++i)
            Put32(h + kHeaderDifatAt + 4 * i, i < m_nFatSectors ? m_firstFat + (DWORD)i : kFreeSector);
    }

    void PutStreams() const {
        const Entry& root = m_entries[0];
        BYTE* pMini = root.size > 0 ? Sector(root.start) : nullptr;
        for (const Entry& e : m_entries) {
            if (e.type != kStream || e.size == 0)
                continue;
            BYTE* p = e.size >= kMiniStreamCutoff ? Sector(e.start) : pMini + (size_t)e.start * kMiniSectorSize;
            CopyStream(*e.pElement, e.size, p);
        }
    }

    // Unused entries fill the last directory sector: no name, no siblings.
    void PutDirectory() const {
        BYTE* p = Sector(m_firstDirectory);
        const size_t nSlots = SectorsFor(m_entries.size() * kEntrySize, m_cbSector) * (m_cbSector / kEntrySize);
        for (size_t i = 0; i < nSlots; ++i, p += kEntrySize) {
            if (i < m_entries.size()) {
                PutEntry(p, m_entries[i]);
            } else {
                Put32(p + kLeftAt, kNoEntry);
                Put32(p + kRightAt, kNoEntry);
                Put32(p + kChildAt, kNoEntry);
            }
        }
    }

    // Each run of sectors [first, first + n) is one chain.
    static void Chain(BYTE* pTable, DWORD first, DWORD n) {
        for (DWORD i = 0; i < n; ++i)
            Put32(pTable + 4 * ((size_t)first + i), i + 1 < n ? first + i + 1 : kEndOfChain);
    }

    void PutTables() const {
        // The tables are runs of sectors, so each can be filled as one array.
        BYTE* pFat = Sector(m_firstFat);
        std::fill_n(pFat, (size_t)m_nFatSectors * m_cbSector, 0xFF);
        BYTE* pMiniFat = m_nMiniFatSectors > 0 ? Sector(m_firstMiniFat) : nullptr;
        if (pMiniFat)
            std::fill_n(pMiniFat, (size_t)m_nMiniFatSectors * m_cbSector, 0xFF);
        const Entry& root = m_entries[0];
        for (const Entry& e : m_entries) {
            if (e.type != kStream || e.size == 0)
                continue;
            if (e.size >= kMiniStreamCutoff)
                Chain(pFat, e.start, (DWORD)SectorsFor(e.size, m_cbSector));
            else
                Chain(pMiniFat, e.start, (DWORD)SectorsFor(e.size, kMiniSectorSize));
        }
        if (root.size > 0)
            Chain(pFat, root.start, (DWORD)SectorsFor(root.size, m_cbSector));
        Chain(pFat, m_firstDirectory, (DWORD)SectorsFor(m_entries.size() * kEntrySize, m_cbSector));
        if (pMiniFat)
            Chain(pFat, m_firstMiniFat, m_nMiniFatSectors);
        for (DWORD i = 0; i < m_nFatSectors; ++i)
            Put32(pFat + 4 * ((size_t)m_firstFat + i), kFatSector);
        for (DWORD i = 0; i < m_nDifatSectors; ++i) {
            const DWORD n = m_firstDifat + i;
            Put32(pFat + 4 * (size_t)n, kDifatSector);
            // Each DIFAT sector lists the next 127 FAT sectors, then the next
            // DIFAT sector.
            BYTE* p = Sector(n);
            for (size_t j = 0; j < m_nPerSector - 1; ++j) {
                const size_t nFat = kHeaderDifatEntries + i * (m_nPerSector - 1) + j;
                Put32(p + 4 * j, nFat < m_nFatSectors ? m_firstFat + (DWORD)nFat : kFreeSector);
            }
            Put32(p + 4 * (m_nPerSector - 1), i + 1 < m_nDifatSectors ? n + 1 : kEndOfChain);
        }
    }

    const size_t m_cbSector;
    const size_t m_nPerSector;  // sector numbers in a FAT sector
    const DWORD m_first;      // the first sector of the tree's own
    std::vector<Entry> m_entries;
    BYTE* m_pFile = nullptr;
    DWORD m_nSectors;
    DWORD m_firstDirectory = 0;
    DWORD m_firstMiniFat = kEndOfChain;
    DWORD m_nMiniFatSectors = 0;
    DWORD m_firstFat = 0;
    DWORD m_nFatSectors = 0;
    DWORD m_firstDifat = kEndOfChain;
    DWORD m_nDifatSectors = 0;
};

}  // namespace

HRESULT WriteCompoundFile(const StorageNode& root, const CompoundLayout& layout, std::vector<BYTE>* pFile) {
    return ComFrame([&] { return Writer(layout).Write(root, pFile); });
}

}  // namespace win32
