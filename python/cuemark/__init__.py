"""cuemark: the event model of a timeline, from Python.

Events ("cuemarks") sit in time, nest as ordered sub-events, hold indexed
children and two-way links, are walked depth first, copied deeply and saved
whole into a file. The package loads the library module (libcuemark.so) and
reaches it through its interfaces, as every host does.

    import cuemark
    programme = cuemark.Event("Evening programme")
    scene = programme.add("Scene 1", 0, 50)        # start on the timeline, duration
    scene.add("Shot 1.1", 0, 12.5)
    programme.save("programme.cue")
    for depth, event in cuemark.load("programme.cue").walk():
        print("  " * depth + event.name, event.start, event.end)

The library is found through $CUEMARK_MODULE, else beside the package, else in
the library folder of the prefix the package was installed into, else in the
build tree; `cuemark.module_path` names the file loaded.
"""

from ._cuemark import (
    Children,
    ConversionWarning,
    Error,
    Event,
    FileError,
    FormatError,
    Links,
    ListError,
    PlaceIterator,
    SubEventIterator,
    SubEvents,
    WalkIterator,
    __version__,
    can_unload_now,
    from_bytes,
    from_json,
    from_otio,
    load,
    module_path,
)

__all__ = [
    "Children",
    "ConversionWarning",
    "Error",
    "Event",
    "FileError",
    "FormatError",
    "Links",
    "ListError",
    "PlaceIterator",
    "SubEventIterator",
    "SubEvents",
    "WalkIterator",
    "can_unload_now",
    "from_bytes",
    "from_json",
    "from_otio",
    "load",
    "module_path",
]
