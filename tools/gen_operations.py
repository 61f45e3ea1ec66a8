#!/usr/bin/env python3
"""Generates the engine interface from source/catalogue/operations/*.def.

Reads operations.def (every operation of CQometMoxlUserApi) and callbacks.def (every callback of
CQometMoxlUserSpi with the response handler that calls it); their formats are described in their
header comments. Every TID and record a row names is checked against the package table and the
record catalogue; a mismatch is refused with the file and line. Outputs, into --out:

  include/QometMoxlUserApi.h  the public interfaces CQometMoxlUserSpi (every callback with an
                              empty body) and CQometMoxlUserApi (every operation pure virtual,
                              the static factory), in table order; plain C++98
  MoxOperations.h             the operation table for the engine: counts, and X-macro lists of
                              the operations and callbacks by slot, the generated encoders by
                              record count, the handlers by form and every dispatched TID;
                              IsQueryFreeReply, true for the replies of the query-free road

Usage: gen_operations.py --operations <operations dir> --packages <packages.def>
                         --records <records dir> --out <dir>
"""

import argparse
import collections
import os
import re
import sys

# The build runs this from the source tree: leave no compiled modules behind in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_catalogue  # noqa: E402  (the record catalogue's reader)
import gen_packages  # noqa: E402  (the package table's reader)
import interface_contract  # noqa: E402  (the contract text of the interface headers)

IMPLS = ("engine", "gen")
ROADS = ("none", "direct", "dialog", "query", "query-free")
# The roads' names in the generated table (ERequestRoad), and those a generated encoder may take.
ROAD_NAMES = {"direct": "Direct", "dialog": "Dialog", "query": "Query", "query-free": "QueryFree"}
GEN_ROADS = {r: ROAD_NAMES[r] for r in ("dialog", "query", "query-free")}
FORMS = ("reply", "return", "seqreturn", "errreturn", "special", "engine", "event")
# The generated forms, the prefix their callbacks carry and the parameters after the record.
GEN_FORMS = {
    "reply": ("OnRsp", ["CQometMoxlRspInfoField*", "int", "bool"]),
    "return": ("OnRtn", []),
    "seqreturn": ("OnRtn", ["unsigned long"]),
    "errreturn": ("OnErrRtn", ["CQometMoxlRspInfoField*"]),
}
FACADES = ("trader", "md")

IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
TID_RE = re.compile(r"0x[1-9a-f][0-9a-f]{0,7}")
SIG_RE = re.compile(r"(\S.*?)\s*\((.*)\)")
# Parameter and result types an interface may use: plain types, the resume type, the callback
# interface and public records (checked against the catalogue).
TYPE_RE = re.compile(r"(const )?(void|bool|char|int|unsigned long|QOMET_TE_RESUME_TYPE|"
                     r"CQometMoxlUserSpi|CQometMoxl[A-Za-z0-9_]+Field)(\*{0,2})")


class DefError(Exception):
    pass


# A package of the package table, with the stems of the records it lists.
Package = collections.namedtuple("Package", "name tid direction records")
# A 'dispatch' line: the TID, the engine operation it goes to and the callback it ends in (None).
DispatchLine = collections.namedtuple("DispatchLine", "tid operation callback where")
# A 'send' or 'intake' line: a package the engine sends or takes in on its own.
PackageLine = collections.namedtuple("PackageLine", "tid package where")


def fail(where, message):
    raise DefError("%s: %s" % (where, message))


# The name a parameter of a type gets where the table names none: the response information, the
# request identifier, is-last and the sequence number of the callback forms; a record pointer is
# named after its record (see default_name).
DEFAULT_NAMES = {"CQometMoxlRspInfoField*": "rspInfo", "int": "requestId", "bool": "isLast",
                 "unsigned long": "sequenceNo"}
RECORD_PARAM_RE = re.compile(r"CQometMoxl([A-Za-z0-9_]+)Field\*")
NAMED_PARAM_RE = re.compile(r"(.*?[A-Za-z0-9_*])\s+([A-Za-z_][A-Za-z0-9_]*)")


class Signature:
    """A result type and parameter types, with the parameters' names (every parameter has one)."""

    def __init__(self, result, params, names=None):
        self.result = result
        self.params = params
        self.names = names if names is not None else [None] * len(params)

    def text(self):
        """The types alone: what the slot tests and the form checks compare."""
        return "%s (%s)" % (self.result, ", ".join(self.params))

    def declared(self, params=None, body=False):
        """The parameter list as declared, with names; params: other types in their place. body:
        for a definition with an empty body, the names in comments, so that a build with
        -Wunused-parameter stays quiet."""
        form = "%s /*%s*/" if body else "%s %s"
        return [form % (t, n) for t, n in zip(params or self.params, self.names)]


def declaration_lines(head, params, tail, width=100):
    """head(params)tail as one line, or with the parameters on lines of their own aligned after
    the parenthesis where the line would be wider than width."""
    line = "%s(%s)%s" % (head, ", ".join(params), tail)
    if len(line) <= width or not params:
        return [line]
    parts = [p + "," for p in params[:-1]] + [params[-1] + ")" + tail]
    indent = " " * (len(head) + 1)
    if len(indent) <= width // 2:
        return [head + "(" + parts[0]] + [indent + p for p in parts[1:]]
    indent = " " * (len(head) - len(head.lstrip()) + 8)
    lines = [head + "("] + [indent + p for p in parts]
    return lines


def default_name(where, param):
    """The name of a parameter of type param that the table leaves unnamed."""
    if param in DEFAULT_NAMES:
        return DEFAULT_NAMES[param]
    m = RECORD_PARAM_RE.fullmatch(param)
    if not m:
        fail(where, "a parameter of type '%s' needs a name" % param)
    # RspUserLogin -> rspUserLogin, DRTransfer -> drTransfer: the leading capitals in lower case,
    # but the one that begins the next word.
    stem = m.group(1)
    caps = len(stem) - len(stem.lstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
    cut = caps - 1 if 1 < caps < len(stem) else caps
    name = stem[:max(cut, 1)].lower() + stem[max(cut, 1):]
    return name + "Field" if name in gen_catalogue.CPP_KEYWORDS else name


class Operation:
    pass


class Callback:
    pass


class Catalogue:
    """The record catalogue and the package table, as the rows are checked against them."""

    def __init__(self, records_dir, packages_path):
        try:
            records = gen_catalogue.read_catalogue(records_dir)
        except gen_catalogue.DefError as e:
            fail(records_dir, "record catalogue: %s" % e)
        self.records = {r.stem: r for r in records if r.fid is not None}
        self.public_types = {r.public_name for r in records if r.public}
        try:
            fids = gen_packages.read_record_fids(records_dir)
            packages = gen_packages.read_packages(packages_path, fids)
        except gen_packages.DefError as e:
            fail(packages_path, "package table: %s" % e)
        self.packages = {}
        self.by_tid = {}
        for name, tid, direction, uses in packages:
            pkg = Package(name, tid, direction, [u[0] for u in uses])
            self.packages[name] = pkg
            self.by_tid.setdefault(tid, []).append(pkg)

    def packages_at(self, tid, direction):
        return [p for p in self.by_tid.get(tid, []) if p.direction == direction]


def read_lines(path):
    """Yields (where, text) for every line that is neither blank nor a comment."""
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            text = line.strip()
            if text and not text.startswith("#"):
                yield "%s:%d" % (path, lineno), text


def split_columns(where, text, count):
    """The first count whitespace-separated columns and the rest of the line (the signature)."""
    words = text.split(None, count)
    if len(words) != count + 1:
        fail(where, "expected %d columns and a signature" % count)
    return words[:count], words[count]


def read_row(kind, where, text, count, rows, names):
    """Starts a row of count columns and a signature: its slot is the next one and its name is
    new. Returns the row (an object of kind with where, slot and name), the other columns and the
    signature text."""
    cols, sig = split_columns(where, text, count)
    row = kind()
    row.where = where
    if parse_slot(where, cols[0], "slot") != len(rows):
        fail(where, "slot %s where %d is next" % (cols[0], len(rows)))
    row.slot = len(rows)
    row.name = cols[1]
    check_name(where, row.name, names)
    return row, cols[2:], sig


def parse_tid(where, text, what):
    if text == "-":
        return None
    if not TID_RE.fullmatch(text):
        fail(where, "%s '%s' is not 0x and lowercase hex digits without leading zeros" % (what, text))
    return int(text, 16)


def parse_slot(where, text, what):
    if text == "-":
        return None
    if not re.fullmatch(r"0|[1-9][0-9]*", text):
        fail(where, "%s '%s' is not a slot number" % (what, text))
    return int(text)


def parse_signature(where, text, cat):
    m = SIG_RE.fullmatch(text)
    if not m:
        fail(where, "signature '%s' is not '<result> (<parameters>)'" % text)
    result = m.group(1)
    params, names = [], []
    for text in ([p.strip() for p in m.group(2).split(",")] if m.group(2).strip() else []):
        named = None if TYPE_RE.fullmatch(text) else NAMED_PARAM_RE.fullmatch(text)
        params.append(named.group(1) if named else text)
        names.append(named.group(2) if named else None)
    for t in [result] + params:
        tm = TYPE_RE.fullmatch(t)
        if not tm:
            fail(where, "type '%s' is not one the interface may use" % t)
        base = tm.group(2)
        if base.startswith("CQometMoxl") and base.endswith("Field") \
                and base not in cat.public_types:
            fail(where, "%s is not a public record of the catalogue" % base)
    if "void" in params:
        fail(where, "a parameter of type void")
    names = [n or default_name(where, t) for t, n in zip(params, names)]
    for n in names:
        if n in gen_catalogue.CPP_KEYWORDS:
            fail(where, "parameter name '%s' is a reserved name" % n)
        if names.count(n) > 1:
            fail(where, "two parameters named %s" % n)
    return Signature(result, params, names)


def check_name(where, name, names):
    if not IDENT_RE.fullmatch(name):
        fail(where, "'%s' is not an identifier" % name)
    if name in names:
        fail(where, "%s is already defined at %s" % (name, names[name]))
    names[name] = where


def check_record(where, stem, cat):
    if stem not in cat.records:
        fail(where, "unknown record %s" % stem)
    return cat.records[stem]


def read_facade_line(where, words, facades):
    if len(words) != 3 or words[1] not in FACADES or not words[2].isdigit():
        fail(where, "expected 'facade <trader|md> <count>'")
    if words[1] in facades:
        fail(where, "facade %s given twice" % words[1])
    facades[words[1]] = (int(words[2]), where)


def read_package_line(where, words, cat, direction):
    """A 'send <tid> <Package>' (direction out) or 'intake <tid> <Package>' (in) line, as
    (tid, package, where)."""
    if len(words) != 3:
        fail(where, "expected '%s <tid> <Package>'" % words[0])
    tid = parse_tid(where, words[1], "TID")
    pkg = cat.packages.get(words[2])
    if pkg is None or pkg.tid != tid or pkg.direction != direction:
        fail(where, "no package %s of TID %s with direction %s" % (words[2], words[1], direction))
    return PackageLine(tid, words[2], where)


def check_facade_slots(path, rows, facades, owns, ordered):
    """Each facade slot names one row; together with the facade's own operations they fill
    0..count-1. ordered: the facade keeps the table's order."""
    for facade in FACADES:
        if facade not in facades:
            fail(path, "no 'facade %s' line" % facade)
        count, where = facades[facade]
        used = {}
        for row in rows:
            slot = getattr(row, facade)
            if slot is None:
                continue
            if slot >= count:
                fail(row.where, "%s slot %d beyond the facade's %d" % (facade, slot, count))
            if slot in used:
                fail(row.where, "%s slot %d also at %s" % (facade, slot, used[slot]))
            used[slot] = row.where
        for slot, (name, own_where, _sig) in owns.get(facade, {}).items():
            if slot >= count or slot in used:
                fail(own_where, "%s slot %d is beyond the facade or taken" % (facade, slot))
            used[slot] = own_where
        missing = [s for s in range(count) if s not in used]
        if missing:
            fail(where, "%s slots without an entry: %s" % (facade, ", ".join(map(str, missing))))
        if ordered:
            slots = [getattr(r, facade) for r in rows if getattr(r, facade) is not None]
            for a, b in zip(slots, slots[1:]):
                if b < a:
                    bad = next(r for r in rows if getattr(r, facade) == b)
                    fail(bad.where, "%s slot %d out of the table's order" % (facade, b))


def read_operations(path, cat, owns=None):
    """The operations and send lines; the own lines go into owns when given, as
    {facade: {slot: (name, where, signature or None)}}."""
    ops, sends, facades = [], [], {}
    owns = {} if owns is None else owns
    names = {}
    for where, text in read_lines(path):
        words = text.split()
        if words[0] == "facade":
            read_facade_line(where, words, facades)
            continue
        if words[0] == "own":
            words = text.split(None, 4)
            if len(words) < 4 or words[1] not in FACADES or not words[2].isdigit():
                fail(where, "expected 'own <trader|md> <slot> <Name> [<signature>]'")
            sig = parse_signature(where, words[4], cat) if len(words) == 5 else None
            owns.setdefault(words[1], {})[int(words[2])] = (words[3], where, sig)
            continue
        if words[0] == "send":
            sends.append(read_package_line(where, words, cat, "out"))
            continue
        op, cols, sig = read_row(Operation, where, text, 10, ops, names)
        op.impl, op.road, tid, reply, records, op.stamp, trader, md = cols
        if op.impl not in IMPLS:
            fail(where, "impl '%s' is not one of %s" % (op.impl, ", ".join(IMPLS)))
        if op.road not in ROADS:
            fail(where, "road '%s' is not one of %s" % (op.road, ", ".join(ROADS)))
        op.tid = parse_tid(where, tid, "TID")
        op.reply = parse_tid(where, reply, "reply TID")
        op.records = [] if records == "-" else records.split(",")
        op.trader = parse_slot(where, trader, "trader slot")
        op.md = parse_slot(where, md, "md slot")
        op.sig = parse_signature(where, sig, cat)
        check_operation(op, cat)
        ops.append(op)
    if not ops:
        fail(path, "no operation defined")
    check_facade_slots(path, ops, facades, owns, ordered=False)
    return ops, sends


def check_operation(op, cat):
    where = op.where
    for stem in op.records:
        check_record(where, stem, cat)
    if op.road == "none":
        if op.tid is not None or op.reply is not None or op.records:
            fail(where, "an operation of road none sends no package: TID, reply and records are -")
        if op.impl != "engine":
            fail(where, "a generated operation needs a road")
    else:
        if op.tid is None:
            fail(where, "road %s needs the TID of the package sent" % op.road)
        outs = cat.packages_at(op.tid, "out")
        if not outs:
            fail(where, "no package of TID 0x%x with direction out" % op.tid)
        pkg = outs[0]
        if op.name.startswith("Req") and pkg.name != op.name:
            fail(where, "TID 0x%x is package %s, not %s" % (op.tid, pkg.name, op.name))
        if op.records != pkg.records:
            fail(where, "package %s carries %s, not %s"
                 % (pkg.name, ",".join(pkg.records), ",".join(op.records) or "-"))
        if op.reply is not None and not cat.packages_at(op.reply, "in"):
            fail(where, "no reply package of TID 0x%x with direction in" % op.reply)
    if op.impl == "gen":
        if op.road not in GEN_ROADS:
            fail(where, "a generated encoder queues on dialog, query or query-free")
        if not op.name.startswith("Req"):
            fail(where, "a generated encoder is named Req<X>")
        want = Signature("int", ["CQometMoxl%sField*" % s for s in op.records] + ["int"])
        if op.sig.text() != want.text():
            fail(where, "signature of a generated encoder must be '%s'" % want.text())
        for stem in op.records:
            if not cat.records[stem].public:
                fail(where, "record %s has no public twin" % stem)
    if op.stamp != "-":
        if not op.records or op.impl != "gen":
            fail(where, "only a generated encoder with a record stamps a member")
        members = [m.name for m in cat.records[op.records[0]].members]
        if op.stamp not in members:
            fail(where, "record %s has no member %s" % (op.records[0], op.stamp))


def read_callbacks(path, cat):
    cbs, dispatch_lines, intakes, facades = [], [], [], {}
    names = {}
    for where, text in read_lines(path):
        words = text.split()
        if words[0] == "facade":
            read_facade_line(where, words, facades)
            continue
        if words[0] == "dispatch":
            if len(words) != 4:
                fail(where, "expected 'dispatch <tid> <EngineOperation> <Callback|->'")
            tid = parse_tid(where, words[1], "TID")
            if not IDENT_RE.fullmatch(words[2]):
                fail(where, "'%s' is not an identifier" % words[2])
            dispatch_lines.append(DispatchLine(tid, words[2], None if words[3] == "-" else words[3],
                                               where))
            continue
        if words[0] == "intake":
            intakes.append(read_package_line(where, words, cat, "in"))
            continue
        cb, cols, sig = read_row(Callback, where, text, 7, cbs, names)
        tid, cb.form, record, trader, md = cols
        cb.tid = parse_tid(where, tid, "TID")
        if cb.form not in FORMS:
            fail(where, "form '%s' is not one of %s" % (cb.form, ", ".join(FORMS)))
        cb.record = None if record == "-" else record
        cb.trader = parse_slot(where, trader, "trader slot")
        cb.md = parse_slot(where, md, "md slot")
        cb.sig = parse_signature(where, sig, cat)
        check_callback(cb, cat)
        cbs.append(cb)
    if not cbs:
        fail(path, "no callback defined")
    check_facade_slots(path, cbs, facades, {}, ordered=True)
    return cbs, dispatch_lines, intakes


def check_callback(cb, cat):
    where = cb.where
    if cb.sig.result != "void":
        fail(where, "a callback returns void")
    if cb.form == "event":
        if cb.tid is not None or cb.record is not None:
            fail(where, "a session event has no TID and no record")
        return
    if cb.tid is None:
        fail(where, "form %s needs the TID that reaches the callback" % cb.form)
    ins = cat.packages_at(cb.tid, "in")
    if not ins:
        fail(where, "no package of TID 0x%x with direction in" % cb.tid)
    if cb.record is not None:
        rec = check_record(where, cb.record, cat)
        if not any(cb.record in p.records for p in ins):
            fail(where, "package %s does not carry %s" % (ins[0].name, cb.record))
    if cb.form in GEN_FORMS:
        prefix, rest = GEN_FORMS[cb.form]
        if not cb.name.startswith(prefix):
            fail(where, "a callback of form %s is named %s<X>" % (cb.form, prefix))
        if cb.record is None:
            fail(where, "form %s needs a record" % cb.form)
        if not rec.public:
            fail(where, "record %s has no public twin" % cb.record)
        want = Signature("void", [rec.public_name + "*"] + rest)
        if cb.sig.text() != want.text():
            fail(where, "signature of form %s must be '%s'" % (cb.form, want.text()))


def check_together(ops, sends, cbs, dispatch_lines, intakes, cat, ops_path, cbs_path):
    """What one file says of the other, and that the two cover the package table's traffic."""
    cb_names = {cb.name for cb in cbs}
    dispatched = {}
    for cb in cbs:
        if cb.tid is not None:
            if cb.tid in dispatched:
                fail(cb.where, "TID 0x%x is dispatched at %s already" % (cb.tid, dispatched[cb.tid]))
            dispatched[cb.tid] = cb.where
    for line in dispatch_lines:
        if line.tid in dispatched:
            fail(line.where, "TID 0x%x is dispatched at %s already"
                 % (line.tid, dispatched[line.tid]))
        if not cat.packages_at(line.tid, "in"):
            fail(line.where, "no package of TID 0x%x with direction in" % line.tid)
        if line.callback is not None and line.callback not in cb_names:
            fail(line.where, "unknown callback %s" % line.callback)
        dispatched[line.tid] = line.where
    for line in intakes:
        if line.tid in dispatched:
            fail(line.where, "TID 0x%x is taken in before dispatch but dispatched at %s"
                 % (line.tid, dispatched[line.tid]))
    taken = set(dispatched) | {line.tid for line in intakes}
    for pkg_tid, pkgs in sorted(cat.by_tid.items()):
        for pkg in pkgs:
            if pkg.direction == "in" and pkg_tid not in taken:
                fail(cbs_path, "package %s (0x%x) is neither dispatched nor taken in"
                     % (pkg.name, pkg_tid))
    sent = {}
    for op in ops:
        if op.reply is not None and op.reply not in dispatched:
            fail(op.where, "reply 0x%x is not dispatched" % op.reply)
        if op.tid is not None:
            if op.tid in sent:
                fail(op.where, "TID 0x%x is sent at %s already" % (op.tid, sent[op.tid]))
            sent[op.tid] = op.where
    for line in sends:
        if line.tid in sent:
            fail(line.where, "TID 0x%x is sent at %s already" % (line.tid, sent[line.tid]))
        sent[line.tid] = line.where
    for pkg_tid, pkgs in sorted(cat.by_tid.items()):
        for pkg in pkgs:
            if pkg.direction == "out" and pkg_tid not in sent:
                fail(ops_path, "package %s (0x%x) is sent by no operation" % (pkg.name, pkg_tid))


BANNER = ("// Generated by tools/gen_operations.py from source/catalogue/operations/*.def; "
          "do not edit.")


def gen_public_h(ops, cbs):
    out = [BANNER, "//",
           "// The engine interface, exported by both libraries; the trading and market-data",
           "// interfaces (QometMoxlTraderApi.h, QometMoxlMdApi.h) are cut out of it. An application",
           "// makes an engine with CQometMoxlUserApi::CreateMoxlUserApi, registers its",
           "// CQometMoxlUserSpi with RegisterSpi, sets up fronts and topics, calls Init, and ends the",
           "// engine with Release. Both classes are fixed tables of virtual functions: an application",
           "// calls the operations and implements the callbacks by their slots, so their order and",
           "// parameter types never change, and neither class has a virtual destructor.",
           "//"] + interface_contract.contract_lines(ops, cbs) + [
           "#ifndef QOMET_MOXL_USER_API_H",
           "#define QOMET_MOXL_USER_API_H",
           "",
           '#include "QometApiExport.h"',
           '#include "QometMoxlDataType.h"',
           '#include "QometMoxlUserApiStruct.h"',
           "",
           "// The engine's callback interface. Every callback has an empty body: override those you",
           "// need. The engine never deletes the registered object.",
           "class QOMET_API CQometMoxlUserSpi {",
           "public:"]
    for cb in cbs:
        out += declaration_lines("    virtual void %s" % cb.name, cb.sig.declared(body=True), " {}")
    out += ["",
            "protected:",
            "    ~CQometMoxlUserSpi() {}",
            "};",
            "",
            "// The engine interface.",
            "class QOMET_API CQometMoxlUserApi {",
            "public:",
            "    // Creates an engine, or returns null as the contract above says. useUdp and",
            "    // multicast choose the market-data receiver that the first RegisterFront creates.",
            "    static CQometMoxlUserApi* CreateMoxlUserApi(const char* flowPath, bool useUdp,",
            "                                                bool multicast);",
            "    // The library's build identification, the same for every engine.",
            "    static const char* GetApiVersion();",
            ""]
    for op in ops:
        out += declaration_lines("    virtual %s %s" % (op.sig.result, op.name), op.sig.declared(),
                                 " = 0;")
    out += ["",
            "protected:",
            "    ~CQometMoxlUserApi() {}",
            "};",
            "",
            "#endif",
            ""]
    return "\n".join(out)


def xmacro(name, comment, rows):
    out = ["// %s" % comment]
    if not rows:
        return out + ["#define %s(X)" % name, ""]
    out.append("#define %s(X) \\" % name)
    for i, row in enumerate(rows):
        out.append("    X(%s)%s" % (", ".join(row), " \\" if i + 1 < len(rows) else ""))
    out.append("")
    return out


def gen_table_h(ops, sends, cbs, dispatch_lines, cat):
    gens = [op for op in ops if op.impl == "gen"]
    one = [op for op in gens if len(op.records) == 1 and op.stamp == "-"]
    stamped = [op for op in gens if len(op.records) == 1 and op.stamp != "-"]
    two = [op for op in gens if len(op.records) == 2]
    if len(one) + len(stamped) + len(two) != len(gens):
        fail("operations.def", "a generated encoder carries more than two records")

    def enc_row(op):
        return [op.name, "0x%x" % op.tid, "0x%x" % (op.reply or 0), GEN_ROADS[op.road]] + op.records

    by_form = {f: [cb for cb in cbs if cb.form == f] for f in FORMS}
    engine_rows = [(cb.tid, cb.name) for cb in by_form["engine"]] + \
                  [(line.tid, line.operation) for line in dispatch_lines]
    dispatched = sorted([cb.tid for cb in cbs if cb.tid is not None] +
                        [line.tid for line in dispatch_lines])
    handlers = sum(len(by_form[f]) for f in GEN_FORMS) + len(by_form["special"])

    out = [BANNER, "//",
           "// The engine's operation table: what the request encoders, the response dispatcher and its",
           "// handlers are instantiated from. Roads: Direct (sent at once on the session), Dialog (dialog",
           "// flow), Query (query flow through the query limiter), QueryFree (query flow without the",
           "// limiter). A reply TID of 0 means",
           "// the request has no reply of its own.",
           "#ifndef QOMET_GENERATED_MOXOPERATIONS_H",
           "#define QOMET_GENERATED_MOXOPERATIONS_H",
           "",
           "constexpr int kEngineOperationCount = %d;" % len(ops),
           "constexpr int kEngineCallbackCount = %d;" % len(cbs),
           "constexpr int kGeneratedEncoderCount = %d;" % len(gens),
           "constexpr int kGeneratedHandlerCount = %d;  // the four forms and the special handlers"
           % handlers,
           "constexpr int kDispatchedTidCount = %d;" % len(dispatched),
           ""]
    out += xmacro("QOMET_ENGINE_OPERATIONS", "Every operation of CQometMoxlUserApi: X(slot, Name)",
                  [[str(op.slot), op.name] for op in ops])
    out += xmacro("QOMET_ENGINE_CALLBACKS", "Every callback of CQometMoxlUserSpi: X(slot, Name)",
                  [[str(cb.slot), cb.name] for cb in cbs])
    out += xmacro("QOMET_ENGINE_REQUESTS", "Operations the engine implements that send a package: "
                  "X(Name, Tid, ReplyTid, Road)",
                  [[op.name, "0x%x" % op.tid, "0x%x" % (op.reply or 0), ROAD_NAMES[op.road]]
                   for op in ops if op.impl == "engine" and op.road != "none"])
    out += xmacro("QOMET_ENCODERS", "Generated encoders of one record: "
                  "X(Name, Tid, ReplyTid, Road, Record)", [enc_row(op) for op in one])
    out += xmacro("QOMET_ENCODERS_STAMPED", "Generated encoders of one record that stamp the "
                  "session request counter into SessionReqSeq: X(Name, Tid, ReplyTid, Road, Record)",
                  [enc_row(op) for op in stamped])
    out += xmacro("QOMET_ENCODERS_TWO_RECORDS", "Generated encoders of two records, in field "
                  "order: X(Name, Tid, ReplyTid, Road, Record1, Record2)", [enc_row(op) for op in two])
    for form, macro in (("reply", "QOMET_REPLY_HANDLERS"), ("return", "QOMET_RETURN_HANDLERS"),
                        ("seqreturn", "QOMET_SEQRETURN_HANDLERS"),
                        ("errreturn", "QOMET_ERRRETURN_HANDLERS")):
        out += xmacro(macro, "Handlers of the %s form: X(Tid, Callback, Record)" % form,
                      [["0x%x" % cb.tid, cb.name, cb.record] for cb in by_form[form]])
    out += xmacro("QOMET_SPECIAL_HANDLERS", "Hand-written handlers: X(Tid, Handler)",
                  [["0x%x" % cb.tid, cb.name] for cb in by_form["special"]])
    out += xmacro("QOMET_ENGINE_HANDLERS", "TIDs handled by engine operations: X(Tid, Operation)",
                  [["0x%x" % tid, name] for tid, name in sorted(engine_rows)])
    out += xmacro("QOMET_DISPATCHED_TIDS", "Every dispatched TID, ascending: X(Tid)",
                  [["0x%x" % tid] for tid in dispatched])
    record_at = {cb.tid: cb.record for cb in cbs if cb.tid is not None}
    answered = sorted((op.tid, op.reply) for op in ops if op.tid is not None and op.reply)
    out += xmacro("QOMET_REQUEST_ANSWERS", "Every request whose reply decodes a record, ascending "
                  "by request TID: X(Tid, ReplyTid, ReplyRecord)",
                  [["0x%x" % tid, "0x%x" % reply, record_at[reply]]
                   for tid, reply in answered if record_at.get(reply)])
    sent = sorted([(op.tid, cat.packages_at(op.tid, "out")[0][0]) for op in ops
                   if op.tid is not None] + [(tid, name) for tid, name, _ in sends])
    out += xmacro("QOMET_SENT_PACKAGES", "Every package the engine sends, by an operation or on its "
                  "own, ascending by TID: X(Tid, Package)", [["0x%x" % tid, name] for tid, name in sent])
    free = sorted(op.reply for op in ops if op.road == "query-free" and op.reply)
    out += ["// True for the replies of the QueryFree operations: they do not count against the "
            "query limiter.",
            "constexpr bool IsQueryFreeReply(unsigned tid) {",
            "    return %s;" % (" || ".join("tid == 0x%x" % tid for tid in free)
                                if free else "static_cast<void>(tid), false"),
            "}",
            "",
            "#endif", ""]
    return "\n".join(out)


def table_arguments(description):
    """Reads the command line every generator of the operation table takes; returns the arguments
    and the paths of operations.def and callbacks.def."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--operations", required=True, help="folder of operations.def and callbacks.def")
    parser.add_argument("--packages", required=True, help="the package table packages.def")
    parser.add_argument("--records", required=True, help="folder of the record catalogue")
    parser.add_argument("--out", required=True, help="folder of the generated sources")
    args = parser.parse_args()
    return (args, os.path.join(args.operations, "operations.def"),
            os.path.join(args.operations, "callbacks.def"))


def main():
    args, ops_path, cbs_path = table_arguments(__doc__.split("\n")[0])
    try:
        cat = Catalogue(args.records, args.packages)
        ops, sends = read_operations(ops_path, cat)
        cbs, dispatch_lines, intakes = read_callbacks(cbs_path, cat)
        check_together(ops, sends, cbs, dispatch_lines, intakes, cat, ops_path, cbs_path)
        public_h = gen_public_h(ops, cbs)
        table_h = gen_table_h(ops, sends, cbs, dispatch_lines, cat)
    except (DefError, OSError) as e:
        print("gen_operations: %s" % e, file=sys.stderr)
        return 1
    gen_catalogue.write(os.path.join(args.out, "include", "QometMoxlUserApi.h"), public_h)
    gen_catalogue.write(os.path.join(args.out, "MoxOperations.h"), table_h)
    return 0


if __name__ == "__main__":
    sys.exit(main())
