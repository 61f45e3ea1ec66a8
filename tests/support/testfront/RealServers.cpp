/*
 * Starts external servers for the transport tests on loopback ports, and relays a TLS server's
 * plain side to a test front. Launch starts a server told to bind port 0 and reads back its port.
 * StartDante instead writes a config with a port that was free and tries again when that port is
 * taken. CTlsFrontRelay's pump thread copies s_server's standard output to one TCP connection to
 * the front, and the front's bytes back to its input, until Stop signals a pipe.
 */
#include "RealServers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "TempFolder.h"

namespace testfront {

namespace {

bool Need(const std::string& name, std::string* path, std::string* error) {
    *path = CExternalProgram::Find(name);
    if (path->empty()) *error = name + " is not installed (scripts/install-deps installs it)";
    return !path->empty();
}

// Starts a server told to bind port 0 and learns the port it listens on.
bool Launch(CExternalProgram* program, const std::vector<std::string>& argv, int* port,
            std::string* error, bool pipes = false) {
    // The relay passes pipes as true because its pump reads and writes the server's standard
    // streams.
    if (!program->Start(argv, pipes)) {
        *error = "cannot start " + argv[0];
        return false;
    }
    *port = program->WaitForListeningPort();
    // A port of 0 means no listening port was seen; the server is stopped so that no process is
    // left running.
    if (*port == 0) {
        *error = argv[0] + " did not listen on 127.0.0.1: " + program->Log();
        program->Stop();
        return false;
    }
    return true;
}

// write may take fewer bytes than asked, so the loop continues from where it stopped; a return of
// 0 or less gives false.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t count = write(fd, data, length);
        if (count <= 0) return false;
        data += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

bool MakeCertificates(TCertificates* certificates, std::string* error) {
    std::string openssl;
    if (!Need("openssl", &openssl, error)) return false;
    certificates->folder = std::make_shared<CTempFolder>();
    const std::string dir = certificates->folder->Path();
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    certificates->selfCert = dir + "self.pem";
    certificates->selfKey = dir + "self.key";
    certificates->caCert = dir + "ca.pem";
    certificates->caSignedCert = dir + "front.pem";
    certificates->caSignedKey = dir + "front.key";
    std::string caKey = dir + "ca.key";
    std::string request = dir + "front.csr";
    // The && chain stops at the first command that fails. The order is: a self-signed certificate,
    // then the CA, then a request for the front's key, then the CA's signature on that request.
    bool made =
        RunCommand(openssl + " req -x509" + key + " -keyout " + certificates->selfKey + " -out " +
                   certificates->selfCert + " -days 2 -subj /CN=selfsigned.front") &&
        RunCommand(openssl + " req -x509" + key + " -keyout " + caKey + " -out " +
                   certificates->caCert + " -days 2 -subj /CN=test-ca") &&
        RunCommand(openssl + " req" + key + " -keyout " + certificates->caSignedKey + " -out " +
                   request + " -subj /CN=ca.front") &&
        RunCommand(openssl + " x509 -req -in " + request + " -CA " + certificates->caCert +
                   " -CAkey " + caKey + " -CAcreateserial -days 2 -out " +
                   certificates->caSignedCert);
    if (!made) *error = "openssl could not make the test certificates";
    return made;
}

bool StartTlsServer(CExternalProgram* program, int* port, const std::vector<std::string>& extra,
                    std::string* error, bool pipes) {
    std::string openssl;
    if (!Need("openssl", &openssl, error)) return false;
    std::vector<std::string> argv = {openssl, "s_server", "-accept", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Launch(program, argv, port, error, pipes);
}

bool StartMicrosocks(CExternalProgram* program, int* port, const std::string& user,
                     const std::string& password, std::string* error) {
    std::string path;
    if (!Need("microsocks", &path, error)) return false;
    std::vector<std::string> argv = {path, "-i", "127.0.0.1", "-p", "0"};
    // The credentials are added only for a non-empty user; with an empty user the proxy runs
    // without authentication.
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    return Launch(program, argv, port, error);
}

bool StartDante(CExternalProgram* program, int* port, std::string* error) {
    std::string path;
    if (!Need("danted", &path, error)) return false;
    std::string env, setpriv;
    if (!Need("env", &env, error)) return false;
    bool root = geteuid() == 0;
    // As root the server runs through setpriv under the ids given below, so setpriv is needed only
    // in that case.
    if (root && !Need("setpriv", &setpriv, error)) return false;
    // The server takes no port 0: it is given one that was free a moment ago, and another
    // when a process took that one first (its bind fails, or would).
    const int kTries = 5;
    for (int attempt = 0; attempt < kTries; attempt++) {
        *port = FreeLoopbackPort();
        // The server's lock files go to its TMPDIR: the program's folder, its own.
        std::string folder = program->Folder();
        // The folder is handed to the same ids, so that the server can still write its lock files
        // there after dropping privileges.
        if (root && chown(folder.c_str(), 65534, 65534) != 0) {
            *error = "cannot hand " + folder + " to nobody";
            return false;
        }
        std::string config = folder + "sockd.conf";
        {
            std::ofstream out(config);
            out << "logoutput: stderr\n"
                << "internal: 127.0.0.1 port = " << *port << "\n"
                << "external: 127.0.0.1\n"
                << "clientmethod: none\n"
                << "socksmethod: none\n"
                << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n}\n";
        }
        std::vector<std::string> argv;
        if (root) argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.insert(argv.end(), {env, "TMPDIR=" + folder, path, "-f", config, "-N", "1"});
        if (!program->Start(argv)) {
            *error = "cannot start " + path;
            return false;
        }
        bool taken = false;
        // Only a port that was found taken goes round again with a new free port. Any other
        // failure returns at once, and five taken ports end with false and the last message.
        if (program->WaitForPort(*port, testsupport::kPatienceMs, &taken)) return true;
        *error = path + " did not listen on port " + std::to_string(*port) +
                 (taken ? " (another process took it)" : "") + ": " + program->Log();
        program->Stop();
        if (!taken) return false;
    }
    return false;
}

bool CTlsFrontRelay::Start(int frontPort, const std::string& cert, const std::string& key,
                           std::string* error) {
    if (!StartTlsServer(&m_Server, &m_nPort, {"-quiet", "-cert", cert, "-key", key}, error, true))
        return false;
    m_nFrontPort = frontPort;
    // If the pipe cannot be made, the server stays started and no pump runs; Stop still stops the
    // server.
    if (pipe2(m_nStopPipe, O_CLOEXEC) != 0) return false;
    m_Pump = std::thread([this] { Pump(); });
    return true;
}

void CTlsFrontRelay::Pump() {
    char buffer[16384];
    for (;;) {
        // The front is connected with the first bytes of a TLS client: until then nothing the
        // front sends could reach the server's connection to that client (the server may still
        // be busy with the readiness probe's connection).
        pollfd watch[3] = {
            {m_Server.StdoutFd(), POLLIN, 0}, {m_nStopPipe[0], POLLIN, 0}, {m_nFront, POLLIN, 0}};
        // The front's descriptor is polled only once it is connected; a failed poll, such as one
        // interrupted by a signal, simply polls again.
        if (poll(watch, m_nFront >= 0 ? 3 : 2, -1) < 0) continue;
        if (watch[1].revents != 0) return;
        if (watch[0].revents != 0) {
            ssize_t count = read(m_Server.StdoutFd(), buffer, sizeof(buffer));
            // End of file or an error on the server's output ends the pump; the front connection
            // stays open until Stop closes it.
            if (count <= 0) return;
            if (m_nFront < 0) m_nFront = ConnectLoopback(m_nFrontPort);
            if (!WriteAll(m_nFront, buffer, static_cast<size_t>(count))) return;
        }
        if (m_nFront >= 0 && watch[2].revents != 0) {
            ssize_t count = read(m_nFront, buffer, sizeof(buffer));
            // Data from the front goes to the server's input; end of file, an error or a failed
            // write ends the pump.
            if (count <= 0 || !WriteAll(m_Server.StdinFd(), buffer, static_cast<size_t>(count)))
                return;
        }
    }
}

void CTlsFrontRelay::Stop() {
    // Only a started pump is signalled and joined. m_nFront belongs to the pump until the join, so
    // it is closed afterwards.
    if (m_Pump.joinable()) {
        char stop = 1;
        (void)!write(m_nStopPipe[1], &stop, 1);
        m_Pump.join();
    }
    for (int& fd : m_nStopPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (m_nFront >= 0) close(m_nFront);
    m_nFront = -1;
    // The server is stopped last, after the pump that uses its streams has ended.
    m_Server.Stop();
}

}  // namespace testfront
