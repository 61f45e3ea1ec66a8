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

// The item sources behind the record, each asking this machine for one or two items. Output
// buffers are zeroed by the caller and sized as the record's items are: 20 bytes for the time,
// 40 for an address, 30 for a hardware address, 50 for host name, kernel release, processor
// identifier and system serial number, and 256 for a disk serial number.

// The local time as "YYYY-MM-DD HH:MM:SS".
QOMET_API void GetLinuxSysTime(char* out);
// The first two usable IPv4 interfaces, walking the kernel's list from its last entry: the
// hardware address as 12 lower-case hexadecimal digits and the dotted address of each. An entry
// whose address is 0.0.0.0 or 127.0.0.1 or whose hardware address is all zero is passed over.
// 0, or -1 when the interface list or an entry's queries fail (what was found stays).
QOMET_API int getLocalMacInfo(char* mac1, char* mac2, char* ip1, char* ip2);
// The node name and the kernel release of uname; both stay as they were when it fails.
QOMET_API void GetDeviceNameAndOsVersion(char* host, char* release);
// Runs command through the shell (popen) and appends its output, line by line, to out, which
// holds 1024 bytes; stops once out holds more than 512 characters. Nothing happens for a null or
// empty command, nor for one of 1024 characters or more; a failing popen prints "popen %s
// error\n". The command runs as given: the caller must pass only fixed command texts, never
// text that came from outside. The libraries themselves pass only the three fixed commands of
// the sources below.
QOMET_API void executeCMD(const char* command, char* out);
// The processor identifier of "dmidecode -t 4" (blanks left out).
QOMET_API void GetCpuSerial(char* out);
// The system serial number of "dmidecode -t 1" (up to the first blank).
QOMET_API void GetBIOSSerial(char* out);
// The first disk serial number of "lshw -class disk" (blanks left out).
QOMET_API void GetDiskSerialBylshw(char* out);
// Opens path read-write as a SCSI generic device of driver version 30000 or later: the
// descriptor, or -1 (closed again) when it cannot be opened or is no such device.
QOMET_API int open_scsi_device(const char* path);
// One SG_IO transfer of the command (commandLength bytes) with data (*dataLength bytes, in the
// given direction of <scsi/sg.h>) and up to *senseLength bytes of sense data, which *senseLength
// then counts. 0, or -1 when the ioctl fails, -2 for a status, -3 for a host status, -4 for a
// driver status (each printed).
QOMET_API int scsi_io(int fd, unsigned char* command, unsigned char commandLength, int direction,
                      unsigned char* data, unsigned int* dataLength, unsigned char* sense,
                      unsigned int* senseLength);
// The unit serial number page of the SCSI device fd into out (256 bytes), NUL-terminated: 0, or
// -1 when the inquiry fails or sense data came back.
QOMET_API int scsi_inquiry_unit_serial_number(int fd, char* out);
// The unit serial number of "/dev/sda", or of "/dev/hda" when that does not open as a SCSI
// generic device: 0, or -1 when neither opens or the inquiry fails.
QOMET_API int GetScsiTypeHardDiskID(char* out);

#endif
