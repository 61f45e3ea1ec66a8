// Feeds arbitrary text to the CSV parser and record: the first byte picks the separator, the
// rest is a header line and a content line (split at the first '\n'). Checks that every token
// stays within the parser's limit, that a status is always one of the four, that every name and
// value looked up fits the record's stores, and fills a record by member name (the
// sanitizers catch any write past a member).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CsvTestRecord.h"
#include "utility/CSVParser.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    char separator = static_cast<char>(data[0]);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t cut = text.find('\n');
    std::string header = text.substr(0, cut);
    std::string content = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    CCSVParser parser;
    parser.SetSeparator(separator);
    parser.Parse(text.c_str());
    for (int i = 0; i < 100000; i++) {
        const char* token = parser.GetNextToken();
        int status = parser.GetStatus();
        Check(status >= CSV_MORE && status <= CSV_MALFORMED);
        Check((token == nullptr) == (status == CSV_UNCLOSED || status == CSV_MALFORMED));
        if (token != nullptr) Check(std::strlen(token) <= CCSVParser::kMaxToken);
        if (status != CSV_MORE) break;
    }

    CCSVRecord record;
    record.SetSeparator(separator);
    record.Analysis(header.c_str(), content.c_str());
    for (const TCSVField& field : record.GetFields()) {
        Check(std::strlen(field.name) < static_cast<size_t>(CCSVRecord::kStoreSize));
        const char* value = record.GetFieldAsString(field.name);
        if (value != nullptr)
            Check(std::strlen(value) < static_cast<size_t>(CCSVRecord::kStoreSize));
    }
    CCsvTestRecord target;
    record.TransToStructWithNoCheck(&CCsvTestRecord::m_Describe, reinterpret_cast<char*>(&target));
    Check(target.Code[3] == '\0');
    record.TransToStruct(&CCsvTestRecord::m_Describe, reinterpret_cast<char*>(&target));
    return 0;
}
