#include "ExternalProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "LoopbackService.h"

namespace testfront {

namespace {

bool IsExecutable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::string CExternalProgram::Find(const std::string& name) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (IsExecutable(candidate)) return candidate;
    }
    return std::string();
}

bool CExternalProgram::Start(const std::vector<std::string>& argv, bool pipes) {
    if (argv.empty() || m_nPid > 0) return false;
    m_LogPath = MakeTempDir() + "/program.log";
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (pipes && (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)) return false;
    int log = open(m_LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return false;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(pipes ? inPipe[0] : devNull, 0);
        dup2(pipes ? outPipe[1] : log, 1);
        dup2(log, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(log);
    m_nPid = pid;
    if (pipes) {
        close(inPipe[0]);
        close(outPipe[1]);
        m_nStdin = inPipe[1];
        m_nStdout = outPipe[0];
    }
    return true;
}

bool CExternalProgram::WaitForPort(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_nPid <= 0) return false;
        int fd = ConnectLoopback(port);
        bool up = fd >= 0;
        if (up) close(fd);
        if (up) return true;
        if (Exited(m_nPid)) {
            m_nPid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void CExternalProgram::Stop() {
    if (m_nStdin >= 0) close(m_nStdin);
    m_nStdin = -1;
    if (m_nPid > 0) {
        kill(-m_nPid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool gone = false;
        while (!gone && std::chrono::steady_clock::now() < deadline) {
            gone = Exited(m_nPid);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!gone) {
            kill(-m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
        // Children that outlived the leader (a forking proxy) go with their group.
        kill(-m_nPid, SIGKILL);
        m_nPid = -1;
    }
    if (m_nStdout >= 0) close(m_nStdout);
    m_nStdout = -1;
}

std::string CExternalProgram::Log() const {
    std::ifstream in(m_LogPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qomet-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return "/tmp";
    // Readable by an unprivileged server started from it.
    chmod(buffer.data(), 0755);
    return std::string(buffer.data());
}

bool RunCommand(const std::string& command) {
    std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

}  // namespace testfront
