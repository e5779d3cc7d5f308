#!/usr/bin/env python3
"""Writes platform/win32/src/uppercase.cpp: the simple upper-case mapping of
every UTF-16 code unit of the Basic Multilingual Plane, which compound-file
names compare under, taken from the Unicode Character Database.

    tools/make_uppercase_table.py [UnicodeData.txt] [OUTPUT]

The data file defaults to the one Debian's unicode-data package installs;
the output to the file in the tree, which is committed: neither a build nor a
test runs this script.
"""
import os
import re
import sys

DEFAULT_DATA = "/usr/share/unicode/UnicodeData.txt"
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(HERE, "..", "platform", "win32", "src", "uppercase.cpp")
PER_LINE = 5


def simple_uppercase(path):
    """(code unit, upper case) for every BMP character with a simple
    upper-case mapping (field 12) that is itself in the BMP."""
    pairs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15 or not fields[12]:
                continue
            code, upper = int(fields[0], 16), int(fields[12], 16)
            if code <= 0xFFFF and upper <= 0xFFFF:
                pairs.append((code, upper))
    return sorted(pairs)


def unicode_version(path):
    """The version the data file names beside itself (ReadMe.txt), if any."""
    readme = os.path.join(os.path.dirname(path), "ReadMe.txt")
    try:
        with open(readme, encoding="utf-8") as f:
            m = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
            return m.group(1) if m else None
    except OSError:
        return None


def main(argv):
    data = argv[1] if len(argv) > 1 else DEFAULT_DATA
    output = argv[2] if len(argv) > 2 else DEFAULT_OUTPUT
    pairs = simple_uppercase(data)
    version = unicode_version(data)
    rows = []
    for i in range(0, len(pairs), PER_LINE):
        rows.append("    " + " ".join("{0x%04X, 0x%04X}," % p for p in pairs[i:i + PER_LINE]))
    text = """// The simple upper-case mapping of the Basic Multilingual Plane%s, under
// which compound-file names compare. Written by tools/make_uppercase_table.py
// from the Unicode Character Database; not to be edited by hand.
#include <algorithm>
#include <iterator>

#include "codepage.h"

namespace win32 {

namespace {

struct UpperCase {
    char16_t from, to;
};

// Every code unit with a simple upper-case form, in order (%d of them).
constexpr UpperCase kUpperCase[] = {
%s
};

}  // namespace

OLECHAR ToUpperCase(OLECHAR c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? (OLECHAR)(c - 0x20) : c;
    const UpperCase* pEnd = std::end(kUpperCase);
    const UpperCase* p = std::lower_bound(std::begin(kUpperCase), pEnd, c,
                                          [](const UpperCase& e, OLECHAR u) { return e.from < u; });
    return (p != pEnd && p->from == c) ? (OLECHAR)p->to : c;
}

}  // namespace win32
""" % (" (Unicode %s)" % version if version else "", len(pairs), "\n".join(rows))
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    print("%s: %d mappings" % (os.path.relpath(output), len(pairs)))


if __name__ == "__main__":
    main(sys.argv)
