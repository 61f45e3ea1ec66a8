// Plain integer types used by the libraries' interfaces and records.
#ifndef QOMET_MOXL_DATATYPE_H
#define QOMET_MOXL_DATATYPE_H

typedef unsigned short WORD;
typedef unsigned int DWORD;

#endif
