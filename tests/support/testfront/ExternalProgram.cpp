/*
 * Runs a server program as a child in its own process group and watches it through /proc. Start
 * forks and executes it with its outputs redirected. Running reaps it without blocking. The
 * waiting methods poll every 20 ms through OwnListener, which joins the program's loopback
 * listeners from its net/tcp table with the socket inodes among its open descriptors. Stop signals
 * the whole group, reaps the leader and drops the folder and log path.
 */
#include "ExternalProgram.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "TempFolder.h"

namespace testfront {

namespace {

bool IsExecutable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

// The inodes of the sockets the process has open (its file descriptors name them
// "socket:[inode]").
std::set<unsigned long> SocketInodes(pid_t pid) {
    // readlink does not terminate its result, so one byte is kept back for the NUL. Longer targets
    // are cut off.
    std::set<unsigned long> inodes;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return inodes;
    // "." and ".." and descriptors that closed meanwhile give no link, so they are skipped by the
    // length test.
    while (dirent* entry = readdir(dir)) {
        char target[64];
        ssize_t length =
            readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        unsigned long inode = 0;
        // Only socket links match the pattern; links to pipes and files fail the scan and are
        // ignored.
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(dir);
    return inodes;
}

// A TCP listener on 127.0.0.1 and its socket's inode.
struct TListener {
    int port;
    unsigned long inode;
};

// The TCP listeners on 127.0.0.1 in the process's network namespace, from its net/tcp table:
// lines "sl local rem st ... inode" with local as ADDRESS:PORT in hexadecimal (the address as
// the host reads its four bytes) and st 0A for a listener.
std::vector<TListener> LoopbackListeners(pid_t pid) {
    std::vector<TListener> listeners;
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        unsigned address = 0, port = 0, state = 0;
        unsigned long inode = 0;
        // Skips sl, reads local ADDRESS:PORT, skips rem, reads st, skips five columns and reads
        // the inode. For example, "0: 0100007F:1F90 00000000:0000 0A ..." gives address
        // 0x0100007F, port 8080 and state 0x0A.
        if (std::sscanf(line.c_str(), " %*s %x:%x %*s %x %*s %*s %*s %*s %*s %lu", &address, &port,
                        &state, &inode) != 4)
            continue;
        if (state == 0x0A && address == htonl(INADDR_LOOPBACK))
            listeners.push_back({static_cast<int>(port), inode});
    }
    return listeners;
}

}  // namespace

CExternalProgram::CExternalProgram() = default;

CExternalProgram::~CExternalProgram() {
    Stop();
}

std::string CExternalProgram::Find(const std::string& name) {
    // The system directories go after PATH, so an entry on PATH is found first.
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry is skipped rather than taken as the current directory.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (IsExecutable(candidate)) return candidate;
    }
    return std::string();
}

bool CExternalProgram::Start(const std::vector<std::string>& argv, bool pipes) {
    // One child per object: a second Start is refused while a pid is held.
    if (argv.empty() || m_nPid > 0) return false;
    m_LogPath = Folder() + "program.log";
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends from leaking into the program; the child's dup2 copies onto 0,
    // 1 and 2 do not carry the flag, so they survive execv.
    if (pipes && (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)) return false;
    int log = open(m_LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return false;
    std::vector<char*> args;
    // The pointers point into argv's strings, which outlive execv because the call runs inside
    // this function.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Both the child and the parent set the group, so the group exists before the parent can
        // send it kill(-pid) and before the program forks children of its own.
        setpgid(0, 0);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(pipes ? inPipe[0] : devNull, 0);
        dup2(pipes ? outPipe[1] : log, 1);
        dup2(log, 2);
        execv(args[0], args.data());
        // 127 when execv fails, so Running soon reports the child ended.
        _exit(127);
    }
    setpgid(pid, pid);
    close(log);
    m_nPid = pid;
    m_bReaped = false;
    if (pipes) {
        close(inPipe[0]);
        close(outPipe[1]);
        m_nStdin = inPipe[1];
        m_nStdout = outPipe[0];
    }
    return true;
}

bool CExternalProgram::Running() {
    if (m_nPid <= 0 || m_bReaped) return false;
    int status = 0;
    // Once waitpid has reaped the pid, m_bReaped stops later calls from waiting on a pid that may
    // be reused.
    m_bReaped = waitpid(m_nPid, &status, WNOHANG) == m_nPid;
    return !m_bReaped;
}

int CExternalProgram::OwnListener(int wanted, bool* taken) const {
    *taken = false;
    std::vector<TListener> listeners = LoopbackListeners(m_nPid);
    if (listeners.empty()) return 0;
    // A socket this process holds too is not the program's own: until its exec, the child holds
    // every socket of the test.
    std::set<unsigned long> own = SocketInodes(m_nPid);
    for (unsigned long inode : SocketInodes(getpid())) own.erase(inode);
    for (const TListener& listener : listeners) {
        // With wanted 0, the first listener found among the program's sockets is returned.
        // Otherwise only that port counts, and a listener on it held by another socket sets
        // *taken.
        if (wanted != 0 && listener.port != wanted) continue;
        if (own.count(listener.inode) != 0) return listener.port;
        if (wanted != 0) *taken = true;
    }
    return 0;
}

bool CExternalProgram::WaitForPort(int port, int timeoutMs, bool* taken) {
    bool ignored = false;
    if (taken == nullptr) taken = &ignored;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Ended first: a listener seen after the program ended is someone else's.
        if (!Running()) {
            *taken = false;
            // The test's table lists every listener of its network namespace, so this finds
            // whoever holds the port once the program has gone.
            for (const TListener& listener : LoopbackListeners(getpid()))
                if (listener.port == port) *taken = true;
            return false;
        }
        if (OwnListener(port, taken) == port) return true;
        // A taken port cannot become the program's, so the wait ends at once instead of running to
        // the deadline.
        if (*taken || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int CExternalProgram::WaitForListeningPort(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!Running()) return 0;
        bool taken = false;
        int port = OwnListener(0, &taken);
        if (port != 0 || std::chrono::steady_clock::now() >= deadline) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CExternalProgram::Stop() {
    // Closing the program's input first lets a program that reads it see its end before being
    // signalled.
    if (m_nStdin >= 0) close(m_nStdin);
    m_nStdin = -1;
    if (m_nPid > 0) {
        // A negative pid signals the whole group made in Start.
        if (Running()) kill(-m_nPid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Running()) {
            kill(-m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
        // Children that outlived the leader (a forking proxy) go with their group.
        kill(-m_nPid, SIGKILL);
        m_nPid = -1;
    }
    if (m_nStdout >= 0) close(m_nStdout);
    m_nStdout = -1;
    // Drops the CTempFolder, which removes the folder with the log, so Log and Folder start
    // afresh.
    m_pFolder.reset();
    m_LogPath.clear();
}

std::string CExternalProgram::Log() const {
    std::ifstream in(m_LogPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CExternalProgram::Folder() {
    if (m_pFolder == nullptr) m_pFolder.reset(new CTempFolder());
    return m_pFolder->Path();
}

bool RunCommand(const std::string& command) {
    std::string quiet = command + " >/dev/null 2>&1";
    // std::system returns an encoded wait status, which is 0 only for a normal exit with code 0.
    return std::system(quiet.c_str()) == 0;
}

}  // namespace testfront
