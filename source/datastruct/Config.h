// CConfig: a configuration file loaded whole, one CConfigItem per setting line in file order
// (duplicates kept), answering lookups through CParameterMap. The line rules are those of
// utility/ConfigFile.h, read in pieces of 99 characters.
//
// Loading never fails: a file that cannot be opened gives an empty configuration, a malformed line
// is skipped, and each is reported to stdEventMonitor at level 2 ("EnvError"). A loaded CConfig is
// read-only and may be read from any thread.
#ifndef QOMET_DATASTRUCT_CONFIG_H
#define QOMET_DATASTRUCT_CONFIG_H

#include <string>
#include <vector>

#include "QometApiExport.h"
#include "utility/BaseObject.h"
#include "utility/ConfigFile.h"

// One setting: name and value, copies owned by the item (the value "" when the line had none).
class CConfigItem : public CBaseObject {
public:
    // A null value is the empty text.
    CConfigItem(const char* name, const char* value);
    ~CConfigItem() override;

    const char* getName() const { return m_name.c_str(); }
    const char* getValue() const { return m_value.c_str(); }
    void setName(const char* name) { m_name = name; }
    void setValue(const char* value) { m_value = value != nullptr ? value : ""; }

    int isA(const char* name) const override;
    const char* getType() const override { return "CConfigItem"; }
    // "CConfigItem:<name>=<value>".
    void output(CLogger* logger, int indent = 0) override;

private:
    std::string m_name;
    std::string m_value;
};

class CConfig : public CBaseObject, public CParameterMap {
public:
    explicit CConfig(const char* path);
    ~CConfig() override;
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // From entry *pos on (0 when pos is null): the value of the first entry named name, *pos then
    // just past it. When none is left: "", and *pos becomes the entry count plus one (or the start
    // plus one when the start was already at or past the end).
    const char* getConfig(const char* name, int* pos) override;

    int getCount() const { return static_cast<int>(m_items.size()); }

    int isA(const char* name) const override;
    const char* getType() const override { return "CConfig"; }
    // "CConfig", "{", each entry one level deeper, "}".
    void output(CLogger* logger, int indent = 0) override;

private:
    std::vector<CConfigItem*> m_items;
};

// The configuration the foundation's settings come from (the memory allocators read it); none at
// load. Set by the application, never by the libraries.
extern QOMET_API CConfig* currentConfig;

#endif
