"""Shared fixtures: the source tree, the kxmap command, a neutral face."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import List

import pytest

from kxmapper import TrackerFrame, encode_record
from kxmapper.record import POINT_LAYOUTS

# The repository this test suite sits in (python/tests -> the root).
SOURCE_DIR = Path(__file__).resolve().parents[2]

# Viewport that the neutral face's head is centred in.
WIDTH = 640
HEIGHT = 480
FOV = 0.7854

# Anchor points (the eight whose spread sets the face's scale), each at its
# own place around the origin, so that the neutral face is not degenerate.
NEUTRAL_ANCHORS = {
    106: (-300.0, 400.0), 109: (300.0, 400.0), 114: (-700.0, 0.0),
    115: (700.0, 0.0), 116: (-500.0, -600.0), 117: (500.0, -600.0),
    128: (-200.0, 100.0), 129: (200.0, 100.0),
}


def neutral_frame(point_count: int = 22, version: int = 2) -> TrackerFrame:
    """A neutral face: every point at a distinct place, eye measures 1.0,
    the head centred in the viewport at scale 1, angles 0."""
    frame = TrackerFrame(version=version, point_count=22)
    for position, point_id in enumerate(POINT_LAYOUTS[22]):
        frame.set_point(point_id, 37.0 * position - 300.0,
                        500.0 - 23.0 * position)
    for point_id, (x, y) in NEUTRAL_ANCHORS.items():
        frame.set_point(point_id, x, y)
    frame.params.update({9: 1.0, 10: 1.0, 4: WIDTH / 2, 5: HEIGHT / 2,
                         6: 1.0})
    frame.point_count = point_count
    return frame


def record_of(frame: TrackerFrame) -> bytes:
    encoded = encode_record(frame)
    assert not encoded.saturated
    return encoded.data


def program_from_environment(variable: str, purpose: str) -> Path:
    """The program that $variable names: the test is skipped without it
    (the reason says it is needed `purpose`), and fails if it names no
    program."""
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"set {variable} {purpose}")
    path = Path(value)
    assert path.is_file() and os.access(path, os.X_OK), \
        f"{variable}={value} is not an executable"
    return path


@pytest.fixture(scope="session")
def kxmap() -> Path:
    """The kxmap command from $KXMAP; tests that compare with the C++
    toolkit are skipped without it, and fail if it names no program."""
    return program_from_environment(
        "KXMAP", "to the kxmap command to compare with the C++ toolkit")


def run_kxmap(kxmap: Path, args: List[str]) -> subprocess.CompletedProcess:
    """Runs kxmap and fails the test, with its output, when it fails."""
    done = subprocess.run([str(kxmap), *args], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, \
        f"kxmap {' '.join(args)} failed ({done.returncode}):\n" \
        f"{done.stdout}{done.stderr}"
    return done
