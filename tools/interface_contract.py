"""The contract of the public interfaces, written once for the three interface headers.

gen_operations.py (QometMoxlUserApi.h) and gen_facades.py (QometMoxlTraderApi.h and
QometMoxlMdApi.h) put the same comment block, from CONTRACT_HEADING to the end, in front of
their class declarations, so that the engine, trading and market-data interfaces state one
contract in one wording. The parts taken from the tables follow what the header declares: the
list of queries outside the query limiter and the list of requests sent at once name its
operations (so the text stays true when a row changes road and names nothing the header lacks),
and the callback forms described are those of its callbacks.
"""

import re
import textwrap

CONTRACT_HEADING = """\
// The contract of this interface. The three interface headers of the libraries state it in the
// same words; only the lists of operations (under -9 and the rate-limited queries) and the
// callback forms differ, each header naming what it declares."""

CONTRACT = """\
Threads: operations may be called from any thread. Callbacks run on the library's engine thread,
one at a time; in the market-data library, OnRtnDepthMarketData and OnRtnForQuoteRsp received
over UDP or multicast run on that receiver's thread. Record pointers passed to a callback are
valid during the call only: copy what is needed later. Register the callback object before Init;
the library never deletes it.

Inside a callback the application may call every operation but Join. Requests go out as from any
other thread (inside OnFrontDisconnected there is no session, so they return -1). Release called
from a callback returns at once; the release finishes on a thread of the library's own once the
callback has returned. In a program that links both libraries (or opens them with dlopen and
RTLD_GLOBAL), every thread on which either library runs callbacks counts as inside a callback
for the objects of both: a Release there returns at once and finishes on a library thread, so a
later Join returns 1; a Join there returns 0 at once. A library opened with dlopen and
RTLD_LOCAL shares this with the other only when that one was loaded before it into the program's
global scope (linked, or opened with RTLD_GLOBAL); two libraries both opened with RTLD_LOCAL
each count only their own callbacks' threads.

Join waits until the engine stops, that is until Release (from any thread, a callback included)
has stopped it, and returns 1 then; called before Init, or inside a callback, it returns 0 at
once. Every thread waiting in Join returns 1, and once one Join has returned 1 the object is
gone: no call may start on it afterwards, Join included. An application that releases from a
callback joins that release with Join on one thread, at any time after Init: Join returns 1
whether it was already waiting when the release came or is called after the release has
finished. Until then that object keeps only its own storage, of a fixed size under 2 KiB (its
threads, sessions, descriptors and counter files are gone with the release); never joined, it
keeps it until the process exits. The process may also return from main or call exit while such a
release runs: the library waits for releases still running. An exit called inside a callback,
and a dlclose of the other library there, wait only for the releases that have finished (a Join
on them returns 1): the others may be waiting for that very callback.

From Release on no callback starts (Release called inside a callback: once the current one has
returned). Every operation made on the object after a Release from a callback and before the
Join that ends it is refused (-1, an empty text, nothing done); a call already inside the library
when the release begins finishes first. Release called outside a callback ends everything before
it returns: a callback already running on the engine's thread is waited for, so a lock that the
callbacks take must not be held across Release. Sessions end in order and the counter files stay
consistent: a record that arrives once Release has begun reaches no callback and is not counted,
so a restart resuming after the received records gets it. Release frees the object once the
threads waiting in Join have left it: never delete it. Call Release once per object; a second
call made before the object is gone (in the same callback, say) does nothing.

GetTradingDay returns the trading day, eight digits, in a text that the object holds at one
address: it stays readable until the object is gone (the Join that ends it, or Release called
outside a callback returning), a release from a callback included. A login reply that names
another day rewrites it in place on the engine's thread: read it in a callback, or copy it there,
since a copy made on another thread meanwhile may mix the two days. After a Release the call is
refused (an empty text); the text it returned before stays readable until then.

The factory returns null, after printing one line naming the path, when a counter file under
flowPath cannot be opened and made ready (a missing or read-only folder, a file that is not a
regular file, a link to where no file can be made, no space or no inode left) or the names would
not fit a path; nothing blocks on a file. Once the object exists, its counter files never end the
process. flowPath prefixes the counter-file names unchanged: a folder ends with
its separator ("./flow/"), and "" puts them in the working directory. Objects given the same
flowPath share their counter files, so two accounts, or two processes, must each have their own
flowPath (shared, one account's resume skips or repeats the other's records).

Session life: Init connects to a registered front; OnFrontConnected reports a usable session
(after the connection handshake); the application then authenticates (trading), logs in, and
subscribes market data. OnFrontDisconnected ends a session; it also comes without an
OnFrontConnected before it when a connection ends during its handshake. After OnFrontDisconnected
the library reconnects by itself, and the next OnFrontConnected is the place to log in again;
market-data subscriptions are not restored, so subscribe again after that login. Requests that
the front has not taken when a session ends are not sent again on the next session: reconcile
with queries after the next login. The private and public topics resume from the counter files.
A null callback object (RegisterSpi(nullptr)) drops every callback from then on, yet what arrives
meanwhile counts as received: the topics resume after it, so a restart does not deliver it again.

Request results (int):
   0  handed to the session (sent, or queued on its flow), not proof that the front has it
  -1  no connected session (between sessions, and inside OnFrontDisconnected)
  -2  a rate-limited query is still unanswered
  -3  the rate-limited queries of the current second are used up
  -8  10,000 requests already wait in the request's queue; nothing was queued
%(direct)s
Operations that return other codes say so where they are declared.

%(limits)s

Callback parameters, by form (the reply's records come in the order the front sent them):
  OnRsp<X>(record, rspInfo, requestId, isLast): one call per record of a reply; isLast is true
    for the last record of the reply. A reply without such a record gives one call with a null
    record and isLast true.
%(forms)s
  rspInfo: the response information (ErrorID 0 is success), null when the reply carries none.
  requestId: the identifier that the application passed with the request.
  OnRspError(rspInfo, requestId, isLast): an error reply of the front, or ErrorID 4040 when the
    connection handshake fails (then no OnFrontConnected follows on that session).
  OnFrontDisconnected(reason): why the session ended: 0x1001 the read failed or the front
    closed, 0x1002 a write failed, 0x2001 nothing received for 120 seconds, 0x2002 a heartbeat
    could not be sent, 0x2003 a malformed frame, 0xA001 a malformed package, 0 ended by the
    library itself.
  OnHeartBeatWarning(timeLapse): the seconds without traffic from the front, first after 60."""


# The notice forms, each described where the header declares a callback of it: OnErrRtn<X> (a
# callback named so), OnRtn<X> with the notice's sequence number (a callback taking an unsigned
# long) and without.
ERR_RETURN_FORM = """\
  OnErrRtn<X>(record, rspInfo): one call per record of an error notice; one call with a null
    record when it carries none."""
RETURN_FORM = """\
  OnRtn<X>(record): one call per record of a notice, none when it carries none."""
SEQ_RETURN_FORM = """\
  OnRtn<X>(record) and OnRtn<X>(record, sequenceNo): one call per record of a notice, none when
    it carries none; sequenceNo is the notice's sequence number."""


LIMITS = ("Rate-limited queries: every ReqQry<X> operation%(free)s. One may be unanswered at a time "
          "(one unanswered for more than 30 seconds no longer counts), and at most QueryFreq of "
          "them start in one second: the login reply sets QueryFreq (1 until then%(report)s). Pace "
          "them by sending the next query from the callback whose isLast ends the previous reply, "
          "and retry a -3 in the next second.")


DIRECT = ("-9  a request sent at once (%s) was refused and nothing of it was sent: the session's "
          "send cache holds its mark of bytes that the front has not taken yet, because the front "
          "has stopped reading or has not yet taken an earlier large call (one taken whole below "
          "the mark may leave the cache past it). Until the front has taken them, every such "
          "request is refused, however small%s. Call again later.")


def direct_lines(ops):
    """The -9 entry of the result list, naming the operations of road direct: the market-data
    subscriptions as one group, the others by name."""
    direct = [op.name for op in ops if op.road == "direct"]
    named = sorted(name for name in direct if "Subscribe" not in name)
    small = ""
    if len(named) < len(direct):
        named.append("the market-data subscriptions")
        small = " (a subscription of one instrument)"
    return textwrap.fill(DIRECT % (", ".join(named), small), 97, initial_indent="  ",
                         subsequent_indent="      ", break_on_hyphens=False)


def form_lines(cbs):
    """The descriptions of the notice forms that cbs (the callbacks the header declares, each with
    a name and a signature) use."""
    forms = []
    if any(cb.name.startswith("OnErrRtn") for cb in cbs):
        forms.append(ERR_RETURN_FORM)
    if any("unsigned long" in cb.sig.params for cb in cbs):
        forms.append(SEQ_RETURN_FORM)
    elif any(cb.name.startswith("OnRtn") for cb in cbs):
        forms.append(RETURN_FORM)
    return "\n".join(forms)


def contract_lines(ops, cbs):
    """The contract block as comment lines. ops and cbs: the operation rows and the callbacks that
    the header declares; the ReqQry operations outside the query limiter and the operations sent
    at once are named from their roads, so the block names no operation that the header lacks,
    and the notice forms are those of cbs."""
    free = [op.name for op in ops if op.name.startswith("ReqQry") and op.road != "query"]
    others = [op.name for op in ops if op.road == "query" and not op.name.startswith("ReqQry")]
    text = ""
    if free:
        text += " but " + " and ".join([", ".join(free[:-1]), free[-1]] if len(free) > 1 else free)
    if others:
        text += ", and " + ", ".join(others)
    report = "; GetFrontInfo reports it" if any(op.name == "GetFrontInfo" for op in ops) else ""
    limits = LIMITS % {"free": text, "report": report}
    body = CONTRACT % {"limits": textwrap.fill(limits, 97), "direct": direct_lines(ops),
                       "forms": form_lines(cbs)}
    out = CONTRACT_HEADING.split("\n") + ["//"]
    for line in body.split("\n"):
        out.append(("// " + line) if line else "//")
    return out


def undeclared_names(lines, all_ops, declared):
    """The operations of the table that the lines name but the header does not declare (declared:
    the names the header declares), in table order."""
    text = "\n".join(lines)
    return [op.name for op in all_ops
            if op.name not in declared and re.search(r"\b%s\b" % op.name, text)]
