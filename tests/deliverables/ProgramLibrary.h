// The library that a program of this folder is built against, one build per library
// (QOMET_PROGRAM_MD: the market-data library, else the trading library): its interface, its
// callback interface and its factory, under one set of names.
#ifndef QOMET_TESTS_DELIVERABLES_PROGRAMLIBRARY_H
#define QOMET_TESTS_DELIVERABLES_PROGRAMLIBRARY_H

#ifdef QOMET_PROGRAM_MD
#include "QometMoxlMdApi.h"
using CApi = CQometMoxlMdApi;
using CSpiBase = CQometMoxlMdSpi;
inline CApi* Create(const char* flowPath) {
    return CQometMoxlMdApi::CreateMoxlMdApi(flowPath, false, false);
}
#else
#include "QometMoxlTraderApi.h"
using CApi = CQometMoxlTraderApi;
using CSpiBase = CQometMoxlTraderSpi;
inline CApi* Create(const char* flowPath) {
    return CQometMoxlTraderApi::CreateMoxlTraderApi(flowPath);
}
#endif

#endif  // QOMET_TESTS_DELIVERABLES_PROGRAMLIBRARY_H
