// Configuration files of the foundation: one setting per line, "name=value". CParameterMap is the
// lookup interface that settings are read through (CConfig in datastruct implements it); the
// direct functions look one name up in a file without loading it.
//
// Line rules, shared by every reader: a line ends at '\n' or '\r'; a line holding nothing but its
// end, or starting with '#', is skipped; leading '=' characters are skipped, the name runs to the
// next '=' (blanks belong to it) and the value is the rest of the line after that '=' (further
// '=' and blanks belong to it); a line without '=' is a name with an empty value; a line of only
// '=' characters has no name and is malformed. Names compare exactly. Lines are read in pieces of
// a fixed size; the rest of a longer line reads as the next line.
//
// The readers keep no state and may run on any thread.
#ifndef QOMET_UTILITY_CONFIGFILE_H
#define QOMET_UTILITY_CONFIGFILE_H

#include <cstdio>

// Settings looked up by name.
class CParameterMap {
public:
    // The value of the first entry named name from entry *pos on (from 0 when pos is null), ""
    // when there is none; *pos is left just past the entry found, so repeated calls walk every
    // entry of one name.
    virtual const char* getConfig(const char* name, int* pos) = 0;
    virtual ~CParameterMap() = default;
};

enum class EConfigLine { Skip, Setting, Malformed };

// Splits one line piece in place. For a Setting, name and value point into line (value "" when
// the line had none).
EConfigLine ParseConfigLine(char* line, char** name, char** value);

// Reads the next piece into line, up to and including a line end ('\n' or '\r') or size - 1
// characters, and splits it. False at the end of the file.
bool ReadConfigLine(FILE* file, char* line, int size, EConfigLine* kind, char** name, char** value);

// Copies the value of the first line named name into out, which holds len bytes: at most
// len - 1 characters, always zero-terminated, the rest of out zero-filled. A file that cannot be
// opened, a malformed line before the match, or no line of that name is fatal (RuntimeError).
void GetConfigString(const char* path, const char* name, char* out, int len);

// As GetConfigString, but a malformed line or a missing name leaves out unchanged and returns
// false. A file that cannot be opened is still fatal.
bool GetConfigStringNoRaise(const char* path, const char* name, char* out, int len);

// The leading decimal number of the value (GetConfigString), 0 when it has none.
int GetConfigInt(const char* path, const char* name);

#endif
