/*
 * Normalises path separators into a fixed buffer and opens the result, refusing a path that does
 * not fit rather than cutting it.
 */
#include "utility/FilePath.h"

#include <cerrno>

bool convertPath(char* dst, const char* src) {
    int i = 0;
    for (; src[i] != '\0'; i++) {
        // At i = kMaxPathLength - 1 only the terminator's slot is left, so any further character
        // would overflow dst.
        if (i >= kMaxPathLength - 1) {
            dst[0] = '\0';
            return false;
        }
        char c = src[i];
        dst[i] = (c == '\\' || c == '/' || c == '$') ? '/' : c;
    }
    dst[i] = '\0';
    return true;
}

FILE* mfopen(const char* path, const char* mode) {
    char converted[kMaxPathLength];
    if (!convertPath(converted, path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return std::fopen(converted, mode);
}
