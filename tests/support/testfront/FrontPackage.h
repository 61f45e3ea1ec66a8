// TFrontPackage: one package of the package protocol as the local test front sees it: the header
// fields and the body as a list of fields (record identifier and encoded bytes). Tests write the
// packages a front answers or publishes in this form and read back what a front received.
//
// The wire helpers write the layouts by hand, independently of the stack, so that a test front can
// put bytes on a connection that the stack would never produce (split, merged or malformed):
//
//   package: version | chain | series (2) | TID (4) | sequence (4) | field count (2) |
//            content length (2) | request id (4) | fields: FID (2) | length (2) | bytes
//   frame:   type 2 | ext length 0 | content length (2) | upper 1 | method 0 | packages
//
// Plain values; no thread concerns.
#ifndef QOMET_TESTS_SUPPORT_TESTFRONT_FRONTPACKAGE_H
#define QOMET_TESTS_SUPPORT_TESTFRONT_FRONTPACKAGE_H

#include <string>
#include <vector>

#include "QometMoxlDataType.h"

class CMOXLPackage;

namespace testfront {

typedef std::vector<unsigned char> TBytes;

struct TFrontField {
    WORD fid = 0;
    TBytes bytes;

    bool operator==(const TFrontField& other) const {
        return fid == other.fid && bytes == other.bytes;
    }
};

struct TFrontPackage {
    unsigned char version = 0x34;
    unsigned char chain = 'L';
    WORD series = 0;
    DWORD tid = 0;
    DWORD sequence = 0;
    DWORD requestId = 0;
    std::vector<TFrontField> fields;

    // Appends a field; returns the package, so that fields can be chained.
    TFrontPackage& Field(WORD fid, const TBytes& bytes);
    TFrontPackage& Field(WORD fid, const std::string& text);

    // The body length on the wire: the fields with their 4-byte headers.
    int ContentLength() const;
};

// A package with the given type and request identifier, chain 'L', version 0x34.
TFrontPackage MakePackage(DWORD tid, DWORD requestId = 0);

// Reads a received package: the header fields and the body's fields (window: the body).
TFrontPackage ReadPackage(CMOXLPackage* package);
// Writes the package into a package of the stack: PreparePackage, the header fields the stack
// does not compute, then the fields. False when the fields do not fit its buffer.
bool WritePackage(const TFrontPackage& from, CMOXLPackage* to);

// The package in wire form.
TBytes PackageBytes(const TFrontPackage& package);
// One type-2 frame carrying the given package-protocol bytes uncompressed (method 0).
TBytes FrameBytes(const TBytes& packages);
// One frame per package, back to back.
TBytes FramesOf(const std::vector<TFrontPackage>& packages);

}  // namespace testfront

#endif
