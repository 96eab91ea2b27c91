"""The Mapper over the shared library: a session, refused records, the
catalogue, errors and where the library is found."""

from __future__ import annotations

import fractions
import math
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import kxmapper
from kxmapper import Mapper, MapperError, result_message
from kxmapper.record import BLOCK_OFFSET_OFFSET, BLOCK_SIZE_OFFSET

from conftest import FOV, HEIGHT, WIDTH, neutral_frame, record_of

# Quoted figures carry the fixed-point steps of the records; 0 and the -1
# of the reset depth come out of exact arithmetic.
TOLERANCE = 5e-4

RESET_POSE = (0.0, 0.0, -1.0, 0.0, 0.0, 0.0)


def eyes_closing(point_count: int = 22) -> bytes:
    """Both eye measures at 0.6 of the neutral 1.0: closure ratios 0.4, so
    the three eye-closing channels are 0.6 and every other weight 0."""
    frame = neutral_frame(point_count)
    frame.params.update({9: 0.6, 10: 0.6})
    return record_of(frame)


def head_scale_2() -> bytes:
    """The neutral face with the head at scale 2: depth -1 / 2."""
    frame = neutral_frame()
    frame.params[6] = 2.0
    return record_of(frame)


EYES_CLOSING_WEIGHTS = {"MTEyeClose": 0.6, "MTEyeCloseR": 0.6,
                        "MTEyeCloseL": 0.6}


def assert_weights(mapper: Mapper, expected: dict) -> None:
    for name, value in mapper.weights.items():
        want = expected.get(name, 0.0)
        if want == 0.0:
            assert value == 0.0, name
        else:
            assert value == pytest.approx(want, abs=TOLERANCE), name


def test_catalogue_comes_from_the_library():
    channels = kxmapper.CHANNELS
    assert len(channels) == 18
    assert [c.index for c in channels] == list(range(18))
    assert (channels[0].name, channels[0].id) == ("MTEyeClose", 1)
    # The two mouth pulls carry swapped IDs.
    assert (channels[16].name, channels[16].id) == ("MTMouthPullL", 18)
    assert (channels[17].name, channels[17].id) == ("MTMouthPullR", 17)
    from kxmapper import CHANNELS
    assert CHANNELS is channels


def test_session_start_update_reset():
    neutral = record_of(neutral_frame())
    with Mapper() as mapper:
        assert tuple(mapper.head_pose) == RESET_POSE
        assert mapper.weight_values == (0.0,) * 18

        assert mapper.start(neutral, WIDTH, HEIGHT, FOV) == 0
        assert_weights(mapper, {})
        assert tuple(mapper.head_pose) == RESET_POSE

        assert mapper.update(eyes_closing()) == 0
        assert_weights(mapper, EYES_CLOSING_WEIGHTS)
        # The dict and the tuple are the same weights, in catalogue order.
        assert list(mapper.weights) == [c.name for c in mapper.channels]
        assert tuple(mapper.weights.values()) == mapper.weight_values

        assert mapper.update(head_scale_2()) == 0
        assert_weights(mapper, {})
        pose = mapper.head_pose
        assert (pose.x, pose.y, pose.z) == (0.0, 0.0, -0.5)

        mapper.reset()
        assert mapper.weight_values == (0.0,) * 18
        assert tuple(mapper.head_pose) == RESET_POSE
        # The calibration survives a reset.
        assert mapper.update(eyes_closing()) == 0
        assert_weights(mapper, EYES_CLOSING_WEIGHTS)


def test_fourteen_point_version_one_session():
    with Mapper() as mapper:
        mapper.start(record_of(neutral_frame(14, version=1)), WIDTH, HEIGHT,
                     FOV)
        frame = neutral_frame(14, version=1)
        frame.params.update({9: 0.6, 10: 0.6})
        mapper.update(record_of(frame))
        assert_weights(mapper, EYES_CLOSING_WEIGHTS)


def patched(record: bytes, offset: int, value: int) -> bytes:
    data = bytearray(record)
    struct.pack_into("<I", data, offset, value)
    return bytes(data)


NEUTRAL_22 = record_of(neutral_frame())

# Records an Update after a 22-point Start must refuse, with their codes.
REFUSED = [
    pytest.param(b"", 2, id="empty"),
    pytest.param(NEUTRAL_22[:3], 2, id="3 bytes"),
    pytest.param(NEUTRAL_22[:-1], 2, id="block ends past the record"),
    pytest.param(patched(NEUTRAL_22, BLOCK_SIZE_OFFSET, 0), 2,
                 id="empty point block"),
    pytest.param(patched(NEUTRAL_22, BLOCK_OFFSET_OFFSET, 36), 2,
                 id="block inside the version-2 header"),
    pytest.param(patched(NEUTRAL_22, 0, 7), 4, id="version 7"),
    pytest.param(record_of(neutral_frame(14)), 4,
                 id="14 points after a 22-point start"),
]


@pytest.mark.parametrize("record, code", REFUSED)
def test_refused_record_raises_and_keeps_outputs(record, code):
    with Mapper() as mapper:
        mapper.start(NEUTRAL_22, WIDTH, HEIGHT, FOV)
        mapper.update(eyes_closing())
        weights, pose = mapper.weight_values, mapper.head_pose
        with pytest.raises(MapperError) as caught:
            mapper.update(record)
        assert caught.value.code == code
        assert caught.value.operation == "update"
        assert caught.value.message == result_message(code)
        assert caught.value.message in str(caught.value)
        assert mapper.weight_values == weights
        assert mapper.head_pose == pose


@pytest.mark.parametrize("record, code", REFUSED)
def test_refused_record_returns_its_code_when_asked(record, code):
    with Mapper(raise_errors=False) as mapper:
        assert mapper.start(NEUTRAL_22, WIDTH, HEIGHT, FOV) == 0
        assert mapper.update(record) == code


def test_refusals_before_calibration():
    with Mapper(raise_errors=False) as mapper:
        # No point layout recorded yet.
        assert mapper.update(NEUTRAL_22) == 4
        assert mapper.start(NEUTRAL_22, 0, HEIGHT, FOV) == 2
        assert mapper.start(NEUTRAL_22, WIDTH, HEIGHT, -0.1) == 2
        assert mapper.start(NEUTRAL_22, WIDTH, HEIGHT, math.nan) == 2
        # A neutral face whose anchors all coincide cannot calibrate.
        flat = neutral_frame()
        for point_id in (106, 109, 114, 115, 116, 117, 128, 129):
            flat.set_point(point_id, 5.0, 5.0)
        assert mapper.start(record_of(flat), WIDTH, HEIGHT, FOV) == 4
    with Mapper() as mapper, pytest.raises(MapperError) as caught:
        mapper.start(NEUTRAL_22, 0, HEIGHT, FOV)
    assert (caught.value.operation, caught.value.code) == ("start", 2)


def test_accepts_any_bytes_like_record():
    with Mapper() as mapper:
        mapper.start(bytearray(NEUTRAL_22), WIDTH, HEIGHT, FOV)
        mapper.update(memoryview(eyes_closing()))
        assert_weights(mapper, EYES_CLOSING_WEIGHTS)


@pytest.mark.parametrize("record", [64, "neutral", None, [0] * 64])
def test_a_record_that_holds_no_bytes_is_a_type_error(record):
    # bytes(64) would be 64 zero bytes: the mapper would refuse them with a
    # result code that hides the caller's mistake.
    with Mapper() as mapper:
        with pytest.raises(TypeError, match="bytes-like"):
            mapper.start(record, WIDTH, HEIGHT, FOV)
        mapper.start(NEUTRAL_22, WIDTH, HEIGHT, FOV)
        with pytest.raises(TypeError, match="bytes-like"):
            mapper.update(record)
        assert mapper.weight_values == (0.0,) * 18


@pytest.mark.parametrize("width, height", [(-1, HEIGHT), (WIDTH, 2**32)])
def test_viewport_outside_uint32_is_a_value_error(width, height):
    with Mapper() as mapper, pytest.raises(ValueError):
        mapper.start(NEUTRAL_22, width, height, FOV)


# float() and int checks alone would take True as 1 and "0.8" as 0.8.
@pytest.mark.parametrize("width, height, fov, name", [
    (True, HEIGHT, FOV, "width"), (WIDTH, False, FOV, "height"),
    (640.0, HEIGHT, FOV, "width"), ("640", HEIGHT, FOV, "width"),
    (WIDTH, None, FOV, "height"), (WIDTH, HEIGHT, "0.8", "fov"),
    (WIDTH, HEIGHT, True, "fov"), (WIDTH, HEIGHT, None, "fov"),
    (WIDTH, HEIGHT, b"0.8", "fov"), (WIDTH, HEIGHT, 0.8j, "fov"),
])
def test_a_viewport_of_the_wrong_type_is_a_type_error(width, height, fov,
                                                      name):
    with Mapper() as mapper:
        with pytest.raises(TypeError, match=name):
            mapper.start(NEUTRAL_22, width, height, fov)
        # Nothing reached the library: a started mapper would take the
        # neutral record itself.
        with pytest.raises(MapperError):
            mapper.update(NEUTRAL_22)


def test_integral_and_real_numbers_of_other_types_are_taken():
    with Mapper() as mapper:
        assert mapper.start(NEUTRAL_22, WIDTH, HEIGHT,
                            fractions.Fraction(FOV)) == 0
        assert mapper.start(NEUTRAL_22, WIDTH, HEIGHT, 1) == 0


def test_closed_mapper_refuses_every_call():
    mapper = Mapper()
    mapper.close()
    mapper.close()
    assert mapper.closed
    for call in (lambda: mapper.update(NEUTRAL_22), mapper.reset,
                 lambda: mapper.weights, lambda: mapper.head_pose,
                 lambda: mapper.start(NEUTRAL_22, WIDTH, HEIGHT, FOV)):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_mappers_are_independent():
    with Mapper() as first, Mapper() as second:
        first.start(NEUTRAL_22, WIDTH, HEIGHT, FOV)
        second.start(NEUTRAL_22, WIDTH, HEIGHT, FOV)
        first.update(eyes_closing())
        assert second.weight_values == (0.0,) * 18


def test_result_messages():
    texts = [result_message(code) for code in (0, 2, 3, 4)]
    assert len(set(texts)) == 4
    assert result_message(1) == result_message(-7) not in texts


def test_missing_library_names_every_path_tried(monkeypatch, tmp_path):
    missing = tmp_path / "nowhere.so"
    monkeypatch.setenv(kxmapper.LIBRARY_ENV, str(missing))
    kxmapper.load_library.cache_clear()
    try:
        with pytest.raises(kxmapper.LibraryNotFoundError,
                           match="nowhere.so") as caught:
            kxmapper.load_library()
        # The package it names is this project's, with how to build it.
        assert "libkx-expression-mapper1 package, which Debian does not " \
            "carry" in str(caught.value)
        assert "cpack -G DEB" in str(caught.value)
    finally:
        monkeypatch.undo()
        kxmapper.load_library.cache_clear()


def _load_in_new_interpreter(tmp_path: Path, pythonpath: Path, channel: int,
                             **extra_env: str) -> list:
    """What a new interpreter, importing kxmapper from `pythonpath` with
    KX_MAPPER_LIBRARY unset, prints: the library it loaded and the name of
    channel `channel`."""
    env = {k: v for k, v in os.environ.items()
           if k != kxmapper.LIBRARY_ENV}
    env["PYTHONPATH"] = str(pythonpath)
    env.update(extra_env)
    done = subprocess.run(
        [sys.executable, "-c",
         "import kxmapper; print(kxmapper.load_library()._name); "
         f"print(kxmapper.CHANNELS[{channel}].name)"],
        env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_library_beside_the_package_is_found(tmp_path):
    library = Path(kxmapper.load_library()._name)
    package = Path(kxmapper.__file__).parent
    copy = tmp_path / "kxmapper"
    shutil.copytree(package, copy,
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*",
                                                  "*.dll", "*.dylib"))
    shutil.copy(library, copy / library.name)
    loaded, name = _load_in_new_interpreter(tmp_path, tmp_path, 17)
    assert Path(loaded).parent == copy
    assert name == "MTMouthPullR"


def test_library_installed_on_the_system_is_found_by_its_soname(tmp_path):
    """No variable and no copy in the package: the loader finds the
    library by its SONAME along its search path, as it finds the one a
    Debian package installs in the system's library folder."""
    if sys.platform != "linux":
        pytest.skip("the SONAME lookup is Linux's")
    library = Path(kxmapper.load_library()._name).resolve()
    system = tmp_path / "lib"
    system.mkdir()
    shutil.copy(library, system / "libkx_expression_mapper.so.1")
    package = tmp_path / "site" / "kxmapper"
    shutil.copytree(Path(kxmapper.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    loaded = _load_in_new_interpreter(tmp_path, package.parent, 0,
                                      LD_LIBRARY_PATH=str(system))
    assert loaded == ["libkx_expression_mapper.so.1", "MTEyeClose"]
