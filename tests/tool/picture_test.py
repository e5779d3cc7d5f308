"""The picture `cuemark svg` draws, read back as a program reads it: each bar at
its time on an axis in timecode, every bar named (whole, or cut at a word),
rows grouped under the cuemark whose sub-events they hold, lines beneath the
names and within the rows, a legend of the colours used, and long timelines
wrapped onto strips.

Run as: picture_test.py CASE, with CUEMARK_TOOL naming the tool."""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

from commands_test import DATA, ToolCase, every_event, run

NS = "{http://www.w3.org/2000/svg}"
ELLIPSIS = "\u2026"
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "otio-samples"))
if not os.path.isdir(SAMPLES):
    print(f"picture_test: no folder {SAMPLES}; the pictures of real timelines are left out",
          file=sys.stderr)
# The kinds of event_types.h, by the last digits of their GUIDs' first part.
KINDS = {"01": "timeline", "02": "stack", "03": "video track", "04": "audio track", "05": "track",
         "06": "clip", "07": "gap", "08": "transition", "09": "marker", "0A": "object"}


def kind_of(event):
    guid = event["type"].strip("{}")
    return KINDS.get(guid[6:8], "cuemark") if guid.startswith("6B1D0C") else "cuemark"


def timecode_frames(text, rate):
    """The frame count of hh:mm:ss:ff (or ;ff) at a whole rate, not dropping."""
    h, m, s, f = (int(part) for part in re.split("[:;]", text))
    assert 0 <= f < rate, (text, rate)
    return ((h * 60 + m) * 60 + s) * rate + f


def seconds_of(timecode):
    negative = timecode.startswith("-")
    h, m, s, f = (int(part) for part in timecode.lstrip("-").split(":"))
    value = h * 3600 + m * 60 + s + f / 30
    return -value if negative else value


def deep_tree(levels):
    """A chain `levels` deep, each cuemark with a short sibling beside the next."""
    node = {"name": f"Level {levels} note", "start": 10, "duration": 2}
    for level in range(levels - 1, 0, -1):
        node = {"name": f"Level {level} detail", "start": 10, "duration": 2,
                "subEvents": [node, {"name": f"Level {level + 1} aside", "start": 13,
                                     "duration": 1}]}
    return {"root": {"name": "Deep", "start": 0, "duration": 20, "subEvents": [node]}}


def long_programme(scenes=40, shots=50):
    """Scenes of shots one after another, 1 to 6 s each: 2,041 cuemarks by default."""
    rng = random.Random(7)
    at = 0.0
    children = []
    for s in range(scenes):
        first = at
        subs = []
        for h in range(shots):
            length = round(rng.uniform(1.0, 6.0), 2)
            subs.append({"name": f"Shot {s + 1}.{h + 1}", "start": round(at, 2),
                         "duration": length})
            at = round(at + length, 2)
        children.append({"name": f"Scene {s + 1}", "start": first,
                         "duration": round(at - first, 2), "subEvents": subs})
    return {"root": {"name": "Long programme", "duration": at, "subEvents": children}}


class Picture(ToolCase):
    def draw_imported(self, path, *flags):
        """The picture of a timeline another tool wrote, imported first."""
        cue = self.path(os.path.basename(path) + ".cue")
        run("import", *flags, path, cue)
        return self.draw(cue)

    def draw(self, source, document=None, render=True):
        """The picture of the demo, or of a JSON document imported first;
        rendered to PNG too, to see that a renderer takes it."""
        if document is not None:
            with open(self.path(source + ".json"), "w") as f:
                json.dump(document, f)
            run("import", "--stream", self.path(source + ".json"), self.path(source + ".cue"))
            cue = self.path(source + ".cue")
        else:
            cue = source
        picture = self.path(os.path.basename(cue) + ".svg")
        run("svg", cue, "-o", picture)
        if render and shutil.which("rsvg-convert"):
            subprocess.run(["rsvg-convert", picture, "-o", picture + ".png"], check=True)
        return ET.parse(picture).getroot(), self.json_of(cue)["root"]

    @staticmethod
    def bars(svg):
        return {r.get("data-id"): r for r in svg.iter(NS + "rect") if r.get("class") == "bar"}

    @staticmethod
    def names(svg):
        return {t.get("data-for"): t for t in svg.iter(NS + "text") if t.get("class") == "name"}

    def test_each_bar_stands_at_its_time_on_an_axis_in_timecode(self):
        svg, root = self.draw(self.demo)
        origin = float(svg.get("data-origin-seconds"))
        scale = float(svg.get("data-pixels-per-second"))
        left = float(svg.get("data-plot-left"))
        ticks = [t for t in svg.iter(NS + "text") if t.get("class") == "tick"]
        self.assertGreaterEqual(len(ticks), 5)
        for tick in ticks:
            self.assertRegex(tick.text, r"^\d\d:\d\d:\d\d:\d\d$")
            at = seconds_of(tick.text)
            self.assertAlmostEqual(at, float(tick.get("data-seconds")), delta=1 / 30)
            self.assertAlmostEqual(float(tick.get("x")), left + (at - origin) * scale, delta=0.05)
        bars = self.bars(svg)
        events = list(every_event(root))
        self.assertEqual(len(bars), len(events))
        for event in events:
            bar = bars[str(event["id"])]
            start, length = event["start"]["seconds"], event["duration"]["seconds"]
            self.assertAlmostEqual(float(bar.get("x")), left + (start - origin) * scale, delta=0.05)
            self.assertAlmostEqual(float(bar.get("width")), max(length * scale, 3), delta=0.05)

    def test_the_axis_starts_at_the_first_event_in_the_timelines_timecode(self):
        svg, _ = self.draw("late", {"root": {"name": "Late show", "start": 3600 + 2 / 30,
                                             "duration": 95, "subEvents": [
            {"name": "Opening", "start": 3600 + 2 / 30, "duration": 40},
            {"name": "Close", "start": 3640, "duration": 55}]}})
        self.assertAlmostEqual(float(svg.get("data-origin-seconds")), 3600 + 2 / 30, places=4)
        ticks = [t.text for t in svg.iter(NS + "text") if t.get("class") == "tick"]
        self.assertEqual(ticks[0], "01:00:00:02")
        self.assertTrue(all(t.startswith("01:0") for t in ticks), ticks)

    def assertNamedWholeOrAtAWord(self, svg, events):
        names = self.names(svg)
        leaders = [l for l in svg.iter(NS + "line") if l.get("class") == "leader"]
        outside = 0
        for event in events:
            name = names.get(str(event["id"]))
            self.assertIsNotNone(name, event["name"])
            text, full = name.text, event["name"] or "(no name)"
            if text != full:
                self.assertTrue(text.endswith(ELLIPSIS), (text, full))
                head = text[:-1]
                self.assertTrue(full.startswith(head), (text, full))
                rest = full[len(head):]
                self.assertTrue(rest[0] in " ,;:\u2014" or head[-1] in "_-/", (text, full))
            if name.get("stroke") == "white":  # beside or below its bar, with a leader
                outside += 1
        self.assertEqual(outside, len(leaders))

    def test_every_bar_is_named_whole_or_cut_at_a_word(self):
        svg, root = self.draw(self.demo)
        self.assertNamedWholeOrAtAWord(svg, every_event(root))
        names = self.names(svg)
        by_name = {e["name"]: str(e["id"]) for e in every_event(root)}
        # The one-second slam and the short thunder keep their whole names.
        for short in ("Door slam", "Thunder"):
            self.assertEqual(names[by_name[short]].text, short)

    def test_an_unnamed_timeline_is_named_as_such(self):
        svg, root = self.draw("unnamed", {"root": {"name": "", "duration": 10, "subEvents": [
            {"name": "", "start": 0, "duration": 10}]}})
        texts = [t.text for t in svg.iter(NS + "text")]
        self.assertIn("Untitled timeline", texts)
        names = self.names(svg)
        for event in every_event(root):
            self.assertEqual(names[str(event["id"])].text, "(no name)")
            self.assertEqual(names[str(event["id"])].get("font-style"), "italic")

    def rows(self, svg):
        """Row names by the y of their bars' tops, each with its full text."""
        rows = {}
        for text in svg.iter(NS + "text"):
            if text.get("class") == "row-name":
                title = text.find(NS + "title").text
                rows[round(float(text.get("y")) - 14, 2)] = (re.sub(r" \(depth \d+\)$", "", title),
                                                             float(text.get("x")))
        return rows

    def test_rows_are_grouped_under_their_parent_and_named_after_it(self):
        cases = [(self.demo, None), ("deep", deep_tree(16))]
        for source, document in cases:
            with self.subTest(source=os.path.basename(source)):
                svg, root = self.draw(source, document)
                bars, rows = self.bars(svg), self.rows(svg)
                y = lambda e: round(float(bars[str(e["id"])].get("y")), 2)
                owners = {}

                def walk(event, depth, holder):
                    for sub in event["subEvents"]:
                        name, x = rows[y(sub)]
                        self.assertEqual(name, holder(event), sub["name"])
                        self.assertGreater(y(sub), y(event))
                        self.assertEqual(owners.setdefault(y(sub), event["id"]), event["id"])
                        self.assertGreaterEqual(x, rows[y(event)][1] if depth else 0)
                        walk(sub, depth + 1, holder)
                    for place in event["children"]:
                        if place and "cuemark" in place:
                            self.assertEqual(rows[y(place["cuemark"])][0],
                                             "children of " + holder(event))

                walk(root, 0, lambda e: e["name"])
                self.assertEqual(rows[y(root)][0], "the whole timeline")

    def test_lines_run_beneath_the_names_and_within_the_rows(self):
        svg, _ = self.draw(self.demo)
        order = [g.get("class") for g in svg.iter(NS + "g")]
        self.assertLess(order.index("links"), order.index("names"))
        self.assertLess(order.index("children"), order.index("names"))
        bars = self.bars(svg).values()
        top = min(float(b.get("y")) for b in bars) - 5
        bottom = float(svg.get("height"))
        legend = next(g for g in svg.iter(NS + "g") if g.get("class") == "legend")
        legend_bottom = max(float(e.get("y", e.get("cy", e.get("y1", 0)))) for e in legend.iter())
        self.assertLess(legend_bottom, top)
        curves = 0
        for group in svg.iter(NS + "g"):
            if group.get("class") not in ("links", "children"):
                continue
            for path in group.iter(NS + "path"):
                numbers = [float(n) for n in re.findall(r"-?\d+\.\d+", path.get("d"))]
                for y in numbers[1::2]:
                    self.assertTrue(top <= y <= bottom, (path.get("d"), top, bottom))
                curves += 1
        self.assertEqual(curves, 3 + 4)  # three links, four child places with a cuemark

    def test_the_legend_shows_each_colour_it_names(self):
        svg, _ = self.draw(self.demo)
        legend = next(g for g in svg.iter(NS + "g") if g.get("class") == "legend")
        swatches = {r.get("fill") for r in legend.iter(NS + "rect")}
        used = {b.get("fill") for b in self.bars(svg).values()}
        self.assertLessEqual(used, swatches)
        words = " ".join(t.text for t in legend.iter(NS + "text"))
        for label in ("depth", "0", "1", "2", "3", "held only as a child", "link"):
            self.assertIn(label, words)

    def test_times_at_the_ends_of_the_range_are_drawn(self):
        # Starts, ends and spans that pass the range of 64-bit ticks when added.
        top, bottom = 2 ** 63 - 1, -2 ** 63
        ticks = lambda n: {"ticks": n}
        for name, root in (
            ("ends", {"start": ticks(bottom), "duration": ticks(top), "subEvents": [
                {"name": "late", "start": ticks(top - 5), "duration": ticks(top)},
                {"name": "early", "start": ticks(bottom), "duration": ticks(bottom)}]}),
            ("unordered", {"start": ticks(top), "duration": ticks(top), "ordered": False,
                           "subEvents": [{"start": ticks(bottom), "duration": ticks(top)}]})):
            with self.subTest(name=name):
                svg, tree = self.draw(name, {"root": root})
                self.assertEqual(len(self.bars(svg)), len(list(every_event(tree))))
                self.assertIn(run("check", self.path(name + ".cue"), check=False).returncode, (0, 1))
                run("show", self.path(name + ".cue"))

    def test_a_long_timeline_wraps_onto_strips_and_names_every_bar(self):
        svg, root = self.draw("long", long_programme(), render=False)
        strips = [g for g in svg.iter(NS + "g") if g.get("class") == "strip"]
        self.assertEqual(len(strips), int(svg.get("data-strips")))
        self.assertGreater(len(strips), 10)
        scale = float(svg.get("data-pixels-per-second"))
        left = float(svg.get("data-plot-left"))
        events = {str(e["id"]): e for e in every_event(root)}
        seen = set()
        for strip in strips:
            start = float(strip.get("data-from-seconds"))
            end = float(strip.get("data-to-seconds"))
            self.assertLessEqual((end - start) * scale, 1600 + 0.1)
            names = {t.get("data-for") for t in strip.iter(NS + "text") if t.get("class") == "name"}
            for bar in strip.iter(NS + "rect"):
                if bar.get("class") != "bar":
                    continue
                self.assertIn(bar.get("data-id"), names)
                self.assertGreaterEqual(float(bar.get("x")), left - 0.01)
                self.assertLessEqual(float(bar.get("x")) + float(bar.get("width")),
                                     left + (end - start) * scale + 3.01)
                seen.add(bar.get("data-id"))
            ids = {b.get("data-id") for b in strip.iter(NS + "rect") if b.get("class") == "bar"}
            self.assertNamedWholeOrAtAWord(strip, [events[i] for i in ids])
        self.assertEqual(seen, set(events))


    @staticmethod
    def shapes(svg):
        """What stands for each cuemark, by ID: a bar, a track's thin bar, a gap,
        a transition or a marker."""
        return {e.get("data-id"): e for e in svg.iter()
                if e.get("data-id") and e.get("class") in ("bar", "band", "gap", "transition",
                                                           "marker")}

    @staticmethod
    def top_of(shape):
        """The top of a shape: a rect's, or the highest point of a group's."""
        tops = [float(e.get("y")) for e in shape.iter(NS + "rect")]
        for path in shape.iter(NS + "path"):
            tops += [float(n) for n in re.findall(r"-?\d+\.\d+", path.get("d"))[1::2]]
        return min(tops)

    def assertRowsNamedAfterTheirTracks(self, svg, root):
        """Each track that stands in a timeline or stack has no bar, but heads a
        row of its items with its thin bar on top; the row is named after it
        and its kind, or by its kind and place where it has no name."""
        shapes, rows = self.shapes(svg), self.rows(svg)
        holders = {}

        def walk(event, parent):
            holders[str(event["id"])] = parent
            for sub in event["subEvents"]:
                walk(sub, event)

        walk(root, None)
        for event in every_event(root):
            kind = kind_of(event)
            parent = holders[str(event["id"])]
            if not kind.endswith("track") or kind_of(parent) not in ("timeline", "stack"):
                continue
            band = shapes[str(event["id"])]
            self.assertEqual(band.get("class"), "band", event["name"])
            row_top = round(float(band.get("y")) - 3, 2)
            title = next(name for y, (name, _) in rows.items() if abs(y - row_top - 11) < 0.01)
            label = "V" if kind == "video track" else "A" if kind == "audio track" else "T"
            if event["name"]:
                self.assertTrue(title.startswith(event["name"] + " ("), (title, event["name"]))
            else:
                self.assertRegex(title, rf"^{label}\d+ \(")
            self.assertIn(kind.split()[0] if kind != "track" else "track", title)

    def test_an_imported_timeline_is_drawn_as_tracks_of_its_kinds(self):
        svg, root = self.draw_imported(os.path.join(DATA, "foreign.otio"), "--otio")
        shapes, names = self.shapes(svg), self.names(svg)
        events = {str(e["id"]): e for e in every_event(root)}
        self.assertEqual(set(shapes), set(events))
        expected = {"timeline": "band", "video track": "band", "stack": "bar", "clip": "bar",
                    "gap": "gap", "transition": "transition", "marker": "marker"}
        for id, event in events.items():
            self.assertEqual(shapes[id].get("class"), expected[kind_of(event)], event["name"])
            self.assertEqual(shapes[id].get("data-kind"), kind_of(event).split()[-1])
        self.assertRowsNamedAfterTheirTracks(svg, root)
        by_name = {e["name"]: str(e["id"]) for e in events.values()}
        gap = next(i for i, e in events.items() if kind_of(e) == "gap")
        self.assertEqual(shapes[gap].get("fill"), "none")
        self.assertNotIn(gap, names)  # empty time, no name
        # The transition lies across the cut of A and B, on their row and over them.
        a, b, dissolve = (shapes[by_name[n]] for n in ("A", "B", "dissolve"))
        self.assertEqual(self.top_of(dissolve), float(a.get("y")))
        self.assertEqual(float(a.get("y")), float(b.get("y")))
        order = list(svg.iter())
        self.assertGreater(order.index(dissolve), order.index(b))
        # The marker stands on the row beneath its clip, red as the file says.
        flash = shapes[by_name["flash"]]
        self.assertGreater(self.top_of(flash), float(a.get("y")) + 20)
        self.assertEqual(next(flash.iter(NS + "path")).get("fill"), "#d62728")
        self.assertEqual(names[by_name["flash"]].text, "flash")
        # The file counts at 24 frames a second, and so does the axis.
        self.assertIn("(hh:mm:ss:ff at 24 fps)", " ".join(t.text or "" for t in svg.iter(NS + "text")))
        ticks = [t for t in svg.iter(NS + "text") if t.get("class") == "tick"]
        self.assertGreaterEqual(len(ticks), 5)
        for tick in ticks:
            self.assertAlmostEqual(timecode_frames(tick.text, 24) / 24,
                                   float(tick.get("data-seconds")), delta=1 / 48)
        legend = next(g for g in svg.iter(NS + "g") if g.get("class") == "legend")
        swatches = {r.get("fill") for r in legend.iter(NS + "rect")}
        self.assertLessEqual({s.get("fill") for s in shapes.values() if s.get("class") == "bar"},
                             swatches)

    def test_edls_show_their_own_timecode(self):
        for name, flags, described, separator in (
                ("premiere.edl", [], "(hh:mm:ss;ff at 29.97 fps, drop frame)", ";"),
                ("avid.edl", ["--rate", "24"], "(hh:mm:ss:ff at 24 fps)", ":")):
            with self.subTest(name=name):
                svg, _ = self.draw_imported(os.path.join(DATA, name), "--edl", *flags)
                texts = " ".join(t.text or "" for t in svg.iter(NS + "text"))
                self.assertIn(described, texts)
                ticks = [t.text for t in svg.iter(NS + "text") if t.get("class") == "tick"]
                self.assertTrue(all(t[8] == separator for t in ticks), ticks)
                self.assertTrue(ticks[0].startswith("01:0"), ticks)

    @unittest.skipUnless(os.path.isdir(SAMPLES), "no otio-samples folder beside the source tree")
    def test_real_timelines_read_as_their_editors_show_them(self):
        for name in ("effects", "multitrack", "nested_example", "transition", "screening_example"):
            with self.subTest(name=name):
                svg, root = self.draw_imported(os.path.join(SAMPLES, name + ".otio"), "--otio")
                self.assertRowsNamedAfterTheirTracks(svg, root)
                texts = [t.text or "" for t in svg.iter(NS + "text")]
                self.assertIn("at 24 fps", " ".join(texts))
                self.assertNotIn("(no name)", texts)
                for shape in self.shapes(svg).values():
                    if shape.get("class") == "gap":
                        self.assertEqual(shape.get("fill"), "none")
        svg, _ = self.draw_imported(os.path.join(SAMPLES, "effects.otio"), "--otio")
        texts = [t.text or "" for t in svg.iter(NS + "text")]
        self.assertTrue(any("19 tracks (8 video, 11 audio)" in t for t in texts), texts[:3])
        ticks = [t.text for t in svg.iter(NS + "text") if t.get("class") == "tick"]
        self.assertEqual(ticks[0], "01:00:00:00")
        # Clips the file says are not enabled are drawn faint.
        faint = [s for s in self.shapes(svg).values() if s.get("fill-opacity")]
        self.assertEqual(len(faint), 6)
        # A track whose clips all lie outside its window says so, in its row too.
        svg, _ = self.draw_imported(os.path.join(SAMPLES, "screening_example.otio"), "--otio")
        notes = [t.text for t in svg.iter(NS + "text") if t.get("class") == "hidden-note"]
        self.assertEqual(len(notes), 2, notes)
        self.assertIn("9 clips", notes[0])
        self.assertIn("9 items lie outside this track's time", notes[1])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
