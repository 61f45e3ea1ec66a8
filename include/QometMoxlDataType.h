// Plain integer types used by the libraries' interfaces and records.
#ifndef QOMET_MOXL_DATATYPE_H
#define QOMET_MOXL_DATATYPE_H

typedef unsigned short WORD;
typedef unsigned int DWORD;

// How a subscribed topic resumes at login: the sequence number the login asks the front to go on
// from. Its values are ints: any int an application passes is a value of the type (the library
// treats the unknown ones as QOMET_RESUME_AFTER_RECEIVED). C++11 and later fix the underlying type
// to int; a C++98 caller sees the same size and values.
#if __cplusplus >= 201103L
enum QOMET_TE_RESUME_TYPE : int {
#else
enum QOMET_TE_RESUME_TYPE {
#endif
    QOMET_RESUME_FROM_START = 0,      // 0: from the first package of the trading day
    QOMET_RESUME_AFTER_RECEIVED = 1,  // the count taken in so far: after the last one received
    QOMET_RESUME_ONLY_NEW = 2,        // -1: only packages published from now on
    QOMET_RESUME_NONE = 3             // -2: nothing (the private topic resumes after the last one)
};

#endif
