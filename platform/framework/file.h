// CFile, the byte-file interface the archive works on, and COleStreamFile,
// a CFile over a COM stream. Failures of the stream raise COleException with
// the stream's result.
#pragma once

#include "framework/exceptions.h"

class CFile : public CObject {
public:
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    // Returns the number of bytes read; fewer than nCount only at the end.
    virtual UINT Read(void* lpBuf, UINT nCount) = 0;
    virtual void Write(const void* lpBuf, UINT nCount) = 0;
    virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom) = 0;
    virtual ULONGLONG GetPosition() const = 0;
    // The size of the file; (ULONGLONG)-1 when it cannot be told.
    virtual ULONGLONG GetLength() const = 0;
    virtual void Flush() = 0;
    virtual void Close() = 0;
};

class COleStreamFile : public CFile {
    DECLARE_DYNAMIC(COleStreamFile)

    // Attaches lpStream without taking a reference.
    explicit COleStreamFile(IStream* lpStream = nullptr);
    ~COleStreamFile() override;  // releases a stream still attached
    COleStreamFile(const COleStreamFile&) = delete;
    COleStreamFile& operator=(const COleStreamFile&) = delete;

    // Takes no reference; a stream attached before is released, as Close would.
    void Attach(IStream* lpStream);
    IStream* Detach();               // gives the stream back, releases nothing
    IStream* GetStream() const { return m_lpStream; }

    // Attaches a new growable memory stream that the file owns. FALSE and,
    // when pError is not NULL, its cause and the stream result, on failure.
    BOOL CreateMemoryStream(CFileException* pError = nullptr);

    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetPosition() const override;
    ULONGLONG GetLength() const override;
    void Flush() override;  // IStream::Commit(STGC_DEFAULT)
    void Close() override;  // releases the stream

private:
    IStream* m_lpStream;
};
