// The terminal-information collector: gathers the host's items through a CHostQueries, joins
// them into the plain record and builds the 264-byte and 265-byte forms (TerminalInfo.h).
//
// Both libraries carry the collector and export its four ZQX_ functions under the same names;
// they differ only in their edition (TCollectEdition): the version text, the relay form's marker
// byte, and whether collecting the 264-byte form prints a diagnostic line. Each library compiles
// LinuxDataCollectExports.cpp with its own edition; code inside a library that needs a form
// calls the collector with that library's edition rather than the exported name.
//
// The collector keeps no state between calls and locks nothing; it runs on the caller's thread
// and blocks while it queries the system and runs dmidecode (twice) and possibly lshw.
#ifndef QOMET_CLIENTDATACOLLECT_LINUX_LINUXDATACOLLECT_H
#define QOMET_CLIENTDATACOLLECT_LINUX_LINUXDATACOLLECT_H

#include "clientdatacollect/linux/HostQueries.h"
#include "clientdatacollect/linux/TerminalInfo.h"

struct TCollectEdition {
    const char* version;  // "kelb_<edition word>_<version>_<YYYYMMDD>_<number>"
    char marker;          // the relay form's last byte
    bool printsRecord;    // the 264-byte form prints "\n client data : %s\n" (record masked)
};

inline constexpr TCollectEdition kTraderCollectEdition{"kelb_pro_1.0_20230419_4066", 'P', false};
inline constexpr TCollectEdition kMdCollectEdition{"kelb_tst_1.0_20230419_4066", 'T', true};

class CTerminalInfoCollector {
public:
    // queries must outlive the collector. rsa is the form's RSA step.
    explicit CTerminalInfoCollector(const CHostQueries& queries,
                                    CollectRsaFunction rsa = RSA_EncodeCollectData)
        : m_queries(queries), m_rsa(rsa) {}

    // Writes the plain record, NUL-terminated, into out (kRecordBufferBytes) and its length
    // without the NUL into length. Returns the status mask.
    int GetRealSystemInfo(char* out, int& length) const;

    // Writes the 264-byte form into out (kFormBytes) and its length into length: kFormBytes, or
    // kFormHeaderBytes when the RSA step fails. Returns the status mask.
    int GetSystemInfoUnAesEncode(const TCollectEdition& edition, char* out, int& length) const;

    // Writes the relay form into out (kRelayFormBytes) and its length (the 264-byte form's plus
    // one) into length. Returns the status mask.
    int GetSystemInfo(const TCollectEdition& edition, char* out, int& length) const;

    // The item sources; each writes into a zeroed buffer of its item's size (TerminalInfo.h).
    void GetLinuxSysTime(char* out) const;
    int GetLocalMacInfo(char* mac1, char* mac2, char* ip1, char* ip2) const;
    void GetDeviceNameAndOsVersion(char* host, char* release) const;
    void GetDiskSerial(char* out) const;  // drive identity, then SCSI inquiry, then lshw
    int GetScsiTypeHardDiskID(char* out) const;
    void GetDiskSerialBylshw(char* out) const;
    void GetCpuSerial(char* out) const;
    void GetBIOSSerial(char* out) const;

private:
    // constant after construction
    const CHostQueries& m_queries;
    CollectRsaFunction m_rsa;
};

// The item sources on this machine (GetLinuxSysTime and the others) are declared with the
// exported collection functions in QometDataCollectApi.h.

#endif
