/*
 * Splits one delimited line into tokens and builds name-to-value records from a header line and a
 * content line. CCSVParser walks the line with a current character and the one after it, copying
 * each token into its own buffer. CCSVRecord runs one parser per line, copies each token into a
 * fixed name or value store, and maps names to values by string comparison. The header must be
 * analysed before the content, since values are read in field-list order. Record conversion then
 * reads the values back by the member names of a CFieldDescribe.
 */
#include "utility/CSVParser.h"

#include <cfloat>
#include <cstdlib>

#include "datastruct/FieldDescribe.h"

namespace {

bool IsLineEnd(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

}  // namespace

// Starting at CSV_LAST makes GetNextToken on a parser without a line return the empty token
// instead of reading a null position.
CCSVParser::CCSVParser()
    : m_status(CSV_LAST), m_line(nullptr), m_pos(nullptr), m_ch(0), m_next(0), m_separator{',', 0} {
    m_token[0] = 0;
}

CCSVParser::CCSVParser(const char* line) : CCSVParser() {
    Parse(line);
}

// Every line-end character is folded to 0, so the rest of the parser tests only for 0. The
// following character is not read when the current one already ends the line.
void CCSVParser::SetPosition(const char* p) {
    m_pos = p;
    m_ch = IsLineEnd(*p) ? 0 : *p;
    m_next = (m_ch == 0 || IsLineEnd(p[1])) ? 0 : p[1];
}

void CCSVParser::Parse(const char* line) {
    m_line = line;
    m_status = CSV_MORE;
    m_token[0] = 0;
    SetPosition(line);
}

void CCSVParser::NextChar() {
    // At the line end the position stays put, so repeated calls never read past the terminator.
    if (m_ch == 0) return;
    SetPosition(m_pos + 1);
}

void CCSVParser::MakeWord(const char* stop) {
    int length = 0;
    while (m_ch != 0 && length < kMaxToken) {
        if (std::strchr(stop, m_ch) != nullptr) {
            // A stop character ends the word, except a '"' followed by another '"': the first is
            // skipped and the second copied, so the text a""b collects as a"b.
            if (m_ch != '"' || m_next != '"') break;
            NextChar();  // "" stands for one '"'
        }
        m_token[length++] = m_ch;
        NextChar();
    }
    m_token[length] = 0;
}

const char* CCSVParser::GetNextToken() {
    // After the line's last token every further call yields an empty token, which lets
    // AnalysisFieldContent give trailing fields the empty text.
    if (m_status == CSV_LAST) {
        m_token[0] = 0;
        return m_token;
    }
    // An error status sticks: the parser returns null until Parse is called again.
    if (m_status != CSV_MORE) return nullptr;
    if (m_ch == '"') {
        NextChar();
        MakeWord("\"");
        // The word ended at the line end or at the size limit rather than at a closing quote.
        if (m_ch != '"') {
            m_status = CSV_UNCLOSED;
            return nullptr;
        }
        NextChar();
    } else {
        MakeWord(m_separator);
    }
    // The m_ch != 0 test keeps a separator set to 0 from matching the line end.
    if (m_ch == m_separator[0] && m_ch != 0) {
        m_status = CSV_MORE;
        NextChar();
        return m_token;
    }
    // Anything else here is text after a closing quote, as in "a"x, or a token cut at kMaxToken
    // characters.
    if (m_ch != 0) {
        m_status = CSV_MALFORMED;
        return nullptr;
    }
    // A line ending right after a separator still yields one more token: the line a, gives a with
    // CSV_MORE, then an empty token with CSV_LAST.
    m_status = CSV_LAST;
    return m_token;
}

CCSVRecord::CCSVRecord() : m_namesUsed(0), m_valuesUsed(0), m_separator(',') {
    m_names[0] = 0;
    m_values[0] = 0;
}

const char* CCSVRecord::Store(char* store, int& used, const char* text) {
    size_t length = std::strlen(text) + 1;
    // length counts the terminator, so a text fits when it fills the store to its last byte. For
    // example, used 4090 and the text abcde need 6 bytes and fit exactly.
    if (length > static_cast<size_t>(kStoreSize - used)) return nullptr;
    char* place = store + used;
    std::memcpy(place, text, length);
    used += static_cast<int>(length);
    return place;
}

// The map is cleared too, because its keys point into the name store that is refilled here.
bool CCSVRecord::AnalysisFieldName(const char* headerLine) {
    m_fields.clear();
    m_map.clear();
    m_namesUsed = 0;
    CCSVParser parser(headerLine);
    parser.SetSeparator(m_separator);
    for (;;) {
        const char* token = parser.GetNextToken();
        // A malformed or unclosed token ends the list without being stored.
        if (token == nullptr) break;
        const char* name = Store(m_names, m_namesUsed, token);
        if (name == nullptr) return false;
        m_fields.push_back(TCSVField{name, nullptr});
        // Without this stop the loop would keep adding the empty tokens the parser returns after
        // the last one.
        if (parser.GetStatus() != CSV_MORE) break;
    }
    return true;
}

bool CCSVRecord::AnalysisFieldContent(const char* contentLine) {
    // The map's values point into the value store, which this line overwrites.
    m_map.clear();
    m_valuesUsed = 0;
    // Values are reset first, so a field not reached on this line keeps no pointer into the reused
    // value store.
    for (TCSVField& field : m_fields) field.value = nullptr;
    CCSVParser parser(contentLine);
    parser.SetSeparator(m_separator);
    // Reading follows the field list, so values on the line beyond the last field are ignored.
    for (TCSVField& field : m_fields) {
        const char* token = parser.GetNextToken();
        if (token == nullptr) break;
        const char* value = Store(m_values, m_valuesUsed, token);
        if (value == nullptr) return false;
        field.value = value;
        // A header with duplicate names maps the name to the value of its last such column.
        m_map[field.name] = value;
    }
    return true;
}

bool CCSVRecord::Analysis(const char* headerLine, const char* contentLine) {
    bool names = AnalysisFieldName(headerLine);
    bool values = AnalysisFieldContent(contentLine);
    return names && values;
}

const char* CCSVRecord::GetFieldAsString(const char* name) const {
    auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : it->second;
}

int CCSVRecord::GetFieldAsInt(const char* name) const {
    const char* value = GetFieldAsString(name);
    // strtol takes the leading decimal digits: 42abc gives 42, while abc and the empty text give
    // 0.
    return value == nullptr ? 0 : static_cast<int>(std::strtol(value, nullptr, 10));
}

double CCSVRecord::GetFieldAsDouble(const char* name) const {
    const char* value = GetFieldAsString(name);
    // DBL_MAX marks a missing value, so a present but empty column is told apart from 0.
    if (value == nullptr || value[0] == 0) return DBL_MAX;
    return std::strtod(value, nullptr);
}

bool CCSVRecord::TransToStruct(const CFieldDescribe* describe, char* record) const {
    return Transfer(describe, record, true);
}

bool CCSVRecord::TransToStructWithNoCheck(const CFieldDescribe* describe, char* record) const {
    return Transfer(describe, record, false);
}

// Each member is written at its struct offset, so record must span every described member. Values
// are looked up again by name through the map.
bool CCSVRecord::Transfer(const CFieldDescribe* describe, char* record, bool check) const {
    for (int i = 0; i < describe->GetMemberCount(); i++) {
        const TMemberDesc& member = describe->GetMemberDesc(i);
        char* place = record + member.nStructOffset;
        const char* text = GetFieldAsString(member.szName);
        // For a member with no column, the checked form stops and keeps the members already
        // written, while the unchecked form zeroes the member's whole size.
        if (text == nullptr) {
            if (check) return false;
            std::memset(place, 0, static_cast<size_t>(member.nSize));
            continue;
        }
        switch (member.nType) {
            case FT_CHAR_ARRAY: {
                // Zeroing first keeps the copied text terminated and leaves zeros after shorter
                // text.
                std::memset(place, 0, static_cast<size_t>(member.nSize));
                // A one-byte member holds a single character, with no room for a terminator.
                if (member.nSize == 1) {
                    place[0] = text[0];
                    break;
                }
                size_t length = std::strlen(text);
                size_t room = static_cast<size_t>(member.nSize - 1);
                // Text is cut to nSize - 1 characters and trailing blanks are then dropped. For
                // example, nSize 5 with ab cdef keeps ab c, and nSize 4 with ab followed by two
                // blanks and x keeps ab.
                if (length > room) length = room;
                while (length > 0 && text[length - 1] == ' ') length--;
                std::memcpy(place, text, length);
                break;
            }
            case FT_WORD: {
                // Values are copied with memcpy, so the member offset need not be aligned for its
                // type.
                short value = static_cast<short>(GetFieldAsInt(member.szName));
                std::memcpy(place, &value, sizeof(value));
                break;
            }
            case FT_INT: {
                int value = GetFieldAsInt(member.szName);
                std::memcpy(place, &value, sizeof(value));
                break;
            }
            case FT_FLOAT: {
                float value = static_cast<float>(GetFieldAsDouble(member.szName));
                std::memcpy(place, &value, sizeof(value));
                break;
            }
            case FT_DOUBLE: {
                double value = GetFieldAsDouble(member.szName);
                std::memcpy(place, &value, sizeof(value));
                break;
            }
            // Members of other types are left as they were.
            default:
                break;
        }
    }
    return true;
}
