#!/usr/bin/env python3
"""The three generated interface headers state the same contract, word for word but for the
operations it names from the table (each header names those it declares), and name every
parameter of every operation and callback.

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


def without_named_operations(block):
    """The block without the parts that name operations from the table: the -9 entry of the
    results and the rate-limited queries' paragraph."""
    out, skipping = [], False
    for line in block:
        if line.startswith("//   -9") or line.startswith("// Rate-limited queries"):
            skipping = True
        elif skipping and (line == "//" or line.startswith("// Operations that return")):
            skipping = False
        if not skipping:
            out.append(line)
    return out


def declarations(text):
    """Every virtual declaration of the header, joined onto one line."""
    return [" ".join(m.split()) for m in re.findall(r"^    virtual [^;{]*", text, re.M)]


class InterfaceContractTest(unittest.TestCase):
    def test_the_headers_carry_one_contract(self):
        blocks = {name: contract_block(read(name)) for name in HEADERS}
        engine = blocks[HEADERS[0]]
        self.assertGreater(len(engine), 40)
        self.assertTrue(all(line.startswith("//") for line in engine))
        # The project's line width.
        self.assertLessEqual(max(len(line) for line in engine), 100)
        for name in HEADERS[1:]:
            with self.subTest(name):
                self.assertEqual(without_named_operations(engine),
                                 without_named_operations(blocks[name]))
        text = "\n".join(engine)
        for fact in ("every operation but Join", "returns 1 then", "no\n// callback starts",
                     "-8  10,000 requests", "-9  a request sent at once", "0x2001", "4040",
                     "every ReqQry<X> operation but ReqQryMaxOrderVolume and"):
            self.assertIn(fact, text)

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
