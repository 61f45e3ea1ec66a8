// Standard output redirected to a temporary file for the tap's lifetime, readable while other
// threads still print: a test waits for the lines a reactor thread prints instead of sleeping.
// Not nested with gtest's own capture of standard output.
#ifndef QOMET_TESTS_SUPPORT_STDOUTTAP_H
#define QOMET_TESTS_SUPPORT_STDOUTTAP_H

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

class CStdoutTap {
public:
    CStdoutTap() {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(STDOUT_FILENO);
        if (m_file != nullptr && m_saved >= 0) dup2(fileno(m_file), STDOUT_FILENO);
    }
    ~CStdoutTap() {
        std::fflush(stdout);
        if (m_saved >= 0) {
            dup2(m_saved, STDOUT_FILENO);
            close(m_saved);
        }
        if (m_file != nullptr) std::fclose(m_file);
    }
    CStdoutTap(const CStdoutTap&) = delete;
    CStdoutTap& operator=(const CStdoutTap&) = delete;

    // Everything printed since the tap was made (the shared stdio buffer is flushed first).
    std::string Text() const {
        std::fflush(stdout);
        std::string text;
        if (m_file == nullptr) return text;
        char buffer[4096];
        ssize_t n;
        off_t offset = 0;
        while ((n = pread(fileno(m_file), buffer, sizeof(buffer), offset)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return text;
    }
    // How often needle was printed so far.
    int Count(const std::string& needle) const {
        const std::string text = Text();
        int count = 0;
        for (size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + needle.size()))
            ++count;
        return count;
    }

private:
    FILE* m_file = nullptr;
    int m_saved = -1;
};

}  // namespace testsupport

#endif
