// Terminal-information collection, exported by both client libraries.
//
// An application collects this machine's terminal information with these functions, for example
// to hand the relay form to a relay that logs in on its behalf. Each call runs on the calling
// thread, keeps no state and blocks while it queries the system (network interfaces, drives)
// and runs dmidecode and possibly lshw; any thread may call at any time.
//
// Every collecting function returns a status mask: one bit per item that could not be collected
// (0 when all were). The forms are produced all the same.
#ifndef QOMET_DATA_COLLECT_API_H
#define QOMET_DATA_COLLECT_API_H

#include "QometApiExport.h"

// The plain terminal-information text: eleven items joined by "@". out must hold 256 bytes; it
// receives the text, NUL-terminated, and length its length without the NUL.
QOMET_API int ZQX_GetRealSystemInfo(char* out, int& length);

// The encrypted form: 8 header bytes (0x01, '0' or '3' for a mask of 0 or not, then the local
// year - 2000, month, day, hour, minute and second as single bytes) and the RSA-2048 block of the
// plain text. out must hold 264 bytes; length receives 264 (8 should the encryption fail).
QOMET_API int ZQX_GetSystemInfoUnAesEncode(char* out, int& length);

// The relay form: the encrypted form with its first 16 bytes enciphered once more and a marker
// byte behind it naming the library that collected it ('P' trading, 'T' market data). out must
// hold 265 bytes; length receives 265.
QOMET_API int ZQX_GetSystemInfo(char* out, int& length);

// The collector's version text, "kelb_<edition>_<version>_<date>_<number>".
QOMET_API const char* ZQX_GetDataCollectApiVersion();
extern QOMET_API const char* c_DCstrVersion;

#endif
