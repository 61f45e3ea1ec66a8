// Reading of comma-separated text. CCSVParser splits one line into tokens; CCSVRecord pairs a
// header line of field names with a content line of values, answers lookups by name and fills a
// fixed-size record member by member through its CFieldDescribe.
//
// Line syntax: the line ends at the first '\0', '\n' or '\r'. Tokens are separated by one
// separator character (',' by default). A token that starts with '"' is quoted: it ends at the
// next '"' that is not doubled ("" inside stands for one '"') and must be followed by the
// separator or the line end. Any other token runs to the next separator or the line end, '"'
// being an ordinary character there. Blanks belong to the tokens; a token holds at most 8192
// characters.
//
// Neither class locks; each belongs to one thread, and the texts they return point into their
// own stores, changing with the next line.
#ifndef QOMET_UTILITY_CSVPARSER_H
#define QOMET_UTILITY_CSVPARSER_H

#include <cstring>
#include <map>
#include <vector>

class CFieldDescribe;

// Parser status after GetNextToken.
enum TCSVStatus {
    CSV_MORE = 0,       // a token was read and a separator followed it
    CSV_LAST = 1,       // the last token of the line was read
    CSV_UNCLOSED = 2,   // a quoted token not closed before the line end (or over 8192 chars)
    CSV_MALFORMED = 3,  // a token followed by neither separator nor line end (or over 8192)
};

class CCSVParser {
public:
    static const int kMaxToken = 8192;

    // No line: status CSV_LAST. Set the separator before use.
    CCSVParser();
    // Separator ',', positioned at the line's first character.
    explicit CCSVParser(const char* line);
    virtual ~CCSVParser() = default;
    CCSVParser(const CCSVParser&) = delete;
    CCSVParser& operator=(const CCSVParser&) = delete;

    // Positions at the line's first character, status CSV_MORE. The line must outlive the
    // parsing.
    void Parse(const char* line);
    void SetSeparator(char separator) { m_separator[0] = separator; }

    // The next token (valid until the next call), or null with status CSV_UNCLOSED or
    // CSV_MALFORMED. After the last token of a line: an empty token, status CSV_LAST.
    const char* GetNextToken();
    int GetStatus() const { return m_status; }

    // Makes the next character current; at the line end both current and next are 0.
    void NextChar();
    // Collects characters into the token until one of the stop characters ("" taken as one '"'
    // when '"' is a stop character), the line end, or kMaxToken characters.
    void MakeWord(const char* stop);

private:
    void SetPosition(const char* p);

    int m_status;
    const char* m_line;
    const char* m_pos;  // the current character
    char m_ch;          // current character, 0 at the line end
    char m_next;        // the one after it, 0 at the line end
    char m_separator[2];
    char m_token[kMaxToken + 1];
};

struct TCSVField {
    const char* name;
    const char* value;  // null until a content line gave it one
};

class CCSVRecord {
public:
    // Room for the names of one header line and for the values of one content line, each with
    // its terminator.
    static const int kStoreSize = 4096;

    CCSVRecord();
    virtual ~CCSVRecord() = default;
    CCSVRecord(const CCSVRecord&) = delete;
    CCSVRecord& operator=(const CCSVRecord&) = delete;

    void SetSeparator(char separator) { m_separator = separator; }

    // Replaces the field list by one field per token of the header line, stopping after the
    // last token or at a malformed one (which is not added). False when the names do not fit
    // the name store: the fields that fitted stay.
    bool AnalysisFieldName(const char* headerLine);
    // Reads one value per field in list order; fields beyond the line's last value get the
    // empty text, and a malformed token stops the reading (the fields not reached have no
    // value). Values of the previous line are forgotten first. False when the values do not fit
    // the value store: the fields read before stay.
    bool AnalysisFieldContent(const char* contentLine);
    // Both, in that order; false when either is.
    bool Analysis(const char* headerLine, const char* contentLine);

    // The value of the named field, or null.
    const char* GetFieldAsString(const char* name) const;
    // Its leading decimal number; 0 when absent.
    int GetFieldAsInt(const char* name) const;
    // Its strtod value; the largest double when absent or empty.
    double GetFieldAsDouble(const char* name) const;

    // Converts the column of each member's name into the record, in member order; false at the
    // first member without a column (members before it are written).
    bool TransToStruct(const CFieldDescribe* describe, char* record) const;
    // The same, but a member without a column is zero-filled and the conversion goes on; true.
    bool TransToStructWithNoCheck(const CFieldDescribe* describe, char* record) const;

    const std::vector<TCSVField>& GetFields() const { return m_fields; }

    struct ltstr {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };

private:
    // Copies text with its terminator behind the used part of store; null when it does not fit.
    static const char* Store(char* store, int& used, const char* text);
    bool Transfer(const CFieldDescribe* describe, char* record, bool check) const;

    std::vector<TCSVField> m_fields;
    std::map<const char*, const char*, ltstr> m_map;  // name -> value
    char m_names[kStoreSize];
    int m_namesUsed;
    char m_values[kStoreSize];
    int m_valuesUsed;
    char m_separator;
};

#endif
