// File paths of the foundation: separator normalisation and the file-open routine through which
// the libraries open their files (flow counter files and the like).
#ifndef QOMET_UTILITY_FILEPATH_H
#define QOMET_UTILITY_FILEPATH_H

#include <climits>
#include <cstdio>

// Room a converted path needs, terminator included.
constexpr int kMaxPathLength = PATH_MAX;

// Copies src into dst (which holds kMaxPathLength bytes), turning every '\\', '/' and '$' into
// '/'. A path that does not fit is refused: dst is left empty and false is returned, so that two
// long paths can never be cut to the same name.
bool convertPath(char* dst, const char* src);

// convertPath, then fopen with the mode. Null on failure with errno set (ENAMETOOLONG for a path
// that convertPath refused).
FILE* mfopen(const char* path, const char* mode);

#endif
