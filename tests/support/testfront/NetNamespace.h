// EnterMulticastNamespace: moves the calling process into a network namespace of its own in
// which the loopback interface is up, carries multicast and routes 224.0.0.0/4, so that
// multicast tests and benchmarks send and receive without touching the host's network. Made
// once per process; later calls report the first result. Must run before the process starts any
// thread (threads started earlier stay in the host's namespace).
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_NETNAMESPACE_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_NETNAMESPACE_H

#include <string>

namespace testfront {

// True when the namespace is ready; otherwise why it could not be made (for a skip message).
// Prints one line either way the first time, so that a test log shows what happened.
bool EnterMulticastNamespace(std::string* why);

}  // namespace testfront

#endif
