// CVectorFlow: a plain CFlow over a vector of byte strings for the flow and cached-flow tests.
// It counts its Get calls, can be told to fail reads, and keeps its count where GetCountPtr
// points. Single-threaded.
#ifndef QOMET_TESTS_DATASTRUCT_VECTORFLOW_H
#define QOMET_TESTS_DATASTRUCT_VECTORFLOW_H

#include <cstring>
#include <string>
#include <vector>

#include "datastruct/Flow.h"

class CVectorFlow : public CFlow {
public:
    int GetCount() override { return m_count; }
    WORD GetCommPhaseNo() override { return m_phase; }
    int Get(int id, void* buffer, int length) override {
        m_gets++;
        if (m_failReads || id < 0 || id >= m_count) return -1;
        const std::string& record = m_records[static_cast<size_t>(id)];
        if (length < static_cast<int>(record.size())) return FLOW_BUFFER_TOO_SHORT;
        std::memcpy(buffer, record.data(), record.size());
        return static_cast<int>(record.size());
    }
    void SetCommPhaseNo(WORD phase) override {
        if (phase != m_phase) {
            m_records.clear();
            m_count = 0;
        }
        m_phase = phase;
    }
    bool Truncate(int count) override {
        if (m_refuseTruncate) return false;
        if (count < m_count) {
            m_records.resize(static_cast<size_t>(count));
            m_count = count;
        }
        return true;
    }
    int Append(void* data, int length) override {
        m_records.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
        return m_count++;
    }
    int* GetCountPtr() override { return &m_count; }

    void Add(const std::string& record) {
        Append(const_cast<char*>(record.data()), static_cast<int>(record.size()));
    }

    std::vector<std::string> m_records;
    int m_count = 0;
    WORD m_phase = 0;
    int m_gets = 0;
    bool m_failReads = false;
    bool m_refuseTruncate = false;
};

#endif
