#!/usr/bin/env python3
"""The three generated interface headers state the same contract, word for word but for the
operations it names from the table and the callback forms it describes (each header names those
it declares), and name every parameter of every operation and callback.

Usage: InterfaceContractTest.py <folder of the generated public headers>
"""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # leave no compiled modules in the source tree

HEADERS = ("QometMoxlUserApi.h", "QometMoxlTraderApi.h", "QometMoxlMdApi.h")
HEADING = "// The contract of this interface"
INCLUDE_DIR = None


def read(name):
    with open(os.path.join(INCLUDE_DIR, name), encoding="ascii") as f:
        return f.read()


def contract_block(text):
    """The comment lines from the contract's heading to the include guard."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(HEADING))
    end = next(i for i, line in enumerate(lines) if line.startswith("#ifndef "))
    return lines[start:end]


def without_own_parts(block):
    """The block without the parts that follow what the header declares: the -9 entry of the
    results, the rate-limited queries' paragraph and the notice forms' entries. Each part runs to
    the next blank comment line, the next entry of its list, or the line after the results."""
    out, skipping = [], False
    for line in block:
        if line.startswith(("//   -9", "// Rate-limited", "//   OnErrRtn<X>", "//   OnRtn<X>")):
            skipping = True
        elif line == "//" or line.startswith("// Operations that return") or \
                (line.startswith("//   ") and not line.startswith("//     ")):
            skipping = False
        if not skipping:
            out.append(line)
    return out


def prose(block):
    """The block's text with its line breaks and comment marks gone."""
    return " ".join(" ".join(line[2:].split()) for line in block)


def declarations(text):
    """Every virtual declaration of the header, joined onto one line."""
    return [" ".join(m.split()) for m in re.findall(r"^    virtual [^;{]*", text, re.M)]


class InterfaceContractTest(unittest.TestCase):
    def test_the_headers_carry_one_contract(self):
        blocks = {name: contract_block(read(name)) for name in HEADERS}
        engine = blocks[HEADERS[0]]
        self.assertGreater(len(engine), 40)
        for name in HEADERS:
            with self.subTest(name):
                self.assertTrue(all(line.startswith("//") for line in blocks[name]))
                # The project's line width.
                self.assertLessEqual(max(len(line) for line in blocks[name]), 100)
        for name in HEADERS[1:]:
            with self.subTest(name):
                self.assertEqual(without_own_parts(engine), without_own_parts(blocks[name]))
        text = prose(engine)
        for fact in ("every operation but Join", "returns 1 then",
                     "From Release on no callback starts", "-8 10,000 requests",
                     "-9 a request sent at once", "0x2001", "4040",
                     "every ReqQry<X> operation but ReqQryMaxOrderVolume and",
                     "is refused (-1, an empty text, nothing done)", "RTLD_LOCAL",
                     "must each have their own flowPath", "nothing blocks on a file",
                     "not sent again on the next session", "without an OnFrontConnected before it",
                     "not proof that the front has it", "Call again later."):
            self.assertIn(fact, text)

    def test_each_header_describes_the_callback_forms_it_declares(self):
        # Only the engine interface has notices with their sequence number; the market-data
        # interface has no error notices.
        err, rtn, seq = ("OnErrRtn<X>(record, rspInfo)", "OnRtn<X>(record)",
                         "OnRtn<X>(record, sequenceNo)")
        for name, forms in ((HEADERS[0], (err, rtn, seq)), (HEADERS[1], (err, rtn)),
                            (HEADERS[2], (rtn,))):
            text = prose(contract_block(read(name)))
            with self.subTest(name):
                for form in (err, rtn, seq):
                    self.assertEqual(form in text, form in forms, form)

    def test_every_parameter_has_a_name(self):
        for name in HEADERS:
            for decl in declarations(read(name)):
                with self.subTest(decl):
                    params = decl[decl.index("(") + 1:decl.rindex(")")]
                    for param in filter(None, (p.strip() for p in params.split(","))):
                        # "Type name" or "Type /*name*/" for the callbacks' empty bodies
                        self.assertRegex(param, r"[\w*] (/\*)?[a-z]\w*(\*/)?$")


if __name__ == "__main__":
    INCLUDE_DIR = sys.argv.pop(1)
    unittest.main()
