// Plain integer types used by the libraries' interfaces and records.
#ifndef QOMET_MOXL_DATATYPE_H
#define QOMET_MOXL_DATATYPE_H

typedef unsigned short WORD;
typedef unsigned int DWORD;

// How a subscribed topic resumes at login: from its first record, after the last record received
// (counted in the topic's counter file), with new records only, or, for the public topic, not at
// all (the private topic resumes after the last received record instead).
enum QOMET_TE_RESUME_TYPE {
    QOMET_RESUME_FROM_START = 0,
    QOMET_RESUME_AFTER_RECEIVED = 1,
    QOMET_RESUME_ONLY_NEW = 2,
    QOMET_RESUME_NONE = 3
};

#endif
