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

from commands_test import ToolCase, every_event, run

NS = "{http://www.w3.org/2000/svg}"
ELLIPSIS = "\u2026"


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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
