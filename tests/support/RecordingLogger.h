// A logger for tests: keeps every piece written through the virtual output, with its level, so
// that a test can check the exact text of a dump and the level it came at.
#ifndef QOMET_TESTS_SUPPORT_RECORDINGLOGGER_H
#define QOMET_TESTS_SUPPORT_RECORDINGLOGGER_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "utility/Logger.h"

class CRecordingLogger : public CLogger {
public:
    using CLogger::output;
    void output(int level, const char* format, ...) override {
        char piece[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(piece, sizeof(piece), format, args);
        va_end(args);
        pieces.push_back(piece);
        levels.push_back(level);
        text += piece;
    }

    // True when every piece came at the given level.
    bool AllAtLevel(int level) const {
        for (int l : levels)
            if (l != level) return false;
        return true;
    }

    std::vector<std::string> pieces;  // one per call of output(level, ...)
    std::vector<int> levels;
    std::string text;  // all pieces joined
};

#endif
