/*
 * Picks the bucket count from the prime list and builds the bucket pool on it. A new pool has
 * every bucket taken from it in turn and both words cleared; a reattached pool keeps whatever its
 * buckets already hold.
 */
#include "datastruct/HashIndex.h"

#include <cstring>

#include "utility/FatalError.h"

namespace {

// Each about twice the one before. The last two do not fit a signed 32-bit bucket count.
const unsigned long kPrimes[] = {
    53ul,        97ul,        193ul,       389ul,       769ul,        1543ul,       3079ul,
    6151ul,      12289ul,     24593ul,     49157ul,     98317ul,      196613ul,     393241ul,
    786433ul,    1572869ul,   3145739ul,   6291469ul,   12582917ul,   25165843ul,   50331653ul,
    100663319ul, 201326611ul, 402653189ul, 805306457ul, 1610612741ul, 3221225473ul, 4294967291ul};

}  // namespace

int CHashIndex::BucketCountFor(int size) {
    for (unsigned long prime : kPrimes) {
        // A size of 0 or less takes the first prime, 53; size 100 skips 53 and 97 and returns 193.
        // Any size above 1610612741 reaches 3221225473, which exceeds the signed limit and gives
        // 0.
        if (size <= 0 || prime >= static_cast<unsigned long>(size))
            return prime > 2147483647ul ? 0 : static_cast<int>(prime);
    }
    return 0;
}

CHashIndex::CHashIndex(int size, IMemoryAllocator* allocator, bool reuse, int reuseId, int readOnly)
    : m_pool(nullptr), m_count(BucketCountFor(size)) {
    if (m_count == 0) RAISE_RUNTIME_ERROR("Too large hash size");
    m_pool = new CFixMem(HASH_BUCKET_UNIT, HASH_BUCKETS_PER_BLOCK, allocator, reuse, reuseId,
                         readOnly, 1);
    // Only a new pool is checked here; a refused reattachment goes on with an invalid pool.
    if (!reuse && !m_pool->isValid()) RAISE_RUNTIME_ERROR("Insufficient memory space");
    if (!reuse) init();
}

CHashIndex::~CHashIndex() {
    delete m_pool;
}

void CHashIndex::init() {
    for (int i = 0; i < m_count; i++) {
        // A fresh pool hands out its units in number order, so bucket i is unit i.
        void* bucket = m_pool->alloc();
        if (bucket == nullptr) RAISE_RUNTIME_ERROR("Insufficient memory space");
        std::memset(bucket, 0, HASH_BUCKET_UNIT);
    }
}
