// Which sanitizer a test is built with, for the few tests that cannot run under one.
#ifndef QOMET_TESTS_SUPPORT_SANITIZERS_H
#define QOMET_TESTS_SUPPORT_SANITIZERS_H

// The thread sanitizer (gcc says so with a macro, clang with a feature test).
#if defined(__SANITIZE_THREAD__)
#define QOMET_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOMET_TEST_UNDER_TSAN 1
#endif
#endif

// The address sanitizer, likewise.
#if defined(__SANITIZE_ADDRESS__)
#define QOMET_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOMET_TEST_UNDER_ASAN 1
#endif
#endif

#endif  // QOMET_TESTS_SUPPORT_SANITIZERS_H
