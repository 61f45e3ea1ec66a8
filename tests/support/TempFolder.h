// The one scratch folder of the tests: a fresh folder under the test temporary directory for one
// test's files, removed with everything in it when the object goes. Path() ends with '/', so that
// it serves as a flow path prefix as it is.
#ifndef QOMET_TESTS_SUPPORT_TEMPFOLDER_H
#define QOMET_TESTS_SUPPORT_TEMPFOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class CTempFolder {
public:
    CTempFolder() {
        std::string pattern = ::testing::TempDir() + "qomet_XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) m_path = pattern + "/";
        EXPECT_FALSE(m_path.empty()) << "mkdtemp failed";
    }
    ~CTempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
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

private:
    std::string m_path;
};

#endif
