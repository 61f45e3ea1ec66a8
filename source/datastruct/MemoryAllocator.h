// Memory allocators: numbered blocks placed one after another in one large region, either heap
// memory (CNormalMemoryAllocator) or a System V shared-memory segment (CShareMemoryAllocator)
// that a restarted process attaches again to find its blocks by number. Blocks are never given
// back; regions outlive their allocators (a heap region is freed when dlclose unloads the
// library, a segment stays).
//
// Region layout (offsets from the region start; stored addresses are absolute, so a reattached
// segment is mapped at its former address):
//
//   0   8  the region's own start address (signature)
//   8   4  1 once initialised
//   12  4  allocation hint: where the search for a free block number starts (5 when new)
//   16  8  next free address
//   24  8 x block count  block table: entry n is the address of block n, 0 while free
//   ...    the blocks, in allocation order, each starting on an 8-byte boundary
//
// A segment attached for reuse is checked before anything in it is used: owner and permissions,
// its size, the signature, the header, and every table entry within the placed blocks. One that
// fails is refused with a RuntimeError line and left alone.
//
// Not locked: an allocator belongs to one thread at a time. Processes sharing a segment share it
// without synchronisation.
#ifndef QOMET_DATASTRUCT_MEMORYALLOCATOR_H
#define QOMET_DATASTRUCT_MEMORYALLOCATOR_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "QometApiExport.h"

// Region size in bytes (4 GiB by default) and block numbers per region (131072 by default); every
// allocator's constructor sets them, from currentConfig's "MemorySize" (MiB) and "MaxBlockCount"
// when given, and init takes them as they are then.
extern QOMET_API long long dwMemorySize;
extern QOMET_API int maxBlockCount;

class IMemoryAllocator {
public:
    virtual ~IMemoryAllocator() = default;
    // Reuse: the address of block blockId, or null when it does not exist. Otherwise a new block
    // of size bytes under blockId (-1: the first free number from the hint on, stored into
    // blockId), or null when that number is taken or outside the table.
    virtual void* alloc(int size, int& blockId, bool reuse) = 0;
    // Makes the region (or, reusing, attaches and checks it); false when there is none.
    virtual bool init(bool reuse) = 0;
    // Whether [p, p + length) lies inside the region's placed blocks.
    virtual bool contains(const void* p, size_t length) const = 0;
};

class CMemoryAllocator : public IMemoryAllocator {
public:
    CMemoryAllocator();

    void* alloc(int size, int& blockId, bool reuse) override;
    bool contains(const void* p, size_t length) const override;

    // Accessors of the header; without a region they read 0, null or "used" and write nothing.
    // The allocation hint.
    int GetUseCount() const;
    void UpdateUseCount(int hint);
    // The next free address.
    char* GetEmptyAddress() const;
    void UpdateEmptyAddress(char* address);
    // A number outside the table counts as used.
    bool IsBlockUsed(int blockId) const;
    // Whether a region is initialised.
    bool isValid() const;

    char* getStartAddress() const { return m_start; }
    long long getRegionSize() const { return m_size; }
    int getBlockCount() const { return m_blockCount; }

protected:
    // Takes the region [start, start + size) with the block count of the moment. Creating: writes
    // the header and clears the table. Reusing: checks the stored contents and refuses (false,
    // with a line) a region that does not hold up.
    bool InitRegion(char* start, long long size, bool reuse);

private:
    struct THeader;
    THeader* Header() const;
    uint64_t* Table() const;
    char* TableEnd() const;
    bool CheckRegion() const;
    char* Place(int size, int blockId);

    char* m_start;
    char* m_end;
    long long m_size;
    int m_blockCount;
};

// The region is a shared-memory segment of the given key (15 by default), created for this user
// alone (0600) and only when no segment of that key exists yet.
class CShareMemoryAllocator : public CMemoryAllocator {
public:
    explicit CShareMemoryAllocator(key_t key = 15);
    bool init(bool reuse) override;
    int getSegmentId() const { return m_segment; }

private:
    bool Attach();
    key_t m_key;
    int m_segment;
};

// The region is heap memory; it cannot be reused (a design error).
class CNormalMemoryAllocator : public CMemoryAllocator {
public:
    bool init(bool reuse) override;
};

#endif
