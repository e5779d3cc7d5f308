// CArchive: buffered binary storing and loading over a CFile, with counts,
// strings, and objects tagged by class records and back-references.
//
// Bytes of the tagged forms (all little-endian):
//   | WORD tag          | meaning                                  | followed by                  |
//   | 0x0000            | NULL                                     | nothing                      |
//   | 0x0001..0x7FFE    | object already in the stream, by index   | nothing                      |
//   | 0x7FFF            | large tag                                | DWORD: index, or 0x80000000  |
//   |                   |                                          | OR class index + new object  |
//   | 0x8001..0xFFFE    | new object of recorded class tag-0x8000  | the object's record          |
//   | 0xFFFF            | new object of a new class                | class record, object record  |
// Class record: WORD schema, WORD name length, name bytes. Classes and objects
// share one index sequence from 1; the index stops at 0x3FFFFFFD (bad index).
//
// Errors raise CArchiveException: endOfFile for a count, string, WORD, DWORD
// or double past the end; badIndex, badClass, badSchema as their names say;
// readOnly for storing into a loading archive, writeOnly for loading from a
// storing one, genericException for any use after Close or Abort. Failures of
// the file come through as the file raises them.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/file.h"
#include "framework/flat_map.h"
#include "framework/string.h"

class CArchive {
public:
    enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2 };

    // The buffer holds at least 64 bytes whatever nBufSize says; a NULL file
    // raises genericException.
    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096);
    // Close() unless aborted or opened with bNoFlushOnDelete; never throws.
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return (m_nMode & load) != 0; }
    bool IsStoring() const { return (m_nMode & load) == 0; }
    CFile* GetFile() const { return m_pFile; }

    // Storing: writes out the buffer. Loading: gives back the bytes read ahead,
    // so that the file stands right after the last byte the archive handed out.
    void Flush();
    void Close();  // Flush, then the archive is done
    void Abort();  // done without flushing

    // Raw bytes; Read returns how many it could read. Both go inline when the
    // buffer holds more than asked, so that an empty request on the wrong
    // kind of archive still meets the mode check.
    UINT Read(void* lpBuf, UINT nMax) {
        if (m_nBufCur + nMax >= m_nBufMax)
            return ReadThrough(lpBuf, nMax);
        std::memcpy(lpBuf, &m_buffer[m_nBufCur], nMax);
        m_nBufCur += nMax;
        return nMax;
    }
    void Write(const void* lpBuf, UINT nMax) {
        if (m_nBufCur + nMax >= m_nStoreRoom) {
            WriteThrough(lpBuf, nMax);
            return;
        }
        std::memcpy(&m_buffer[m_nBufCur], lpBuf, nMax);
        m_nBufCur += nMax;
    }

    // Raises endOfFile when the file certainly holds fewer than nBytes more
    // bytes (known from the buffer, the file's length and its position).
    void EnsureAvailable(ULONGLONG nBytes);
    // What the file can still give; (ULONGLONG)-1 when it cannot be told.
    ULONGLONG GetRemaining();

    // Fields go straight into the buffer when they fit (inline), through the
    // out-of-line path when the buffer must be written out or refilled first.
    CArchive& operator<<(BYTE by) { return Put(by, 1); }
    CArchive& operator<<(WORD w) { return Put(w, 2); }
    CArchive& operator<<(DWORD dw) { return Put(dw, 4); }
    CArchive& operator<<(LONG l) { return Put((DWORD)l, 4); }
    CArchive& operator<<(LONGLONG ll) { return Put((ULONGLONG)ll, 8); }
    CArchive& operator<<(ULONGLONG ull) { return Put(ull, 8); }
    CArchive& operator<<(float f) { return Put(BitsOf<DWORD>(f), 4); }
    CArchive& operator<<(double d) { return Put(BitsOf<ULONGLONG>(d), 8); }
    // ANSI, prefixed as in the table below.
    CArchive& operator<<(const CString& str) {
        const UINT n = (UINT)str.GetLength();
        if (n >= 0xFF || m_nBufCur + n + 1 > m_nStoreRoom)
            return WriteString(str);
        BYTE* pb = m_buffer.data() + m_nBufCur;
        pb[0] = (BYTE)n;
        CopyShort(pb + 1, reinterpret_cast<const BYTE*>(str.GetString()), n);
        m_nBufCur += n + 1;
        return *this;
    }
    CArchive& operator>>(BYTE& by) {
        by = (BYTE)Get(1);
        return *this;
    }
    CArchive& operator>>(WORD& w) {
        w = (WORD)Get(2);
        return *this;
    }
    CArchive& operator>>(DWORD& dw) {
        dw = (DWORD)Get(4);
        return *this;
    }
    CArchive& operator>>(LONG& l) {
        l = (LONG)(DWORD)Get(4);
        return *this;
    }
    CArchive& operator>>(LONGLONG& ll) {
        ll = (LONGLONG)Get(8);
        return *this;
    }
    CArchive& operator>>(ULONGLONG& ull) {
        ull = Get(8);
        return *this;
    }
    CArchive& operator>>(float& f) {
        DWORD bits = (DWORD)Get(4);
        std::memcpy(&f, &bits, sizeof f);
        return *this;
    }
    CArchive& operator>>(double& d) {
        ULONGLONG bits = Get(8);
        std::memcpy(&d, &bits, sizeof d);
        return *this;
    }
    // Also accepts the wide form (BYTE 0xFF, WORD 0xFFFE, then the prefixed count
    // of UTF-16LE characters), converted to the ANSI code page; a second wide
    // marker in that count raises genericException. A length beyond what the
    // file holds raises endOfFile before anything is allocated for it. A
    // string that already holds the bytes read may keep its block.
    CArchive& operator>>(CString& str);
#ifdef _WIN32
    // LONG is long on Windows, so BOOL and int values need forms of their own:
    // the same 4 bytes as LONG.
    CArchive& operator<<(int n) { return *this << (LONG)n; }
    CArchive& operator>>(int& n) {
        LONG l = 0;
        *this >> l;
        n = (int)l;
        return *this;
    }
#endif
    // String prefix: n < 255 BYTE n; n < 0xFFFE BYTE 0xFF, WORD n; else BYTE 0xFF,
    // WORD 0xFFFF, DWORD n.

    // Count: WORD below 0xFFFF, else WORD 0xFFFF and a DWORD.
    void WriteCount(DWORD dwCount) {
        if (dwCount < 0xFFFF) {
            *this << (WORD)dwCount;
        } else {
            *this << (WORD)0xFFFF << dwCount;
        }
    }
    DWORD ReadCount() {
        WORD w;
        *this >> w;
        if (w != 0xFFFF)
            return w;
        DWORD dw;
        *this >> dw;
        return dw;
    }

    // Writes a NULL tag, a back-reference, or a class reference and the object's
    // record (its Serialize). A class that a reader would refuse (not
    // serializable, a name of 64 bytes or more) raises badClass.
    void WriteObject(const CObject* pOb);
    // Reads an object reference; a new object is made through its class's
    // creation function, entered in the table, then its Serialize runs. A class
    // that is not pClassRefRequested or derived from it raises badClass, for a
    // back-reference too. A back-reference to an object whose Serialize is still
    // running (an ancestor of the current position) raises badIndex.
    //
    // Ownership: a new object belongs to the caller (a CCmdTarget with the one
    // reference its creation gave); a back-reference returns an object handed
    // out before and adds no reference. When the new object's Serialize raises,
    // the caller never sees the object: ReadObject releases it (ExternalRelease
    // for a CCmdTarget, delete otherwise) and lets the exception go on. The
    // objects entered from it on can no longer be referred to (badIndex).
    CObject* ReadObject(const CRuntimeClass* pClassRefRequested);
    // Storing, for a writer that knows it hands each object to WriteObject
    // once (no object stands in two places): objects are no longer entered in
    // the table, which then holds the classes alone. Every object still takes
    // the next index, so the bytes are those the table would give.
    void WriteEachObjectOnce() { m_bEachObjectOnce = true; }

    UINT m_nObjectSchema = (UINT)-1;  // schema of the object being read
    UINT m_nDepth = 0;  // objects nested around the current one, for readers that bound it
    // Whether the last ReadObject made a new object (FALSE for NULL and for an
    // object read before), so that its caller knows which reference it holds.
    BOOL m_bObjectCreated = FALSE;
    // Loading: the index of the object the last ReadObject made or referred
    // to (0 for NULL); while a new object's Serialize runs, its own index. A
    // reader may keep what it learns of each object under it.
    DWORD m_nObjectIndex = 0;
    // State of the reader or writer of one record, for its own use; the
    // archive neither owns nor looks at it.
    void* m_pUserState = nullptr;

private:
    template <class Bits, class T>
    static Bits BitsOf(T value) {
        Bits bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    // The low nBytes of value, least significant first. On a little-endian
    // host that is one move of the value as it stands; byte by byte, each
    // store would make the compiler read the buffer's address again.
    static void StoreLittleEndian(BYTE* pb, ULONGLONG value, UINT nBytes) {
#if defined(_WIN32) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        std::memcpy(pb, &value, nBytes);
#else
        for (UINT i = 0; i < nBytes; ++i)
            pb[i] = (BYTE)(value >> (8 * i));
#endif
    }
    static ULONGLONG LoadLittleEndian(const BYTE* pb, UINT nBytes) {
        ULONGLONG value = 0;
#if defined(_WIN32) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        std::memcpy(&value, pb, nBytes);
#else
        for (UINT i = 0; i < nBytes; ++i)
            value |= (ULONGLONG)pb[i] << (8 * i);
#endif
        return value;
    }
    // Copies n bytes, n below 256, in overlapping moves of 16, 8, 4 or 1
    // bytes. A copy of a length known to be short may otherwise become a
    // string instruction, whose start costs more than such a copy.
    static void CopyShort(BYTE* pDst, const BYTE* pSrc, UINT n) {
        if (n >= 16) {
            for (UINT i = 0; i + 16 < n; i += 16)
                std::memcpy(pDst + i, pSrc + i, 16);
            std::memcpy(pDst + n - 16, pSrc + n - 16, 16);
        } else if (n >= 8) {
            std::memcpy(pDst, pSrc, 8);
            std::memcpy(pDst + n - 8, pSrc + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(pDst, pSrc, 4);
            std::memcpy(pDst + n - 4, pSrc + n - 4, 4);
        } else if (n != 0) {
            pDst[0] = pSrc[0];
            pDst[n / 2] = pSrc[n / 2];
            pDst[n - 1] = pSrc[n - 1];
        }
    }
    CArchive& Put(ULONGLONG value, UINT nBytes) {
        if (m_nBufCur + nBytes > m_nStoreRoom) {
            WriteLittleEndian(value, nBytes);
            return *this;
        }
        StoreLittleEndian(m_buffer.data() + m_nBufCur, value, nBytes);
        m_nBufCur += nBytes;
        return *this;
    }
    ULONGLONG Get(UINT nBytes) {
        if (m_nBufCur + nBytes > m_nBufMax)
            return ReadLittleEndian(nBytes);
        const ULONGLONG value = LoadLittleEndian(m_buffer.data() + m_nBufCur, nBytes);
        m_nBufCur += nBytes;
        return value;
    }
    CArchive& WriteString(const CString& str);
    // Read and Write when the buffer must be refilled or written out first.
    UINT ReadThrough(void* lpBuf, UINT nMax);
    void WriteThrough(const void* lpBuf, UINT nMax);
    void Finish();  // the archive is done: no field takes the inline path any more

    void CheckMode(bool bLoading) const;  // readOnly / writeOnly / genericException
    // Loading: makes up to nBytesNeeded bytes available in the buffer, keeping
    // the unread ones; returns how many it holds.
    UINT FillBuffer(UINT nBytesNeeded);
    void WriteLittleEndian(ULONGLONG value, UINT nBytes);
    ULONGLONG ReadLittleEndian(UINT nBytes);  // endOfFile when fewer remain
    // Reads the string prefix; *pbWide tells whether the wide marker came first.
    DWORD ReadStringLength(bool* pbWide);
    // Reads exactly nBytes into out (endOfFile otherwise), growing out only as
    // the bytes arrive; CMemoryException once more than nMaxBytes arrived.
    void ReadExactly(std::string& out, ULONGLONG nBytes, ULONGLONG nMaxBytes);

    void WriteClass(const CRuntimeClass* pClassRef);
    // A class for a new object (with its stored schema in *pSchema), or NULL
    // with the object index (0 for NULL) in *pObTag.
    const CRuntimeClass* ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema,
                                   DWORD* pObTag);
    // Enters p under the next index and returns it; badIndex past 0x3FFFFFFD.
    DWORD MapObject(const void* p, bool bIsClass, UINT nSchema = 0);
    // After a failed read: the objects entered from nIndex on are gone.
    void ForgetObjectsFrom(DWORD nIndex);

    CFile* m_pFile;
    UINT m_nMode;
    bool m_bDone = false;
    std::vector<BYTE> m_buffer;
    UINT m_nBufCur = 0;  // next byte to hand out (load) or to fill (store)
    UINT m_nBufMax = 0;  // bytes held (load)
    // The end of the inline store path: the buffer's size while storing, 0
    // when loading or done. The inline load path ends at m_nBufMax, which is
    // 0 when storing or done.
    UINT m_nStoreRoom = 0;

    // Storing: object or class -> index; classes alone when each object is
    // written once.
    CFlatMap<const void*, DWORD> m_storeMap;
    bool m_bEachObjectOnce = false;
    // The class written last and its index.
    const CRuntimeClass* m_pLastClass = nullptr;
    DWORD m_nLastClassIndex = 0;
    // Loading: index -> entry.
    struct LoadEntry {
        const void* p;  // a CRuntimeClass or a CObject; NULL once forgotten
        bool bIsClass;
        bool bInProgress;  // an object whose Serialize has not returned
        UINT nSchema;      // a class's stored schema
    };
    std::vector<LoadEntry> m_loadArray;  // [0] is NULL
    DWORD m_nMapCount = 1;
};
