/*
 * Answers the host queries by asking this machine directly: localtime_r, a datagram socket with
 * SIOCGIFCONF followed by per-interface flag, hardware and address ioctls, uname,
 * HDIO_GET_IDENTITY, a SCSI generic INQUIRY, and popen. SystemHostQueries hands out one
 * function-local instance that has no data members, so concurrent calls share nothing. The SCSI
 * path runs in a fixed order: open_scsi_device checks the sg driver, ScsiInquiryUnitSerialPage
 * builds the INQUIRY, and scsi_io sends it and maps the reply's status fields to distinct negative
 * codes. RunShellCommand serves both the interface and executeCMD, appending pipe output to the
 * text already in out.
 */
#include "clientdatacollect/linux/HostQueries.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <net/if.h>
#include <netinet/in.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Room for 16 entries of the kernel's interface list.
constexpr int kInterfaceListEntries = 16;
// A layout change to ifreq stops the build here rather than silently changing the buffer size.
static_assert(sizeof(ifreq) * kInterfaceListEntries == 640, "the list buffer holds 640 bytes");

// Both drive queries try these in order. A later path is tried only when an earlier one cannot be
// opened, or, for the SCSI query, fails the driver version check.
constexpr const char* kDrivePaths[] = {"/dev/sda", "/dev/hda"};

// The INQUIRY of vital product data page 0x80 (unit serial number), allocation length 255.
constexpr unsigned char kInquiryUnitSerial[6] = {0x12, 0x01, 0x80, 0x00, 0xff, 0x00};
// The sense capacity passed to scsi_io; it fits the one-byte mx_sb_len field.
constexpr unsigned int kSenseBytes = 32;
constexpr unsigned int kScsiTimeoutMs = 164;
// SG_GET_VERSION_NUM must report sg 3.0 or later, the level the sg_io_hdr_t interface used by
// scsi_io needs.
constexpr int kMinSgVersion = 30000;

// strerror's text without its shared buffer (the collector may run on several threads).
std::string ErrorText(int error) {
    char buffer[128];
    // glibc's GNU strerror_r returns a char* into buffer or to static text; either way it is
    // copied into the std::string before buffer goes away.
    return strerror_r(error, buffer, sizeof(buffer));
}

class CSystemHostQueries : public CHostQueries {
public:
    std::tm LocalTime() const override {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        return t;
    }

    int InterfaceList(std::vector<TInterfaceEntry>* entries) const override {
        entries->clear();
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            std::perror("socket");
            return -1;
        }
        ifreq list[kInterfaceListEntries] = {};
        ifconf conf{};
        // ifc_len goes in as the buffer's capacity and comes back as the bytes the kernel filled.
        conf.ifc_len = sizeof(list);
        conf.ifc_req = list;
        if (ioctl(fd, SIOCGIFCONF, &conf) < 0) {
            std::printf("ioctl: %s [%s:%d]\n", ErrorText(errno).c_str(), __FILE_NAME__, __LINE__);
            close(fd);
            return -1;
        }
        // For example, three IPv4 interfaces give ifc_len 120 with 40-byte entries, so count is 3.
        const int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
        for (int i = 0; i < count && i < kInterfaceListEntries; ++i) {
            TInterfaceEntry entry;
            entry.name.assign(list[i].ifr_name, strnlen(list[i].ifr_name, IFNAMSIZ));
            // Each ioctl writes its answer into the ifreq union, so each query gets its own copy
            // of the name. && stops at the first failing query; the entry is still kept, with
            // queried false.
            ifreq flags = list[i], hardware = list[i], address = list[i];
            entry.queried = ioctl(fd, SIOCGIFFLAGS, &flags) == 0 &&
                            ioctl(fd, SIOCGIFHWADDR, &hardware) == 0 &&
                            ioctl(fd, SIOCGIFADDR, &address) == 0;
            if (entry.queried) {
                std::memcpy(entry.hardware, hardware.ifr_hwaddr.sa_data, sizeof(entry.hardware));
                sockaddr_in in{};
                // Copying into a sockaddr_in avoids casting the sockaddr; s_addr stays in network
                // byte order.
                std::memcpy(&in, &address.ifr_addr, sizeof(in));
                entry.address = in.sin_addr.s_addr;
            }
            entries->push_back(entry);
        }
        close(fd);
        return 0;
    }

    bool NodeAndRelease(std::string* node, std::string* release) const override {
        utsname name{};
        if (uname(&name) != 0) return false;
        *node = name.nodename;
        *release = name.release;
        return true;
    }

    bool DriveIdentity(unsigned char* identity) const override {
        int fd = -1;
        for (const char* path : kDrivePaths)
            if ((fd = open(path, O_RDONLY | O_CLOEXEC)) >= 0) break;
        if (fd < 0) return false;
        // Bytes the driver does not fill read as zero, so a missing serial parses as empty.
        std::memset(identity, 0, kDriveIdentityBytes);
        const bool answered = ioctl(fd, HDIO_GET_IDENTITY, identity) == 0;
        close(fd);
        return answered;
    }

    int UnitSerialPage(unsigned char* page) const override {
        int fd = -1;
        for (const char* path : kDrivePaths)
            if ((fd = open_scsi_device(path)) >= 0) break;
        if (fd < 0) return -1;
        const int result = ScsiInquiryUnitSerialPage(fd, page);
        close(fd);
        // A success always reports the whole page size; ParseUnitSerialPage then bounds the serial
        // by the page's own length byte.
        return result == 0 ? static_cast<int>(kUnitSerialPageBytes) : -1;
    }

    void RunCommand(const char* command, char* out, size_t capacity) const override {
        RunShellCommand(command, out, capacity);
    }
};

}  // namespace

const CHostQueries& SystemHostQueries() {
    // Initialised once, even when the first calls are concurrent, as C++11 guarantees for
    // function-local statics.
    static const CSystemHostQueries queries;
    return queries;
}

void executeCMD(const char* command, char* out) {
    // The caller's out must hold kDmidecodeOutputBytes.
    RunShellCommand(command, out, kDmidecodeOutputBytes);
}

void RunShellCommand(const char* command, char* out, size_t capacity) {
    // Every refusal leaves out untouched.
    if (command == nullptr || out == nullptr || command[0] == '\0' || capacity == 0) return;
    // A command that does not fit the command buffer is refused whole: cut short, it would be
    // another command.
    if (strnlen(command, kCommandBufferBytes) == kCommandBufferBytes) return;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) {
        std::printf("popen %s error\n", command);
        return;
    }
    // Text already in out is kept, and the output is appended after it. Writing the NUL at the
    // bound terminates an out that held no NUL within capacity - 1.
    size_t length = strnlen(out, capacity - 1);
    out[length] = '\0';
    char line[512];
    // The check runs before each read, so at 500 characters one more line of up to 511 may still
    // be added. Once out is full, later lines are read and dropped until EOF or the 512 limit.
    while (length <= 512 && std::fgets(line, sizeof(line), pipe) != nullptr) {
        const size_t n = std::min(std::strlen(line), capacity - 1 - length);
        std::memcpy(out + length, line, n);
        length += n;
        out[length] = '\0';
    }
    // pclose waits for the shell to exit.
    pclose(pipe);
}

int open_scsi_device(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    int version = 0;
    if (ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < kMinSgVersion) {
        close(fd);
        return -1;
    }
    return fd;
}

int scsi_io(int fd, unsigned char* command, unsigned char commandLength, int direction,
            unsigned char* data, unsigned int* dataLength, unsigned char* sense,
            unsigned int* senseLength) {
    // Zeroing leaves iovec_count, flags and the other unused fields at 0.
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = direction;
    io.cmdp = command;
    io.cmd_len = commandLength;
    io.dxferp = data;
    io.dxfer_len = *dataLength;
    io.sbp = sense;
    io.mx_sb_len = static_cast<unsigned char>(*senseLength);
    *senseLength = 0;
    io.timeout = kScsiTimeoutMs;
    if (ioctl(fd, SG_IO, &io) < 0) {
        std::perror("SG_IO ioctl failed");
        return -1;
    }
    // Sense data is checked first: a failed command that returned sense gives 0 with *senseLength
    // above 0, so callers must test both.
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK && io.sb_len_wr > 0) {
        *senseLength = io.sb_len_wr;
        return 0;
    }
    // -1 means the ioctl failed, -2 a SCSI status, -3 a host status, -4 a driver status.
    if (io.masked_status != 0) {
        std::printf("status=0x%x\n", io.status);
        std::printf("masked_status=0x%x\n", io.masked_status);
        return -2;
    }
    if (io.host_status != 0) {
        std::printf("host_status=0x%x\n", io.host_status);
        return -3;
    }
    if (io.driver_status != 0) {
        std::printf("driver_status=0x%x\n", io.driver_status);
        return -4;
    }
    return 0;
}

int ScsiInquiryUnitSerialPage(int fd, unsigned char* page) {
    // cmdp takes a non-const pointer, so the constant command is copied into a writable array.
    unsigned char command[sizeof(kInquiryUnitSerial)];
    std::memcpy(command, kInquiryUnitSerial, sizeof(command));
    unsigned char sense[kSenseBytes] = {};
    unsigned int dataLength = kUnitSerialPageBytes;
    unsigned int senseLength = kSenseBytes;
    std::memset(page, 0, kUnitSerialPageBytes);
    // The residual in dataLength is not read back; the page was zeroed beforehand.
    if (scsi_io(fd, command, sizeof(command), SG_DXFER_FROM_DEV, page, &dataLength, sense,
                &senseLength) != 0 ||
        senseLength > 0)
        return -1;
    return 0;
}

// Parses the whole page; out must hold kDiskItemBytes.
int scsi_inquiry_unit_serial_number(int fd, char* out) {
    unsigned char page[kUnitSerialPageBytes];
    if (ScsiInquiryUnitSerialPage(fd, page) != 0) return -1;
    return ParseUnitSerialPage(page, sizeof(page), out);
}
