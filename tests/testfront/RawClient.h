// CRawClient: a plain blocking TCP socket on 127.0.0.1 for tests that look at the test front's
// bytes directly, without the client stack: writes given bytes and cuts what arrives into frames.
// One thread at a time.
#ifndef QOMET_TESTS_TESTFRONT_RAWCLIENT_H
#define QOMET_TESTS_TESTFRONT_RAWCLIENT_H

#include <vector>

#include "FrontPackage.h"

class CRawClient {
public:
    // Connects to 127.0.0.1:port; IsConnected tells whether it worked.
    explicit CRawClient(int port);
    ~CRawClient();
    CRawClient(const CRawClient&) = delete;
    CRawClient& operator=(const CRawClient&) = delete;

    bool IsConnected() const { return m_nSocket >= 0; }
    int GetSocket() const { return m_nSocket; }

    // Writes all the bytes; false when the connection failed.
    bool Write(const testfront::TBytes& bytes);
    // Reads until count bytes are held, the peer closes or timeoutMs passes; returns the first
    // count bytes held (fewer when no more came) and keeps the rest for later reads.
    testfront::TBytes Read(size_t count, int timeoutMs = 10000);
    // The next whole frame that is not a control frame (type 0), reading as needed; empty when
    // none came within timeoutMs.
    testfront::TBytes NextFrame(int timeoutMs = 10000);
    // True when the peer closed within timeoutMs (the bytes before the close are dropped).
    bool WaitClosed(int timeoutMs = 10000);

private:
    // Reads once, waiting at most timeoutMs: bytes appended (> 0), 0 timeout, -1 closed.
    int ReadSome(int timeoutMs);

    int m_nSocket;
    testfront::TBytes m_Pending;
};

// The package-protocol packages in the content of a type-2 frame sent with method 0.
std::vector<testfront::TBytes> PackagesOfFrame(const testfront::TBytes& frame);

#endif
