// CHashIndex: the bucket table of a hash index, kept in a fixed-size pool so that it can live in
// a shared-memory region and be reattached. The bucket count is the first prime of a list of
// primes, each about twice the one before, that is at least the size asked for. Each bucket is
// one pool unit of two 8-byte words, both 0 when empty; the buckets are pool units 0 to
// count - 1 in order. Not locked: an index belongs to one thread at a time.
#ifndef QOMET_DATASTRUCT_HASHINDEX_H
#define QOMET_DATASTRUCT_HASHINDEX_H

#include "datastruct/FixMem.h"

const int HASH_BUCKET_UNIT = 16;
const int HASH_BUCKETS_PER_BLOCK = 4096;

class CHashIndex {
public:
    // A size beyond the largest prime a bucket count can hold is a fatal runtime error "Too
    // large hash size". Not reusing, the buckets are taken and cleared (init).
    CHashIndex(int size, IMemoryAllocator* allocator, bool reuse, int reuseId, int readOnly);
    // Destroys the pool object; its blocks stay in the allocator's region.
    virtual ~CHashIndex();
    CHashIndex(const CHashIndex&) = delete;
    CHashIndex& operator=(const CHashIndex&) = delete;

    // Takes the bucket units from the pool in turn and clears both words of each.
    void init();

    // The first prime of the list that is at least size; 0 when none fits a signed 32-bit count.
    static int BucketCountFor(int size);

    int getBucketCount() const { return m_count; }
    CFixMem* getPool() const { return m_pool; }

private:
    CFixMem* m_pool;
    int m_count;
};

#endif
