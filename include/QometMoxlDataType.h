// Plain integer types used by the libraries' interfaces and records.
#ifndef QOMET_MOXL_DATATYPE_H
#define QOMET_MOXL_DATATYPE_H

typedef unsigned short WORD;
typedef unsigned int DWORD;

// How a subscribed topic resumes at login. The comment of each value says what the login sends
// the front for the topic: a sequence number to go on after, or -1 or -2. Its values are ints: any
// int an application passes is a value of the type (the library treats the unknown ones as
// QOMET_RESUME_AFTER_RECEIVED). C++11 and later fix the underlying type to int; a C++98 caller sees
// the same size and values.
#if __cplusplus >= 201103L
enum QOMET_TE_RESUME_TYPE : int {
#else
enum QOMET_TE_RESUME_TYPE {
#endif
    QOMET_RESUME_FROM_START = 0,      // sends 0: every package of the trading day, from the first
    QOMET_RESUME_AFTER_RECEIVED = 1,  // sends the count received so far: the packages after them
    QOMET_RESUME_ONLY_NEW = 2,        // sends -1: only the packages published from the login on
    QOMET_RESUME_NONE = 3             // sends -2: no package; the private topic sends the count
                                      // received so far instead, as QOMET_RESUME_AFTER_RECEIVED
};

#endif
