/*
 * Checks the probe logger that writes to a file. CreateInstance gives no service without a path,
 * and an unopenable path gives a service whose messages are dropped. Each message becomes one line
 * with a time stamp, the host, the program and instance, and the process id. A message without a
 * name rotates the log: its text names a folder beside the log, the current log moves into that
 * folder, and a fresh log follows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "TempFolder.h"
#include "utility/FilelogService.h"

namespace {

std::unique_ptr<CFilelogService> Create(const std::string& path) {
    // The log lines name this program "probe": the folder and everything from the first dot are
    // dropped.
    char program[] = "/opt/bin/probe.tool.x";
    char instance[] = "7";
    char* argv[] = {program, instance, nullptr};
    return std::unique_ptr<CFilelogService>(CFilelogService::CreateInstance(2, argv, path.c_str()));
}

TEST(FilelogServiceTest, NoPathNoService) {
    char program[] = "prog";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(nullptr, CFilelogService::CreateInstance(1, argv, nullptr));
    // A null path and an empty path both give no service.
    EXPECT_EQ(nullptr, CFilelogService::CreateInstance(1, argv, ""));
}

TEST(FilelogServiceTest, WritesOneLinePerMessage) {
    CTempFolder folder;
    std::string path = folder.File("probe.log");
    auto service = Create(path);
    ASSERT_TRUE(service->isOpen());
    service->SendProbeMessage("Count", 5);
    service->SendProbeMessage("Text", "a b");
    char host[128] = "";
    gethostname(host, sizeof(host) - 1);
    std::string pid = std::to_string(getpid());
    // A time stamp with month, day and clock time comes first, followed by the host, the program,
    // the instance and the pid in brackets, then the name and the value.
    const std::regex form("[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d " + std::string(host) +
                          " probe 7\\[" + pid + "\\]: Count 5\n[^\n]* probe 7\\[" + pid +
                          "\\]: Text a b\n");
    std::string text = CTempFolder::Read(path);
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(FilelogServiceTest, AnUnopenableLogIsSilent) {
    CTempFolder folder;
    auto service = Create(folder.File("missing/probe.log"));
    ASSERT_NE(nullptr, service);
    EXPECT_FALSE(service->isOpen());
    service->SendProbeMessage("Count", 1);
    // Neither messages nor a rotation on a closed log end the process.
    service->SendProbeMessage(nullptr, "20240102");
}

TEST(FilelogServiceTest, RotationMovesTheLogIntoADatedDirectory) {
    CTempFolder folder;
    std::string path = folder.File("probe.log");
    auto service = Create(path);
    service->SendProbeMessage("Before", 1);
    // A null name with the text "20240102" moves the log into the folder 20240102 beside it, and
    // the later message starts a new log.
    service->SendProbeMessage(nullptr, "20240102");
    service->SendProbeMessage("After", 2);
    EXPECT_NE(std::string::npos,
              CTempFolder::Read(folder.File("20240102/probe.log")).find("Before 1"));
    std::string fresh = CTempFolder::Read(path);
    EXPECT_EQ(std::string::npos, fresh.find("Before"));
    EXPECT_NE(std::string::npos, fresh.find("After 2"));
}

TEST(FilelogServiceTest, RotationWithoutADirectoryPartUsesTheCurrentDirectory) {
    CTempFolder folder;
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(folder.Path().c_str()));
    {
        auto service = Create("probe.log");
        service->SendProbeMessage("Before", 1);
        service->SendProbeMessage(nullptr, "day");
    }
    EXPECT_EQ(0, chdir(previous));
    std::free(previous);
    EXPECT_NE(std::string::npos, CTempFolder::Read(folder.File("day/probe.log")).find("Before 1"));
}

// The rotation target comes from report text: only a plain name inside the log's folder is taken.
TEST(FilelogServiceTest, RotationRefusesNamesThatLeaveTheFolder) {
    CTempFolder folder;
    std::string path = folder.File("logs/probe.log");
    ASSERT_EQ(0, mkdir(folder.File("logs").c_str(), 0700));
    auto service = Create(path);
    service->SendProbeMessage("Kept", 1);
    // Parent and current-directory names, empty names, separators of either kind, names with '$'
    // and names longer than kMaxRotationName are all refused.
    const std::string refused[] = {"..",  ".",    "",      "../escape",
                                   "a/b", "a\\b", "$HOME", std::string(kMaxRotationName + 1, 'd')};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        service->SendProbeMessage(nullptr, name.c_str());
        EXPECT_TRUE(service->isOpen());
    }
    service->SendProbeMessage("Still", 2);
    std::string text = CTempFolder::Read(path);
    EXPECT_NE(std::string::npos, text.find("Kept 1"));
    EXPECT_NE(std::string::npos, text.find("Still 2"));
    // No refused name moved the log out of logs, either to an escape folder or to the parent
    // folder.
    EXPECT_FALSE(std::filesystem::exists(folder.File("escape")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("probe.log")));
}

}  // namespace
