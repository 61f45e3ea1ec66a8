#include "utility/Memory.h"

#include <cstdlib>
#include <cstring>

#include "utility/FatalError.h"
#include "utility/Logger.h"

CMemory stringMemory(10240);

CMemory::CMemory(int blockSize) : m_blockSize(blockSize), m_block(nullptr), m_next(nullptr) {
    NewBlock();
}

CMemory::~CMemory() {
    CHECK_TYPE("CMemory");
}

void CMemory::NewBlock() {
    m_block = static_cast<char*>(std::malloc(m_blockSize > 0 ? m_blockSize : 1));
    if (m_block == nullptr) RAISE_RUNTIME_ERROR("No enough memory");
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
