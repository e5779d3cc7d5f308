"""One cuemark: its fields, times, texts, identity and failures."""
import re
import uuid

import pytest

import cuemark

TYPE = uuid.UUID("5ce7e0ff-0001-0002-0102-030405060708")


def test_a_new_event_has_what_it_was_given_and_the_library_defaults():
    event = cuemark.Event("Opening titles", 1.5, 12.25, TYPE)
    assert (event.name, event.start, event.duration, event.end) == ("Opening titles", 1.5, 12.25, 13.75)
    assert (event.start_ticks, event.duration_ticks, event.end_ticks) == (15000000, 122500000, 137500000)
    assert event.type_id == TYPE and event.data == b"" and event.parent is None
    assert (event.ordered, event.allows_overlap, event.bound, event.inherit_timing) == (True, False, True, False)
    assert cuemark.Event().name == "No Name!" and cuemark.Event().description == "No Description!"
    assert repr(event) == f"<cuemark.Event {event.id} 'Opening titles' 1.500-13.750 s>"


@pytest.mark.parametrize(
    "field, value, expected",
    [
        ("name", "Café «Crème» €12", None),
        ("description", "", None),
        ("type_id", str(TYPE).upper(), TYPE),
        ("type_id", TYPE, None),
        ("data", bytearray(b"\x00\xff" * 3), b"\x00\xff" * 3),
        ("data", memoryview(b"abc"), b"abc"),
        ("start_ticks", 123456789, None),
        ("duration_ticks", 1, None),
        ("start", -2.5, None),
        ("ordered", False, True),  # order stays while overlap is refused
        ("allows_overlap", True, None),
        ("bound", False, None),
        ("inherit_timing", True, None),
    ],
)
def test_each_field_reads_back_what_was_set(field, value, expected):
    event = cuemark.Event("e", 10, 10)
    setattr(event, field, value)
    assert getattr(event, field) == (value if expected is None else expected)


def test_seconds_go_to_the_nearest_tick_and_ticks_are_exact():
    # 0.57 * 1e7 is 5699999.999...: truncation, as the interfaces do it, loses a tick.
    event = cuemark.Event("e", 0.57, 1.23456789)
    assert (event.start_ticks, event.duration_ticks) == (5700000, 12345679)
    assert cuemark.Event("e", 0.004, 0.001).start_ticks == 40000  # nearer than 0.01 s to 0
    event.start_ticks = 2**62
    assert event.start_ticks == 2**62
    # The library compares times to the hundredth: a smaller change is refused.
    event.start = 1.0
    event.start = 1.004
    assert event.start == 1.0


def test_order_can_be_turned_off_only_while_overlap_is_allowed():
    event = cuemark.Event()
    event.allows_overlap = True
    event.ordered = False
    assert event.ordered is False


@pytest.mark.parametrize("text, char", [("Łódź", "'Ł' (U+0141) at index 0"), ("a\0b", "(U+0000) at index 1"),
                                        ("ok 😀", "(U+1F600) at index 3")])
def test_text_the_code_page_cannot_hold_is_refused_naming_the_character(text, char):
    event = cuemark.Event("kept", 0, 1)
    attempts = [
        lambda: setattr(event, "name", text),
        lambda: setattr(event, "description", text),
        lambda: cuemark.Event(text),
        lambda: event.add(text, 0, 1),
    ]
    for attempt in attempts:
        with pytest.raises(ValueError, match=re.escape(char)):
            attempt()
    assert event.name == "kept" and event.description == "No Description!" and len(event.sub_events) == 0


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: cuemark.Event("e", float("nan")), ValueError),
        (lambda: cuemark.Event("e", 0, 1e300), ValueError),
        (lambda: cuemark.Event(type_id=5), TypeError),
        (lambda: cuemark.Event(type_id="not a guid"), ValueError),
        (lambda: setattr(cuemark.Event(), "data", "text"), TypeError),
        (lambda: cuemark.Event().walk(max_depth=-1), ValueError),
        (lambda: cuemark.Event().save("x.cue", kind="zip"), ValueError),
        (lambda: cuemark.from_json("{}", errors="ignore"), ValueError),
    ],
)
def test_bad_arguments_raise_before_anything_changes(call, error):
    with pytest.raises(error):
        call()


def test_equal_events_are_the_same_cuemark():
    root = cuemark.Event("root")
    sub = root.add("sub", 0, 1)
    assert root.sub_events[0] == sub and sub.parent == root and sub != root
    assert {sub, root.sub_events[0], root} == {sub, root}
    assert (sub == "sub") is False


def test_failures_carry_the_result_its_name_and_meaning():
    root = cuemark.Event("root")
    root.add("a", 0, 10)
    with pytest.raises(cuemark.ListError) as caught:
        root.add("b", 5, 10)
    error = caught.value
    assert isinstance(error, cuemark.Error)
    assert (error.result, error.name) == (0x804D000F, "CM_E_NOROOM")
    assert "no room" in error.meaning and "0x804D000F CM_E_NOROOM" in str(error)
    assert [e.name for e in root.sub_events] == ["a"]


def test_an_event_that_inherits_timing_without_a_parent_has_no_times():
    event = cuemark.Event("orphan", 1, 2)
    event.inherit_timing = True
    with pytest.raises(cuemark.Error) as caught:
        event.start
    assert caught.value.name == "CM_E_NOPARENTTIMING" and type(caught.value) is cuemark.Error
    assert "inherits the timing" in repr(event)
    parent = cuemark.Event("parent", 4, 5)
    parent.children.append(event)
    assert (event.start, event.duration) == (4, 5)
