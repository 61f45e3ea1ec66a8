// The system side of terminal-information collection: every question the collector asks of the
// host, behind one interface, so that the parsing and assembly (TerminalInfo.h) run unchanged on
// a table of hosts in the tests. SystemHostQueries() asks this machine.
//
// Every call runs on the caller's thread and may block (shell commands, device ioctls). No
// implementation keeps state between calls; the system one may be used by any thread at once.
#ifndef QOMET_CLIENTDATACOLLECT_LINUX_HOSTQUERIES_H
#define QOMET_CLIENTDATACOLLECT_LINUX_HOSTQUERIES_H

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "QometDataCollectApi.h"
#include "clientdatacollect/linux/TerminalInfo.h"

class CHostQueries {
public:
    virtual ~CHostQueries() = default;

    // The local time now, read afresh on every call.
    virtual std::tm LocalTime() const = 0;

    // The kernel's IPv4 interface list in kernel order, at most 16 entries, each with the
    // outcome of its queries. 0, or -1 when the list cannot be had (*entries then empty).
    virtual int InterfaceList(std::vector<TInterfaceEntry>* entries) const = 0;

    // The node name and kernel release; false, leaving both untouched, when they cannot be had.
    virtual bool NodeAndRelease(std::string* node, std::string* release) const = 0;

    // The kDriveIdentityBytes drive identity block of the first drive ("/dev/sda", else
    // "/dev/hda"); false when neither opens or the drive does not answer.
    virtual bool DriveIdentity(unsigned char* identity) const = 0;

    // The unit serial number page (kUnitSerialPageBytes) of the first SCSI drive ("/dev/sda",
    // else "/dev/hda"); the number of bytes of page that hold it, or -1 when neither opens or
    // the inquiry fails.
    virtual int UnitSerialPage(unsigned char* page) const = 0;

    // Runs a fixed shell command and appends its output to the text in out (capacity bytes,
    // always left NUL-terminated). A missing program or a failing command gives no output.
    virtual void RunCommand(const char* command, char* out, size_t capacity) const = 0;
};

// The queries of this machine: localtime_r, SIOCGIFCONF and the per-interface ioctls, uname,
// HDIO_GET_IDENTITY, the SCSI generic driver and popen.
const CHostQueries& SystemHostQueries();

// The primitives behind the system queries.

// executeCMD's output buffer (QometDataCollectApi.h) and the one of the lshw source.
constexpr size_t kDmidecodeOutputBytes = 1024;
constexpr size_t kLshwOutputBytes = 8096;
// The longest command executeCMD runs: it copies the command into a buffer of this size.
constexpr size_t kCommandBufferBytes = 1024;
// executeCMD into out of capacity bytes (at least 1): the same refusals, the same stop after
// 512 characters, and out always left NUL-terminated within capacity.
void RunShellCommand(const char* command, char* out, size_t capacity);

// Reads the unit serial number page into page (kUnitSerialPageBytes): 0, or -1 when the transfer
// fails or sense data came back.
int ScsiInquiryUnitSerialPage(int fd, unsigned char* page);

#endif
