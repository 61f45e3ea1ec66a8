// CFixMem: a pool of units of one size carved from allocator blocks, with a last-in first-out
// free list, a used-unit bitmap per block and iteration over the used units. Blocks are added as
// the pool grows and never given back. A pool in a shared-memory region is found again by the
// number of its first block (the reuse number).
//
// Block layouts (offsets from the block start, stored addresses absolute):
//
//   first block                          later blocks
//   0   4  unit size as requested        0   8  address of this block's units
//   4   4  units per block               8   8  address of the next block, or 0
//   8   4  unit stride (multiple of 8)   16     bitmap, then units
//   12  4  allocated units
//   16  4  reserved
//   20  4  number of blocks
//   24  8  free-list head
//   32  8  address of the second block, or 0
//   40     bitmap (8 x ((units - 1) / 64 + 1) bytes, unit 0 in the top bit of byte 0), then units
//
// A free unit holds the address of the next free unit in its first 8 bytes. A pool reattached
// for reuse is checked before use (sizes, the block chain, the bitmaps against the count, every
// free-list address); one that fails is refused with a RuntimeError line and stays empty and
// unusable (isValid false, alloc null).
//
// Not locked: a pool belongs to one thread at a time.
#ifndef QOMET_DATASTRUCT_FIXMEM_H
#define QOMET_DATASTRUCT_FIXMEM_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "datastruct/MemoryAllocator.h"
#include "utility/BaseObject.h"

class CFixMem : public CBaseObject {
public:
    // Units per block: the larger of maxUnit and minUnit. Not reusing: makes the first block
    // under number reuseId (-1: the allocator chooses). Reusing: reattaches block reuseId.
    // readOnly non-zero forbids alloc, free and update.
    CFixMem(int unitSize, int maxUnit, IMemoryAllocator* allocator, bool reuse = false,
            int reuseId = -1, int readOnly = 0, int minUnit = 1);
    ~CFixMem() override;
    CFixMem(const CFixMem&) = delete;
    CFixMem& operator=(const CFixMem&) = delete;

    // A unit off the free list (adding a block when it is empty, which ends any iteration).
    virtual void* alloc();
    // Back to the head of the free list. A unit that is not an allocated unit of this pool is a
    // design error.
    virtual void free(const void* p);
    virtual void freeAll();
    // Allocated units.
    virtual int getCount();
    // Iteration over the used units in unit-number order.
    virtual const void* getFirst();
    virtual const void* getNext();
    virtual void endGet();
    // The unit of number id when used, else null; an id outside the pool is a design error.
    virtual const void* getObject(int id);
    virtual void updateObject(const void* p);
    // The first block's units.
    virtual const void* getStartAddress();
    virtual int getMemoryBlockID();
    // Whether p is exactly the start of a unit of this pool.
    virtual bool checkAddress(const void* p);

    // The count consecutive units (by number) from p on; a null p frees nothing.
    void free(const void* p, int count);
    // The unit number of an address, -1 outside the pool.
    int GetBlockID(const void* p);
    // The index of the block whose units start last at or before p, -1 before the first.
    int getIDByAddress(const void* p);
    bool GetBlockUsedState(int id);
    bool GetBlockUsedState(const void* p);
    void SetBlockUsedState(int id, bool used);
    void SetBlockUsedState(const void* p, bool used);
    void IncreaseUseCount();
    void DecreaseUseCount();
    int GetReuseID() const { return m_reuseId; }
    // The allocated-unit count in the pool header; lives as long as the block.
    int* GetCountPtr();

    bool isValid() const { return m_header != nullptr; }
    int getUnitStride() const { return m_stride; }
    int getUnitsPerBlock() const { return m_unitsPerBlock; }
    int getBitmapLength() const { return m_bitmapLength; }
    int getBlockCount() const { return static_cast<int>(m_units.size()); }
    // One more than the largest unit number used since the pool was last empty.
    int getHighWaterMark() const { return m_maxUsed; }

    void dump(FILE* file);
    int isA(const char* name) const override;
    const char* getType() const override { return "CFixMem"; }
    void output(CLogger* logger, int indent = 0) override;

    // Bytes of the first block and of every later one.
    int FirstBlockSize() const;
    int LaterBlockSize() const;

private:
    struct THeader;
    struct TBlockHeader;

    void InitialMemoryBlock();
    bool ReattachMemoryBlock();
    bool CheckFreeList();
    void AddBlock();
    // Links the units of block index into a chain ending in next; returns its first unit.
    char* LinkUnits(int index, char* next);
    char* UnitAddress(int id) const;
    char* NextFree(const char* unit) const;
    void SetNextFree(char* unit, const char* next);
    unsigned char* BitmapOf(int id) const;

    THeader* m_header;
    std::vector<char*> m_units;             // unit area of each block, in block order
    std::vector<unsigned char*> m_bitmaps;  // bitmap of each block
    std::vector<char*> m_blocks;            // start of each block
    int m_lastId;
    int m_readOnly;
    int m_maxUsed;
    int m_bitmapLength;
    int m_unitSize;
    int m_stride;
    int m_unitsPerBlock;
    IMemoryAllocator* m_allocator;
    int m_reuseId;
};

#endif
