"""Property sets held against olefile: what the platform writes, olefile's
metadata reader reads; and the summary information of real files reads as
olefile reads it.

    property_sets_test.py PROPERTY_TOOL REAL_CFB_DIR
"""
import datetime
import json
import os
import subprocess
import sys
import tempfile
import unittest

import olefile

TOOL = REAL_CFB = None

# What property_tool write puts in its file.
SUMMARY = {
    "title": "Cue sheet \u00e9t\u00e9",
    "subject": "Timeline",
    "author": "Ren\u00e9e Fa\u00e7on",
    "keywords": "cues; marks",
    "comments": "Two lines:\r\nthe second",
    "template": "Normal",
    "last_saved_by": "Editor",
    "revision_number": "7",
    "creating_application": "cuemark property_tool",
}
DOCUMENT = {"category": "Show", "manager": "Ma\u00eetre", "company": "Cuemark Works"}
CREATED = 132002352000000000  # 100-ns ticks since 1601: 2019-04-20 12:00 UTC


def filetime(ticks):
    return datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=ticks // 10)


def run(*args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args, result.returncode, result.stderr.decode()))
    return result.stdout


def dump(path):
    return json.loads(run(TOOL, "dump", path).decode("utf-8"))


def ansi(text):
    """Windows-1252 as the platform encodes it (the five bytes the code page
    leaves undefined stand for U+0081 and the like)."""
    out = bytearray()
    for c in text:
        if ord(c) in (0x81, 0x8D, 0x8F, 0x90, 0x9D):
            out.append(ord(c))
        else:
            out += c.encode("cp1252", errors="replace")
    return bytes(out)


def real_files():
    for folder, _, names in os.walk(REAL_CFB):
        for name in sorted(names):
            path = os.path.join(folder, name)
            try:
                if olefile.isOleFile(path):
                    yield path
            except OSError:
                continue


class WhatWeWrite(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def check(self, options, codepage):
        path = os.path.join(self.folder.name, "props.cfb")
        run(TOOL, "write", path, *options)
        with olefile.OleFileIO(path) as ole:
            meta = ole.get_metadata()
        self.assertEqual(meta.codepage, codepage)
        self.assertEqual(meta.codepage_doc, codepage)
        for attribute, text in SUMMARY.items():
            # olefile gives the bytes of a code-page string, which in a
            # Unicode set it reads as UTF-16 with the zero bytes left out.
            self.assertEqual(getattr(meta, attribute), ansi(text), attribute)
        for attribute, text in DOCUMENT.items():
            self.assertEqual(getattr(meta, attribute), ansi(text), attribute)
        self.assertEqual(meta.total_edit_time, 3600)
        self.assertEqual(meta.create_time, filetime(CREATED))
        self.assertEqual(meta.last_saved_time, filetime(CREATED + 864000000000))
        self.assertIsNone(meta.last_printed)
        self.assertEqual((meta.num_pages, meta.num_words, meta.num_chars, meta.security), (3, 1234, 5678, 0))
        self.assertEqual((meta.lines, meta.links_dirty), (42, False))

        # And the platform reads back all three sets, the user-defined
        # properties by name.
        sets = dump(path)
        self.assertEqual([sets[s]["codepage"] for s in ("summary", "document", "user")], [codepage] * 3)
        title = next(p for p in sets["summary"]["properties"] if p[0] == 2)
        self.assertEqual(bytes.fromhex(title[3]), ansi(SUMMARY["title"]))
        user = [(p[1], p[2], p[3]) for p in sets["user"]["properties"] if p[1] is not None]
        self.assertEqual(user, [("Reel", 30, ansi("R2").hex()), ("Approved", 11, True)])

    def test_unicode_sets_read_by_olefile(self):
        self.check([], 1200)

    def test_ansi_sets_read_by_olefile(self):
        self.check(["--ansi"], 1252)


class RealFiles(unittest.TestCase):
    def same(self, ours, theirs, codepage, where):
        """Compares the properties of one section for the types olefile reads."""
        self.assertEqual(ours["codepage"] & 0xFFFF, theirs.get(1, 1252) & 0xFFFF, where)
        by_id = {p[0]: p for p in ours["properties"]}
        compared = 0
        for pid, value in theirs.items():
            if pid in (0, 1) or value is None:
                continue
            self.assertIn(pid, by_id, "%s: property %d" % (where, pid))
            _, _, vt, mine = by_id[pid]
            what = "%s: property %d (type %d)" % (where, pid, vt)
            if vt == 30:  # a code-page string
                mine = bytes.fromhex(mine)
                if codepage == 1200:
                    self.assertEqual(mine, ansi(value.decode("latin-1")) if isinstance(value, bytes) else ansi(value), what)
                else:
                    self.assertEqual(mine, value.split(b"\0")[0], what)
            elif vt == 31:
                self.assertEqual(mine, value.rstrip("\0"), what)
            elif vt in (2, 3, 19, 11):
                self.assertEqual(mine, value, what)
            elif vt == 64:
                self.assertEqual(mine // 10000000, value, what)
            else:
                continue
            compared += 1
        return compared

    def test_summary_information_reads_as_olefile_reads_it(self):
        if not os.path.isdir(REAL_CFB):
            print("SKIPPED: no real compound files at %s" % REAL_CFB, file=sys.stderr)
            self.skipTest("no real compound files at %s" % REAL_CFB)
        files = sets = properties = 0
        for path in real_files():
            try:
                ole = olefile.OleFileIO(path)
            except Exception:  # olefile refuses it; so may we
                continue
            with ole:
                streams = [(name, key) for name, key in (("\x05SummaryInformation", "summary"),
                                                         ("\x05DocumentSummaryInformation", "document"))
                           if ole.exists(name)]
                if not streams:
                    continue
                theirs = {key: ole.getproperties(name, convert_time=False) for name, key in streams}
            files += 1
            ours = dump(path)
            for key, props in theirs.items():
                where = "%s %s" % (os.path.relpath(path, REAL_CFB), key)
                self.assertIn(key, ours, where)
                properties += self.same(ours[key], props, props.get(1, 1252) & 0xFFFF, where)
                sets += 1
        print("compared %d properties in %d sets of %d files" % (properties, sets, files), file=sys.stderr)
        self.assertGreater(files, 40)


if __name__ == "__main__":
    TOOL, REAL_CFB = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
