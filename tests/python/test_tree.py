"""Trees of cuemarks: sub-events on the timeline's clock, children, links, walks,
time queries and copies."""
import pytest

import cuemark


def names(events):
    return [e.name if e is not None else None for e in events]


def test_sub_event_times_are_on_the_timelines_clock_and_containers_span_them():
    root = cuemark.Event("root")
    scene = root.add("Scene 2", 60, 50)
    assert (scene.start, scene.duration) == (60, 50)
    shot = scene.add("Shot 2.1", 60, 12.5)  # at the scene's start: 60 s, not 0
    assert (shot.start, shot.end) == (60, 72.5)
    # A container spans its bound sub-events: the 50 s hold until the first one.
    assert (scene.start, scene.end) == (60, 72.5)
    scene.add("Shot 2.2", 75, 12.5)
    assert (scene.start, scene.end, root.start, root.end) == (60, 87.5, 60, 87.5)
    shot.bound = False
    shot.start = 200  # unbound: moves alone, the scene keeps its extent
    assert (shot.start, scene.end) == (200, 87.5)


def test_sub_events_are_a_live_sequence(programme):
    scene = programme.sub_events[0]
    shots = scene.sub_events
    assert len(shots) == 3 and names(shots) == ["Shot 1.1", "Shot 1.2", "Shot 1.3"]
    assert shots[-1].name == "Shot 1.3" and shots[1] in shots and programme not in shots
    with pytest.raises(IndexError):
        shots[3]
    with pytest.raises(IndexError):
        shots[-4]
    # append places by start in an ordered list; insert puts it after index - 1.
    early = cuemark.Event("early", 13, 1)
    shots.append(early)
    assert names(shots)[:3] == ["Shot 1.1", "early", "Shot 1.2"]
    late = cuemark.Event("late", 41, 1)
    shots.insert(4, late)
    assert names(shots)[-1] == "late" and late.parent == scene
    with pytest.raises(ValueError, match="only after another"):
        shots.insert(0, cuemark.Event("first", -5, 1))
    with pytest.raises(cuemark.ListError):
        shots.append(cuemark.Event("clash", 1, 1))
    shots.remove(early)
    del shots[-1]
    assert names(shots) == ["Shot 1.1", "Shot 1.2", "Shot 1.3"] and early.parent is None
    with pytest.raises(ValueError, match="is not a sub-event"):
        shots.remove(early)
    empty = cuemark.Event("empty")
    empty.sub_events.insert(0, early)
    assert names(empty.sub_events) == ["early"]


def test_children_are_places_that_may_be_empty(programme):
    scene = programme.sub_events[1]
    children = scene.children
    a, b = cuemark.Event("a", 60, 1), cuemark.Event("b", 70, 1)
    children.append(a)
    children.insert(3, b)  # past the end: empty places fill the gap
    assert names(children) == ["a", None, None, "b"] and len(children) == 4
    assert children[-1] == b and children[1] is None and b.parent == scene
    assert children.index(b) == 3 and b in children and scene not in children
    children.swap(0, 3)
    assert names(children) == ["b", None, None, "a"]
    with pytest.raises(cuemark.Error):
        children.swap(0, 1)  # an empty place
    with pytest.raises(ValueError, match="is empty"):
        del children[1]
    del children[0]
    children.remove(a)
    assert names(children) == [None, None]
    with pytest.raises(ValueError):
        children.index(a)
    with pytest.raises(IndexError):
        children[2]
    # Children move along with their parent's start; sub-events do not see them.
    children.append(a)
    scene.bound = False
    scene.start += 10
    assert a.start == 70 and a not in list(e for _, e in programme.walk())


def test_links_go_both_ways_and_drop_a_destroyed_target(programme):
    first, second = programme.sub_events
    assert names(first.links) == ["Scene 2"] and names(second.links) == ["Scene 1"]
    shot = second.sub_events[0]
    first.links.insert(0, shot)
    assert names(first.links) == ["Shot 2.1", "Scene 2"] and first in shot.links
    first.links.remove(second)
    assert names(first.links) == ["Shot 2.1"] and len(second.links) == 0
    with pytest.raises(ValueError):
        first.links.remove(second)
    gone = cuemark.Event("gone")
    first.links.append(gone)
    del gone
    assert names(first.links) == ["Shot 2.1"]  # the place went with its target
    del first.links[0]
    assert len(first.links) == 0 and len(shot.links) == 0


def test_walk_goes_depth_first_to_the_depth_asked(programme):
    walked = [(depth, e.name) for depth, e in programme.walk()]
    assert walked[:4] == [(1, "Scene 1"), (2, "Shot 1.1"), (2, "Shot 1.2"), (2, "Shot 1.3")]
    assert len(walked) == 8 and "Storyboard" not in dict(walked).values()
    assert names(e for _, e in programme.walk(max_depth=1)) == ["Scene 1", "Scene 2"]
    assert list(programme.walk(max_depth=0)) == []
    walk = programme.walk()
    assert iter(walk) is walk and len(list(walk)) == 8 and list(walk) == []


def test_time_queries(programme):
    scene = programme.sub_events[1]
    # find_at looks at the direct sub-events only; the deep form descends.
    assert programme.find_at(61).name == "Scene 2" and programme.find_at(55) is None
    deepest, event = None, programme.find_at(61)
    while event is not None:
        deepest, event = event, event.find_at(61)
    assert deepest.name == "Shot 2.1"
    assert names(programme.running_at(72.5)) == ["Scene 2", "Shot 2.1"]  # both ends included
    assert names(scene.in_range(70, 76)) == ["Shot 2.1", "Shot 2.2"]
    assert programme.next_boundary(72.5) == 75 and programme.next_boundary(102.5) is None
    assert programme.find(scene.id) == scene and programme.find(scene.sub_events[0].id) is None


def test_clone_copies_the_tree_with_new_ids_and_no_links(programme):
    copy = programme.clone()
    assert copy != programme and copy.id != programme.id
    assert [(d, e.name, e.start, e.end) for d, e in copy.walk()] == [
        (d, e.name, e.start, e.end) for d, e in programme.walk()]
    first = copy.sub_events[0]
    assert len(first.links) == 0 and names(first.children) == ["Storyboard"]
    assert first.children[0] != programme.sub_events[0].children[0]
    assert copy.sub_events[1].data == b"\x00\x01\xfe"
