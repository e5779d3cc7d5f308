"""Every command of the cuemark tool, run as a user runs it: good files, each
kind of bad file, and round trips through JSON and OpenTimelineIO.

Run as: commands_test.py CASE, with CUEMARK_TOOL naming the tool."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

TOOL = os.environ.get("CUEMARK_TOOL", "cuemark")
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
WRITE_COMPOUND = os.path.join(HERE, "..", "win32", "compound", "write_compound.py")
ERROR_LINE = re.compile(
    r"^cuemark: (?P<file>.+?): 0x(?P<code>[0-9A-F]{8})( (?P<name>[A-Z][A-Z_0-9]+))?: .+$")


def run(*args, check=True):
    result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}): {result.stderr}")
    return result


def renumbered(document):
    """The JSON form with each ID replaced by the order of its first appearance,
    since the library draws new IDs when a tree is built again."""
    ids = {}

    def number(value):
        return ids.setdefault(value, len(ids) + 1)

    def walk(event):
        event["id"] = number(event["id"])
        for sub in event["subEvents"]:
            walk(sub)
        for place in event["children"]:
            if place and "cuemark" in place:
                walk(place["cuemark"])

    def refs(event):
        event["links"] = [number(i) for i in event["links"]]
        for sub in event["subEvents"]:
            refs(sub)
        for place in event["children"]:
            if place and "same" in place:
                place["same"] = number(place["same"])
            elif place:
                refs(place["cuemark"])

    walk(document["root"])
    refs(document["root"])
    return document


def every_event(event):
    yield event
    for sub in event["subEvents"]:
        yield from every_event(sub)
    for place in event["children"]:
        if place and "cuemark" in place:
            yield from every_event(place["cuemark"])


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cuemark-tool-")
        self.demo = self.path("demo.cue")
        run("demo", self.demo)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def json_of(self, cue):
        return json.loads(run("json", cue).stdout)

    def assertLeftNothingBehind(self):
        self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n or "-part" in n], [])


class Demo(ToolCase):
    def test_show_prints_the_tree_indented_by_level(self):
        out = run("show", self.demo).stdout
        lines = out.splitlines()
        self.assertEqual(len(lines), 23)
        self.assertRegex(lines[0], r'^\d+ "Evening programme"  0\.000 - 95\.000 s  '
                                   r'00:00:00:00 - 00:01:35:00  duration 95\.000 s  '
                                   r'\[ordered,overlap,bound\]$')
        cafe = next(l for l in lines if "Scene 2" in l)
        self.assertIn("Café «Crème brûlée» — déjà vu à l’Hôtel Müller & Søn, façade €12,50", cafe)
        self.assertIn("data 27 B", cafe)
        self.assertTrue(cafe.startswith("  ") and not cafe.startswith("   "))
        title = next(l for l in lines if "Title card" in l)
        self.assertTrue(title.startswith("      ") and "inherit-timing" in title)
        self.assertIn("children [", next(l for l in lines if "Scene 1" in l))
        self.assertTrue(any(l.lstrip().startswith("child 0: ") for l in lines))
        self.assertEqual(len(run("show", self.demo, "--depth", "1").stdout.splitlines()), 5)
        self.assertEqual(len(run("show", self.demo, "--depth", "0").stdout.splitlines()), 1)

    def test_stream_and_default_forms_both_read_back(self):
        raw = self.path("raw.cue")
        run("demo", "--stream", raw)
        signature = bytes.fromhex("D0CF11E0A1B11AE1")
        with open(raw, "rb") as f:
            self.assertNotEqual(f.read(8), signature)
        with open(self.demo, "rb") as f:
            self.assertEqual(f.read(8), signature)
        self.assertIn("compound file", run("check", self.demo).stdout)
        self.assertIn("saved stream", run("check", raw).stdout)
        self.assertEqual(renumbered(self.json_of(raw)), renumbered(self.json_of(self.demo)))

    def test_check_says_the_file_is_sound(self):
        out = run("check", self.demo).stdout
        self.assertRegex(out, r"sound: .*23 cuemarks \(20 sub-events, 3 levels deep\), "
                              r"5 child places, 6 links")


class Json(ToolCase):
    def test_import_and_export_round_trip_to_the_same_json_and_tree(self):
        first = self.json_of(self.demo)
        exported = self.path("demo.json")
        run("json", self.demo, "-o", exported)
        back = self.path("back.cue")
        run("import", exported, back)
        second = self.json_of(back)
        self.assertEqual(renumbered(json.loads(json.dumps(second))), renumbered(first))
        # The same tree: show differs in nothing but the IDs.
        strip = lambda text: re.sub(r"\d{6,}", "ID", text)
        self.assertEqual(strip(run("show", back).stdout), strip(run("show", self.demo).stdout))

    def test_json_keeps_every_field(self):
        root = self.json_of(self.demo)["root"]
        cafe = root["subEvents"][2]
        self.assertEqual(cafe["data"], "Y2FtZXJhPUI7bGVucz01MG1tO3N0b3A9Mi44")
        self.assertEqual(cafe["start"], {"ticks": 200000000, "seconds": 20.0,
                                         "timecode": "00:00:20:00"})
        self.assertEqual(cafe["type"], "{5CE7E000-0001-0002-0102-030405060708}")
        opening = root["subEvents"][1]
        self.assertIsNone(opening["children"][1])
        self.assertIn("same", opening["children"][2])
        self.assertFalse(root["subEvents"][0]["ordered"])
        self.assertTrue(root["subEvents"][0]["overlap"])

    def test_hand_written_json_is_imported(self):
        source = self.path("hand.json")
        with open(source, "w") as f:
            json.dump({"root": {"name": "Łódź cut", "subEvents": [
                {"name": "one", "start": 1.5, "duration": 2},
                {"name": "two", "start": {"ticks": 40000000}, "duration": {"seconds": 1}}]}}, f)
        target = self.path("hand.cue")
        result = run("import", source, target)
        self.assertIn("ANSI code page", result.stderr)  # Ł and ó... Ł cannot be kept
        events = self.json_of(target)["root"]["subEvents"]
        self.assertEqual([(e["name"], e["start"]["ticks"], e["duration"]["ticks"]) for e in events],
                         [("one", 15000000, 20000000), ("two", 40000000, 10000000)])


    def test_a_list_that_breaks_its_own_rules_is_kept_and_noted(self):
        source = self.path("odd.json")
        with open(source, "w") as f:
            json.dump({"root": {"duration": 10, "subEvents": [
                {"name": "late", "start": 5, "duration": 1},
                {"name": "early", "start": 1, "duration": 1}]}}, f)
        target = self.path("odd.cue")
        self.assertIn("out of time order", run("import", "--stream", source, target).stderr)
        out = run("check", target).stdout
        self.assertIn("note: the ordered sub-events of", out)
        self.assertIn("sound: saved stream", out)
        names = [e["name"] for e in self.json_of(target)["root"]["subEvents"]]
        self.assertEqual(names, ["late", "early"])


class Otio(ToolCase):
    def test_round_trip_keeps_the_tree(self):
        otio = self.path("demo.otio")
        run("otio", self.demo, "-o", otio)
        with open(otio) as f:
            timeline = json.load(f)
        self.assertEqual(timeline["OTIO_SCHEMA"], "Timeline.1")
        self.assertEqual(timeline["tracks"]["OTIO_SCHEMA"], "Stack.1")
        back = self.path("back.cue")
        run("import", "--otio", otio, back)
        self.assertEqual(renumbered(self.json_of(back)), renumbered(self.json_of(self.demo)))

    def test_clips_sit_at_their_times_at_30_frames_a_second(self):
        timeline = json.loads(run("otio", self.demo).stdout)
        placed = {}

        def walk(composition, offset):
            for track in composition["children"]:
                position = 0.0
                for item in track["children"]:
                    length = item["source_range"]["duration"]["value"]
                    if item["OTIO_SCHEMA"] != "Gap.1":
                        self.assertEqual(item["source_range"]["duration"]["rate"], 30.0)
                        placed[item["name"]] = (offset + position, length)
                        if item["OTIO_SCHEMA"] == "Stack.1":
                            walk(item, offset + position -
                                 item["source_range"]["start_time"]["value"])
                    position += length

        walk(timeline["tracks"], 0.0)
        self.assertEqual(placed["Take B"], (38 * 30, 7 * 30))
        self.assertEqual(placed["Thunder"], (60 * 30, 2.5 * 30))
        self.assertEqual(placed["Shot 3.2 fade out"], (75 * 30, 20 * 30))

    def test_reads_what_other_tools_write(self):
        target = self.path("foreign.cue")
        result = run("import", "--otio", os.path.join(DATA, "foreign.otio"), target)
        self.assertEqual(result.stderr, "")
        lines = [l.strip() for l in run("show", target).stdout.splitlines()]
        # Each line says what the object is; a track is numbered among its
        # parent's tracks of its kind. The file counts at 24 frames a second.
        names = [(l.split(" ", 1)[1].split("  ")[0], l.split("  ")[1], l.split("  ")[2])
                 for l in lines]
        self.assertEqual(names, [
            ('timeline "Cut 3"', "0.000 - 4.500 s", "00:00:00:00 - 00:00:04:12"),
            ('track V1 "V1"', "0.000 - 4.500 s", "00:00:00:00 - 00:00:04:12"),
            ("gap", "0.000 - 1.000 s", "00:00:00:00 - 00:00:01:00"),
            ('clip "A"', "1.000 - 3.000 s", "00:00:01:00 - 00:00:03:00"),
            ('marker "flash"', "1.500 - 1.500 s", "00:00:01:12 - 00:00:01:12"),
            ('transition "dissolve"', "2.750 - 3.250 s", "00:00:02:18 - 00:00:03:06"),
            ('clip "B"', "3.000 - 4.000 s", "00:00:03:00 - 00:00:04:00"),
            ('stack "S"', "4.000 - 4.500 s", "00:00:04:00 - 00:00:04:12"),
            ('track V1 "inner"', "4.000 - 4.500 s", "00:00:04:00 - 00:00:04:12"),
            ('clip "C"', "4.000 - 4.500 s", "00:00:04:00 - 00:00:04:12"),
            ('track V2 "V2"', "0.000 - 2.000 s", "00:00:00:00 - 00:00:02:00"),
            ('clip "D"', "0.000 - 2.000 s", "00:00:00:00 - 00:00:02:00")])
        # Exported again, every object comes back with what it held.
        back = json.loads(run("otio", target).stdout)
        clip = back["tracks"]["children"][0]["children"][1]
        self.assertEqual(clip["source_range"]["start_time"], {
            "OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 100})
        self.assertEqual(clip["markers"][0]["comment"], "check the light")


class BadFiles(ToolCase):
    """Each kind of bad input: status 1, one line naming the file with a result
    code and its meaning, nothing on standard output, no output file touched."""

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assertRefused(self, args, file, code=None):
        result = run(*args, check=False)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        match = ERROR_LINE.match(lines[0])
        self.assertIsNotNone(match, lines[0])
        self.assertEqual(match.group("file"), file)
        if code:
            self.assertEqual(match.group("code"), code)
        self.assertEqual(result.stdout, "")

    def test_damaged_and_hostile_files_are_refused_by_every_reader(self):
        with open(self.demo, "rb") as f:
            good = f.read()
        record = bytes.fromhex("03000000 01020304") + bytes(32)
        cases = {
            "missing.cue": None,
            "empty.cue": b"",
            "truncated.cue": good[: len(good) // 2],
            "garbage.cue": b"this is not a cuemark file at all\n" * 4,
            "huge-name.cue": record + bytes.fromhex("FFFFFF FFFFFF7F"),
            "huge-data.cue": record + b"\x00\x00" + bytes.fromhex("01000000 00000000 00000000"
                                                              "01000000 00000000 00000000")
                             + bytes.fromhex("FFFFFFF0"),
            "compound-junk.cue": bytes.fromhex("D0CF11E0A1B11AE1") + bytes(500),
        }
        # Compound files written by the format's rules: one without the stream,
        # one whose stream holds no record.
        for name, layout in (("no-stream.cue", "T\tOther Data\t100\t1\n"),
                             ("bad-stream.cue", "T\tCuemark Data\t300\t7\n")):
            subprocess.run([sys.executable, WRITE_COMPOUND, self.path(name), "--version", "3"],
                           input=layout, text=True, check=True)
            cases[name] = None
        for name, data in cases.items():
            with self.subTest(name=name):
                path = self.path(name) if data is None else self.write(name, data)
                for command in (["show", path], ["check", path], ["json", path],
                                ["otio", path], ["edl", path], ["vtt", path], ["srt", path]):
                    self.assertRefused(command, path)
                out = self.write("out.svg", b"kept")
                self.assertRefused(["svg", path, "-o", out], path)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"kept")
        self.assertRefused(["show", self.path("missing.cue")], self.path("missing.cue"), "80070002")
        self.assertRefused(["show", self.path("no-stream.cue")], self.path("no-stream.cue"),
                           "80030002")
        self.assertRefused(["show", self.dir], self.dir)
        self.assertLeftNothingBehind()

    def test_bad_json_and_otio_are_refused_and_leave_the_target_as_it_was(self):
        target = self.write("target.cue", b"kept")
        for name, text, otio in [
            ("nothing.edl", b"TITLE: no events\nFCM: NON-DROP FRAME\n", "edl"),
            ("syntax.json", b'{"root": ', False),
            ("form.json", b'{"root": {"start": "soon"}}', False),
            ("deep.json", b'{"root": ' + b'{"subEvents": [' * 5000 + b"{}" + b"]}" * 5000 + b"}",
             False),
            ("clip.otio", b'{"OTIO_SCHEMA": "Clip.2"}', True),
            ("rate.otio", json.dumps({"OTIO_SCHEMA": "Timeline.1", "tracks": {
                "OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Track.1", "children": [
                    {"OTIO_SCHEMA": "Gap.1", "source_range": {
                        "start_time": {"value": 0, "rate": 24},
                        "duration": {"value": 1, "rate": -1}}}]}]}}).encode(), True),
        ]:
            with self.subTest(name=name):
                source = self.write(name, text)
                flags = {True: ["--otio"], "edl": ["--edl"]}
                args = ["import"] + flags.get(otio, []) + [source, target]
                self.assertRefused(args, source)
                self.assertLess(len(run(*args, check=False).stderr), 400)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"kept")
        self.assertLeftNothingBehind()

    def test_edl_of_several_tracks_needs_a_track_or_an_output(self):
        self.assertRefused(["edl", self.demo], self.demo, "80070057")
        self.assertRefused(["edl", self.demo, "--track", "9"], self.demo, "80070057")
        # A rate that timecode does not count at is a usage error.
        self.assertEqual(run("edl", self.demo, "--rate", "31", "--track", "1", check=False).returncode, 2)
        out = run("edl", self.demo, "-o", self.path("demo.edl")).stdout
        self.assertIn("demo-V1.edl: track V1 written", out)
        self.assertIn("FROM CLIP NAME: Sound cues", run("edl", self.demo, "--track", "1").stdout)


class Help(unittest.TestCase):
    def test_every_command_has_help_and_the_tool_a_version(self):
        top = run("--help").stdout
        for command in ("demo", "show", "json", "otio", "import", "svg", "check", "edl", "vtt",
                        "srt"):
            self.assertIn(command, top)
            self.assertIn("Usage", run(command, "--help").stdout)
        self.assertRegex(run("--version").stdout, r"^cuemark \d+\.\d+")
        self.assertNotEqual(run("show", check=False).returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
