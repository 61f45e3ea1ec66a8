// CPackageBuffer: a reference-counted byte buffer that several packages may share. CPackage: the
// unit passed through every protocol layer, a window [head, tail) over such a buffer with free
// room (the reserve) in front of the body, so that each lower layer prepends its header with Push
// and each upper layer strips it with Pop, without copying the body.
//
// Neither count is atomic and nothing locks: a package and its buffer belong to one thread at a
// time (built and sent on one thread, or received and handled on the reactor's thread).
//
//   buffer start          head                 tail          buffer end
//   |<---- headroom ----->|<---- window ------>|<-- spare -->|
//
// Invariant while the window lies in the held buffer: start <= head <= tail <= end. Without a
// buffer and without SetData, head and tail are null.
#ifndef QOMET_DATASTRUCT_PACKAGE_H
#define QOMET_DATASTRUCT_PACKAGE_H

#include "QometMoxlDataType.h"

class CPackageBuffer {
public:
    // Allocates length bytes (zero-filled) and owns them.
    explicit CPackageBuffer(int length);
    // Wraps memory of the caller, which must outlive the buffer and is never freed by it.
    CPackageBuffer(char* data, int length);
    virtual ~CPackageBuffer();
    CPackageBuffer(const CPackageBuffer&) = delete;
    CPackageBuffer& operator=(const CPackageBuffer&) = delete;

    void AddRef() { m_nRefCount++; }
    // Drops one reference; at 0 or less the buffer deletes itself (it must come from new).
    void Release();

    char* Data() const { return m_pData; }
    int Length() const { return m_nLength; }
    int GetRefCount() const { return m_nRefCount; }
    bool IsOwner() const { return m_bOwner; }

private:
    char* m_pData;
    int m_nLength;
    int m_nRefCount;
    bool m_bOwner;
};

class CPackage {
public:
    // No buffer, reserve 0, empty window, reference count 1.
    CPackage();
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    // The identifier by which a protocol layer routes the package to its upper; the base has 0.
    virtual DWORD GetActiveID();
    // Length of the complete unit at the head, 0 when more bytes are needed, negative when the
    // bytes are malformed (as each protocol package defines); the base: the window length.
    virtual int ValidPackage();
    // Completes the header in front of the body; 0 on success. The base does nothing.
    virtual int MakePackage();
    // Releases the buffer reference held.
    virtual ~CPackage();

    void AddRef() { m_nRefCount++; }
    // Drops one reference; at 0 or less the package deletes itself (it must come from new).
    void Release();

    // Holds a new owned buffer of length + reserve bytes and empties the window (Clear).
    // REQUIRES: length >= 0, reserve >= 0.
    void ConstructAllocate(int length, int reserve);
    // Empty window at the end of the buffer (the whole buffer in front of it); null, null
    // without a buffer.
    void Clear();
    // Window = [buffer start + reserve, buffer end); returns the head, null without a buffer.
    char* AllocateMax();
    // Window = the last n bytes of the buffer; returns the head. Null, nothing changed, without
    // a buffer or when n is negative or larger than the buffer.
    char* Allocate(int n);
    // Moves the head n bytes towards the front and returns the new head. Null, nothing changed,
    // when n <= 0 or the new head would lie before the first byte the window may grow into (the
    // buffer's start, or the start given to SetData for a window outside the buffer).
    char* Push(int n);
    // Moves the head n bytes towards the end and returns the old head. Null, nothing changed,
    // when n is negative or the window holds fewer than n bytes.
    char* Pop(int n);
    // Shortens the window to n bytes when it is longer; otherwise nothing changes.
    void Truncate(int n);
    // Window = [p, p + length), the buffer untouched.
    void SetData(char* p, int length);
    // Releases the buffer held, holds the given one (reference added), window = all of it.
    void AttachBuffer(CPackageBuffer* buffer);
    // Releases the buffer held and empties the window; when other holds a buffer, holds it too
    // (reference added) and takes over other's window.
    void BufAddRef(CPackage* other);
    // Releases the buffer reference and nulls buffer, head and tail. Returns the pointer held
    // (possibly freed by the release): a test for "was there a buffer", never to dereference.
    CPackageBuffer* BufRelease();
    // Copies other's window behind this package's reserve and sets the window to it. When the
    // own buffer has too little room behind its reserve (or none), a new owned buffer of
    // other's length + reserve takes its place.
    void DupPackage(CPackage* other);
    // Releases the buffer held, holds a new owned buffer of exactly other's window length with
    // a copy of that window, window = all of it; the reserve is unchanged.
    void DupPackageBuffer(CPackage* other);

    // The window.
    char* Address() const { return m_pHead; }
    int Length() const { return static_cast<int>(m_pTail - m_pHead); }
    // One past the last byte of the window.
    char* GetTail() const { return m_pTail; }

    int GetReserve() const { return m_nReserve; }
    CPackageBuffer* GetPackageBuffer() const { return m_pPackageBuffer; }
    int GetRefCount() const { return m_nRefCount; }

protected:
    // For derived packages that extend the window at its end (field sets): the tail moves to p,
    // which must lie between the head and the buffer's end.
    void SetTail(char* p) { m_pTail = p; }
    // End of the held buffer, or null; a window outside the buffer has no end to grow into.
    char* GetGrowLimit() const;

private:
    // Sets the window and the lowest address Push may move the head to.
    void SetWindow(char* head, char* tail);
    void ReleaseBuffer();

    CPackageBuffer* m_pPackageBuffer;
    char* m_pHead;
    char* m_pTail;
    int m_nRefCount;
    int m_nReserve;
    // Lowest address the head may be pushed to: the buffer's start for a window in the buffer,
    // the SetData start for a window over outside memory.
    char* m_pFloor;
};

#endif
