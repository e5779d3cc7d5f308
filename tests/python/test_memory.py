"""A million events built and released through the module: the library's live
objects go back to none after every round, and the process does not grow."""
import gc
import os
import resource
import warnings

import cuemark

SANITIZED = bool(os.environ.get("CUEMARK_SANITIZED"))
# Under the sanitizers, where each event costs some fifteen times as much, ten
# rounds go through every path as often as is needed to find a bad access.
ROUNDS = 10 if SANITIZED else 100
CONTAINERS, SHOTS = 100, 99  # 10,000 events a round with the containers and the root


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def build_round(n):
    root = cuemark.Event(f"round {n}")
    previous = None
    for i in range(CONTAINERS):
        scene = root.add("scene", i * 100.0, 100)
        for j in range(SHOTS):
            scene.add("shot", i * 100.0 + j, 0.5)
        if previous is not None:
            scene.links.append(previous)
        scene.children.append(cuemark.Event("board", i * 100.0, 1))
        previous = scene
    # Every path that hands out or takes objects: walks, sequences, queries,
    # copies, records and the tool's forms.
    assert sum(1 for _ in root.walk()) == CONTAINERS * (SHOTS + 1)
    assert len(root.sub_events[-1].sub_events) == SHOTS
    assert root.running_at(250.25)[-1].start == 250
    assert len(cuemark.from_bytes(root.clone().to_bytes()).sub_events) == CONTAINERS
    scene = root.sub_events[n % CONTAINERS]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", cuemark.ConversionWarning)  # links out of the scene
        assert len(cuemark.from_json(scene.to_json()).sub_events) == SHOTS
        assert len(cuemark.from_otio(scene.to_otio()).sub_events) == SHOTS
    return root


def test_a_million_events_built_and_released_leave_nothing_behind():
    for n in range(ROUNDS):
        root = build_round(n)
        assert not cuemark.can_unload_now()
        del root
        gc.collect()
        assert cuemark.can_unload_now(), f"round {n} left cuemarks or enumerators alive"
        if n == 9:
            settled = resident_bytes()
    grown = resident_bytes() - settled
    # The allocator keeps what the first rounds took; a leak of even 20 bytes an
    # event would add 18 MB over the 900,000 events after that. The sanitizer's
    # quarantine holds freed memory back, so the figure means nothing there.
    if not SANITIZED:
        assert grown < 8 << 20, f"the process grew by {grown >> 20} MiB over 90 rounds"
