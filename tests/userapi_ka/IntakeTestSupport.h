// Helpers for the engine intake and request tests: counter-file bytes,
// received packages written from the package layout, a clock the test moves, and a dispatcher
// stand-in that records what reaches it.
#ifndef QOMET_TESTS_USERAPI_KA_INTAKETESTSUPPORT_H
#define QOMET_TESTS_USERAPI_KA_INTAKETESTSUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FrontPackage.h"
#include "MOXLTestSupport.h"
#include "TempFolder.h"
#include "Wait.h"
#include "packageprotocol/MOXLPackage.h"
#include "userapi_ka/QometMoxlUserIntake.h"
#include "userapi_ka/QometQueryLimiter.h"

namespace intaketest {

using testfront::TBytes;
using testfront::TFrontPackage;

// A file's bytes; empty when it cannot be read.
inline TBytes ReadFile(const std::string& path) {
    TBytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const TBytes& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// A counter file's 6 bytes: phase (2) and count (4), big-endian.
inline TBytes CounterBytes(unsigned phase, unsigned count) {
    return {static_cast<unsigned char>(phase >> 8),  static_cast<unsigned char>(phase),
            static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
            static_cast<unsigned char>(count >> 8),  static_cast<unsigned char>(count)};
}

using moxltest::PutBE;

// Field bodies in their stream form.
// CMOXRspInfoField: ErrorID (4), ErrorMsg (81; sent short, the rest reads as zero).
inline TBytes RspInfo(int errorId) {
    TBytes out;
    PutBE(out, static_cast<unsigned>(errorId), 4);
    out.push_back(0);
    return out;
}
// CMOXRspUserLoginField: TradingDay (9) first; the members behind it read as zero.
inline TBytes LoginRecord(const char* tradingDay) {
    TBytes out(tradingDay, tradingDay + std::strlen(tradingDay));
    out.resize(9, 0);
    return out;
}
// A login reply (request id 7) with the login record of the day and the response information.
inline TFrontPackage LoginReply(int errorId, const char* tradingDay) {
    TFrontPackage reply = testfront::MakePackage(kTidRspUserLogin, 7);
    reply.Field(0x1003, LoginRecord(tradingDay)).Field(0x0000, RspInfo(errorId));
    return reply;
}
// CMOXDisseminationField: SequenceSeries (2), SequenceNo (4).
inline TBytes Dissemination(unsigned series, int sequenceNo) {
    TBytes out;
    PutBE(out, series, 2);
    PutBE(out, static_cast<unsigned>(sequenceNo), 4);
    return out;
}

// A received package as the package layer hands it on: header parsed, window on the body, the
// header's 20 bytes in front of it.
class CReceived {
public:
    explicit CReceived(const TFrontPackage& from) {
        TBytes wire = testfront::PackageBytes(from);
        m_package.ConstructAllocate(static_cast<int>(wire.size()), 0);
        char* room = m_package.AllocateMax();
        std::memcpy(room, wire.data(), wire.size());
        m_package.Truncate(static_cast<int>(wire.size()));
        m_package.ValidPackage();
    }
    CMOXLPackage* operator->() { return &m_package; }
    CMOXLPackage* get() { return &m_package; }

private:
    CMOXLPackage m_package;
};

inline TFrontPackage OnSeries(DWORD tid, WORD series, DWORD sequence, unsigned char chain = 'L') {
    TFrontPackage package = testfront::MakePackage(tid);
    package.series = series;
    package.sequence = sequence;
    package.chain = chain;
    return package;
}

class CFakeClock : public CQometSecondsClock {
public:
    long long NowSeconds() override { return now; }
    long long now = 1000;
};

// Records every dispatch and hook call; onResponse runs inside HandleResponse, as an
// application's callback would.
class CRecordingHandler : public CQometMoxlIntakeHandler {
public:
    struct TCall {
        std::string what;
        DWORD tid;
        WORD series;
    };
    void HandleResponse(CMOXLPackage* package, WORD series) override {
        calls.push_back({"dispatch", package->TransactionId, series});
        if (onResponse) onResponse(package, series);
    }
    void OnRspApiHandshake(CMOXLPackage* package) override {
        calls.push_back({"handshake", package->TransactionId, 0});
    }
    void OnRspVerifyApiKey(CMOXLPackage* package) override {
        calls.push_back({"verify", package->TransactionId, 0});
    }
    void OnUserLoginAccepted(const CMOXRspUserLoginField& login) override {
        calls.push_back({"login", static_cast<DWORD>(login.SessionID), 0});
    }
    void OnMulticastGroupInfo(CMOXMulticastGroupInfoField* group, CMOXLSession*) override {
        calls.push_back({std::string("multicast ") + group->GroupIP, 0, 0});
    }
    std::vector<std::string> Whats() const {
        std::vector<std::string> out;
        for (const TCall& call : calls) out.push_back(call.what);
        return out;
    }
    std::vector<TCall> calls;
    std::function<void(CMOXLPackage*, WORD)> onResponse;
};

}  // namespace intaketest

#endif
