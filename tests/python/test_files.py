"""Saving and loading: files, bytes, JSON and OpenTimelineIO, each read by the
tool where the Python module wrote it and the other way round."""
import json
import os
import pathlib
import warnings

import pytest

import cuemark
from conftest import TOOL, run_tool, same_tree

HERE = pathlib.Path(__file__).resolve().parent
FOREIGN_OTIO = HERE.parent / "tool" / "data" / "foreign.otio"


@pytest.mark.parametrize("kind, head", [("compound", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"), ("stream", None)])
def test_a_saved_file_loads_back_the_same_tree(programme, tmp_path, kind, head):
    path = tmp_path / f"programme-{kind}.cue"
    programme.save(path, kind=kind)
    assert (path.read_bytes()[:8] == head) == (head is not None)
    assert cuemark.load(path).to_json() == programme.to_json()  # saved IDs are kept
    assert cuemark.load(str(path)).to_json() == programme.to_json()
    assert sorted(os.listdir(tmp_path)) == [path.name]  # no temporary file left


def test_the_tool_reads_what_python_saved(programme, tmp_path):
    path = str(tmp_path / "programme.cue")
    programme.save(path)
    assert run_tool("json", path) == programme.to_json()
    assert run_tool("otio", path) == programme.to_otio()
    assert "sound: compound file, 10 cuemarks" in run_tool("check", path)


def test_python_reads_what_the_tool_saved(tmp_path):
    path = str(tmp_path / "demo.cue")
    run_tool("demo", path, "--stream")
    demo = cuemark.load(path)
    assert demo.to_json() == run_tool("json", path)
    assert demo.name == "Evening programme" and len(list(demo.walk())) == 20


def test_json_and_otio_texts_build_the_same_tree(tmp_path):
    path = str(tmp_path / "demo.cue")
    run_tool("demo", path)
    demo = cuemark.load(path)
    # What the tool writes, read by Python; what Python writes, imported by the tool.
    assert same_tree(cuemark.from_json(run_tool("json", path)).to_json(), demo.to_json())
    assert same_tree(cuemark.from_otio(run_tool("otio", path)).to_json(), demo.to_json())
    (tmp_path / "demo.json").write_text(demo.to_json())
    run_tool("import", str(tmp_path / "demo.json"), str(tmp_path / "back.cue"))
    assert same_tree(run_tool("json", str(tmp_path / "back.cue")), demo.to_json())


def test_bytes_hold_one_record(programme):
    record = programme.to_bytes()
    assert cuemark.from_bytes(record).to_json() == programme.to_json()
    assert cuemark.from_bytes(bytearray(record)).to_json() == programme.to_json()
    with pytest.raises(cuemark.FormatError, match="4 bytes follow the record"):
        cuemark.from_bytes(record + b"more")
    for damaged in (b"", record[: len(record) // 2], b"\xff" * 64):
        with pytest.raises(cuemark.FormatError):
            cuemark.from_bytes(damaged)


def test_file_failures(programme, tmp_path):
    with pytest.raises(cuemark.FileError) as caught:
        cuemark.load(tmp_path / "missing.cue")
    assert caught.value.name == "STG_E_FILENOTFOUND"
    with pytest.raises(cuemark.FileError):
        programme.save(tmp_path / "no folder" / "x.cue")
    with pytest.raises(cuemark.FileError):
        cuemark.load(tmp_path)  # a folder
    good = tmp_path / "good.cue"
    programme.save(good)
    cut = tmp_path / "cut.cue"
    cut.write_bytes(good.read_bytes()[:700])
    (tmp_path / "noise.cue").write_bytes(os.urandom(100))
    for bad in (cut, tmp_path / "noise.cue"):
        with pytest.raises(cuemark.FormatError):
            cuemark.load(bad)
    assert sorted(os.listdir(tmp_path)) == ["cut.cue", "good.cue", "noise.cue"]


def test_json_that_is_not_of_the_form_raises_format_error():
    for text in ("{", '{"format": "cuemark", "version": 1, "root": {"subEvents": 3}}'):
        with pytest.raises(cuemark.FormatError) as caught:
            cuemark.from_json(text)
        assert caught.value.result == 0x8007000D
    with pytest.raises(cuemark.FormatError, match="OTIO|Timeline|schema"):
        cuemark.from_otio('{"OTIO_SCHEMA": "Clip.2"}')


def test_hand_written_json_with_foreign_text_is_refused_or_replaced():
    text = json.dumps({"format": "cuemark", "version": 1,
                       "root": {"name": "Łódź", "links": [99], "subEvents": [{"name": "a", "start": 1.5}]}})
    with pytest.raises(ValueError, match="U\\+0141"):
        cuemark.from_json(text)
    with pytest.warns(cuemark.ConversionWarning) as caught:
        root = cuemark.from_json(text, errors="replace")
    assert root.name == "?ód?"
    assert root.sub_events[0].start == 1.5
    assert any("unknown ID 99" in str(w.message) for w in caught)


def test_a_foreign_otio_timeline_is_read_whole():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        root = cuemark.from_otio(FOREIGN_OTIO.read_text())
    assert caught == []
    assert {"A", "B", "C", "D", "flash", "dissolve", "V1", "V2"} <= {e.name for _, e in root.walk()}
