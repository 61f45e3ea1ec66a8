/*
 * Sets up the region that numbered blocks are carved from, and places blocks in it. The
 * constructor sets the size and block-count globals and builds the usage monitors. A derived init
 * then makes or attaches the region and passes it to InitRegion, which writes or checks the header
 * and the block table. alloc either looks up a block's stored address or picks a number and calls
 * Place, which moves the next free address forward and records the block in the table. Heap
 * regions are kept in a list that is freed when the library is unloaded.
 */
#include "datastruct/MemoryAllocator.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "datastruct/Config.h"
#include "utility/FatalError.h"
#include "utility/LibraryUnload.h"
#include "utility/MonitorIndex.h"

long long dwMemorySize = 1LL << 32;
int maxBlockCount = 0x20000;

namespace {

const long long kDefaultMemorySize = 1LL << 32;
const int kDefaultBlockCount = 0x20000;
const long long kMiB = 1048576;
// Numbers below this are never chosen automatically.
const int kFirstAutomaticBlock = 5;

// The usage monitors of the most recently constructed allocator, which every placement updates.
std::unique_ptr<CIntUsageMonitorIndex> memoryMonitor;
std::unique_ptr<CIntUsageMonitorIndex> blockMonitor;

// Heap regions stay reachable here until dlclose unloads the library; they are never given back
// while it is loaded, nor at the process's exit.
std::mutex heapRegionsLock;
// Created with new and never destroyed by a static destructor, so the list still exists when the
// unload destructor below runs.
std::vector<char*>* heapRegions = new std::vector<char*>;

// When dlclose unloads the library, after its static destructors: no allocator is left.
__attribute__((destructor(101))) void FreeHeapRegionsAtUnload() {
    // When KeepsState is true, the regions and the list are left allocated.
    if (CLibraryUnload::KeepsState()) return;
    for (char* region : *heapRegions) std::free(region);
    delete heapRegions;
    heapRegions = nullptr;
}

uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The leading number of a setting, when positive.
long PositiveSetting(const char* name) {
    // Without a configuration, or for a value that is zero, negative or has no leading digits, the
    // result is 0 and the caller keeps its default.
    if (currentConfig == nullptr) return 0;
    long value = std::strtol(currentConfig->getConfig(name, nullptr), nullptr, 10);
    return value > 0 ? value : 0;
}

void Refuse(const char* message, const char* detail) {
    char line[256];
    // snprintf cuts a longer line to 255 characters plus the terminator.
    std::snprintf(line, sizeof(line), "%s %s", message, detail);
    PRINT_RUNTIME_ERROR(line);
}

}  // namespace

// Mirrors the first 24 bytes of the region; the constructor checks this layout at compile time.
struct CMemoryAllocator::THeader {
    uint64_t signature;
    uint32_t initialised;
    int32_t hint;
    uint64_t nextFree;
};
static_assert(sizeof(uint64_t) == sizeof(char*), "addresses are stored in 8 bytes");

CMemoryAllocator::CMemoryAllocator()
    : m_start(nullptr), m_end(nullptr), m_size(0), m_blockCount(0) {
    static_assert(offsetof(THeader, initialised) == 8 && offsetof(THeader, hint) == 12 &&
                      offsetof(THeader, nextFree) == 16 && sizeof(THeader) == 24,
                  "region header layout");
    // The defaults are restored first, so a setting read by an earlier allocator but absent now
    // does not carry over.
    dwMemorySize = kDefaultMemorySize;
    maxBlockCount = kDefaultBlockCount;
    // Example: MemorySize 2048 gives 2048 × 1048576 = 2147483648 bytes.
    if (long size = PositiveSetting("MemorySize")) dwMemorySize = size * kMiB;
    if (long count = PositiveSetting("MaxBlockCount")) maxBlockCount = static_cast<int>(count);
    // The memory monitor counts whole MiB, so 4 GiB gives a limit of 4096. A later allocator
    // replaces both monitors.
    memoryMonitor.reset(
        new CIntUsageMonitorIndex("MemoryDatabase", static_cast<int>(dwMemorySize / kMiB), 20));
    blockMonitor.reset(new CIntUsageMonitorIndex("MDBBlock", maxBlockCount, 20));
}

CMemoryAllocator::THeader* CMemoryAllocator::Header() const {
    return reinterpret_cast<THeader*>(m_start);
}

uint64_t* CMemoryAllocator::Table() const {
    return reinterpret_cast<uint64_t*>(m_start + sizeof(THeader));
}

// With 131072 blocks, the table ends 24 + 8 × 131072 = 1048600 bytes after the start.
char* CMemoryAllocator::TableEnd() const {
    return m_start + sizeof(THeader) + sizeof(uint64_t) * static_cast<size_t>(m_blockCount);
}

bool CMemoryAllocator::InitRegion(char* start, long long size, bool reuse) {
    m_start = start;
    m_size = size;
    m_end = start + size;
    // The table is always sized from the global as it is now, including for a reused region, whose
    // checks depend on this count.
    m_blockCount = maxBlockCount;
    if (!reuse) {
        THeader* header = Header();
        // The signature is the region's own address. Attach maps a reused segment back at that
        // address, so the absolute addresses in the header and table still point into it.
        header->signature = Address(start);
        header->initialised = 1;
        // Numbers 0 to 4 are left for callers that ask for them by number.
        header->hint = kFirstAutomaticBlock;
        header->nextFree = Address(TableEnd());
        std::memset(Table(), 0, sizeof(uint64_t) * static_cast<size_t>(m_blockCount));
        return true;
    }
    if (CheckRegion()) return true;
    // A refused region is forgotten, so every accessor then behaves as if there were no region;
    // Attach detaches the mapping itself.
    m_start = m_end = nullptr;
    m_size = 0;
    return false;
}

// Everything the region stores must describe itself: the signature, the header, and every block
// address inside the placed blocks.
bool CMemoryAllocator::CheckRegion() const {
    const THeader* header = Header();
    if (header->signature != Address(m_start)) {
        Refuse("Invalid Memory Reuse!", "(signature)");
        return false;
    }
    uint64_t tableEnd = Address(TableEnd());
    // The hint may equal the block count; alloc then finds no free number from it.
    if (header->initialised != 1 || header->hint < 0 || header->hint > m_blockCount ||
        header->nextFree < tableEnd || header->nextFree > Address(m_end)) {
        Refuse("Invalid Memory Reuse!", "(header)");
        return false;
    }
    const uint64_t* table = Table();
    for (int n = 0; n < m_blockCount; n++) {
        // A used entry must point between the table end and the next free address; 0 marks a free
        // number.
        if (table[n] != 0 && (table[n] < tableEnd || table[n] >= header->nextFree)) {
            Refuse("Invalid Memory Reuse!", "(block table)");
            return false;
        }
    }
    return true;
}

bool CMemoryAllocator::isValid() const {
    return m_start != nullptr && Header()->initialised == 1;
}

int CMemoryAllocator::GetUseCount() const {
    // The hint is reported as the use count: the last number chosen automatically, or 5 for a new
    // region.
    return m_start != nullptr ? Header()->hint : 0;
}

void CMemoryAllocator::UpdateUseCount(int hint) {
    if (m_start != nullptr) Header()->hint = hint;
}

char* CMemoryAllocator::GetEmptyAddress() const {
    return m_start != nullptr ? reinterpret_cast<char*>(Header()->nextFree) : nullptr;
}

void CMemoryAllocator::UpdateEmptyAddress(char* address) {
    if (m_start != nullptr) Header()->nextFree = Address(address);
}

bool CMemoryAllocator::IsBlockUsed(int blockId) const {
    if (m_start == nullptr || blockId < 0 || blockId >= m_blockCount) return true;
    return Table()[blockId] != 0;
}

bool CMemoryAllocator::contains(const void* p, size_t length) const {
    if (m_start == nullptr) return false;
    uintptr_t at = Address(p);
    uintptr_t end = Header()->nextFree;
    // The length is compared with the distance left, so at + length is never computed and cannot
    // overflow. Example: with 16 bytes between p and the next free address, lengths up to 16 pass.
    return at >= Address(TableEnd()) && at <= end && length <= end - at;
}

void* CMemoryAllocator::alloc(int size, int& blockId, bool reuse) {
    if (m_start == nullptr) return nullptr;
    uint64_t* table = Table();
    if (reuse) {
        // A free number yields its table entry, 0, so the result is null.
        if (blockId < 0 || blockId >= m_blockCount) return nullptr;
        return reinterpret_cast<void*>(table[blockId]);
    }
    if (size < 0) return nullptr;
    if (blockId == -1) {
        // Numbers below the hint are never searched, so 0 to 4 stay for explicit requests.
        int n = Header()->hint;
        while (n < m_blockCount && table[n] != 0) n++;
        // A table full from the hint on goes to RAISE_RUNTIME_ERROR instead of giving a null
        // result.
        if (n >= m_blockCount)
            RAISE_RUNTIME_ERROR(
                "Insufficient meomry space controled by allocator(block count overflow)");
        blockId = n;
        // The hint keeps the chosen number, so the next search starts there and steps past it.
        Header()->hint = n;
    } else if (IsBlockUsed(blockId)) {
        return nullptr;
    }
    return Place(size, blockId);
}

char* CMemoryAllocator::Place(int size, int blockId) {
    THeader* header = Header();
    // Blocks start on 8-byte boundaries, so that the pointers kept in them are aligned.
    uint64_t at = (header->nextFree + 7) & ~static_cast<uint64_t>(7);
    // The first test keeps the subtraction from wrapping. The second compares size with the space
    // left, so at + size is not formed before it is known to fit.
    if (at > Address(m_end) || static_cast<uint64_t>(size) > Address(m_end) - at)
        RAISE_RUNTIME_ERROR("Insufficient meomry space controled by allocator");
    header->nextFree = at + static_cast<uint64_t>(size);
    Table()[blockId] = at;
    // The block monitor is given the hint, not a count of placed blocks, so blocks placed by
    // explicit number do not change it.
    if (blockMonitor) blockMonitor->setUsage(header->hint);
    if (memoryMonitor)
        memoryMonitor->setUsage(static_cast<int>((header->nextFree - Address(m_start)) / kMiB));
    return reinterpret_cast<char*>(at);
}

CShareMemoryAllocator::CShareMemoryAllocator(key_t key) : m_key(key), m_segment(-1) {}

bool CShareMemoryAllocator::init(bool reuse) {
    long long size = dwMemorySize;
    // 24 header bytes plus 8 per table entry; a region of exactly this size holds the table but no
    // block bytes.
    long long minimum = 24 + 8LL * maxBlockCount;
    if (maxBlockCount <= 0 || size < minimum) {
        Refuse("Not Enough Memory!", "(region smaller than its block table)");
        return false;
    }
    if (!reuse) {
        // IPC_EXCL makes creation fail when a segment of the key already exists, so an existing
        // segment is never taken over as if it were new.
        m_segment = shmget(m_key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | 0600);
        if (m_segment < 0) {
            Refuse("Not Enough Memory!", std::strerror(errno));
            return false;
        }
        void* start = shmat(m_segment, nullptr, 0);
        if (start == reinterpret_cast<void*>(-1)) {
            Refuse("Not Enough Memory!", std::strerror(errno));
            // The segment was made just now and holds nothing: do not leave it behind.
            shmctl(m_segment, IPC_RMID, nullptr);
            m_segment = -1;
            return false;
        }
        return InitRegion(static_cast<char*>(start), size, false);
    }
    return Attach();
}

// Attaches the segment of the key for reuse: it must belong to this user, be writable by nobody
// else, have the region's size, and be mappable at the address its signature names.
bool CShareMemoryAllocator::Attach() {
    long long size = dwMemorySize;
    // Size 0 and no flags only look up an existing segment of the key.
    m_segment = shmget(m_key, 0, 0);
    if (m_segment < 0) {
        Refuse("Reuse Memory Error!", std::strerror(errno));
        return false;
    }
    struct shmid_ds state;
    if (shmctl(m_segment, IPC_STAT, &state) != 0) {
        Refuse("Reuse Memory Error!", std::strerror(errno));
        return false;
    }
    // Mode bits 022 are write permission for group and others.
    if (state.shm_perm.uid != geteuid() || (state.shm_perm.mode & 022) != 0) {
        Refuse("Invalid Memory Reuse!", "(owner or permissions)");
        return false;
    }
    if (static_cast<long long>(state.shm_segsz) != size) {
        Refuse("Invalid Memory Reuse!", "(size)");
        return false;
    }
    // Read the signature through a read-only mapping, then map the segment where it says.
    void* probe = shmat(m_segment, nullptr, SHM_RDONLY);
    if (probe == reinterpret_cast<void*>(-1)) {
        Refuse("Reuse Memory Error!", std::strerror(errno));
        return false;
    }
    uint64_t signature;
    std::memcpy(&signature, probe, sizeof(signature));
    shmdt(probe);
    // shmat needs a given address to be a multiple of SHMLBA when SHM_RND is not passed.
    if (signature == 0 || signature % static_cast<uint64_t>(SHMLBA) != 0) {
        Refuse("Invalid Memory Reuse!", "(signature)");
        return false;
    }
    void* wanted = reinterpret_cast<void*>(signature);
    void* start = shmat(m_segment, wanted, 0);
    if (start == reinterpret_cast<void*>(-1)) {
        Refuse("Invalid Memory Reuse!", "(former address taken)");
        return false;
    }
    // A mapping at any other address would invalidate every stored absolute address, so it is
    // detached, the same as a region that fails its checks.
    if (start != wanted || !InitRegion(static_cast<char*>(start), size, true)) {
        shmdt(start);
        return false;
    }
    return true;
}

bool CNormalMemoryAllocator::init(bool reuse) {
    if (reuse) RAISE_DESIGN_ERROR("Normal memory can not reuse");
    long long size = dwMemorySize;
    long long minimum = 24 + 8LL * maxBlockCount;
    char* start = nullptr;
    // A non-positive count or a size below the minimum skips malloc and reaches the same error as
    // a failed allocation.
    if (maxBlockCount > 0 && size >= minimum)
        start = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (start == nullptr) RAISE_RUNTIME_ERROR("Not Enough Memory!");
    {
        std::lock_guard<std::mutex> guard(heapRegionsLock);
        // Locked because allocators on different threads may initialise at the same time and would
        // otherwise race on the list.
        heapRegions->push_back(start);
    }
    return InitRegion(start, size, false);
}
