"""What the cuemark tool says when something is wrong, and how it exits: usage
errors with status 2, a file it cannot use with status 1 and one line that
names the file, the result code with its symbolic name and its meaning, and
the verdict of `check`.

Run as: messages_test.py CASE, with CUEMARK_TOOL naming the tool."""
import json
import os
import re
import sys
import unittest

from commands_test import ERROR_LINE, TOOL, ToolCase, run

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "otio-samples"))


class Usage(ToolCase):
    def test_a_command_line_the_tool_cannot_take_ends_with_status_2(self):
        demo = self.demo
        cases = [
            ([], r"^cuemark: a command is required: demo, show, json, otio, import, svg, check, edl, vtt, srt$"),
            (["--module", "x.so"], r"^cuemark: a command is required: demo, show"),
            (["frob", demo], r'^cuemark: "frob" is not a command; the commands are demo, show'),
            (["show"], r"^cuemark show: FILE is required$"),
            (["show", demo, "--depth", "-1"],
             r'^cuemark show: --depth: expected a number of levels, 0 or more, not "-1"$'),
            (["show", demo, "--depth", "two"], r'not "two"$'),
            (["show", "--bogus", demo], r"^cuemark show: .*not expected: --bogus$"),
            (["import", demo], r"^cuemark import: FILE is required$"),
            (["import", "--rate", "24", demo, "x.cue"], r"^cuemark import: --rate requires --edl$"),
            (["import", "--edl", "--rate", "31", demo, "x.cue"],
             r'^cuemark import: --rate: "31" is not one of 23\.976, 24, 25, 29\.97, 30, 48, 50, '
             r"59\.94, 60$"),
            (["edl", demo, "--rate", "12"], r'^cuemark edl: --rate: "12" is not one of .* end in ndf\)$'),
            (["edl", demo, "--track", "0"],
             r'^cuemark edl: --track: expected a track number, 1 or more, not "0"$'),
            (["vtt", demo, "--depth", "-1"],
             r'^cuemark vtt: --depth: expected a number of levels, 0 or more, not "-1"$'),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                result = run(*args, check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 2, result.stderr)
                self.assertRegex(lines[0], first)
                command = args[0] + " " if args[:1] in (["show"], ["import"], ["edl"], ["vtt"]) else ""
                self.assertEqual(lines[1], f"Try 'cuemark {command}--help' for more information.")
                self.assertEqual(result.stdout, "")

    def test_help_version_and_a_depth_past_every_level_are_fine(self):
        for args in (["--help"], ["show", "--help"], ["--version"]):
            self.assertEqual(run(*args).returncode, 0)
        self.assertIn("Exit status", run("--help").stdout)
        every = run("show", self.demo).stdout
        self.assertEqual(run("show", self.demo, "--depth", "99999999999").stdout, every)


class Forms(ToolCase):
    """An input in the wrong form is named for what it is."""

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def refused(self, *args):
        result = run(*args, check=False)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        match = ERROR_LINE.match(lines[0])
        self.assertIsNotNone(match, lines[0])
        return match

    def test_each_wrong_input_says_what_it_is(self):
        exported = self.path("demo.json")
        run("json", self.demo, "-o", exported)
        otio = self.path("demo.otio")
        run("otio", self.demo, "-o", otio)
        raw = self.path("raw.cue")
        run("demo", "--stream", raw)
        edl = self.path("demo.edl")
        run("edl", self.demo, "--track", "1", "-o", edl)
        cues = self.path("demo.vtt")
        run("vtt", self.demo, "-o", cues)
        every_form = (r"import reads the JSON that `cuemark json` writes, OpenTimelineIO with "
                      r"--otio or a CMX 3600 EDL with --edl\)$")
        cases = [
            (["import", otio], r'looks like OpenTimelineIO \("OTIO_SCHEMA": "Timeline\.1"\); '
                               r"add --otio to import it\)$"),
            (["import", "--otio", exported], r"looks like the JSON that `cuemark json` writes, "
                                             r"not OpenTimelineIO; leave out --otio"),
            (["import", self.demo], r"\(a compound file, not JSON: import reads"),
            (["import", raw], r"\(a binary file, not JSON: import reads"),
            (["import", "--edl", self.demo], r"\(a compound file, not an EDL: " + every_form),
            (["import", "--otio", raw], r"\(a binary file, not OpenTimelineIO: " + every_form),
            (["import", edl], r"\(this looks like a CMX 3600 EDL; add --edl to import it\)$"),
            (["import", "--otio", edl], r"\(this looks like a CMX 3600 EDL, not OpenTimelineIO; "
                                        r"use --edl in place of --otio to import it\)$"),
            (["import", "--edl", otio], r'\(this looks like OpenTimelineIO \("OTIO_SCHEMA": '
                                        r'"Timeline\.1"\), not an EDL; use --otio in place of --edl'),
            (["import", "--edl", exported], r"looks like the JSON that `cuemark json` writes, not an "
                                            r"EDL; leave out --edl to import it\)$"),
            (["import", "--edl", self.write("blank.edl", b"\n")], r"\(the file is empty, not an EDL\)$"),
            (["import", cues], r"\(this looks like a WebVTT cue list; " + every_form),
            (["import", self.write("empty.json", b"")], r"\(the file is empty, not JSON\)$"),
            (["import", self.write("blank.json", b" \n")], r"\(the file is empty, not JSON\)$"),
            (["import", self.write("cut.json", b'{"root": {"name": "x"')],
             r"\(not JSON at line 1, column 22: unexpected end of input; "),
            (["import", self.write("word.json", b'{"root": soon}')],
             r"\(not JSON at line 1, column 10: invalid literal \(last read: '\"root\": s'\)\)$"),
        ]
        for args, message in cases:
            with self.subTest(args=[os.path.basename(a) for a in args]):
                match = self.refused(*args, self.path("out.cue"))
                self.assertEqual(match.group("code"), "8007000D")
                self.assertEqual(match.group("name"), "ERROR_INVALID_DATA")
                self.assertRegex(run(*args, self.path("out.cue"), check=False).stderr, message)
                self.assertNotIn("json.exception", match.group(0))
        self.assertFalse(os.path.exists(self.path("out.cue")))

    def test_interchange_says_what_to_do_and_names_the_file_it_warns_of(self):
        match = self.refused("edl", self.demo, "--track", "3")
        self.assertEqual(match.group("name"), "E_INVALIDARG")
        self.assertTrue(match.group(0).endswith("(there is no track 3; give --track 1 to 2 for V1 to V2)"),
                        match.group(0))
        damaged = self.write("damaged.edl", b"TITLE: t\nFCM: NON-DROP FRAME\n"
                             b"001  AX V C 00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00\n"
                             b"this line is damaged\n")
        result = run("import", "--edl", damaged, self.path("damaged.cue"))
        self.assertEqual(result.stderr, f"cuemark: {damaged}: warning: line 4: not a line of a CMX "
                                        "3600 EDL; left out: this line is damaged\n")
        result = run("vtt", self.demo, "--depth", "9")
        self.assertEqual(result.stdout, "WEBVTT\n")
        self.assertEqual(result.stderr, f"cuemark: {self.demo}: warning: no cuemark lies 9 levels "
                                        "deep (the tree is 3 levels deep); the cue list is empty\n")

    @unittest.skipUnless(os.path.isdir(SAMPLES), "no otio-samples folder beside the source tree")
    def test_a_real_otio_file_without_the_flag(self):
        match = self.refused("import", os.path.join(SAMPLES, "effects.otio"), self.path("x.cue"))
        self.assertIn("add --otio", match.group(0))

    def test_a_long_place_loses_its_middle_between_steps(self):
        deep = self.write("deep.json", b'{"root": ' + b'{"subEvents": [' * 400 + b"{}" +
                          b"]}" * 400 + b"}")
        line = self.refused("import", deep, self.path("x.cue")).group(0)
        self.assertLess(len(line), 400)
        self.assertRegex(line, r"\(root\.subEvents\[0\](\.subEvents\[0\])* \.\.\. "
                               r"(\.subEvents\[0\])+: nested deeper than 256 levels\)$")

    def test_a_missing_file_and_a_missing_folder_have_one_answer_each(self):
        missing = self.path("missing.cue")
        for command in (["show"], ["check"], ["json"], ["import"], ["import", "--otio"]):
            with self.subTest(command=command):
                match = self.refused(*command, missing, *(["x.cue"] if command[0] == "import" else []))
                self.assertEqual((match.group("file"), match.group("code"), match.group("name")),
                                 (missing, "80070002", "ERROR_FILE_NOT_FOUND"))
        source = self.path("demo.json")
        run("json", self.demo, "-o", source)
        target = self.path("no/such/folder/out")
        answers = set()
        for args in (["demo", target], ["demo", "--stream", target], ["import", source, target],
                     ["import", "--stream", source, target], ["json", self.demo, "-o", target],
                     ["otio", self.demo, "-o", target], ["svg", self.demo, "-o", target]):
            with self.subTest(args=args[:2]):
                answers.add(self.refused(*args).group(0))
        self.assertEqual(answers, {f"cuemark: {target}: 0x80070003 ERROR_PATH_NOT_FOUND: No path of "
                                   f'that name could be found. (no folder "{os.path.dirname(target)}" '
                                   f"to write into)"})
        self.assertLeftNothingBehind()


class Check(ToolCase):
    def imported(self, name, document):
        source = self.path(name + ".json")
        with open(source, "w") as f:
            json.dump(document, f)
        target = self.path(name + ".cue")
        return target, run("import", source, target)

    def test_counts_are_said_in_words(self):
        target, _ = self.imported("one", {"root": {"duration": 2, "subEvents": [
            {"name": "a", "start": 0, "duration": 1, "links": [7], "id": 6},
            {"name": "b", "start": 1, "duration": 1, "id": 7, "links": [6]}]}})
        self.assertRegex(run("check", target).stdout,
                         r"sound: compound file, 3 cuemarks \(2 sub-events, 1 level deep\), "
                         r"0 child places, 2 links$")

    def test_an_extent_that_leaves_out_its_bound_sub_events_is_not_sound(self):
        # The root says 0-0 s; its bound sub-event runs 2-12 s. An unbound one
        # may stand anywhere.
        target, imported = self.imported("short", {"root": {"name": "Short", "subEvents": [
            {"name": "a", "start": 2, "duration": 10},
            {"name": "far", "start": 50, "duration": 5, "bound": False}]}})
        self.assertIn('"Short" spans 0.000 - 0.000 s, but its bound sub-events run '
                      "2.000 - 12.000 s: its extent does not cover them; kept as given",
                      imported.stderr)
        result = run("check", target, check=False)
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertRegex(lines[0], r'^.*short\.cue: finding: cuemark \d+ "Short" spans 0\.000 - '
                                   r"0\.000 s, but its bound sub-events run 2\.000 - 12\.000 s: "
                                   r"its extent does not cover them$")
        self.assertRegex(lines[-1], r"short\.cue: not sound: 1 finding; compound file, 3 cuemarks")
        # As the library would make it, the same tree is sound.
        sound, _ = self.imported("whole", {"root": {"name": "Whole", "start": 2, "duration": 10,
                                                    "subEvents": [{"name": "a", "start": 2,
                                                                   "duration": 10}]}})
        self.assertIn("sound: ", run("check", sound).stdout)

    def test_the_extent_the_library_gives_an_ordered_list_is_a_note(self):
        # Ordered with overlap: the library spans the first start to the last
        # end, which the long first sub-event passes.
        target, _ = self.imported("ordered", {"root": {"name": "Lane", "duration": 10,
                                                       "overlap": True, "subEvents": [
            {"name": "long", "start": 0, "duration": 20},
            {"name": "short", "start": 5, "duration": 5}]}})
        out = run("check", target).stdout
        self.assertRegex(out, r'note: cuemark \d+ "Lane" spans 0\.000 - 10\.000 s, but its bound '
                              r"sub-events run 0\.000 - 20\.000 s, which is the extent the library "
                              r"computes for its list")
        self.assertIn("sound: ", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
