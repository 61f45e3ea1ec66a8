#include "datastruct/FieldDescribe.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "datastruct/StreamMoves.h"
#include "utility/FatalError.h"
#include "utility/Logger.h"

namespace {

// Copies text into a fixed array with its terminator; a text that does not fit is a fault of
// the record table.
void CopyName(char* dst, std::size_t capacity, const char* src) {
    if (src == nullptr) src = "";
    std::size_t length = std::strlen(src);
    if (length >= capacity) RAISE_DESIGN_ERROR("Record description text too long");
    std::memcpy(dst, src, length + 1);
}

// A record and its stream form must fit the 16-bit length of a field.
constexpr int kMaxRecordSize = 0xffff;

// The size a member of a numeric type code must have; 0 for the codes without a fixed size.
int FixedSizeOf(int type) {
    switch (type) {
        case FT_WORD:
            return 2;
        case FT_INT:
        case FT_FLOAT:
            return 4;
        case FT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// Packing of a codec step (see TCodecStep). Offsets are below 65536: the record and its stream
// form are bounded by the 16-bit field length.
inline std::uint64_t MakeStep(int structOffset, int streamOffset, int size) {
    return static_cast<std::uint64_t>(structOffset) |
           static_cast<std::uint64_t>(streamOffset) << 16 | static_cast<std::uint64_t>(size) << 32;
}
inline int StepStructOffset(std::uint64_t step) {
    return static_cast<int>(step & 0xffff);
}
inline int StepStreamOffset(std::uint64_t step) {
    return static_cast<int>((step >> 16) & 0xffff);
}
inline int StepSize(std::uint64_t step) {
    return static_cast<int>(step >> 32);
}

}  // namespace

void ChangeEndianCopy2(char* dst, const char* src) {
    StreamSwap2(dst, src);
}
void ChangeEndianCopy4(char* dst, const char* src) {
    StreamSwap4(dst, src);
}
void ChangeEndianCopy8(char* dst, const char* src) {
    StreamSwap8(dst, src);
}

CFieldDescribe::CFieldDescribe(WORD fid, int structSize, const char* name, const char* comment,
                               void (*describe)())
    : m_FieldID(fid),
      m_szComment{},
      m_nStructSize(structSize),
      m_nStreamSize(0),
      m_nTotalMember(0),
      m_szFieldName{},
      m_MemberDesc{},
      m_nOpEnd{},
      m_nLastCopyStep(-1),
      m_CodecSteps{},
      m_pfnToStream(nullptr),
      m_pfnToStruct(nullptr) {
    if (structSize < 0 || structSize > kMaxRecordSize) RAISE_DESIGN_ERROR("Invalid record size");
    CopyName(m_szComment, sizeof(m_szComment), comment);
    CopyName(m_szFieldName, sizeof(m_szFieldName), name);
    if (describe != nullptr) describe();
}

void CFieldDescribe::SetupMember(int type, int structOffset, int size, const char* name,
                                 bool secret) {
    // The codec copies fixed widths and trusts these entries, so a bad entry is refused here,
    // at load, instead of overrunning a record on every message.
    if (m_nTotalMember >= kMaxFieldMembers) RAISE_DESIGN_ERROR("Too many record members");
    int fixed = FixedSizeOf(type);
    if ((fixed != 0 && size != fixed) || (type == FT_CHAR_ARRAY && size < 1) || size < 0)
        RAISE_DESIGN_ERROR("Invalid record member size");
    if (structOffset < 0 || structOffset > m_nStructSize - size)
        RAISE_DESIGN_ERROR("Record member outside the record");
    if (m_nStreamSize + size > kMaxRecordSize) RAISE_DESIGN_ERROR("Record stream form too long");
    // Members follow each other in the structure, so that zeroing from a missing member to the
    // end of the record never touches a member decoded before it.
    if (m_nTotalMember > 0) {
        const TMemberDesc& previous = m_MemberDesc[m_nTotalMember - 1];
        if (structOffset < previous.nStructOffset + previous.nSize)
            RAISE_DESIGN_ERROR("Record member out of declaration order");
    }
    TMemberDesc& member = m_MemberDesc[m_nTotalMember];
    member.nType = type;
    member.nStructOffset = structOffset;
    member.nStreamOffset = m_nStreamSize;
    member.nSize = size;
    CopyName(member.szName, sizeof(member.szName), name);
    member.bSecret = secret;
    m_nStreamSize += size;
    m_nTotalMember++;
    AddCodecStep(member);
}

void CFieldDescribe::AddCodecStep(const TMemberDesc& member) {
    int op;
    switch (member.nType) {
        case FT_CHAR_ARRAY:
            op = OP_COPY;
            break;
        case FT_WORD:
            op = OP_SWAP2;
            break;
        case FT_INT:
        case FT_FLOAT:
            op = OP_SWAP4;
            break;
        case FT_DOUBLE:
            op = OP_SWAP8;
            break;
        default:
            m_nLastCopyStep = -1;
            return;  // unknown codes are skipped in both directions
    }
    if (op == OP_COPY && m_nLastCopyStep >= 0) {
        TCodecStep& last = m_CodecSteps[m_nLastCopyStep];
        int size = StepSize(last);
        if (StepStructOffset(last) + size == member.nStructOffset &&
            StepStreamOffset(last) + size == member.nStreamOffset) {
            last = MakeStep(StepStructOffset(last), StepStreamOffset(last), size + member.nSize);
            return;
        }
    }
    // Insert at the end of its kind's group; the groups behind it move up by one.
    int at = m_nOpEnd[op];
    for (int i = m_nOpEnd[OP_COUNT - 1]; i > at; i--) m_CodecSteps[i] = m_CodecSteps[i - 1];
    m_CodecSteps[at] = MakeStep(member.nStructOffset, member.nStreamOffset, member.nSize);
    for (int k = op; k < OP_COUNT; k++) m_nOpEnd[k]++;
    // Copies come first, so a copy's index never moves.
    m_nLastCopyStep = op == OP_COPY ? at : -1;
}

namespace {

// A copy of n bytes, the sizes of most character members without a library call.
inline void CopyBytes(char* dst, const char* src, int n) {
    if (n <= 16) {
        if (n >= 8) {
            std::uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + n - 8, &b, 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + n - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + n - 4, &b, 4);
        } else if (n >= 2) {
            std::uint16_t a, b;
            std::memcpy(&a, src, 2);
            std::memcpy(&b, src + n - 2, 2);
            std::memcpy(dst, &a, 2);
            std::memcpy(dst + n - 2, &b, 2);
        } else if (n == 1) {
            *dst = *src;
        }
    } else if (n <= 32) {
        char a[16], b[16];
        std::memcpy(a, src, 16);
        std::memcpy(b, src + n - 16, 16);
        std::memcpy(dst, a, 16);
        std::memcpy(dst + n - 16, b, 16);
    } else {
        // 16-byte blocks, the last one overlapping: cheaper than a library call at these sizes.
        char block[16];
        for (int i = 0; i < n - 16; i += 16) {
            std::memcpy(block, src + i, 16);
            std::memcpy(dst + i, block, 16);
        }
        std::memcpy(block, src + n - 16, 16);
        std::memcpy(dst + n - 16, block, 16);
    }
}

}  // namespace

template <bool kToStream>
inline __attribute__((always_inline)) void CFieldDescribe::RunCodecSteps(const char* src,
                                                                         char* dst) const {
    // Bounds in locals: the stores through char* could otherwise alias them.
    const TCodecStep* s = m_CodecSteps;
    const TCodecStep* const copyEnd = s + m_nOpEnd[OP_COPY];
    const TCodecStep* const swap8End = s + m_nOpEnd[OP_SWAP8];
    const TCodecStep* const swap4End = s + m_nOpEnd[OP_SWAP4];
    const TCodecStep* const swap2End = s + m_nOpEnd[OP_SWAP2];
    auto from = [src](TCodecStep step) {
        return src + (kToStream ? StepStructOffset(step) : StepStreamOffset(step));
    };
    auto to = [dst](TCodecStep step) {
        return dst + (kToStream ? StepStreamOffset(step) : StepStructOffset(step));
    };
    for (; s != copyEnd; ++s) CopyBytes(to(*s), from(*s), StepSize(*s));
#pragma GCC unroll 4
    for (; s != swap8End; ++s) StreamSwap8(to(*s), from(*s));
#pragma GCC unroll 4
    for (; s != swap4End; ++s) StreamSwap4(to(*s), from(*s));
    for (; s != swap2End; ++s) StreamSwap2(to(*s), from(*s));
}

void CFieldDescribe::SetCompiledCodec(TCompiledCodec toStream, TCompiledCodec toStruct) {
    m_pfnToStream = toStream;
    m_pfnToStruct = toStruct;
}

void CFieldDescribe::StructToStream(const char* structure, char* stream) const {
    if (m_pfnToStream != nullptr) {
        m_pfnToStream(structure, stream);
        return;
    }
    RunCodecSteps<true>(structure, stream);
}

void CFieldDescribe::StreamToStruct(char* structure, const char* stream, int length) const {
    if (length >= m_nStreamSize) {
        // The whole record was received: the compiled moves, no length checks.
        if (m_pfnToStruct != nullptr)
            m_pfnToStruct(stream, structure);
        else
            RunCodecSteps<false>(stream, structure);
        return;
    }
    // A shorter record: member by member up to the first one not wholly received.
    const TMemberDesc* member = m_MemberDesc;
    const TMemberDesc* const last = m_MemberDesc + m_nTotalMember;
    for (; member != last; ++member) {
        if (member->nStreamOffset + member->nSize > length) {
            // This member and all behind it are zero.
            std::memset(structure + member->nStructOffset, 0,
                        m_nStructSize - member->nStructOffset);
            return;
        }
        const char* src = stream + member->nStreamOffset;
        char* dst = structure + member->nStructOffset;
        switch (member->nType) {
            case FT_CHAR_ARRAY:
                std::memcpy(dst, src, member->nSize);
                break;
            case FT_WORD:
                StreamSwap2(dst, src);
                break;
            case FT_INT:
            case FT_FLOAT:
                StreamSwap4(dst, src);
                break;
            case FT_DOUBLE:
                StreamSwap8(dst, src);
                break;
            default:
                break;
        }
    }
}

void FIELD_DEBUG(const char* structure, const CFieldDescribe* describe, CLogger* logger) {
    logger->output(7, "\tFIELD [%s] START\n", describe->GetFieldName());
    for (int i = 0; i < describe->GetMemberCount(); i++) {
        const TMemberDesc& member = describe->GetMemberDesc(i);
        const char* value = structure + member.nStructOffset;
        const char* name = member.szName;
        const int type = member.nType;
        bool known = type == FT_CHAR_ARRAY || FixedSizeOf(type) != 0;
        if (!known) {
            // No value for an unknown code; the next member continues this line.
            logger->output(7, "\t\t\t[%s][%d]", name, type);
            continue;
        }
        if (member.bSecret) {
            // Passwords, keys and terminal data never reach a log in the clear.
            logger->output(7, "\t\t\t[%s][%d][******]\n", name, type);
            continue;
        }
        switch (type) {
            case FT_CHAR_ARRAY:
                if (member.nSize == 1)
                    logger->output(7, "\t\t\t[%s][%d][%d]\n", name, type,
                                   static_cast<unsigned char>(*value));
                else
                    logger->output(7, "\t\t\t[%s][%d][%.*s]\n", name, type, member.nSize, value);
                break;
            case FT_WORD: {
                std::uint16_t v;
                std::memcpy(&v, value, sizeof(v));
                logger->output(7, "\t\t\t[%s][%d][%d]\n", name, type, static_cast<int>(v));
                break;
            }
            case FT_INT: {
                std::int32_t v;
                std::memcpy(&v, value, sizeof(v));
                logger->output(7, "\t\t\t[%s][%d][%d]\n", name, type, static_cast<int>(v));
                break;
            }
            case FT_FLOAT: {
                float v;
                std::memcpy(&v, value, sizeof(v));
                logger->output(7, "\t\t\t[%s][%d][%f]\n", name, type, static_cast<double>(v));
                break;
            }
            case FT_DOUBLE: {
                double v;
                std::memcpy(&v, value, sizeof(v));
                // The largest finite double stands for "no value".
                if (v == DBL_MAX)
                    logger->output(7, "\t\t\t[%s][%d][]\n", name, type);
                else
                    logger->output(7, "\t\t\t[%s][%d][%lf]\n", name, type, v);
                break;
            }
            default:
                break;
        }
    }
    logger->output(7, "\tFIELD [%s] END\n", describe->GetFieldName());
}
