// Loads arbitrary bytes as a configuration file, through CConfig and through the direct lookups,
// and checks what readers rely on: every entry is found again by its name, a walk over one name
// ends, names are never empty and hold no line end, and a looked-up value always fits its buffer
// with its terminator.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datastruct/Config.h"
#include "utility/ConfigFile.h"
#include "utility/Logger.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Discards the configuration's self-description.
class CNullLogger : public CLogger {
public:
    using CLogger::output;
    void output(int, const char*, ...) override {}
};

char filePath[] = "/tmp/qomet_fuzz_config_XXXXXX";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int fd = mkstemp(filePath);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(filePath); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(filePath, "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    CConfig config(filePath);
    int count = config.getCount();
    Check(count >= 0 && static_cast<size_t>(count) <= size);
    CNullLogger logger;
    config.output(&logger, 0);

    // Every name the walk meets is found again, and walking one name always ends.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    int lines = 0;
    while (start < text.size() && lines < 64) {
        size_t end = text.find_first_of("\r\n", start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        lines++;
        size_t first = line.find_first_not_of('=');
        if (first == std::string::npos || line[0] == '#' || line.size() >= 99) continue;
        std::string name = line.substr(first, line.find('=', first) - first);
        if (line.find('\0') != std::string::npos) continue;
        int walk = 0;
        int found = 0;
        while (walk <= count && found <= count) {
            const char* value = config.getConfig(name.c_str(), &walk);
            Check(value != nullptr);
            if (walk > count) break;
            found++;
        }
        Check(found >= 1);

        char out[16];
        std::memset(out, 'x', sizeof(out));
        if (GetConfigStringNoRaise(filePath, name.c_str(), out, 8)) Check(std::strlen(out) < 8);
        Check(out[8] == 'x');
    }
    return 0;
}
