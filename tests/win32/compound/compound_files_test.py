"""Compound files held against independent readers and writers of the
format: what the platform writes is read back by olefile and by gsf, what
gsf, ruby-ole and write_compound.py write is read by the platform, and a
timeline saved by one process is loaded by another.

    compound_files_test.py COMPOUND_TOOL CUEMARK_FILE_HOST REAL_CFB_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

import olefile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = HOST = REAL_CFB = None


def pattern(size, seed):
    return bytes((seed + 131 * i + (i >> 9)) & 0xFF for i in range(size))


def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def clsid_text(clsid):
    """olefile gives the null class as an empty string."""
    return (clsid or NULL.strip("{}")).upper()


def name_key(name):
    """Shorter names first, then by each character's simple upper case (a
    character whose full upper case is longer, as "\u00df", keeps its own),
    then, for names that holds to be one, by their code points."""
    return (len(name), "".join(c.upper() if len(c.upper()) == 1 else c for c in name), name)


CLSID_A = "{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}"
CLSID_B = "{00020906-0000-0000-C000-000000000046}"
NULL = "{00000000-0000-0000-0000-000000000000}"

# Sizes on both sides of the mini-stream cutoff and of sector ends; names of
# 31 characters, with spaces and beyond ASCII; sibling sets large enough for
# trees of several levels.
TREE = [
    ("R", CLSID_A, "5"),
    ("F", "Cuemark Data", 100, 1),
    ("F", "empty", 0, 2),
    ("F", "mini edge", 4095, 3),
    ("F", "cutoff", 4096, 4),
    ("F", "big", 70000, 5),
    ("F", "A name of thirty-one characters", 513, 6),
    ("S", "Sub \u00e9t\u00e9", CLSID_B, "a0"),
    ("F", "Sub \u00e9t\u00e9/inner", 64, 7),
    ("S", "Sub \u00e9t\u00e9/Deeper", NULL, "0"),
    ("F", "Sub \u00e9t\u00e9/Deeper/leaf", 5000, 8),
] + [("F", "many/s%02d" % i, i * 37, i) for i in range(40)]
TREE.insert(7, ("S", "many", NULL, "0"))


def tree_text(tree):
    return "".join("\t".join(str(f) for f in line) + "\n" for line in tree)


def expected_listing(tree):
    """What compound_tool list prints for a file made from tree."""
    root = next(line for line in tree if line[0] == "R")
    entries = {}
    for line in tree:
        if line[0] == "S":
            entries[line[1]] = "S\t%s\t%s\t%s" % (line[1], line[2], line[3])
        elif line[0] == "F":
            entries[line[1]] = "F\t%s\t%d\t%s" % (line[1], line[2], fnv(pattern(line[2], line[3])))
    def order(path):
        return [name_key(part) for part in path.split("/")]
    lines = ["R\t%s\t%s" % (root[1], root[2])]
    lines += [entries[path] for path in sorted(entries, key=order)]
    return "\n".join(lines) + "\n"


def streams_of(tree):
    return {line[1]: pattern(line[2], line[3]) for line in tree if line[0] == "F"}


def olefile_streams(ole, entry=None, prefix=""):
    """Every stream olefile's directory holds, by path, read by its entry."""
    streams = {}
    for kid in (entry or ole.root).kids:
        if kid.entry_type == olefile.STGTY_STREAM:
            streams[prefix + kid.name] = ole._open(kid.isectStart, kid.size).read()
        else:
            streams.update(olefile_streams(ole, kid, prefix + kid.name + "/"))
    return streams


def run(*args, stdin=None):
    result = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args, result.returncode, result.stderr.decode()))
    return result.stdout


class CompoundFiles(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write_ours(self, name, tree, *options):
        path = self.path(name)
        run(TOOL, "write", path, *options, stdin=tree_text(tree).encode())
        return path

    def check_red_black(self, ole):
        """Each storage's children form a binary search tree in name order
        with valid colours: no red child of a red entry, black roots, and the
        same number of black entries on every path."""
        entries = ole.direntries

        def walk(sid, low, high):
            if sid == olefile.NOSTREAM:
                return 1
            e = entries[sid]
            key = name_key(e.name)
            self.assertTrue(low is None or low < key, e.name)
            self.assertTrue(high is None or key < high, e.name)
            for side in (e.sid_left, e.sid_right):
                if side != olefile.NOSTREAM and e.color == 0:
                    self.assertEqual(entries[side].color, 1, "red child of red %s" % e.name)
            left = walk(e.sid_left, low, key)
            right = walk(e.sid_right, key, high)
            self.assertEqual(left, right, "black height at %s" % e.name)
            return left + (1 if e.color == 1 else 0)

        for e in entries:
            if e is not None and e.entry_type in (olefile.STGTY_ROOT, olefile.STGTY_STORAGE):
                if e.sid_child != olefile.NOSTREAM:
                    self.assertEqual(entries[e.sid_child].color, 1, "red top under %s" % e.name)
                walk(e.sid_child, None, None)

    def check_with_olefile(self, path, tree):
        with olefile.OleFileIO(path) as ole:
            for line in tree:
                if line[0] == "F":
                    self.assertEqual(ole.openstream(line[1]).read(), pattern(line[2], line[3]), line[1])
                elif line[0] == "S":
                    self.assertEqual(ole.get_type(line[1]), olefile.STGTY_STORAGE)
                    self.assertEqual(clsid_text(ole.getclsid(line[1])), line[2].strip("{}"))
                    entry = ole.direntries[ole._find(line[1])]
                    self.assertEqual(entry.dwUserFlags, int(line[3], 16))
                else:
                    self.assertEqual(clsid_text(ole.root.clsid), line[1].strip("{}"))
                    self.assertEqual(ole.root.dwUserFlags, int(line[2], 16))
            streams = sorted("/".join(p) for p in ole.listdir(streams=True, storages=False))
            self.assertEqual(streams, sorted(line[1] for line in tree if line[0] == "F"))
            self.check_red_black(ole)

    def check_with_gsf(self, path, tree):
        listed = {}
        for text in run("gsf", "list", path).decode("utf-8").splitlines()[1:]:
            m = re.match(r"^([df])\s+(\d+) (.+)$", text)
            self.assertIsNotNone(m, text)
            listed[m.group(3)] = (m.group(1), int(m.group(2)))
        for line in tree:
            if line[0] == "S":
                self.assertEqual(listed[line[1]], ("d", 0))
            if line[0] == "F":
                self.assertEqual(listed[line[1]], ("f", line[2]))
                if line[2] < 200000:
                    self.assertEqual(run("gsf", "cat", path, line[1]), pattern(line[2], line[3]), line[1])

    def check_version(self, path, version):
        """The header of a version-3 or version-4 file, as the format has it."""
        with open(path, "rb") as f:
            data = f.read()
        sector = 512 if version == 3 else 4096
        major, byte_order, shift = struct.unpack_from("<HHH", data, 26)
        self.assertEqual((major, byte_order, shift), (version, 0xFFFE, 9 if version == 3 else 12))
        directory_sectors, _, first_directory = struct.unpack_from("<III", data, 40)
        self.assertEqual(len(data) % sector, 0)
        if version == 3:
            self.assertEqual(directory_sectors, 0)
        else:
            self.assertEqual(data[512:4096], bytes(3584), "the rest of the header sector")
            with olefile.OleFileIO(path) as ole:
                chain, at = 0, first_directory
                while at != 0xFFFFFFFE:
                    chain, at = chain + 1, ole.fat[at]
            self.assertEqual(directory_sectors, chain)

    def test_files_we_write_are_read_by_olefile_and_gsf(self):
        for options in ((), ("--transacted",), ("--version4",), ("--transacted", "--version4")):
            with self.subTest(options=options):
                path = self.write_ours("ours.cfb", TREE, *options)
                self.check_version(path, 4 if "--version4" in options else 3)
                self.check_with_olefile(path, TREE)
                self.check_with_gsf(path, TREE)
                self.assertEqual(run(TOOL, "list", path).decode("utf-8"), expected_listing(TREE))
                # Saved again, a file keeps its version.
                run(TOOL, "apply", path, stdin=b"F\tmany/s07\t9000\t77\n")
                self.check_version(path, 4 if "--version4" in options else 3)
                changed = [l if l[1] != "many/s07" else ("F", "many/s07", 9000, 77) for l in TREE]
                self.check_with_olefile(path, changed)
                self.assertEqual(run(TOOL, "list", path).decode("utf-8"), expected_listing(changed))

    def test_files_saved_while_another_open_holds_them_are_read_by_olefile_and_gsf(self):
        # Shared saves write the new content past the old or, where it fits,
        # before it: each is a whole file, and the file stays near its size.
        for version in (3, 4):
            with self.subTest(version=version):
                path = self.write_ours("shared.cfb", TREE, *(("--version4",) if version == 4 else ()))
                compact = os.path.getsize(path)
                tree = TREE
                for generation in range(4):
                    change = ("F", "big", 70000 + 1000 * generation, 50 + generation)
                    tree = [change if line[1] == "big" else line for line in tree]
                    run(TOOL, "apply", path, "--shared", stdin=tree_text([change]).encode())
                    self.check_version(path, version)
                    self.check_with_olefile(path, tree)
                    self.check_with_gsf(path, tree)
                    self.assertEqual(run(TOOL, "list", path).decode("utf-8"), expected_listing(tree))
                    self.assertLess(os.path.getsize(path), 4 * compact)

    def test_real_version_4_files_stay_version_4_when_saved_again(self):
        samples = os.path.join(REAL_CFB, "samples")
        if not os.path.isdir(samples):
            print("SKIPPED: NO REAL COMPOUND FILES at %s" % REAL_CFB, file=sys.stderr)
            self.skipTest("no real compound files at %s" % REAL_CFB)
        found = []
        for folder, _, names in os.walk(samples):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    head = f.read(28)
                if head[:8] == bytes.fromhex("D0CF11E0A1B11AE1") and head[26:28] == b"\x04\x00":
                    found.append(os.path.join(folder, name))
        self.assertTrue(found, "no version-4 file among the real ones")
        for source in sorted(found):
            with self.subTest(file=os.path.relpath(source, samples)):
                path = self.path("real.cfb")
                shutil.copyfile(source, path)
                with olefile.OleFileIO(source) as ole:
                    streams = olefile_streams(ole)
                run(TOOL, "apply", path, stdin=b"F\tCuemark Data\t100\t1\n")
                self.check_version(path, 4)
                streams["Cuemark Data"] = pattern(100, 1)
                with olefile.OleFileIO(path) as ole:
                    self.assertEqual(olefile_streams(ole), streams)
                self.assertIn(b"Cuemark Data", run("gsf", "list", path))

    def test_names_that_only_letters_beyond_latin_set_apart_keep_the_formats_order(self):
        # Same-length siblings whose order changes once every letter is upper
        # cased: long s sorts with S, the Armenian, Cherokee, circled and
        # Greek small letters with their capitals, a title-case digraph with
        # its capital.
        names = ["\u017fa", "Sb", "Ta", "\u01c6x", "\u01c5y", "\u01c4w", "\u0561a", "\u0532b",
                 "\uab70a", "\u13a1b", "\u24d0a", "\u24b7b", "\u1fbea", "\u0399b", "\u0250a", "\u00dfa"]
        tree = [("R", NULL, "0"), ("S", "folder", NULL, "0")]
        for i, name in enumerate(names):
            tree.append(("F", name, 10 + i, i))
            tree.append(("F", "folder/" + name, 600 + i, i + 50))
        path = self.write_ours("letters.cfb", tree)
        self.check_with_olefile(path, tree)
        self.assertEqual(run(TOOL, "list", path).decode("utf-8"), expected_listing(tree))
        for line in tree:
            if line[0] == "F":
                self.assertEqual(run(TOOL, "cat", path, line[1]), pattern(line[2], line[3]), line[1])

    def test_names_the_format_holds_to_be_one_are_all_read(self):
        # Written by a tool of a narrower upper case: a long s beside "S", a
        # small dz beside its capital, a stream beside a storage.
        tree = [("R", NULL, "0"), ("F", "\u017fa", 10, 1), ("F", "SA", 20, 2), ("F", "\u01c6", 5000, 3),
                ("F", "\u01c4", 30, 4), ("S", "\u017fub", NULL, "0"), ("F", "\u017fub/x", 40, 5),
                ("F", "SUB", 50, 6)]
        for version in (3, 4):
            with self.subTest(version=version):
                path = self.path("pairs-%d.cfb" % version)
                run(sys.executable, os.path.join(HERE, "write_compound.py"), path, "--version", str(version),
                    stdin=tree_text(tree).encode())
                # olefile looks names up without regard to case, so its
                # directory is walked.
                with olefile.OleFileIO(path) as ole:
                    self.check_red_black(ole)
                    self.assertEqual(olefile_streams(ole), streams_of(tree))
                self.assertEqual(run(TOOL, "list", path).decode("utf-8"), expected_listing(tree))
                for line in tree:
                    if line[0] == "F":
                        self.assertEqual(run(TOOL, "cat", path, line[1]), pattern(line[2], line[3]), line[1])

    def test_a_large_file_with_a_difat_is_read_by_olefile_and_gsf(self):
        tree = [("R", NULL, "0"), ("F", "huge", 9 * 1024 * 1024, 9), ("F", "small", 10, 1)]
        path = self.write_ours("large.cfb", tree)
        with open(path, "rb") as f:
            header = f.read(76)
        self.assertGreater(int.from_bytes(header[44:48], "little"), 109, "more FAT sectors than the header lists")
        self.assertGreater(int.from_bytes(header[72:76], "little"), 0, "DIFAT sectors")
        huge = pattern(tree[1][2], 9)
        with olefile.OleFileIO(path) as ole:
            self.assertEqual(ole.openstream("huge").read(), huge)
        self.assertEqual(run("gsf", "cat", path, "huge"), huge)
        self.assertEqual(run(TOOL, "cat", path, "huge"), huge)

    def test_files_write_compound_writes_are_read_by_ours(self):
        for version, fat_sectors in ((3, 0), (4, 0), (3, 300), (4, 150)):
            with self.subTest(version=version, fat_sectors=fat_sectors):
                path = self.path("written-%d-%d.cfb" % (version, fat_sectors))
                run(sys.executable, os.path.join(HERE, "write_compound.py"), path, "--version", str(version),
                    "--fat-sectors", str(fat_sectors), stdin=tree_text(TREE).encode())
                self.check_with_olefile(path, TREE)  # the writer itself is sound
                self.assertEqual(run(TOOL, "list", path).decode("utf-8"), expected_listing(TREE))

    def test_files_ruby_ole_writes_are_read_by_ours(self):
        tree = [("R", NULL, "0")] + [(l[0], l[1], NULL, "0") if l[0] == "S" else l for l in TREE if l[0] != "R"]
        path = self.path("ruby.ole")
        run("ruby", os.path.join(HERE, "write_with_ruby_ole.rb"), path, stdin=tree_text(tree).encode())
        self.assertEqual(run(TOOL, "list", path).decode("utf-8"), expected_listing(tree))

    def test_files_gsf_writes_are_read_by_ours(self):
        source = self.path("source")
        os.makedirs(os.path.join(source, "sub"))
        files = {"big": pattern(9000, 1), "small": pattern(10, 2), "sub/inner": pattern(4096, 3),
                 "sub/empty": b""}
        for name, data in files.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        path = self.path("gsf.ole")
        subprocess.run(["gsf", "createole", path, "big", "small", "sub"], cwd=source, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listing = run(TOOL, "list", path).decode("utf-8").splitlines()
        for name, data in files.items():
            self.assertIn("F\t%s\t%d\t%s" % (name, len(data), fnv(data)), listing)
            self.assertEqual(run(TOOL, "cat", path, name), data)

    def test_a_timeline_saved_by_one_process_is_loaded_by_another(self):
        path = self.path("timeline.cfb")
        saved = run(HOST, "save", path).decode()
        loaded = run(HOST, "load", path).decode()
        self.assertIn("name 'Shot A'", saved)
        self.assertEqual(loaded, saved)
        data = next(line for line in saved.splitlines() if line.startswith("Cuemark Data"))
        with olefile.OleFileIO(path) as ole:
            self.assertEqual(ole.listdir(), [["Cuemark Data"]])
            self.assertEqual(ole.openstream("Cuemark Data").read(), bytes.fromhex(data[len("Cuemark Data"):]))
        self.assertIn(b"Cuemark Data", run("gsf", "list", path))


if __name__ == "__main__":
    TOOL, HOST, REAL_CFB = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1])
