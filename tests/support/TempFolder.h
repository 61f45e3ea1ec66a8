// A fresh folder for one test's files, removed with everything in it when the object goes.
#ifndef QOMET_TESTS_SUPPORT_TEMPFOLDER_H
#define QOMET_TESTS_SUPPORT_TEMPFOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class CTempFolder {
public:
    CTempFolder() {
        std::string pattern = ::testing::TempDir() + "qomet_XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) m_path = pattern;
        EXPECT_FALSE(m_path.empty()) << "mkdtemp failed";
    }
    ~CTempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // The path of name inside the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes text into the folder's file name and returns its path.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
        return File(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

#endif
