// A probe logger for tests: keeps every message it is handed, with the program and instance it
// came with; a null name (a sink command) is kept with named false.
#ifndef QOMET_TESTS_SUPPORT_RECORDINGPROBELOGGER_H
#define QOMET_TESTS_SUPPORT_RECORDINGPROBELOGGER_H

#include <string>
#include <utility>
#include <vector>

#include "utility/EventMonitor.h"

struct TProbeMessage {
    std::string program;
    int instance;
    bool named;
    std::string name;
    std::string value;
};

class CRecordingProbeLogger : public CProbeLogger {
public:
    CRecordingProbeLogger() {
        m_program = "prog";
        m_instance = 3;
    }
    std::vector<TProbeMessage> m_messages;

    // The (name, value) pairs received, in order.
    std::vector<std::pair<std::string, std::string>> Pairs() const {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const TProbeMessage& m : m_messages) pairs.emplace_back(m.name, m.value);
        return pairs;
    }

protected:
    void SendProbeMessageImpl(const char* program, int instance, const char* name,
                              const char* value) override {
        m_messages.push_back({program, instance, name != nullptr, name ? name : "", value});
    }
};

#endif
