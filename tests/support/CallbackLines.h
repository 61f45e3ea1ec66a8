// Lines that application callbacks write on the library's threads and a test reads and waits
// for, and the filling of a request record's fixed-width text members.
#ifndef QOMET_TESTS_SUPPORT_CALLBACKLINES_H
#define QOMET_TESTS_SUPPORT_CALLBACKLINES_H

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Wait.h"

namespace testsupport {

// The text cut to the member's width less its terminator, the rest of the member NUL.
template <size_t N>
void SetText(char (&to)[N], const char* text) {
    std::memset(to, 0, N);
    std::memcpy(to, text, strnlen(text, N - 1));
}

// Written on any thread, read by the test; guarded by one mutex.
class CCallbackLines {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
    }
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        int count = 0;
        for (const std::string& seen : m_lines) count += seen == line ? 1 : 0;
        return count;
    }
    bool Has(const std::string& line) { return Count(line) > 0; }
    // The lines that begin with prefix, in the order they came.
    std::vector<std::string> Starting(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> found;
        for (const std::string& line : m_lines)
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }
    // Waits, within the tests' patience, until the line has come times times.
    bool WaitForLine(const std::string& line, int times = 1) {
        return WaitFor([&] { return Count(line) >= times; });
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace testsupport

#endif
