// The one scratch folder of the tests: a fresh folder (qomet-test-XXXXXX) under TMPDIR, else the
// test temporary directory, for one test's files or one test program's log, removed with
// everything in it when the object goes. When the test it served has failed the folder is kept
// for a look, and a line on standard error says where. Path() ends with '/', so that it serves as
// a flow path prefix as it is.
#ifndef QOMET_TESTS_SUPPORT_TEMPFOLDER_H
#define QOMET_TESTS_SUPPORT_TEMPFOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class CTempFolder {
public:
    CTempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = base != nullptr && base[0] != '\0' ? base : ::testing::TempDir();
        if (pattern.back() != '/') pattern += '/';
        pattern += "qomet-test-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) m_path = pattern + "/";
        EXPECT_FALSE(m_path.empty()) << "mkdtemp failed";
        // Readable by an unprivileged server started from it.
        if (!m_path.empty()) chmod(m_path.c_str(), 0755);
    }
    ~CTempFolder() {
        if (m_path.empty()) return;
        if (TestFailed()) {
            std::fprintf(stderr, "kept %s: its test failed\n", m_path.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // The folder, ending with '/'.
    const std::string& Path() const { return m_path; }
    // The path of name inside the folder.
    std::string File(const std::string& name) const { return m_path + name; }
    // Writes text into the folder's file name and returns its path.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
        return File(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names of the entries directly inside the folder.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_path, ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Whether the test the folder served has failed: the running test, else (a suite's set-up
    // or tear-down) the running suite, else (outside any suite) the whole run so far.
    static bool TestFailed() {
        const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
        if (unit->current_test_info() != nullptr) return ::testing::Test::HasFailure();
        if (unit->current_test_suite() != nullptr) return unit->current_test_suite()->Failed();
        return unit->Failed();
    }

private:
    std::string m_path;
};

#endif
