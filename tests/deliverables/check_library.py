#!/usr/bin/env python3
"""Checks a built client library: its defined dynamic symbols (demangled) against the expected
list, and its DT_NEEDED entries against the libraries it must and must not need.

  check_library.py LIBRARY --expected FILE [--needs NAME ...] [--not-needs NAME ...]
                   [--no-path DIR ...]

With --no-path, the library's bytes must not hold any DIR (the build machine's source and build
trees): the paths it records (__FILE__ in error lines, debug information) are relative to them.

The expected list holds one demangled symbol a line; '#' starts a comment, and a line "? NAME"
names a symbol that may or may not be there (type information of a class whose virtual
functions are all inline is emitted only where a compiler needs it). Symbols that the
sanitizer instrumentation adds (__asan*, __odr_asan*, __tsan*, __ubsan*, __sanitizer*) are left
out of the comparison."""
import argparse
import re
import subprocess
import sys

SANITIZER = re.compile(r"^(__asan|__odr_asan|__tsan|__ubsan|__sanitizer|__sancov)")


def defined_symbols(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and not SANITIZER.match(parts[2]):
            symbols.add(parts[2])
    return symbols


def needed(library):
    out = subprocess.run(["readelf", "-d", "-W", library], check=True, capture_output=True,
                         text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("--expected", required=True)
    parser.add_argument("--needs", nargs="*", default=[])
    parser.add_argument("--not-needs", nargs="*", default=[])
    parser.add_argument("--no-path", nargs="*", default=[])
    args = parser.parse_args()

    expected, optional = set(), set()
    with open(args.expected, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("? "):
                optional.add(line[2:].strip())
            else:
                expected.add(line)
    actual = defined_symbols(args.library)
    failed = False
    for name in sorted(actual - expected - optional):
        print(f"exported but not expected: {name}")
        failed = True
    for name in sorted(expected - actual):
        print(f"expected but not exported: {name}")
        failed = True

    entries = needed(args.library)
    for stem in args.needs:
        if not any(e.startswith(stem + ".") for e in entries):
            print(f"does not need {stem}: {entries}")
            failed = True
    for stem in args.not_needs:
        if any(e.startswith(stem + ".") for e in entries):
            print(f"needs {stem}, which it must not: {entries}")
            failed = True
    if args.no_path:
        with open(args.library, "rb") as f:
            data = f.read()
        for directory in args.no_path:
            # The directory itself (a compilation directory) or a path below it.
            match = re.search(re.escape(directory.rstrip("/").encode()) + b"[/\\0]", data)
            if match:
                found = match.start()
                end = data.find(b"\0", found)
                print("holds a path of the build machine: "
                      f"{data[found:end].decode(errors='replace')}")
                failed = True
    if failed:
        return 1
    print(f"{args.library}: {len(actual)} symbols as expected; needs {' '.join(entries)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
