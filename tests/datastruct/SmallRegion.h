// Sets the allocators' region to 1 MiB and 64 block numbers for one test, through a loaded
// configuration installed as currentConfig, and removes it again. Shared-memory segments made
// under Key() are detached and removed when the test ends.
#ifndef QOMET_TESTS_DATASTRUCT_SMALLREGION_H
#define QOMET_TESTS_DATASTRUCT_SMALLREGION_H

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "TempFolder.h"
#include "datastruct/Config.h"
#include "datastruct/MemoryAllocator.h"

class SmallRegionTest : public ::testing::Test {
protected:
    static constexpr long long kRegionSize = 1048576;
    static constexpr int kBlockCount = 64;

    void SetUp() override {
        m_config = std::make_unique<CConfig>(
            m_folder.Write("memory.cfg", "MemorySize=1\nMaxBlockCount=64\n").c_str());
        currentConfig = m_config.get();
        Key();
    }
    void TearDown() override {
        currentConfig = nullptr;
        for (void* start : m_attached) shmdt(start);
        int segment = shmget(Key(), 0, 0);
        if (segment >= 0) shmctl(segment, IPC_RMID, nullptr);
    }
    // A key of this test process alone; children forked by the test use the same.
    static key_t Key() {
        static const key_t key = static_cast<key_t>(0x51a70000 | (getpid() & 0xffff));
        return key;
    }
    // Remembers a mapping to detach at the end.
    void Attached(void* start) { m_attached.push_back(start); }
    void Detach(void* start) {
        shmdt(start);
        m_attached.erase(std::remove(m_attached.begin(), m_attached.end(), start),
                         m_attached.end());
    }

    CTempFolder m_folder;
    std::unique_ptr<CConfig> m_config;
    std::vector<void*> m_attached;
};

#endif
