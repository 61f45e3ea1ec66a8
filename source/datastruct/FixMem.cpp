/*
 * A pool of fixed-size units carved from blocks that an allocator supplies. The first block starts
 * with a THeader holding the sizes, the count, the free-list head and the link to later blocks;
 * every block then has a bitmap of used units followed by the units. Free units are chained
 * through their first pointer-sized bytes, so alloc and free pop and push that list. The bitmap
 * marks used units for the getFirst/getNext walk and for freeing checks. A unit's id is its block
 * index times the units per block, plus its position in the block. With reuse, the pool reattaches
 * to the allocator's first block and checks everything stored there before using it.
 */
#include "datastruct/FixMem.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "utility/FatalError.h"
#include "utility/Logger.h"

// The first block's header. Everything the pool needs to reattach lives here rather than in the
// object.
struct CFixMem::THeader {
    int32_t unitSize;
    int32_t maxUnit;
    int32_t stride;
    int32_t allocCount;
    int32_t reserved;
    int32_t blockCount;
    char* head;
    char* next;
};

// Header of each later block: its units start and the next block in the chain.
struct CFixMem::TBlockHeader {
    char* units;
    char* next;
};

namespace {

// Only reports the refusal; the constructor then leaves the pool without a header.
void RefuseReuse(const char* reason) {
    char line[160];
    std::snprintf(line, sizeof(line), "CFixMem reuse refused: %s", reason);
    PRINT_RUNTIME_ERROR(line);
}

}  // namespace

CFixMem::CFixMem(int unitSize, int maxUnit, IMemoryAllocator* allocator, bool reuse, int reuseId,
                 int readOnly, int minUnit)
    : m_header(nullptr),
      m_lastId(-2),
      m_readOnly(readOnly),
      m_maxUsed(0),
      m_unitSize(unitSize),
      m_allocator(allocator),
      m_reuseId(reuseId) {
    // The layout is pinned because a reattached block is read through this struct; a change here
    // would read its fields at the wrong offsets.
    static_assert(offsetof(THeader, allocCount) == 12 && offsetof(THeader, blockCount) == 20 &&
                      offsetof(THeader, head) == 24 && offsetof(THeader, next) == 32 &&
                      sizeof(THeader) == 40,
                  "first block header layout");
    static_assert(sizeof(TBlockHeader) == 16, "later block header layout");
    m_unitsPerBlock = std::max(maxUnit, minUnit);
    // The stride is the unit size rounded up to a multiple of 8 and is at least 8, so a free unit
    // can hold the list pointer. For example, 12 gives 16 and 0 gives 8.
    m_stride = unitSize <= 0 ? 8 : (unitSize + 7) / 8 * 8;
    if (unitSize < 0 || unitSize > INT_MAX - 8 || m_unitsPerBlock < 1)
        RAISE_DESIGN_ERROR("Invalid unit size or max unit");
    // One bit per unit, rounded up to whole 64-bit words. For example, 100 units give 2 words,
    // which is 16 bytes.
    m_bitmapLength = 8 * ((m_unitsPerBlock - 1) / 64 + 1);
    long long units = static_cast<long long>(m_unitsPerBlock) * m_stride;
    // 40 is sizeof(THeader). FirstBlockSize returns an int, so the whole first block must fit in
    // one.
    if (units + 40 + m_bitmapLength > INT_MAX) RAISE_DESIGN_ERROR("Invalid unit size or max unit");
    if (reuse) {
        if (!ReattachMemoryBlock()) {
            // A refused reattach may already have set m_header and pushed blocks. Clearing them
            // leaves a pool whose alloc returns null and whose count is 0.
            m_header = nullptr;
            m_units.clear();
            m_bitmaps.clear();
            m_blocks.clear();
            m_maxUsed = 0;
        }
    } else {
        InitialMemoryBlock();
    }
}

CFixMem::~CFixMem() {
    CHECK_TYPE("CFixMem");
}

int CFixMem::FirstBlockSize() const {
    return static_cast<int>(sizeof(THeader)) + m_bitmapLength + m_unitsPerBlock * m_stride;
}

int CFixMem::LaterBlockSize() const {
    return static_cast<int>(sizeof(TBlockHeader)) + m_bitmapLength + m_unitsPerBlock * m_stride;
}

char* CFixMem::NextFree(const char* unit) const {
    char* next;
    std::memcpy(&next, unit, sizeof(next));
    return next;
}

void CFixMem::SetNextFree(char* unit, const char* next) {
    std::memcpy(unit, &next, sizeof(next));
}

char* CFixMem::LinkUnits(int index, char* next) {
    char* units = m_units[index];
    // Linked backwards so that the list runs in ascending address order: unit 0 comes first and
    // the last unit points to next.
    for (int i = m_unitsPerBlock - 1; i >= 0; i--) {
        char* unit = units + static_cast<size_t>(i) * m_stride;
        SetNextFree(unit, next);
        next = unit;
    }
    return next;
}

void CFixMem::InitialMemoryBlock() {
    char* block = static_cast<char*>(m_allocator->alloc(FirstBlockSize(), m_reuseId, false));
    if (block == nullptr) RAISE_RUNTIME_ERROR("Not Enough Memory!");
    m_header = reinterpret_cast<THeader*>(block);
    m_header->unitSize = m_unitSize;
    m_header->maxUnit = m_unitsPerBlock;
    m_header->stride = m_stride;
    m_header->allocCount = 0;
    m_header->blockCount = 1;
    m_header->next = nullptr;
    auto* bitmap = reinterpret_cast<unsigned char*>(block + sizeof(THeader));
    std::memset(bitmap, 0, static_cast<size_t>(m_bitmapLength));
    m_blocks.push_back(block);
    m_bitmaps.push_back(bitmap);
    m_units.push_back(block + sizeof(THeader) + m_bitmapLength);
    m_header->head = LinkUnits(0, nullptr);
    m_maxUsed = 0;
}

// Everything the first block stores is checked against this pool's sizes and the region before
// it is followed: the chain of blocks (inside the region, in ascending order, each block's units
// where they belong), the bitmaps against the count, and the free list.
bool CFixMem::ReattachMemoryBlock() {
    int id = m_reuseId;
    char* block = static_cast<char*>(m_allocator->alloc(0, id, true));
    if (block == nullptr) {
        RefuseReuse("no such block");
        return false;
    }
    if (!m_allocator->contains(block, sizeof(THeader))) {
        RefuseReuse("block outside the region");
        return false;
    }
    THeader* header = reinterpret_cast<THeader*>(block);
    // The sizes are compared first, because FirstBlockSize, which bounds the region check below,
    // is derived from them.
    if (header->unitSize != m_unitSize || header->maxUnit != m_unitsPerBlock ||
        header->stride != m_stride) {
        PRINT_RUNTIME_ERROR("Invalid unit size or max unit while reuse normal memory");
        return false;
    }
    if (!m_allocator->contains(block, static_cast<size_t>(FirstBlockSize())) ||
        header->blockCount < 1 || header->blockCount > INT_MAX / m_unitsPerBlock) {
        RefuseReuse("first block header");
        return false;
    }
    m_header = header;
    m_blocks.push_back(block);
    m_bitmaps.push_back(reinterpret_cast<unsigned char*>(block + sizeof(THeader)));
    m_units.push_back(block + sizeof(THeader) + m_bitmapLength);
    char* next = header->next;
    char* previousEnd = block + FirstBlockSize();
    for (int index = 1; index < header->blockCount; index++) {
        // Each later block must start after the previous one ends, be 8-byte aligned and lie
        // wholly in the region. The ascending order is what getIDByAddress's binary search relies
        // on.
        if (next == nullptr || next < previousEnd || reinterpret_cast<uintptr_t>(next) % 8 != 0 ||
            !m_allocator->contains(next, static_cast<size_t>(LaterBlockSize()))) {
            RefuseReuse("block chain");
            return false;
        }
        auto* later = reinterpret_cast<TBlockHeader*>(next);
        // The stored units pointer must equal the computed position, since units are later
        // addressed through it.
        if (later->units != next + sizeof(TBlockHeader) + m_bitmapLength) {
            RefuseReuse("block chain");
            return false;
        }
        m_blocks.push_back(next);
        m_bitmaps.push_back(reinterpret_cast<unsigned char*>(next + sizeof(TBlockHeader)));
        m_units.push_back(later->units);
        previousEnd = next + LaterBlockSize();
        next = later->next;
    }
    // The chain must end exactly after blockCount blocks.
    if (next != nullptr) {
        RefuseReuse("block chain");
        return false;
    }
    int total = m_unitsPerBlock * header->blockCount;
    int used = 0;
    // Padding bits are scanned too, and a set padding bit is refused. For example, with 100 units
    // per block, bits 100 to 127 of each bitmap must be clear.
    for (int unit = 0; unit < m_bitmapLength * 8 * header->blockCount; unit++) {
        int index = unit / (m_bitmapLength * 8);
        int position = unit % (m_bitmapLength * 8);
        if (!(m_bitmaps[index][position / 8] & (0x80 >> (position % 8)))) continue;
        if (position >= m_unitsPerBlock) {
            RefuseReuse("bitmap");
            return false;
        }
        used++;
    }
    if (header->allocCount != used || !CheckFreeList()) {
        RefuseReuse("free list or count");
        return false;
    }
    // The highest used id is not stored, so the walk bound covers every unit.
    m_maxUsed = total;
    return true;
}

// Every free unit is reached once, is a unit start of this pool and is marked free, and the list
// holds exactly the units that are not allocated.
bool CFixMem::CheckFreeList() {
    int total = m_unitsPerBlock * static_cast<int>(m_units.size());
    int expected = total - m_header->allocCount;
    std::vector<bool> seen(static_cast<size_t>(total), false);
    char* unit = m_header->head;
    // The loop follows exactly as many links as there are free units. A cycle revisits a unit and
    // is caught by seen, and a longer list leaves a non-null pointer at the end. For example, 200
    // units with 150 allocated need 50 links, then null.
    for (int i = 0; i < expected; i++) {
        if (!checkAddress(unit)) return false;
        int id = GetBlockID(unit);
        if (seen[id] || GetBlockUsedState(id)) return false;
        seen[id] = true;
        unit = NextFree(unit);
    }
    return unit == nullptr;
}

void CFixMem::AddBlock() {
    int id = -1;
    // Later blocks are found through the chain on reattach, so only the first block is allocated
    // under m_reuseId.
    char* block = static_cast<char*>(m_allocator->alloc(LaterBlockSize(), id, false));
    if (block == nullptr) RAISE_RUNTIME_ERROR("Not Enough Memory!");
    auto* later = reinterpret_cast<TBlockHeader*>(block);
    later->units = block + sizeof(TBlockHeader) + m_bitmapLength;
    later->next = nullptr;
    auto* bitmap = reinterpret_cast<unsigned char*>(block + sizeof(TBlockHeader));
    std::memset(bitmap, 0, static_cast<size_t>(m_bitmapLength));
    char* last = m_blocks.back();
    // The first block keeps its link in THeader and later blocks keep it in TBlockHeader, so the
    // link goes into whichever kind the last block is.
    if (m_blocks.size() == 1)
        m_header->next = block;
    else
        reinterpret_cast<TBlockHeader*>(last)->next = block;
    m_blocks.push_back(block);
    m_bitmaps.push_back(bitmap);
    m_units.push_back(later->units);
    m_header->blockCount++;
    // The new block's units go in front of whatever the list still holds.
    m_header->head = LinkUnits(static_cast<int>(m_units.size()) - 1, m_header->head);
    // Any walk in progress ends; getNext returns null until getFirst is called again.
    m_lastId = -2;
}

char* CFixMem::UnitAddress(int id) const {
    // For example, with 100 units per block and stride 16, id 250 is unit 50 of block 2, at offset
    // 800.
    return m_units[id / m_unitsPerBlock] + static_cast<size_t>(id % m_unitsPerBlock) * m_stride;
}

unsigned char* CFixMem::BitmapOf(int id) const {
    return m_bitmaps[id / m_unitsPerBlock];
}

void* CFixMem::alloc() {
    if (m_readOnly) RAISE_DESIGN_ERROR("m_readOnly fix memory can not alloc");
    if (m_header == nullptr) return nullptr;
    if (m_header->head == nullptr) AddBlock();
    char* unit = m_header->head;
    m_header->head = NextFree(unit);
    m_header->allocCount++;
    int id = GetBlockID(unit);
    SetBlockUsedState(id, true);
    // m_maxUsed bounds the getNext walk, so it has to cover the highest id ever allocated.
    if (id + 1 > m_maxUsed) m_maxUsed = id + 1;
    return unit;
}

void CFixMem::free(const void* p) {
    if (m_readOnly) RAISE_DESIGN_ERROR("m_readOnly fix memory can not free");
    if (!checkAddress(p) || !GetBlockUsedState(p))
        RAISE_DESIGN_ERROR("Incorrect object to be free");
    char* unit = static_cast<char*>(const_cast<void*>(p));
    SetNextFree(unit, m_header->head);
    m_header->head = unit;
    // The walk bound shrinks only when the pool empties completely; otherwise it stays at its high
    // mark.
    if (--m_header->allocCount == 0) m_maxUsed = 0;
    SetBlockUsedState(p, false);
}

void CFixMem::free(const void* p, int count) {
    if (p == nullptr) return;
    // Frees count consecutive ids starting at p, which may cross block boundaries. Each unit is
    // checked by the single-unit free.
    int first = GetBlockID(p);
    if (first < 0) RAISE_DESIGN_ERROR("Incorrect object to be free");
    int total = m_unitsPerBlock * getBlockCount();
    for (int i = 0; i < count; i++) {
        if (first + i >= total) RAISE_DESIGN_ERROR("Incorrect object to be free");
        free(UnitAddress(first + i));
    }
}

void CFixMem::freeAll() {
    if (m_header == nullptr) return;
    for (unsigned char* bitmap : m_bitmaps)
        std::memset(bitmap, 0, static_cast<size_t>(m_bitmapLength));
    char* next = nullptr;
    // Blocks are relinked from last to first, so the rebuilt list runs through all blocks in
    // ascending order.
    for (int index = getBlockCount() - 1; index >= 0; index--) next = LinkUnits(index, next);
    m_header->head = next;
    m_header->allocCount = 0;
    m_maxUsed = 0;
}

int CFixMem::getCount() {
    return m_header != nullptr ? m_header->allocCount : 0;
}

const void* CFixMem::getFirst() {
    // With -1, getNext starts its scan at id 0.
    m_lastId = -1;
    return getNext();
}

const void* CFixMem::getNext() {
    // -2 means that no walk is in progress.
    if (m_lastId == -2) return nullptr;
    for (int id = m_lastId + 1; id < m_maxUsed; id++) {
        if (GetBlockUsedState(id)) {
            m_lastId = id;
            return UnitAddress(id);
        }
    }
    m_lastId = -2;
    return nullptr;
}

void CFixMem::endGet() {
    m_lastId = -2;
}

const void* CFixMem::getObject(int id) {
    if (id < 0 || id >= m_unitsPerBlock * getBlockCount())
        RAISE_DESIGN_ERROR("invalid id in getting CFixMem object");
    // A free unit yields null rather than its address.
    return GetBlockUsedState(id) ? UnitAddress(id) : nullptr;
}

void CFixMem::updateObject(const void* /*p*/) {
    if (m_readOnly) RAISE_DESIGN_ERROR("m_readOnly fix memory can not update");
}

const void* CFixMem::getStartAddress() {
    return m_units.empty() ? nullptr : m_units[0];
}

int CFixMem::getMemoryBlockID() {
    return m_reuseId;
}

int CFixMem::getIDByAddress(const void* p) {
    const char* at = static_cast<const char*>(p);
    // The blocks lie in ascending address order: the allocator places them upward.
    auto after = std::upper_bound(m_units.begin(), m_units.end(), at,
                                  [](const char* a, const char* units) { return a < units; });
    // The block before the first one whose units start above p is the only candidate. An address
    // below every block gives -1.
    return static_cast<int>(after - m_units.begin()) - 1;
}

bool CFixMem::checkAddress(const void* p) {
    return GetBlockID(p) >= 0;
}

int CFixMem::GetBlockID(const void* p) {
    int index = getIDByAddress(p);
    if (index < 0) return -1;
    uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_units[index]);
    // An address inside a later block's header falls to the previous block and fails the position
    // check below, so only unit starts get an id.
    if (offset % static_cast<uintptr_t>(m_stride) != 0) return -1;
    uintptr_t position = offset / static_cast<uintptr_t>(m_stride);
    if (position >= static_cast<uintptr_t>(m_unitsPerBlock)) return -1;
    return index * m_unitsPerBlock + static_cast<int>(position);
}

bool CFixMem::GetBlockUsedState(int id) {
    if (id < 0 || id >= m_unitsPerBlock * getBlockCount()) return false;
    int position = id % m_unitsPerBlock;
    // Bits are used most significant first. For example, position 10 is byte 1 with mask 0x20.
    return (BitmapOf(id)[position / 8] & (0x80 >> (position % 8))) != 0;
}

bool CFixMem::GetBlockUsedState(const void* p) {
    return GetBlockUsedState(GetBlockID(p));
}

void CFixMem::SetBlockUsedState(int id, bool used) {
    if (id < 0 || id >= m_unitsPerBlock * getBlockCount()) return;
    int position = id % m_unitsPerBlock;
    unsigned char bit = static_cast<unsigned char>(0x80 >> (position % 8));
    unsigned char& byte = BitmapOf(id)[position / 8];
    byte = used ? static_cast<unsigned char>(byte | bit) : static_cast<unsigned char>(byte & ~bit);
}

void CFixMem::SetBlockUsedState(const void* p, bool used) {
    SetBlockUsedState(GetBlockID(p), used);
}

// Only the count changes; the bitmap and the free list are left as they are.
void CFixMem::IncreaseUseCount() {
    m_header->allocCount++;
}

void CFixMem::DecreaseUseCount() {
    m_header->allocCount--;
}

// Points into the first block, so changes through it are kept with the block.
int* CFixMem::GetCountPtr() {
    return m_header != nullptr ? &m_header->allocCount : nullptr;
}

void CFixMem::dump(FILE* file) {
    std::fprintf(file, "CFixMem={ this=%p\n", static_cast<void*>(this));
    std::fprintf(file, "\tUnitSize=%d,  maxUnit=%d\n", m_unitSize, m_unitsPerBlock);
    for (size_t i = 0; i < m_units.size(); i++)
        std::fprintf(file, "\tmyMemory %d = %p\n", static_cast<int>(i),
                     static_cast<void*>(m_units[i]));
    char* head = m_header != nullptr ? m_header->head : nullptr;
    char* next = head != nullptr ? NextFree(head) : nullptr;
    std::fprintf(file, "\tpHead=%p,    pHead->pNext=%p,  &(pHead->pNext)=%p\n",
                 static_cast<void*>(head), static_cast<void*>(next), static_cast<void*>(head));
    std::fprintf(file, "\tallocCount=%d, m_lastId=%d\n", getCount(), m_lastId);
    std::fprintf(file, "}\n");
}

int CFixMem::isA(const char* name) const {
    return std::strcmp(name, "CFixMem") == 0 || CBaseObject::isA(name);
}

void CFixMem::output(CLogger* logger, int indent) {
    CHECK_TYPE("CFixMem");
    // Writes one line per block, each with that block's units address.
    for (char* units : m_units)
        logger->output(indent, 0, "CFixMem:%s:unit_size=%d,max_unit=%d,alloc_unit=%d,address=%p,",
                       m_readOnly ? "m_readOnly" : "readWrite", m_unitSize, m_unitsPerBlock,
                       getCount(), static_cast<void*>(units));
}
