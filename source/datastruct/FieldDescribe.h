// CFieldDescribe: the run-time description of one record type (its FID, sizes, class name,
// description text and member table), and the codec that turns a record structure into its
// packed big-endian stream form and back by walking that table.
//
// One static descriptor exists per record type (the record class's m_Describe), built at load
// time by the catalogue: the constructor stores identity and sizes and then calls the record's
// member-list routine, which appends each member with SetupMember in declaration order. The
// stream form is packed (members back to back, no alignment gaps); integers and floating-point
// members are big-endian, character arrays go at full length.
//
// Descriptors are written only at load; afterwards any thread may encode and decode with them.
#ifndef QOMET_DATASTRUCT_FIELDDESCRIBE_H
#define QOMET_DATASTRUCT_FIELDDESCRIBE_H

#include <cstddef>
#include <cstdint>

#include "QometMoxlDataType.h"

class CLogger;

// Member type codes of the member table.
enum TMemberType {
    FT_CHAR_ARRAY = 0,  // n bytes as they are (n = 1: a single-character flag)
    FT_WORD = 1,        // 16-bit integer
    FT_INT = 2,         // 32-bit integer
    FT_FLOAT = 3,       // 32-bit IEEE 754
    FT_DOUBLE = 4,      // 64-bit IEEE 754
};

// Most members a record type may have; the catalogue generator refuses more at build time.
constexpr int kMaxFieldMembers = 100;

struct TMemberDesc {
    int nType;          // TMemberType
    int nStructOffset;  // byte offset in the structure
    int nStreamOffset;  // byte offset in the stream form
    int nSize;          // bytes
    char szName[60];    // member name, zero-terminated
    bool bSecret;       // a password, key, code or terminal datum: masked in dumps
};

class CFieldDescribe {
public:
    // Stores the identity and sizes, then calls describe(), which appends the members.
    CFieldDescribe(WORD fid, int structSize, const char* name, const char* comment,
                   void (*describe)());

    // Appends one member: its stream offset is the stream size so far, which then grows by size.
    // A secret member is encoded like any other and printed masked by FIELD_DEBUG.
    // REQUIRES: at most kMaxFieldMembers members, each inside the record and behind the one
    // before it, a numeric member of its type's size, a stream form of at most 65535 bytes;
    // a table that breaks one of these is a design error at load.
    void SetupMember(int type, int structOffset, int size, const char* name, bool secret = false);

    // A record type's whole-record codec compiled to straight-line moves (the catalogue generates
    // one per record); when set, whole records go through it instead of the table walk, with the
    // same result. Called at load, from the record's member-list routine.
    typedef void (*TCompiledCodec)(const char* src, char* dst);
    void SetCompiledCodec(TCompiledCodec toStream, TCompiledCodec toStruct);

    // Writes the stream form of structure; stream must hold GetStreamSize() bytes.
    void StructToStream(const char* structure, char* stream) const;
    // Reads a stream form of the received length into structure. A member that does not lie
    // wholly within length, and every member after it, is zero-filled to the structure's end.
    void StreamToStruct(char* structure, const char* stream, int length) const;

    WORD GetFieldID() const { return m_FieldID; }
    const char* GetComment() const { return m_szComment; }
    int GetStructSize() const { return m_nStructSize; }
    int GetStreamSize() const { return m_nStreamSize; }
    int GetMemberCount() const { return m_nTotalMember; }
    const char* GetFieldName() const { return m_szFieldName; }
    const TMemberDesc& GetMemberDesc(int i) const { return m_MemberDesc[i]; }

private:
    // The member table compiled at load into moves grouped by kind, so that the codec runs one
    // tight loop per kind instead of dispatching on every member. Members write disjoint
    // bytes, so their order does not matter. Character arrays that follow each other in both the
    // structure and the stream are one copy; members of unknown type codes have no move.
    enum ECodecOp { OP_COPY, OP_SWAP8, OP_SWAP4, OP_SWAP2, OP_COUNT };
    // One move packed in one word, read with a single load: structure offset in bits 0..15,
    // stream offset in bits 16..31, size in bits 32..63 (copies only).
    typedef std::uint64_t TCodecStep;
    void AddCodecStep(const TMemberDesc& member);
    // Runs every move from src to dst: structure to stream, or (all received) back.
    template <bool kToStream>
    void RunCodecSteps(const char* src, char* dst) const;

    WORD m_FieldID;
    char m_szComment[102];
    int m_nStructSize;
    int m_nStreamSize;
    int m_nTotalMember;
    char m_szFieldName[100];
    TMemberDesc m_MemberDesc[kMaxFieldMembers];
    // Moves of kind k are m_CodecSteps[m_nOpEnd[k - 1] .. m_nOpEnd[k]) (from 0 for the first).
    int m_nOpEnd[OP_COUNT];
    int m_nLastCopyStep;  // the copy holding the member appended last, or -1
    TCodecStep m_CodecSteps[kMaxFieldMembers];
    TCompiledCodec m_pfnToStream;  // null: the table walk
    TCompiledCodec m_pfnToStruct;
};

// Copies 2, 4 or 8 bytes from src to dst in reverse order; the areas do not overlap.
void ChangeEndianCopy2(char* dst, const char* src);
void ChangeEndianCopy4(char* dst, const char* src);
void ChangeEndianCopy8(char* dst, const char* src);

// Prints the structure member by member through the logger at level 7.
void FIELD_DEBUG(const char* structure, const CFieldDescribe* describe, CLogger* logger);

#endif
