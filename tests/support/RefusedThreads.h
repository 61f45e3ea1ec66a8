// Thread starts refused as a process limit refuses them (RLIMIT_NPROC, a pids cgroup): linked
// into a test binary (RefusedThreads.cpp), it replaces pthread_create for the whole process, the
// code of a shared library loaded into it included, and fails with EAGAIN, creating nothing, the
// starts that the refusal in force selects. Every other start goes on to the C library's
// pthread_create, or under a sanitizer to the sanitizer's own, so that it still sees every
// thread.
#ifndef QOMET_TESTS_SUPPORT_REFUSEDTHREADS_H
#define QOMET_TESTS_SUPPORT_REFUSEDTHREADS_H

namespace testsupport {

// One refusal at a time: from its construction until Allow, the selected starts fail; from Allow
// on they go ahead and are counted.
class CRefusedThreads {
public:
    // Selects the starts whose argument is only (a CThread starts with the CThread itself, so
    // static_cast<CThread*>(reactor) selects that reactor's thread); null selects every start.
    explicit CRefusedThreads(const void* only = nullptr);
    // Ends the refusal.
    ~CRefusedThreads();
    CRefusedThreads(const CRefusedThreads&) = delete;
    CRefusedThreads& operator=(const CRefusedThreads&) = delete;

    // The selected starts go ahead from now on.
    void Allow();
    // Selected starts refused so far, and those made since Allow.
    int Refused() const;
    int Started() const;
};

}  // namespace testsupport

#endif
