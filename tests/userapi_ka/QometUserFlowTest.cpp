#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FatalCapture.h"
#include "IntakeTestSupport.h"
#include "ScratchFileSystem.h"
#include "userapi_ka/QometUserFlow.h"

using intaketest::CounterBytes;
using intaketest::ReadFile;
using intaketest::TBytes;
using intaketest::WriteFile;

// The start of the name of the files whose flush fails as on a file system that finds it has no
// room only when it writes a file back (NFS, a FUSE file system caching writes): "No space left
// on device". Empty: every flush is the system's.
static std::string g_noRoomOnFlush;

// The flush of this test program, in place of the C library's: as the system does it, except for
// the files g_noRoomOnFlush names.
extern "C" int fsync(int fd) {
    if (!g_noRoomOnFlush.empty()) {
        char self[64];
        char name[PATH_MAX];
        std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
        ssize_t length = readlink(self, name, sizeof(name));
        std::string base(name, length > 0 ? static_cast<size_t>(length) : 0);
        base = base.substr(base.rfind('/') + 1);
        if (base.compare(0, g_noRoomOnFlush.size(), g_noRoomOnFlush) == 0) {
            errno = ENOSPC;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

TEST(QometUserFlowTest, NewFileHoldsSixZeroBytes) {
    CTempFolder dir;
    CQometUserFlow flow("Private", dir.Path().c_str(), true);
    EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Private.con")));
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(0, flow.GetCommPhaseNo());
}

// Every change rewrites the whole file at once, big-endian, so the file always reads as the flow
// stands.
TEST(QometUserFlowTest, EveryChangeRewritesTheFileBigEndian) {
    CTempFolder dir;
    const std::string file = dir.File("Public.con");
    CQometUserFlow flow("Public", dir.Path().c_str(), true);

    flow.SetCommPhaseNo(0x1234);
    EXPECT_EQ(CounterBytes(0x1234, 0), ReadFile(file));
    EXPECT_EQ(0, flow.Append(nullptr, 0));
    EXPECT_EQ(1, flow.Append(nullptr, 0));
    EXPECT_EQ(CounterBytes(0x1234, 2), ReadFile(file));
    EXPECT_TRUE(flow.Truncate(0x01020304));
    EXPECT_EQ(TBytes({0x12, 0x34, 0x01, 0x02, 0x03, 0x04}), ReadFile(file));
    // The same phase changes nothing; another restarts the count.
    flow.SetCommPhaseNo(0x1234);
    EXPECT_EQ(0x01020304, flow.GetCount());
    flow.SetCommPhaseNo(0x1235);
    EXPECT_EQ(CounterBytes(0x1235, 0), ReadFile(file));
    EXPECT_EQ(0, flow.GetCount());
}

TEST(QometUserFlowTest, KeepResumesTheStoredValuesAndNoKeepResets) {
    CTempFolder dir;
    {
        CQometUserFlow flow("Private", dir.Path().c_str(), true);
        flow.SetCommPhaseNo(17000);
        for (int i = 0; i < 5; i++) flow.Append(nullptr, 0);
    }
    {
        CQometUserFlow kept("Private", dir.Path().c_str(), true);
        EXPECT_EQ(5, kept.GetCount());
        EXPECT_EQ(17000, kept.GetCommPhaseNo());
    }
    CQometUserFlow reset("Private", dir.Path().c_str(), false);
    EXPECT_EQ(0, reset.GetCount());
    EXPECT_EQ(0, reset.GetCommPhaseNo());
    EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Private.con")));
}

// A file cut short (a crash while it was first written, a foreign file) gives phase 0 and count 0
// and is made whole again.
TEST(QometUserFlowTest, TruncatedFileStartsFromZero) {
    for (size_t length = 1; length < 6; length++) {
        SCOPED_TRACE(length);
        CTempFolder dir;
        WriteFile(dir.File("Public.con"), TBytes(length, 0x7F));
        CQometUserFlow flow("Public", dir.Path().c_str(), true);
        EXPECT_EQ(0, flow.GetCount());
        EXPECT_EQ(0, flow.GetCommPhaseNo());
        EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Public.con")));
    }
}

TEST(QometUserFlowTest, FileNameTooLongIsRefusedNotCut) {
    char name[64];
    EXPECT_TRUE(CQometUserFlow::FormFileName(name, sizeof(name), "Private", "/tmp/f/"));
    EXPECT_STREQ("/tmp/f/Private.con", name);
    // "/tmp/f/TradingDay.con" is 21 characters: 22 bytes with the terminator.
    EXPECT_FALSE(CQometUserFlow::FormFileName(name, 21, "TradingDay", "/tmp/f/"));
    EXPECT_STREQ("", name);
    EXPECT_TRUE(CQometUserFlow::FormFileName(name, 22, "TradingDay", "/tmp/f/"));

    CTempFolder dir;
    // Room for "Public.con" but not for "TradingDay.con": the engine's path is refused as a whole.
    std::string path = dir.Path();
    path += std::string(PATH_MAX - 1 - path.size() - std::strlen("Public.con"), 'a');
    char fits[PATH_MAX];
    EXPECT_TRUE(CQometUserFlow::FormFileName(fits, sizeof(fits), "Public", path.c_str()));
    std::string refused;
    std::string reason;
    EXPECT_FALSE(CQometCounterFiles().Open(path.c_str(), true, &refused, &reason));
    EXPECT_EQ(path + "DialogRsp.con", refused);
    EXPECT_EQ("File name too long", reason);
    EXPECT_TRUE(dir.Files().empty());

    // A flow made on such a path anyway stops the process rather than open a file of a cut name.
    std::string longPath = dir.Path() + std::string(PATH_MAX, 'b');
    TChildOutcome outcome =
        RunInChild([&] { CQometUserFlow flow("Private", longPath.c_str(), true); });
    EXPECT_NE(std::string::npos, outcome.output.find("RuntimeError:can not open CFlow file"));
    EXPECT_TRUE(dir.Files().empty());
}

// A flow opened by name on a file it cannot keep stops the process, and does not wait on a FIFO.
TEST(QometUserFlowTest, FileThatCannotBeOpenedIsFatal) {
    CTempFolder dir;
    ASSERT_EQ(0, mkfifo(dir.File("TradingDay.con").c_str(), 0600));
    const std::string paths[] = {dir.Path() + "no/such/dir/", dir.Path()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        TChildOutcome outcome =
            RunInChild([&] { CQometUserFlow flow("TradingDay", path.c_str(), true); });
        EXPECT_TRUE(outcome.signaled || outcome.exited);
        EXPECT_NE(std::string::npos, outcome.output.find("RuntimeError:can not open CFlow file"));
    }
}

// The file systems the counter files are made on: as this one is, and as one that refuses what
// the test build's seam says.
const ECounterFileSystem kFileSystems[] = {FS_AS_IT_IS, FS_NO_UNNAMED_FILES, FS_LINKS_ONLY,
                                           FS_NAMES_ONLY};

const char* FileSystemName(ECounterFileSystem fs) {
    switch (fs) {
        case FS_AS_IT_IS:
            return "as it is";
        case FS_NO_UNNAMED_FILES:
            return "no unnamed files";
        case FS_LINKS_ONLY:
            return "links only";
        case FS_NAMES_ONLY:
            return "names only";
    }
    return "?";
}

// Makes Open, in this process and in children forked meanwhile, find the file system as fs says
// for the object's life.
class CFileSystemAs {
public:
    explicit CFileSystemAs(ECounterFileSystem fs) { g_counterFileSystem = fs; }
    ~CFileSystemAs() { g_counterFileSystem = FS_AS_IT_IS; }
    CFileSystemAs(const CFileSystemAs&) = delete;
    CFileSystemAs& operator=(const CFileSystemAs&) = delete;
};

// Made ready, the files the engine uses exist and hold at least their 6 bytes, and what they held
// stays; the topics' files are made only when asked for. A link to a file not yet made in an
// existing folder is made through the link, as opening it by name does.
TEST(QometCounterFilesTest, ReadyFilesKeepTheirContent) {
    for (ECounterFileSystem fs : kFileSystems) {
        SCOPED_TRACE(FileSystemName(fs));
        CFileSystemAs as(fs);
        CTempFolder dir;
        WriteFile(dir.File("TradingDay.con"), CounterBytes(17000, 3));
        WriteFile(dir.File("Private.con"), TBytes(3, 0x7F));
        ASSERT_EQ(0, mkdir(dir.File("elsewhere").c_str(), 0700));
        ASSERT_EQ(0, symlink("elsewhere/Public.con", dir.File("Public.con").c_str()));
        {
            CQometCounterFiles files;
            ASSERT_TRUE(files.Open(dir.Path().c_str(), false, nullptr));
            EXPECT_EQ(-1, files.Take(CQometCounterFiles::PRIVATE));
            EXPECT_EQ(TBytes(3, 0x7F), ReadFile(dir.File("Private.con")));
            EXPECT_EQ(TBytes(), ReadFile(dir.File("elsewhere/Public.con")));
            EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("DialogRsp.con")));
        }
        CQometCounterFiles files;
        ASSERT_TRUE(files.Open(dir.Path().c_str(), true, nullptr));
        EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("Private.con")));
        EXPECT_EQ(CounterBytes(0, 0), ReadFile(dir.File("elsewhere/Public.con")));
        CQometUserFlow tradingDay(files.Take(CQometCounterFiles::TRADING_DAY), true);
        EXPECT_EQ(17000, tradingDay.GetCommPhaseNo());
        EXPECT_EQ(3, tradingDay.GetCount());
        EXPECT_EQ(-1, files.Take(CQometCounterFiles::TRADING_DAY));
        tradingDay.Append(nullptr, 0);
        EXPECT_EQ(CounterBytes(17000, 4), ReadFile(dir.File("TradingDay.con")));
        EXPECT_EQ(6u, dir.Files().size());
        EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.File("elsewhere")),
                                   std::filesystem::directory_iterator()));
    }
}

// The inode a name leads to, or 0.
ino_t InodeOf(const std::string& name) {
    struct stat info;
    return stat(name.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What lies under folder, sorted, one entry a line (its name after prefix): a file with its bytes,
// a link with its target, a folder followed by what lies under it.
std::string Tree(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        out += prefix + name;
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            ssize_t length = readlink(path.c_str(), target, sizeof(target));
            out += " -> " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
        } else if (S_ISDIR(info.st_mode)) {
            out += "/\n" + Tree(path, prefix + name + "/");
            continue;
        } else {
            out += ":";
            for (unsigned char byte : ReadFile(path)) out += " " + std::to_string(byte);
        }
        out += "\n";
    }
    return out;
}

// A refused path changes no file and makes none: neither a short file of another engine checked
// before the file that refuses, nor the target of a dangling link, nor the files checked before a
// link into a missing folder (whose target the checks find cannot be made).
TEST(QometCounterFilesTest, ARefusalLeavesEveryFileAsItWas) {
    struct Case {
        std::string refused;  // the file refused, in the case's folder
        bool topics;
        std::function<void(const CTempFolder& dir)> make;
    };
    const std::vector<Case> cases = {
        {"Private.con", true,
         [](const CTempFolder& dir) {
             WriteFile(dir.File("DialogRsp.con"), TBytes{1, 2, 3});
             ASSERT_EQ(0, mkdir(dir.File("elsewhere").c_str(), 0700));
             ASSERT_EQ(0, symlink("elsewhere/QueryRsp.con", dir.File("QueryRsp.con").c_str()));
             ASSERT_EQ(0, symlink("gone/Private.con", dir.File("Private.con").c_str()));
         }},
        {"TradingDay.con", false,
         [](const CTempFolder& dir) {
             ASSERT_EQ(0, symlink("gone/TradingDay.con", dir.File("TradingDay.con").c_str()));
         }},
    };
    for (ECounterFileSystem fs : kFileSystems) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.refused + ", " + FileSystemName(fs));
            CFileSystemAs as(fs);
            CTempFolder dir;
            c.make(dir);
            const std::string before = Tree(dir.Path());
            std::string refused;
            std::string reason;
            EXPECT_FALSE(
                CQometCounterFiles().Open(dir.Path().c_str(), c.topics, &refused, &reason));
            EXPECT_EQ(dir.File(c.refused), refused);
            EXPECT_EQ("No such file or directory", reason);
            EXPECT_EQ(before, Tree(dir.Path()));
        }
    }
}

// A path refused for lack of room, on a 12 KiB file system filled up in a mount namespace of a
// child (all room taken, or one page left: room for one new file of three), changes no file:
// the short files of another engine keep their bytes, and no new file stays, except where the
// file system can make a new file only under its name.
TEST(QometCounterFilesTest, ARefusalForLackOfRoomChangesNoFile) {
    CTempFolder dir;
    const std::string small = dir.File("small/");
    const std::string flows = small + "flows/";
    ASSERT_EQ(0, mkdir(small.c_str(), 0700));
    for (ECounterFileSystem fs : kFileSystems) {
        for (int pagesLeft : {0, 1}) {
            SCOPED_TRACE(std::to_string(pagesLeft) + " pages left, " + FileSystemName(fs));
            CFileSystemAs as(fs);
            TChildOutcome outcome = RunInChild([&] {
                std::string why;
                if (!scratchfs::MountScratchTmpfs(small, "size=12k", &why)) {
                    std::printf("skip %s\n", why.c_str());
                    return;
                }
                mkdir(flows.c_str(), 0700);
                WriteFile(flows + "DialogRsp.con", TBytes{'a', 'b', 'c'});
                WriteFile(flows + "QueryRsp.con", TBytes{'a', 'b'});
                scratchfs::FillUp(small, false);
                struct stat filler;
                if (pagesLeft > 0 &&
                    (stat((small + "filler").c_str(), &filler) != 0 ||
                     truncate((small + "filler").c_str(),
                              filler.st_size - pagesLeft * sysconf(_SC_PAGESIZE)) != 0))
                    std::printf("cannot leave room\n");
                std::string refused;
                std::string reason;
                if (CQometCounterFiles().Open(flows.c_str(), true, &refused, &reason))
                    std::printf("ready\n");
                else
                    std::printf("refused %s: %s\n", refused.substr(flows.size()).c_str(),
                                reason.c_str());
                std::printf("%s", Tree(flows).c_str());
            });
            if (outcome.output.compare(0, 5, "skip ") == 0) GTEST_SKIP() << outcome.output;
            EXPECT_TRUE(outcome.exited);
            const std::string refused = pagesLeft == 0 ? "TradingDay.con" : "Private.con";
            EXPECT_EQ("refused " + refused + ": No space left on device\n" +
                          "DialogRsp.con: 97 98 99\nQueryRsp.con: 97 98\n",
                      outcome.output);
        }
    }
}

// The file systems where a missing file is made whole under a private name before it is named.
const ECounterFileSystem kPrivateNameFileSystems[] = {FS_NO_UNNAMED_FILES, FS_LINKS_ONLY,
                                                      FS_NAMES_ONLY};

// A file system that finds it has no room only when it writes a file back refuses the flush of
// a file made under a private name (the first missing file's, or the last's with the others
// made): the path is refused before any file is named, and left as it was.
TEST(QometCounterFilesTest, ARefusalFoundWhenFilesAreFlushedChangesNoFile) {
    for (ECounterFileSystem fs : kPrivateNameFileSystems) {
        for (const char* flushRefused : {"TradingDay", "Public"}) {
            SCOPED_TRACE(std::string(flushRefused) + ", " + FileSystemName(fs));
            CFileSystemAs as(fs);
            CTempFolder dir;
            WriteFile(dir.File("DialogRsp.con"), TBytes{1, 2, 3});
            WriteFile(dir.File("QueryRsp.con"), TBytes{1, 2});
            const std::string before = Tree(dir.Path());
            g_noRoomOnFlush = std::string(".") + flushRefused + ".con.";
            std::string refused;
            std::string reason;
            const bool ready =
                CQometCounterFiles().Open(dir.Path().c_str(), true, &refused, &reason);
            g_noRoomOnFlush.clear();
            EXPECT_FALSE(ready);
            EXPECT_EQ(dir.File(std::string(flushRefused) + ".con"), refused);
            EXPECT_EQ("No space left on device", reason);
            EXPECT_EQ(before, Tree(dir.Path()));
        }
    }
}

// With as few descriptors left as there are files to open (RLIMIT_NOFILE lowered in a child), a
// trading object's files are made: no more are held open than the files the object keeps. With
// one fewer, the path is refused before any file is named, and no file is left.
TEST(QometCounterFilesTest, AsManyDescriptorsAsFilesAreEnough) {
    for (ECounterFileSystem fs : kFileSystems) {
        for (int spare :
             {CQometCounterFiles::FILE_COUNT - 1, int(CQometCounterFiles::FILE_COUNT)}) {
            SCOPED_TRACE(std::to_string(spare) + " descriptors left, " + FileSystemName(fs));
            CFileSystemAs as(fs);
            CTempFolder dir;
            TChildOutcome outcome = RunInChild([&] {
                struct rlimit before;
                if (getrlimit(RLIMIT_NOFILE, &before) != 0) return;
                // The lowest limit under which just spare descriptors are free.
                int fd = 0;
                for (int left = spare;; fd++)
                    if (fcntl(fd, F_GETFD) < 0 && --left == 0) break;
                struct rlimit few = before;
                few.rlim_cur = static_cast<rlim_t>(fd) + 1;
                if (setrlimit(RLIMIT_NOFILE, &few) != 0) return;
                std::string refused;
                std::string reason;
                const bool ready =
                    CQometCounterFiles().Open(dir.Path().c_str(), true, &refused, &reason);
                setrlimit(RLIMIT_NOFILE, &before);
                if (ready)
                    std::printf("ready\n");
                else
                    std::printf("refused %s: %s\n", refused.substr(dir.Path().size()).c_str(),
                                reason.c_str());
                std::printf("%s", Tree(dir.Path()).c_str());
            });
            EXPECT_TRUE(outcome.exited);
            if (spare < CQometCounterFiles::FILE_COUNT)
                EXPECT_EQ("refused Public.con: Too many open files\n", outcome.output);
            else
                EXPECT_EQ(
                    "ready\nDialogRsp.con: 0 0 0 0 0 0\nPrivate.con: 0 0 0 0 0 0\n"
                    "Public.con: 0 0 0 0 0 0\nQueryRsp.con: 0 0 0 0 0 0\n"
                    "TradingDay.con: 0 0 0 0 0 0\n",
                    outcome.output);
        }
    }
}

// Runs body in a child that is the first process of a pid namespace of its own: process id 1,
// as the first process of every new container has.
TChildOutcome RunAsFirstProcess(const std::function<void()>& body) {
    return RunInChild([&] {
        if (unshare(CLONE_NEWPID) != 0) {
            std::printf("skip unshare(CLONE_NEWPID): %s\n", std::strerror(errno));
            return;
        }
        std::printf("%s", RunInChild(body).output.c_str());
    });
}

// The entries of folder as Tree gives them, those under private names (".<name>.con.<...>")
// only counted.
std::string CounterFilesAndPrivateOnes(const std::string& folder) {
    const std::string tree = Tree(folder);
    std::string out;
    int privateFiles = 0;
    for (size_t start = 0, end; start < tree.size(); start = end + 1) {
        end = tree.find('\n', start);
        if (tree[start] == '.')
            privateFiles++;
        else
            out += tree.substr(start, end + 1 - start);
    }
    return out + std::to_string(privateFiles) + " private files\n";
}

// Creators killed between making their files under private names and naming them leave those
// files. Fifty of them, each the first process of a new pid namespace (all with process id 1,
// as containers started one after another), take no name that a live creator with that process
// id needs: it still makes its files whole before it names any, so that on a file system that
// has filled up since it is refused with no file named, and it leaves the dead ones' files.
TEST(QometCounterFilesTest, FilesOfKilledCreatorsTakeNoNameALiveOneNeeds) {
    CTempFolder dir;
    const std::string small = dir.File("small/");
    const std::string flows = small + "flows/";
    ASSERT_EQ(0, mkdir(small.c_str(), 0700));
    for (ECounterFileSystem fs : kPrivateNameFileSystems) {
        SCOPED_TRACE(FileSystemName(fs));
        CFileSystemAs as(fs);
        const auto creators = [&] {
            std::string why;
            if (!scratchfs::MountScratchTmpfs(small, "size=2m", &why)) {
                std::printf("skip %s\n", why.c_str());
                return;
            }
            mkdir(flows.c_str(), 0700);
            // Killed just before naming its first file: nothing after that point runs.
            g_pCounterFileNamingSeam = [](CQometCounterFiles::EFile) { _exit(0); };
            for (int killed = 0; killed < 50; killed++) {
                const std::string output =
                    RunAsFirstProcess([&] {
                        CQometCounterFiles().Open(flows.c_str(), true, nullptr);
                        std::printf("not killed\n");
                    }).output;
                if (!output.empty()) {
                    std::printf("%s", output.c_str());
                    return;
                }
            }
            g_pCounterFileNamingSeam = nullptr;
            std::printf("%s", CounterFilesAndPrivateOnes(flows).c_str());
            scratchfs::FillUp(small, false);
            std::printf("%s",
                        RunAsFirstProcess([&] {
                            std::string refused;
                            std::string reason;
                            if (CQometCounterFiles().Open(flows.c_str(), true, &refused, &reason))
                                std::printf("ready\n");
                            else
                                std::printf("refused %s: %s\n",
                                            refused.substr(flows.size()).c_str(), reason.c_str());
                        }).output.c_str());
            std::printf("%s", CounterFilesAndPrivateOnes(flows).c_str());
        };
        // Fifty-one pid namespaces, each with a child and a grandchild: about 1.5 s in the
        // thread sanitizer's build on an idle machine.
        TChildOutcome outcome = RunInChild(creators, testsupport::LongWorkPatienceMs(1500));
        if (outcome.output.compare(0, 5, "skip ") == 0) GTEST_SKIP() << outcome.output;
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(
            "250 private files\n"
            "refused DialogRsp.con: No space left on device\n"
            "250 private files\n",
            outcome.output);
    }
}

// The market-data object keeps no topic files: what lies at their names is not looked at.
TEST(QometCounterFilesTest, WithoutTopicsTheTopicFilesAreNotLookedAt) {
    CTempFolder dir;
    ASSERT_EQ(0, mkfifo(dir.File("Private.con").c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/null", dir.File("Public.con").c_str()));
    EXPECT_TRUE(CQometCounterFiles().Open(dir.Path().c_str(), false, nullptr));
    std::string refused;
    std::string reason;
    EXPECT_FALSE(CQometCounterFiles().Open(dir.Path().c_str(), true, &refused, &reason));
    EXPECT_EQ(dir.File("Private.con"), refused);
    EXPECT_EQ("Not a regular file", reason);
}

// Holds the creator that armed it on its thread at a seam of this test build, until let go: by
// default just before it names the file; with g_pCounterFileMissingSeam, when its checks have
// found the file missing.
class CNamingHold {
public:
    explicit CNamingHold(CQometCounterFiles::EFile file,
                         void (**seam)(CQometCounterFiles::EFile) = &g_pCounterFileNamingSeam)
        : m_file(file), m_seam(seam) {
        s_hold = this;
        *m_seam = &CNamingHold::Seam;
    }
    ~CNamingHold() {
        *m_seam = nullptr;
        s_hold = nullptr;
    }
    // Called on the creator's thread: its next naming of the file stops there.
    static void Arm() { t_armed = true; }
    void WaitReached() { m_reached.get_future().wait(); }
    void Let() { m_let.set_value(); }

private:
    static void Seam(CQometCounterFiles::EFile file) {
        if (!t_armed || file != s_hold->m_file) return;
        t_armed = false;
        s_hold->m_reached.set_value();
        s_hold->m_let.get_future().wait();
    }

    static CNamingHold* s_hold;
    static thread_local bool t_armed;
    const CQometCounterFiles::EFile m_file;
    void (** const m_seam)(CQometCounterFiles::EFile);
    std::promise<void> m_reached;
    std::promise<void> m_let;
};

CNamingHold* CNamingHold::s_hold = nullptr;
thread_local bool CNamingHold::t_armed = false;

// Two creators of one new flow path at once: the first is held just before it names a file
// (the first, or the last with the others named) while the second, a thread or another
// process, makes all of them and counts in them. Both get their files, and they are the same
// live files: the first reads the second's counts and its own land under the names.
TEST(QometCounterFilesTest, TwoCreatorsOfANewFlowPathShareItsFiles) {
    const int kFiles = CQometCounterFiles::FILE_COUNT;
    struct Case {
        CQometCounterFiles::EFile heldAt;
        bool otherProcess;
        ECounterFileSystem fs;
    };
    std::vector<Case> cases;
    for (ECounterFileSystem fs : kFileSystems)
        for (bool otherProcess : {false, true})
            for (CQometCounterFiles::EFile heldAt :
                 {CQometCounterFiles::DIALOG_RSP, CQometCounterFiles::PUBLIC})
                cases.push_back({heldAt, otherProcess, fs});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.heldAt) + (c.otherProcess ? " process, " : " thread, ") +
                     FileSystemName(c.fs));
        CFileSystemAs as(c.fs);
        CTempFolder dir;
        CNamingHold hold(c.heldAt);
        CQometCounterFiles first;
        std::string refused;
        bool firstReady = false;
        std::thread creator([&] {
            CNamingHold::Arm();
            firstReady = first.Open(dir.Path().c_str(), true, &refused);
        });
        hold.WaitReached();
        // The second creator counts file f up to f + 1.
        auto second = [&dir](std::unique_ptr<CQometUserFlow>(*flows)[kFiles]) {
            CQometCounterFiles files;
            if (!files.Open(dir.Path().c_str(), true, nullptr)) return false;
            for (int f = 0; f < kFiles; f++) {
                (*flows)[f].reset(
                    new CQometUserFlow(files.Take(CQometCounterFiles::EFile(f)), true));
                for (int i = 0; i <= f; i++) (*flows)[f]->Append(nullptr, 0);
            }
            return true;
        };
        std::unique_ptr<CQometUserFlow> secondFlows[kFiles];
        if (c.otherProcess) {
            TChildOutcome outcome = RunInChild([&] {
                std::unique_ptr<CQometUserFlow> flows[kFiles];
                std::printf("%s", second(&flows) ? "counted" : "refused");
            });
            EXPECT_EQ("counted", outcome.output);
        } else {
            EXPECT_TRUE(second(&secondFlows));
        }
        hold.Let();
        creator.join();
        EXPECT_TRUE(firstReady) << refused;
        if (!firstReady) continue;
        for (int f = 0; f < kFiles; f++) {
            SCOPED_TRACE(CQometCounterFiles::Name(CQometCounterFiles::EFile(f)));
            const std::string name = dir.File(
                std::string(CQometCounterFiles::Name(CQometCounterFiles::EFile(f))) + ".con");
            CQometUserFlow flow(first.Take(CQometCounterFiles::EFile(f)), true);
            EXPECT_EQ(f + 1, flow.GetCount());
            flow.Append(nullptr, 0);
            EXPECT_EQ(CounterBytes(0, f + 2), ReadFile(name));
            if (c.otherProcess) continue;
            secondFlows[f]->Truncate(f + 3);
            EXPECT_EQ(CounterBytes(0, f + 3), ReadFile(name));
        }
        EXPECT_EQ(5u, dir.Files().size());
    }
}

// A creator whose checks find a file missing while another creator makes all of them, before
// they look again at its name, takes the file made meanwhile as it stands.
TEST(QometCounterFilesTest, AFileMadeWhileItIsCheckedIsTakenAsItStands) {
    for (CQometCounterFiles::EFile heldAt :
         {CQometCounterFiles::DIALOG_RSP, CQometCounterFiles::PUBLIC}) {
        SCOPED_TRACE(CQometCounterFiles::Name(heldAt));
        CTempFolder dir;
        CNamingHold hold(heldAt, &g_pCounterFileMissingSeam);
        CQometCounterFiles first;
        std::string refused;
        std::string reason;
        bool firstReady = false;
        std::thread creator([&] {
            CNamingHold::Arm();
            firstReady = first.Open(dir.Path().c_str(), true, &refused, &reason);
        });
        hold.WaitReached();
        CQometCounterFiles second;
        EXPECT_TRUE(second.Open(dir.Path().c_str(), true, nullptr));
        hold.Let();
        creator.join();
        EXPECT_TRUE(firstReady) << refused << ": " << reason;
        if (!firstReady) continue;
        for (int f = 0; f < CQometCounterFiles::FILE_COUNT; f++) {
            SCOPED_TRACE(CQometCounterFiles::Name(CQometCounterFiles::EFile(f)));
            int fd = first.Take(CQometCounterFiles::EFile(f));
            struct stat info;
            ASSERT_EQ(0, fstat(fd, &info));
            EXPECT_EQ(
                InodeOf(dir.File(
                    std::string(CQometCounterFiles::Name(CQometCounterFiles::EFile(f))) + ".con")),
                info.st_ino);
            close(fd);
        }
        EXPECT_EQ(5u, dir.Files().size());
    }
}

// A creator refused after naming files, when a file that is no counter file has taken the name
// of its last one meanwhile, removes none of them: another creator holds them.
TEST(QometCounterFilesTest, ARefusedCreatorRemovesNoFileAnotherHolds) {
    for (ECounterFileSystem fs : kFileSystems) {
        SCOPED_TRACE(FileSystemName(fs));
        CFileSystemAs as(fs);
        CTempFolder dir;
        CNamingHold hold(CQometCounterFiles::PUBLIC);
        CQometCounterFiles first;
        std::string refused;
        std::string reason;
        bool firstReady = true;
        std::thread creator([&] {
            CNamingHold::Arm();
            firstReady = first.Open(dir.Path().c_str(), true, &refused, &reason);
        });
        hold.WaitReached();
        CQometCounterFiles second;
        EXPECT_TRUE(second.Open(dir.Path().c_str(), false, nullptr));
        ASSERT_EQ(0, mkfifo(dir.File("Public.con").c_str(), 0600));
        hold.Let();
        creator.join();
        EXPECT_FALSE(firstReady);
        EXPECT_EQ(dir.File("Public.con"), refused);
        EXPECT_EQ("Not a regular file", reason);
        for (int f = 0; f < CQometCounterFiles::PRIVATE; f++) {
            SCOPED_TRACE(CQometCounterFiles::Name(CQometCounterFiles::EFile(f)));
            int fd = second.Take(CQometCounterFiles::EFile(f));
            struct stat info;
            ASSERT_EQ(0, fstat(fd, &info));
            EXPECT_EQ(1u, info.st_nlink);
            EXPECT_EQ(
                InodeOf(dir.File(
                    std::string(CQometCounterFiles::Name(CQometCounterFiles::EFile(f))) + ".con")),
                info.st_ino);
            close(fd);
        }
        EXPECT_EQ(5u, dir.Files().size());
    }
}

}  // namespace
