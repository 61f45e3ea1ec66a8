// Walks arbitrary bytes as a package body with the real record catalogue: every field is decoded
// into a structure of its record type, chosen by the field's FID as a reply handler would, and
// must encode back to exactly the bytes it was read from (the stream form is lossless, and a short
// field zero-fills the members it lacks). Seeds: a whole field of every record type, written by
// records_fuzz_seeds, and a few short and shared-FID bodies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MoxData.h"
#include "datastruct/FieldDescribe.h"
#include "datastruct/FieldSet.h"

namespace {

// The first descriptor of each FID (the catalogue has one FID shared by two record types).
const CFieldDescribe* ByFid(WORD fid) {
    static std::vector<const CFieldDescribe*> table = [] {
        std::vector<const CFieldDescribe*> t(65536, nullptr);
        for (const CFieldDescribe* d : g_AllMoxDescribes)
            if (t[d->GetFieldID()] == nullptr) t[d->GetFieldID()] = d;
        return t;
    }();
    return table[fid];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    alignas(std::max_align_t) static char structure[8192];
    static char stream[8192];
    for (CFieldTypeIterator it(begin, begin + size); !it.IsEnd(); it.Next()) {
        const CFieldDescribe* describe = ByFid(it.GetFieldID());
        if (describe == nullptr) continue;
        std::memset(structure, 0xA5, sizeof(structure));
        int n = it.Retrieve(describe, structure);
        if (n != describe->GetStreamSize()) __builtin_trap();
        describe->StructToStream(structure, stream);
        int kept = it.GetFieldLength() < n ? it.GetFieldLength() : n;
        // Members wholly received come back as they were; everything after them is zero.
        int whole = 0;
        for (int i = 0; i < describe->GetMemberCount(); i++) {
            const TMemberDesc& m = describe->GetMemberDesc(i);
            if (m.nStreamOffset + m.nSize > kept) break;
            whole = m.nStreamOffset + m.nSize;
        }
        if (std::memcmp(stream, it.GetStream(), whole) != 0) __builtin_trap();
        for (int i = whole; i < n; i++)
            if (stream[i] != 0) __builtin_trap();
    }
    return 0;
}
