"""Shared pieces of the Python module's tests: the tool beside the build, and a
small timeline that the tests change freely."""
import gc
import json
import os
import subprocess

import pytest

import cuemark

TOOL = os.environ.get("CUEMARK_TOOL", "cuemark")


def run_tool(*args):
    result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, f"cuemark {' '.join(args)}: {result.stderr}"
    return result.stdout


def renumbered(document):
    """The JSON form with each ID replaced by the order of its first appearance,
    since the library draws new IDs when a tree is built again."""
    ids = {}
    number = lambda value: ids.setdefault(value, len(ids) + 1)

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


def same_tree(a_json, b_json):
    return renumbered(json.loads(a_json)) == renumbered(json.loads(b_json))


@pytest.fixture
def programme():
    """Two scenes of shots on the timeline's clock, a link between the scenes, a
    child place and client data."""
    root = cuemark.Event("Programme")
    for i, start in enumerate((0.0, 60.0)):
        scene = root.add(f"Scene {i + 1}", start, 50)
        for j in range(3):
            scene.add(f"Shot {i + 1}.{j + 1}", start + 15 * j, 12.5)
    first, second = root.sub_events
    first.links.append(second)
    first.children.append(cuemark.Event("Storyboard", 0, 20))
    second.data = b"\x00\x01\xfe"
    return root


_left_alive = []
_failed = []


def pytest_runtest_logreport(report):
    if report.failed:
        _failed.append(report.nodeid)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    """After each test, once pytest has let go of its fixtures, no cuemark or
    enumerator of the library may be alive; the first test that leaves one fails
    the run. A failed test may leave them in its traceback, so checks end there."""
    yield
    gc.collect()
    if not _left_alive and not _failed and not cuemark.can_unload_now():
        _left_alive.append(item.nodeid)


def pytest_terminal_summary(terminalreporter):
    for nodeid in _left_alive:
        terminalreporter.write_line(f"FAILED {nodeid}: left cuemarks of the library alive", red=True)


def pytest_sessionfinish(session):
    if _left_alive:
        session.exitstatus = 1
