/*
 * Looks up one name in a configuration file, reading it piece by piece without loading it.
 * ReadConfigLine fills a buffer up to a line end and ParseConfigLine splits that piece in place.
 * FindConfig stops at the first match or at the first malformed line. The public readers open the
 * file, search it and close it, and only then decide whether to raise.
 */
#include "utility/ConfigFile.h"

#include <cstdlib>
#include <cstring>

#include "utility/FatalError.h"
#include "utility/FilePath.h"
#include "utility/FixedText.h"

namespace {

// One line piece of the direct lookups: 12799 characters and the terminator.
const int kDirectLineSize = 12800;

// Room for the fatal messages, which quote a path and a name.
const int kMessageSize = kMaxPathLength + 512;

// Found; or a malformed line met before any match; or the end of the file reached without a match.
enum class ELookup { Found, Malformed, Missing };

ELookup FindConfig(FILE* file, const char* name, char* out, int len) {
    char line[kDirectLineSize];
    EConfigLine kind;
    char* key;
    char* value;
    while (ReadConfigLine(file, line, sizeof(line), &kind, &key, &value)) {
        if (kind == EConfigLine::Skip) continue;
        // A malformed line ends the search even when the name appears later in the file.
        if (kind == EConfigLine::Malformed) return ELookup::Malformed;
        if (std::strcmp(key, name) != 0) continue;
        // A zero or negative len only tests for presence and leaves out untouched.
        if (len <= 0) return ELookup::Found;
        CopyTerminated(out, static_cast<size_t>(len), value);
        return ELookup::Found;
    }
    return ELookup::Missing;
}

FILE* OpenOrRaise(const char* path) {
    FILE* file = mfopen(path, "r");
    if (file == nullptr) {
        char message[kMessageSize];
        std::snprintf(message, sizeof(message), "config file [%s] not found", path);
        RAISE_RUNTIME_ERROR(message);
    }
    return file;
}

}  // namespace

EConfigLine ParseConfigLine(char* line, char** name, char** value) {
    // Cuts off the line end kept in the piece. A \r\n pair is read as two pieces, and each becomes
    // empty here and is skipped.
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#') return EConfigLine::Skip;
    // Leading '=' characters are skipped: ==a=b=c gives the name a and the value b=c.
    char* start = line + std::strspn(line, "=");
    // Only '=' characters were present, so there is no name.
    if (*start == '\0') return EConfigLine::Malformed;
    char* equals = std::strchr(start, '=');
    *name = start;
    if (equals == nullptr) {
        *value = start + std::strlen(start);
    } else {
        *equals = '\0';
        *value = equals + 1;
    }
    return EConfigLine::Setting;
}

bool ReadConfigLine(FILE* file, char* line, int size, EConfigLine* kind, char** name,
                    char** value) {
    int length = 0;
    int c = EOF;
    // Stops after storing a '\n' or '\r', or once size - 1 characters leave room only for the
    // terminator.
    while (length < size - 1 && (c = std::getc(file)) != EOF) {
        line[length++] = static_cast<char>(c);
        if (c == '\n' || c == '\r') break;
    }
    // Zero characters means the end of the file came before anything was read; an empty line still
    // stores its line-end character.
    if (length == 0) return false;
    line[length] = '\0';
    *kind = ParseConfigLine(line, name, value);
    return true;
}

void GetConfigString(const char* path, const char* name, char* out, int len) {
    FILE* file = OpenOrRaise(path);
    ELookup result = FindConfig(file, name, out, len);
    // The file is closed before any error is raised, so the failure paths do not keep it open.
    std::fclose(file);
    if (result == ELookup::Found) return;
    char message[kMessageSize];
    if (result == ELookup::Malformed)
        std::snprintf(message, sizeof(message), "error in config file:[%s]-[%s]", path, name);
    else
        std::snprintf(message, sizeof(message), "can not get this config:[%s]-[%s]", path, name);
    RAISE_RUNTIME_ERROR(message);
}

bool GetConfigStringNoRaise(const char* path, const char* name, char* out, int len) {
    FILE* file = OpenOrRaise(path);
    ELookup result = FindConfig(file, name, out, len);
    std::fclose(file);
    return result == ELookup::Found;
}

int GetConfigInt(const char* path, const char* name) {
    char value[kDirectLineSize];
    // The buffer is as large as one line piece, so any value a piece can hold fits.
    GetConfigString(path, name, value, sizeof(value));
    return static_cast<int>(std::strtol(value, nullptr, 10));
}
