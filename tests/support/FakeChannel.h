// A scripted channel for the channel protocol and session tests: reads come from a queue of
// chunks (an empty queue reads nothing, or fails once the peer is marked closed), writes are
// recorded and accepted up to a byte budget (then 0: the socket is full) or fail outright.
// Single-threaded, like the reactor thread it stands in for.
#ifndef QOMET_TESTS_SUPPORT_FAKECHANNEL_H
#define QOMET_TESTS_SUPPORT_FAKECHANNEL_H

#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "network/Channel.h"

class CFakeChannel : public CChannel {
public:
    explicit CFakeChannel(TChannelType type = CT_STREAM, bool* destroyed = nullptr)
        : CChannel(type, 7), m_destroyed(destroyed) {}
    ~CFakeChannel() override {
        if (m_destroyed != nullptr) *m_destroyed = true;
    }

    std::deque<std::string> reads;  // one entry per read result
    bool peerClosed = false;        // reads fail once the queue is empty
    std::vector<int> readSizes;     // the size asked for by each read

    long writeBudget = LONG_MAX;  // bytes the socket still takes
    bool writeFails = false;
    std::string written;
    std::vector<int> writeSizes;  // bytes accepted by each write (0: the socket was full)
    int closes = 0;

protected:
    int ReadImp(int size, char* buffer) override {
        readSizes.push_back(size);
        if (reads.empty()) return peerClosed ? -1 : 0;
        if (size <= 0) return -1;
        std::string& chunk = reads.front();
        int n = std::min(size, static_cast<int>(chunk.size()));
        chunk.copy(buffer, static_cast<size_t>(n));
        if (n == static_cast<int>(chunk.size()))
            reads.pop_front();
        else
            chunk.erase(0, static_cast<size_t>(n));
        return n;
    }
    int WriteImp(int length, const char* data) override {
        if (writeFails) return -1;
        int n = static_cast<int>(std::min<long>(length, writeBudget));
        writeBudget -= n;
        written.append(data, static_cast<size_t>(n));
        writeSizes.push_back(n);
        return n;
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override {
        closes++;
        return false;
    }
    bool CheckConnectionImp() override { return true; }

private:
    bool* m_destroyed;
};

#endif
