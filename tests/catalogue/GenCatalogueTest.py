#!/usr/bin/env python3
"""The catalogue generator refuses definitions that would build a wrong or unusable catalogue,
and emits what a small valid definition describes."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
GENERATOR = os.path.join(TOOLS, "gen_catalogue.py")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, TOOLS)
import gen_catalogue  # noqa: E402

GOOD = '''record Pair 0x0001 public "a"
  short      Series
  int        Number secret
end
'''


ROOT = tempfile.mkdtemp(prefix="gen_catalogue_test.")
atexit.register(shutil.rmtree, ROOT, ignore_errors=True)


def write_records(files, order=None):
    """Writes the .def files and their ORDER into a new folder; returns (records dir, tmp dir)."""
    tmp = tempfile.mkdtemp(dir=ROOT)
    records = os.path.join(tmp, "records")
    os.mkdir(records)
    for name, text in files.items():
        with open(os.path.join(records, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(records, "ORDER"), "w", encoding="utf-8") as f:
        f.write("# files\n" + "\n".join(order if order is not None else files) + "\n")
    return records, tmp


def refusal(files, order=None):
    """The generator's reason for refusing the files, or None when it reads them."""
    records, _ = write_records(files, order)
    try:
        gen_catalogue.read_catalogue(records)
    except gen_catalogue.DefError as e:
        return str(e)
    return None


def run(files, order=None):
    """Runs the generator as the build does; returns (exit code, stderr, output dir)."""
    records, tmp = write_records(files, order)
    out = os.path.join(tmp, "out")
    proc = subprocess.run([sys.executable, GENERATOR, "--records", records, "--out", out],
                          capture_output=True, text=True)
    return proc.returncode, proc.stderr, out


def record(members, header='record R 0x0002 internal "t"'):
    return header + "\n" + "".join("  %s\n" % m for m in members) + "end\n"


class GenCatalogueTest(unittest.TestCase):
    def test_refuses_broken_definitions(self):
        cases = [
            ("101 members", {"a.def": record(["int M%d" % i for i in range(101)])}, "more than 100"),
            ("uppercase FID", {"a.def": record(["int A"], 'record R 0x00AB public "t"')}, "FID"),
            ("short FID", {"a.def": record(["int A"], 'record R 0x12 public "t"')}, "FID"),
            ("visibility", {"a.def": record(["int A"], 'record R 0x0001 open "t"')}, "public"),
            ("duplicate member", {"a.def": record(["int A", "char A"])}, "two members"),
            ("duplicate stem", {"a.def": GOOD, "b.def": GOOD.replace("0x0001", "0x0002")},
             "already defined"),
            ("unknown type", {"a.def": record(["long A"])}, "cannot read"),
            ("empty array", {"a.def": record(["char[0] A"])}, "no room"),
            ("unknown flag", {"a.def": record(["int A hidden"])}, "unknown flag"),
            ("keyword name", {"a.def": record(["int class"])}, "reserved"),
            ("no members", {"a.def": record([])}, "no members"),
            ("not closed", {"a.def": 'record R 0x0001 public "t"\n  int A\n'}, "not closed"),
            ("member outside", {"a.def": "  int A\n"}, "outside"),
            ("not GBK", {"a.def": record(["int A"], 'record R 0x0001 public "\u00e9\u20ac\U0001F600"')},
             "GBK"),
            ("long text", {"a.def": record(["int A"], 'record R 0x0001 public "%s"' % ("\u5408" * 51))},
             "GBK bytes"),
        ]
        for name, files, message in cases:
            with self.subTest(name):
                reason = refusal(files)
                self.assertIsNotNone(reason)
                self.assertIn(message, reason)

    def test_order_lists_every_file_once(self):
        self.assertIn("not listed: b.def",
                      refusal({"a.def": GOOD, "b.def": "# nothing yet\n"}, order=["a.def"]))
        self.assertIn("listed twice", refusal({"a.def": GOOD}, order=["a.def", "a.def"]))
        # The command line reports a refusal as a failure, with the file and line.
        code, err, _ = run({"a.def": record(["long A"])})
        self.assertNotEqual(code, 0)
        self.assertIn("a.def:2: cannot read", err)

    def test_emits_record_descriptor_twin_and_checks(self):
        struct = "struct Info\n  char[5] Address\n  int Freq\nend\n"
        code, err, out = run({"a.def": GOOD.replace('"a"', '"\u54cd\u5e94"') + struct})
        self.assertEqual(code, 0, err)
        with open(os.path.join(out, "MoxData.h")) as f:
            header = f.read()
        with open(os.path.join(out, "MoxData.cpp")) as f:
            source = f.read()
        with open(os.path.join(out, "MoxDataChecks.cpp")) as f:
            checks = f.read()
        with open(os.path.join(out, "include", "QometMoxlUserApiStruct.h")) as f:
            public = f.read()
        self.assertIn("constexpr int kMoxRecordCount = 1;", header)
        self.assertIn("    short Series;\n    int Number;\n", header)
        self.assertNotIn("CMOXInfoField", header)
        self.assertIn('SetupMember(FT_WORD, offsetof(CMOXPairField, Series), 2, "Series");', source)
        self.assertIn('SetupMember(FT_INT, offsetof(CMOXPairField, Number), 4, "Number", true);',
                      source)
        # GBK bytes of the description, escaped so that the source stays ASCII.
        self.assertIn('"\\xcf\\xec\\xd3\\xa6"', source)
        self.assertIn("offsetof(CQometMoxlPairField, Number) == offsetof(CMOXPairField, Number)",
                      checks)
        self.assertIn("struct CQometMoxlInfoField {\n    char Address[5];\n    int Freq;\n};",
                      public)
        for text in (header, source, checks, public):
            self.assertTrue(text.startswith("// Generated by tools/gen_catalogue.py"))
            text.encode("ascii")

    def test_comments_each_public_record(self):
        # name: (record, comment lines above its public twin)
        cases = {
            "name as words": (record(["int A"], 'record QryDRTransfer 0x0003 public "q"'),
                              "// Query for DR transfer (record 0x0003).\n"),
            "about line": (record(['about "An order as entered"', "int A"],
                                  'record InputOrder 0x0004 public "o"'),
                           "// An order as entered (record 0x0004).\n"),
            "widened members": (record(["char[31] OldInstrumentID", "char[16] OldIPAddress",
                                        "char[81] InstrumentID", "char[33] IPAddress"],
                                       'record Quote 0x0005 public "q"'),
                                "// Quote (record 0x0005).\n// Fill InstrumentID and IPAddress; "
                                "OldInstrumentID and OldIPAddress are the narrow forms kept in\n"),
            "widened member the about line names": (
                record(['about "A login; IPAddress is sent empty"', "char[16] OldIPAddress",
                        "char[33] IPAddress"], 'record Login 0x0006 public "l"'),
                "// A login; IPAddress is sent empty (record 0x0006).\nstruct"),
        }
        for what, (text, comment) in cases.items():
            with self.subTest(what):
                code, err, out = run({"a.def": text})
                self.assertEqual(code, 0, err)
                with open(os.path.join(out, "include", "QometMoxlUserApiStruct.h")) as f:
                    self.assertIn(comment, f.read())
        self.assertIn('about "<ASCII text>"',
                      refusal({"a.def": record(['about "\u54cd"', "int A"])}))


if __name__ == "__main__":
    unittest.main()
