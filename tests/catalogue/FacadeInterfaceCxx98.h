// Callback objects of both facades compiled as C++98 (FacadeInterfaceCxx98.cpp), for the facade
// interface test.
#ifndef QOMET_TESTS_FACADE_INTERFACE_CXX98_H
#define QOMET_TESTS_FACADE_INTERFACE_CXX98_H

class CQometMoxlTraderSpi;
class CQometMoxlMdSpi;

// What a C++98 callback object has seen: the sum of the request ids it was given (plus 1000 per
// for-quote return of the market-data one) and the last disconnection reason.
struct TCxx98FacadeSeen {
    int RequestIdSum;
    int LastReason;
};

CQometMoxlTraderSpi* Cxx98TraderSpi();
CQometMoxlMdSpi* Cxx98MdSpi();
TCxx98FacadeSeen Cxx98TraderSpiSeen();
TCxx98FacadeSeen Cxx98MdSpiSeen();

#endif
