// CMemory: a bump allocator for small texts and byte strings that live as long as the library.
// Blocks of one size come from malloc and are given back only when dlclose unloads the library
// (never at the process's exit); an allocation that does not fit the rest of the current block
// abandons that rest and starts a new block. No alignment.
//
// stringMemory is the process-wide instance (10240-byte blocks) that holds configuration names
// and values. Not locked: one thread at a time uses a CMemory.
#ifndef QOMET_UTILITY_MEMORY_H
#define QOMET_UTILITY_MEMORY_H

#include "QometApiExport.h"
#include "utility/BaseObject.h"

class CMemory : public CBaseObject {
public:
    // Takes the first block; malloc failing is a fatal runtime error.
    explicit CMemory(int blockSize);
    // The blocks stay: what was handed out lives as long as the library.
    ~CMemory() override;
    CMemory(const CMemory&) = delete;
    CMemory& operator=(const CMemory&) = delete;

    // len bytes; a request above the block size is a design error (fatal).
    // REQUIRES: len >= 0.
    void* alloc(int len);
    // A copy of the text with its terminator.
    char* dup(const char* text);
    // A copy of len bytes.
    char* dup(const char* data, int len);

    int isA(const char* name) const override;
    const char* getType() const override { return "CMemory"; }
    // "CMemory:block_size=%d,offset=%d": the block size and the bytes used in the current block.
    void output(CLogger* logger, int indent = 0) override;

private:
    void NewBlock();

    int m_blockSize;
    char* m_block;  // start of the current block
    char* m_next;   // next free byte in it
};

// Exported, as every global of the foundation.
extern QOMET_API CMemory stringMemory;

#endif
