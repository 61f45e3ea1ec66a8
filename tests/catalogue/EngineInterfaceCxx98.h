// A callback object compiled as C++98 (EngineInterfaceCxx98.cpp), for the interface test.
#ifndef QOMET_TESTS_ENGINE_INTERFACE_CXX98_H
#define QOMET_TESTS_ENGINE_INTERFACE_CXX98_H

class CQometMoxlUserSpi;

// What the C++98 callback object has seen: the sum of the request ids of OnRspError, the last
// sequence number of OnRtnInsIpAddrParam and the last reason of OnFrontDisconnected.
struct TCxx98SpiSeen {
    int RequestIdSum;
    unsigned long LastSequence;
    int LastReason;
};

// The one C++98 callback object, which overrides only the three callbacks above.
CQometMoxlUserSpi* Cxx98Spi();
TCxx98SpiSeen Cxx98SpiSeen();

#endif
