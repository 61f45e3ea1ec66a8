#include "utility/Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "utility/FatalError.h"
#include "utility/LibraryUnload.h"
#include "utility/Logger.h"

namespace {

// Every block ever taken, linked through a pointer-sized header in front of its bytes. Blocks
// live as long as the library; the list keeps them reachable (for leak checkers) after the
// CMemory that took them is gone. Never destroyed, so usable during static destruction.
std::atomic<void*> allBlocks{nullptr};

const size_t kBlockHeader = sizeof(void*);

// When dlclose unloads the library, after its static destructors: nothing is left that could
// use a block.
__attribute__((destructor(101))) void FreeBlocksAtUnload() {
    if (CLibraryUnload::KeepsState()) return;
    void* block = allBlocks.exchange(nullptr);
    while (block != nullptr) {
        void* next;
        std::memcpy(&next, block, sizeof(next));
        std::free(block);
        block = next;
    }
}

}  // namespace

CMemory stringMemory(10240);

CMemory::CMemory(int blockSize) : m_blockSize(blockSize), m_block(nullptr), m_next(nullptr) {
    NewBlock();
}

CMemory::~CMemory() {
    CHECK_TYPE("CMemory");
}

void CMemory::NewBlock() {
    size_t size = kBlockHeader + static_cast<size_t>(m_blockSize > 0 ? m_blockSize : 0);
    auto* raw = static_cast<char*>(std::malloc(size));
    if (raw == nullptr) RAISE_RUNTIME_ERROR("No enough memory");
    void* head = allBlocks.load();
    do {
        std::memcpy(raw, &head, sizeof(head));
    } while (!allBlocks.compare_exchange_weak(head, raw));
    m_block = raw + kBlockHeader;
    m_next = m_block;
}

void* CMemory::alloc(int len) {
    if (len > m_blockSize) RAISE_DESIGN_ERROR("too large single memory alloc");
    if (m_block + m_blockSize - m_next < len) NewBlock();
    char* result = m_next;
    m_next += len;
    return result;
}

char* CMemory::dup(const char* text) {
    return dup(text, static_cast<int>(std::strlen(text)) + 1);
}

char* CMemory::dup(const char* data, int len) {
    char* copy = static_cast<char*>(alloc(len));
    if (len > 0) std::memcpy(copy, data, static_cast<size_t>(len));
    return copy;
}

int CMemory::isA(const char* name) const {
    return std::strcmp(name, "CMemory") == 0 || CBaseObject::isA(name);
}

void CMemory::output(CLogger* logger, int indent) {
    CHECK_TYPE("CMemory");
    logger->output(indent, 0, "CMemory:block_size=%d,offset=%d", m_blockSize,
                   static_cast<int>(m_next - m_block));
}
