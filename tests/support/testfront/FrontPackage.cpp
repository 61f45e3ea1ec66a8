/*
 * Converts test packages between three forms: the plain TFrontPackage value built up with chained
 * Field calls, the stack's CMOXLPackage, and hand-written wire bytes. ReadPackage copies a
 * received package's header and each body field out, and WritePackage prepares a stack package and
 * allocates each field in turn. PackageBytes writes the header and then each field with PutBE,
 * taking the header's content length from ContentLength, so both must count the same per-field
 * header. FramesOf wraps each package in its own frame and joins the frames.
 */
#include "FrontPackage.h"

#include <cstring>

#include "MOXLTestSupport.h"
#include "datastruct/FieldSet.h"
#include "packageprotocol/MOXLPackage.h"

namespace testfront {

using moxltest::PutBE;

TFrontPackage& TFrontPackage::Field(WORD fid, const TBytes& bytes) {
    fields.push_back(TFrontField{fid, bytes});
    return *this;
}

TFrontPackage& TFrontPackage::Field(WORD fid, const std::string& text) {
    // The text's characters become the field bytes as they are, with no terminating zero: "ab"
    // gives a 2-byte field.
    return Field(fid, TBytes(text.begin(), text.end()));
}

// Each field counts its header plus its bytes; with 4-byte headers, fields of 3 and 0 bytes give
// 4+3+4+0 = 11.
int TFrontPackage::ContentLength() const {
    int length = 0;
    for (const TFrontField& field : fields)
        length += kFieldHeaderSize + static_cast<int>(field.bytes.size());
    return length;
}

TFrontPackage MakePackage(DWORD tid, DWORD requestId) {
    TFrontPackage package;
    package.tid = tid;
    package.requestId = requestId;
    return package;
}

TFrontPackage ReadPackage(CMOXLPackage* package) {
    TFrontPackage out;
    out.version = package->Version;
    out.chain = package->Chain;
    out.series = package->SequenceSeries;
    out.tid = package->TransactionId;
    out.sequence = package->SequenceNumber;
    out.requestId = package->RequestId;
    // The iterator walks the body from Address() to GetTail(), and each field's bytes are copied,
    // so the result does not point into the package's buffer.
    for (CFieldTypeIterator it(package->Address(), package->GetTail()); !it.IsEnd(); it.Next()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(it.GetStream());
        out.fields.push_back(
            TFrontField{it.GetFieldID(), TBytes(bytes, bytes + it.GetFieldLength())});
    }
    return out;
}

bool WritePackage(const TFrontPackage& from, CMOXLPackage* to) {
    to->PreparePackage(from.tid, from.chain, from.version);
    to->SequenceSeries = from.series;
    to->SequenceNumber = from.sequence;
    to->RequestId = from.requestId;
    for (const TFrontField& field : from.fields) {
        char* body = to->AllocField(field.fid, static_cast<WORD>(field.bytes.size()));
        // AllocField gives null when the field does not fit; the fields allocated before it stay
        // in the package.
        if (body == nullptr) return false;
        // Empty fields only reserve their header, so nothing is copied for them.
        if (!field.bytes.empty()) std::memcpy(body, field.bytes.data(), field.bytes.size());
    }
    return true;
}

TBytes PackageBytes(const TFrontPackage& package) {
    // The order here must match the layout the reader expects: version and chain as one byte each,
    // then the series, TID, sequence, field count, content length and request id at their widths.
    TBytes out = {package.version, package.chain};
    PutBE(out, package.series, 2);
    PutBE(out, package.tid, 4);
    PutBE(out, package.sequence, 4);
    PutBE(out, static_cast<unsigned>(package.fields.size()), 2);
    PutBE(out, static_cast<unsigned>(package.ContentLength()), 2);
    PutBE(out, package.requestId, 4);
    for (const TFrontField& field : package.fields) {
        PutBE(out, field.fid, 2);
        PutBE(out, static_cast<unsigned>(field.bytes.size()), 2);
        out.insert(out.end(), field.bytes.begin(), field.bytes.end());
    }
    return out;
}

TBytes FrameBytes(const TBytes& packages) {
    return moxltest::Frame(packages);
}

// Each package gets a frame of its own, whereas FrameBytes over concatenated package bytes would
// put several packages in one frame.
TBytes FramesOf(const std::vector<TFrontPackage>& packages) {
    TBytes out;
    for (const TFrontPackage& package : packages) {
        TBytes frame = FrameBytes(PackageBytes(package));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

}  // namespace testfront
