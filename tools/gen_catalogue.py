#!/usr/bin/env python3
"""Generates the record catalogue from source/catalogue/records/*.def.

The .def files are read in the order that records/ORDER lists them; the format is described in
that file's header comment. Outputs, into --out:

  MoxData.h                         the internal record types CMOX<Stem>Field, each with its static
                                    descriptor m_Describe and DescribeMembers, the record counts and
                                    the table of every descriptor (g_AllMoxDescribes)
  MoxData.cpp                       DescribeMembers and the describe routine of every record, the
                                    descriptor definitions in declaration order, and the table
  MoxDataMembers.h                  QOMET_MEMBERS_<Stem>(X): every record's members by name, in
                                    declaration order, for code that copies members by name
  MoxDataChecks.cpp                 compile-time checks: plain records, member limit, and every
                                    public twin of the same size and member offsets as its record
  include/QometMoxlUserApiStruct.h  the public twins CQometMoxl<Stem>Field and the public
                                    structures without a record

The generated sources are ASCII: description texts are written as GBK byte escapes.

Usage: gen_catalogue.py --records <records dir> --out <dir>
"""

import argparse
import os
import re
import sys
import textwrap

MAX_MEMBERS = 100          # kMaxFieldMembers of the descriptor
MAX_NAME = 59              # member name: char[60] with its terminator
MAX_CLASS_NAME = 99        # class name: char[100] with its terminator
MAX_COMMENT = 101          # description: char[102] with its terminator, in GBK bytes

# type notation -> (type code enumerator, C++ declaration type, size); char[n] is handled apart
SCALARS = {
    "char": ("FT_CHAR_ARRAY", "char", 1),
    "short": ("FT_WORD", "short", 2),
    "int": ("FT_INT", "int", 4),
    "double": ("FT_DOUBLE", "double", 8),
}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern
false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
operator or or_eq private protected public register reinterpret_cast requires return short signed
sizeof static static_assert static_cast struct switch template this thread_local throw true try
typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq
m_Describe DescribeMembers ToStream ToStruct
""".split())

RECORD_RE = re.compile(r'record\s+(\S+)\s+(\S+)\s+(\S+)\s+"(.*)"')
STRUCT_RE = re.compile(r"struct\s+(\S+)")
ABOUT_RE = re.compile(r'about\s+"([ -~]+)"')
MEMBER_RE = re.compile(r"(char\[(\d+)\]|char|short|int|double)\s+(\S+)(?:\s+(\S+))?")
IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
FID_RE = re.compile(r"0x[0-9a-f]{4}")


class DefError(Exception):
    pass


class Member:
    def __init__(self, notation, name, secret):
        self.notation = notation
        self.name = name
        self.secret = secret
        if notation.startswith("char["):
            self.size = int(notation[5:-1])
            self.code = "FT_CHAR_ARRAY"
            self.decl = "char %s[%d]" % (name, self.size)
        else:
            self.code, ctype, self.size = SCALARS[notation]
            self.decl = "%s %s" % (ctype, name)


class Record:
    """A record (with FID and descriptor) or, when fid is None, a public structure only."""

    def __init__(self, stem, fid, public, comment, where):
        self.stem = stem
        self.fid = fid
        self.public = public
        self.comment = comment
        self.where = where
        self.members = []
        self.about = None

    @property
    def internal_name(self):
        return "CMOX%sField" % self.stem

    @property
    def public_name(self):
        return "CQometMoxl%sField" % self.stem

    @property
    def stream_size(self):
        return sum(m.size for m in self.members)


def fail(where, message):
    raise DefError("%s: %s" % (where, message))


def check_ident(where, kind, name):
    if not IDENT_RE.fullmatch(name):
        fail(where, "%s '%s' is not an identifier" % (kind, name))
    if name in CPP_KEYWORDS:
        fail(where, "%s '%s' is a reserved name" % (kind, name))


def read_order(records_dir):
    path = os.path.join(records_dir, "ORDER")
    files = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            if "/" in text or not text.endswith(".def"):
                fail("%s:%d" % (path, lineno), "'%s' is not a .def file of this folder" % text)
            if text in files:
                fail("%s:%d" % (path, lineno), "%s is listed twice" % text)
            files.append(text)
    present = sorted(n for n in os.listdir(records_dir) if n.endswith(".def"))
    unlisted = [n for n in present if n not in files]
    if unlisted:
        fail(path, "not listed: %s" % ", ".join(unlisted))
    return files


def parse_def(path, records, stems):
    current = None
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            where = "%s:%d" % (path, lineno)
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            word = text.split()[0]
            if word in ("record", "struct"):
                if current is not None:
                    fail(where, "'%s' before the 'end' of %s" % (word, current.stem))
                if word == "record":
                    m = RECORD_RE.fullmatch(text)
                    if not m:
                        fail(where, 'expected: record <Stem> <FID> <public|internal> "<text>"')
                    stem, fid, vis, comment = m.groups()
                    if not FID_RE.fullmatch(fid):
                        fail(where, "FID '%s' is not 0x and four lowercase hex digits" % fid)
                    if vis not in ("public", "internal"):
                        fail(where, "'%s' is neither public nor internal" % vis)
                    current = Record(stem, int(fid, 16), vis == "public", comment, where)
                else:
                    m = STRUCT_RE.fullmatch(text)
                    if not m:
                        fail(where, "expected: struct <Stem>")
                    current = Record(m.group(1), None, True, None, where)
                check_ident(where, "stem", current.stem)
                if current.stem in stems:
                    fail(where, "%s is already defined at %s" % (current.stem, stems[current.stem]))
                stems[current.stem] = where
                continue
            if word == "about":
                m = ABOUT_RE.fullmatch(text)
                if current is None or not m or current.about is not None:
                    fail(where, 'expected one line about "<ASCII text>" inside a record')
                current.about = m.group(1)
                continue
            if text == "end":
                if current is None:
                    fail(where, "'end' without a record")
                if not current.members:
                    fail(where, "%s has no members" % current.stem)
                records.append(current)
                current = None
                continue
            m = MEMBER_RE.fullmatch(text)
            if not m:
                fail(where, "cannot read '%s'" % text)
            if current is None:
                fail(where, "member outside a record")
            notation, length, name, flag = m.groups()
            if flag not in (None, "secret"):
                fail(where, "unknown flag '%s'" % flag)
            if length is not None and int(length) < 1:
                fail(where, "char[%s] has no room" % length)
            check_ident(where, "member", name)
            if len(name) > MAX_NAME:
                fail(where, "member name %s is longer than %d characters" % (name, MAX_NAME))
            if any(x.name == name for x in current.members):
                fail(where, "%s has two members named %s" % (current.stem, name))
            current.members.append(Member(notation, name, flag == "secret"))
            if len(current.members) > MAX_MEMBERS:
                fail(where, "%s has more than %d members" % (current.stem, MAX_MEMBERS))
    if current is not None:
        fail(path, "%s is not closed by 'end'" % current.stem)


def read_catalogue(records_dir):
    records = []
    stems = {}
    for name in read_order(records_dir):
        parse_def(os.path.join(records_dir, name), records, stems)
    for r in records:
        if len(r.internal_name) > MAX_CLASS_NAME:
            fail(r.where, "class name %s is too long" % r.internal_name)
        if r.fid is not None:
            try:
                r.gbk = r.comment.encode("gbk")
            except UnicodeEncodeError:
                fail(r.where, "description of %s has characters outside GBK" % r.stem)
            if len(r.gbk) > MAX_COMMENT:
                fail(r.where, "description of %s is %d GBK bytes, more than %d"
                     % (r.stem, len(r.gbk), MAX_COMMENT))
    return records


def c_bytes(data):
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


BANNER = "// Generated by tools/gen_catalogue.py from source/catalogue/records/*.def; do not edit."


def gen_moxdata_h(records):
    recs = [r for r in records if r.fid is not None]
    twins = sum(1 for r in recs if r.public)
    out = [BANNER, "//",
           "// The internal record types: plain fixed-size structures, members in declaration order with",
           "// natural alignment. Each has one static descriptor m_Describe, built at load, and",
           "// DescribeMembers, which appends the members to it once, from the descriptor's constructor.",
           "#ifndef QOMET_GENERATED_MOXDATA_H",
           "#define QOMET_GENERATED_MOXDATA_H",
           "",
           '#include "datastruct/FieldDescribe.h"',
           "",
           "// Record types of the catalogue, and how many of them have a public twin.",
           "constexpr int kMoxRecordCount = %d;" % len(recs),
           "constexpr int kMoxPublicTwinCount = %d;" % twins,
           ""]
    for r in recs:
        twin = "public twin %s" % r.public_name if r.public else "no public twin"
        out.append("// FID 0x%04x, %d bytes encoded, %s." % (r.fid, r.stream_size, twin))
        out.append("struct %s {" % r.internal_name)
        out += ["    %s;" % m.decl for m in r.members]
        out += ["", "    static constexpr unsigned short kFid = 0x%04x;" % r.fid,
                "    static CFieldDescribe m_Describe;", "    void DescribeMembers();",
                "    // The whole record's moves, straight-line (see MoxDataCodec.cpp).",
                "    static void ToStream(const char* structure, char* stream);",
                "    static void ToStruct(const char* stream, char* structure);",
                "};", ""]
    out += ["// Every descriptor of the catalogue, in declaration order.",
            "extern const CFieldDescribe* const g_AllMoxDescribes[kMoxRecordCount];",
            "",
            "#endif",
            ""]
    return "\n".join(out)


def gen_members_h(records):
    out = [BANNER, "//",
           "// Every record's members by name, in declaration order: QOMET_MEMBERS_<Stem>(X) expands",
           "// X(Member) once per member. For code that copies members between records by name, so that",
           "// a member added to a record reaches it (or fails to compile where the other record lacks",
           "// it).",
           "#ifndef QOMET_GENERATED_MOXDATAMEMBERS_H",
           "#define QOMET_GENERATED_MOXDATAMEMBERS_H",
           ""]
    for r in records:
        if r.fid is None:
            continue
        out.append("#define QOMET_MEMBERS_%s(X) %s" % (r.stem, " ".join("X(%s)" % m.name for m in r.members)))
    out += ["", "#endif", ""]
    return "\n".join(out)


def gen_moxdata_cpp(records):
    recs = [r for r in records if r.fid is not None]
    out = [BANNER, '#include "MoxData.h"', "", "#include <cstddef>", ""]
    for r in recs:
        name = r.internal_name
        out.append("void %s::DescribeMembers()" % name)
        out.append("{")
        for m in r.members:
            secret = ", true" if m.secret else ""
            out.append('    m_Describe.SetupMember(%s, offsetof(%s, %s), %d, "%s"%s);'
                       % (m.code, name, m.name, m.size, m.name, secret))
        out += ["}", ""]
    out.append("namespace {")
    out.append("")
    for r in recs:
        out += ["void DescribeMemberOf%s()" % r.internal_name,
                "{",
                "    %s scratch;" % r.internal_name,
                "    scratch.DescribeMembers();",
                "    %s::m_Describe.SetCompiledCodec(&%s::ToStream, &%s::ToStruct);"
                % (r.internal_name, r.internal_name, r.internal_name),
                "}",
                ""]
    out += ["}  // namespace", ""]
    out.append("// The descriptors, constructed at load in this order.")
    for r in recs:
        name = r.internal_name
        out.append('CFieldDescribe %s::m_Describe(0x%04x, sizeof(%s), "%s", %s, &DescribeMemberOf%s);'
                   % (name, r.fid, name, name, c_bytes(r.gbk), name))
    out += ["", "const CFieldDescribe* const g_AllMoxDescribes[kMoxRecordCount] = {"]
    out += ["    &%s::m_Describe," % r.internal_name for r in recs]
    out += ["};", ""]
    return "\n".join(out)


SWAPS = {"FT_WORD": "StreamSwap2", "FT_INT": "StreamSwap4", "FT_DOUBLE": "StreamSwap8"}


def codec_moves(r):
    """The record's moves as (kind, first member, stream offset, size): runs of character members
    become one copy, since character arrays have no alignment and so lie back to back in the
    structure as in the stream."""
    moves = []
    offset = 0
    for m in r.members:
        if m.code == "FT_CHAR_ARRAY" and moves and moves[-1][0] == "copy" \
                and moves[-1][2] + moves[-1][3] == offset:
            kind, first, start, size = moves[-1]
            moves[-1] = (kind, first, start, size + m.size)
        elif m.code == "FT_CHAR_ARRAY":
            moves.append(("copy", m.name, offset, m.size))
        else:
            moves.append((SWAPS[m.code], m.name, offset, m.size))
        offset += m.size
    return moves


def gen_codec_cpp(records):
    recs = [r for r in records if r.fid is not None]
    out = [BANNER, "//",
           "// Each record's whole-record codec in straight-line code: the moves of its member table with",
           "// constant offsets, which the descriptor uses whenever a whole record is encoded or received.",
           '#include <cstddef>',
           '#include <cstring>',
           "",
           '#include "MoxData.h"',
           '#include "datastruct/StreamMoves.h"',
           ""]
    for r in recs:
        name = r.internal_name
        moves = codec_moves(r)
        for direction in ("ToStream", "ToStruct"):
            if direction == "ToStream":
                out.append("void %s::ToStream(const char* structure, char* stream)" % name)
            else:
                out.append("void %s::ToStruct(const char* stream, char* structure)" % name)
            out.append("{")
            if not moves:
                out += ["    (void)structure;", "    (void)stream;"]
            for kind, first, start, size in moves:
                field = "structure + offsetof(%s, %s)" % (name, first)
                wire = "stream + %d" % start
                dst, src = (wire, field) if direction == "ToStream" else (field, wire)
                if kind == "copy":
                    out.append("    std::memcpy(%s, %s, %d);" % (dst, src, size))
                else:
                    out.append("    %s(%s, %s);" % (kind, dst, src))
            out += ["}", ""]
    return "\n".join(out)


def gen_checks_cpp(records):
    out = [BANNER,
           "//",
           "// Compile-time checks of the catalogue: every record and public structure is plain (trivially",
           "// copyable, standard layout), no record has more members than a descriptor holds, and every",
           "// public twin has its record's size and member offsets, so a byte copy converts between them.",
           '#include "MoxData.h"',
           '#include "QometMoxlUserApiStruct.h"',
           "",
           "#include <cstddef>",
           "#include <type_traits>",
           "",
           "namespace {",
           "template <typename T>",
           "constexpr bool kPlain = std::is_trivially_copyable<T>::value && std::is_standard_layout<T>::value;",
           "}  // namespace",
           ""]
    for r in records:
        if r.fid is None:
            out.append('static_assert(kPlain<%s>, "%s is not plain");' % (r.public_name, r.public_name))
            out.append("")
            continue
        i, p = r.internal_name, r.public_name
        out.append('static_assert(kPlain<%s>, "%s is not plain");' % (i, i))
        out.append('static_assert(%d <= kMaxFieldMembers, "%s has too many members");' % (len(r.members), i))
        if r.public:
            out.append('static_assert(kPlain<%s>, "%s is not plain");' % (p, p))
            out.append('static_assert(sizeof(%s) == sizeof(%s), "%s differs in size");' % (p, i, p))
            for m in r.members:
                out.append('static_assert(offsetof(%s, %s) == offsetof(%s, %s), "%s::%s moved");'
                           % (p, m.name, i, m.name, p, m.name))
        out.append("")
    return "\n".join(out)


# Words of a record's name as they read in its comment.
NAME_WORD_RE = re.compile(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+|[0-9]+")
NAME_PREFIXES = {"Qry": "Query for", "Req": "Request:", "Rsp": "Reply:", "Rtn": "Notice:"}


def name_words(stem):
    """The record's name as words: QryInvestorPosition -> "Query for investor position"."""
    words = NAME_WORD_RE.findall(stem)
    prefix = NAME_PREFIXES.get(words[0]) if len(words) > 1 else None
    words = [w if w.isupper() or w == "ID" else w.lower() for w in words[1 if prefix else 0:]]
    text = " ".join(([prefix] if prefix else []) + words)
    return text[0].upper() + text[1:]


def public_comment(r):
    """The comment above a public record: what it carries (its about line, or its name as words),
    its record id, and which of two look-alike members to fill."""
    what = r.about or name_words(r.stem)
    if r.fid is None:
        text = "%s. Not carried on the wire: filled by the library itself." % what
    else:
        text = "%s (record 0x%04x)." % (what, r.fid)
    lines = ["// " + line for line in textwrap.wrap(text, 97)]
    # A widened member that the about line names is spoken for there.
    names = {m.name for m in r.members}
    wide = [m.name[3:] for m in r.members if m.name.startswith("Old") and m.name[3:] in names
            and m.name[3:] not in (r.about or "")]
    if wide:
        several = len(wide) > 1
        text = ("Fill %s; %s %s the narrow form%s kept in place for older fronts, sent as given: "
                "the library copies neither into the other."
                % (word_list(wide), word_list(["Old" + w for w in wide]),
                   "are" if several else "is", "s" if several else ""))
        lines += ["// " + line for line in textwrap.wrap(text, 97)]
    return lines


def word_list(words):
    return words[0] if len(words) == 1 else "%s and %s" % (", ".join(words[:-1]), words[-1])


def gen_public_h(records):
    out = [BANNER, "//",
           "// The application's record types. Each CQometMoxl<Name>Field has exactly the members, order,",
           "// types and sizes of the library's internal record of the same name, so the library passes a",
           "// record between the two by a byte copy. Character members are fixed-length texts ended by a",
           "// zero byte when shorter than the array.",
           "#ifndef QOMET_MOXL_USER_API_STRUCT_H",
           "#define QOMET_MOXL_USER_API_STRUCT_H",
           ""]
    for r in records:
        if not r.public:
            continue
        out += public_comment(r)
        out.append("struct %s {" % r.public_name)
        out += ["    %s;" % m.decl for m in r.members]
        out += ["};", ""]
    out += ["#endif", ""]
    return "\n".join(out)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--records", required=True, help="folder of ORDER and the .def files")
    parser.add_argument("--out", required=True, help="folder of the generated sources")
    args = parser.parse_args()
    try:
        records = read_catalogue(args.records)
    except DefError as e:
        print("gen_catalogue: %s" % e, file=sys.stderr)
        return 1
    write(os.path.join(args.out, "MoxData.h"), gen_moxdata_h(records))
    write(os.path.join(args.out, "MoxData.cpp"), gen_moxdata_cpp(records))
    write(os.path.join(args.out, "MoxDataMembers.h"), gen_members_h(records))
    write(os.path.join(args.out, "MoxDataChecks.cpp"), gen_checks_cpp(records))
    write(os.path.join(args.out, "MoxDataCodec.cpp"), gen_codec_cpp(records))
    write(os.path.join(args.out, "include", "QometMoxlUserApiStruct.h"), gen_public_h(records))
    return 0


if __name__ == "__main__":
    sys.exit(main())
