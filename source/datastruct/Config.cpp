/*
 * Loads a configuration file into a vector of owned CConfigItem pointers, keeping only the lines
 * ReadConfigLine classes as settings. Lookups scan that vector in order, and a caller can resume a
 * scan through a position to reach later duplicates. Also defines the global currentConfig, null
 * until the application sets it.
 */
#include "datastruct/Config.h"

#include <climits>
#include <cstring>

#include "utility/EventMonitor.h"
#include "utility/FilePath.h"
#include "utility/Logger.h"

namespace {

// One line piece: 99 characters and the terminator.
const int kConfigLineSize = 100;

}  // namespace

CConfig* currentConfig = nullptr;

CConfigItem::CConfigItem(const char* name, const char* value)
    : m_name(name), m_value(value != nullptr ? value : "") {}

CConfigItem::~CConfigItem() {
    CHECK_TYPE("CConfigItem");
}

int CConfigItem::isA(const char* name) const {
    return std::strcmp(name, "CConfigItem") == 0 || CBaseObject::isA(name);
}

void CConfigItem::output(CLogger* logger, int indent) {
    CHECK_TYPE("CConfigItem");
    logger->output(indent, 0, "CConfigItem:%s=%s", getName(), getValue());
}

CConfig::CConfig(const char* path) {
    FILE* file = mfopen(path, "rt");
    if (file == nullptr) {
        stdEventMonitor.report(2, "EnvError", "can not open config file %s", path);
        // The object stays usable, with no entries.
        return;
    }
    char line[kConfigLineSize];
    EConfigLine kind;
    char* name;
    char* value;
    // Kinds other than Setting and Malformed are skipped silently; each malformed line is reported
    // on its own.
    while (ReadConfigLine(file, line, sizeof(line), &kind, &name, &value)) {
        if (kind == EConfigLine::Setting)
            m_items.push_back(new CConfigItem(name, value));
        else if (kind == EConfigLine::Malformed)
            stdEventMonitor.report(2, "EnvError", "error in config file %s", path);
    }
    std::fclose(file);
}

CConfig::~CConfig() {
    CHECK_TYPE("CConfig");
    for (CConfigItem* item : m_items) delete item;
}

const char* CConfig::getConfig(const char* name, int* pos) {
    int count = static_cast<int>(m_items.size());
    // A negative position starts from entry 0.
    int start = pos != nullptr ? *pos : 0;
    if (start < 0) start = 0;
    for (int i = start; i < count; i++) {
        if (std::strcmp(m_items[i]->getName(), name) == 0) {
            // Example with entries a, b, a: from 0 the first a gives pos 1, the next call gives
            // pos 3, and the third finds nothing and sets pos 4.
            if (pos != nullptr) *pos = i + 1;
            return m_items[i]->getValue();
        }
    }
    if (pos != nullptr) {
        // The INT_MAX check keeps a start at INT_MAX from overflowing.
        int last = start < count ? count : start;
        *pos = last < INT_MAX ? last + 1 : last;
    }
    // A missing name yields "" rather than null, so it looks the same as an empty value.
    return "";
}

int CConfig::isA(const char* name) const {
    return std::strcmp(name, "CConfig") == 0 || CBaseObject::isA(name);
}

void CConfig::output(CLogger* logger, int indent) {
    CHECK_TYPE("CConfig");
    logger->output(indent, 0, "CConfig");
    logger->output(indent, 0, "{");
    for (CConfigItem* item : m_items) item->output(logger, indent + 1);
    logger->output(indent, 0, "}");
}
