"""The record encoder's rules: rounding, saturation, placement, refusals."""

from __future__ import annotations

import math
import struct

import pytest

from kxmapper import FieldKind, FieldProblem, TrackerFrame, encode_record
from kxmapper.record import (POINT_LAYOUT_14, POINT_LAYOUT_22,
                             RECORD_VERSIONS, TRACK_PARAM_IDS, to_fixed)

from conftest import neutral_frame

ABOVE, BELOW, NAN = (FieldProblem.ABOVE_RANGE, FieldProblem.BELOW_RANGE,
                     FieldProblem.NOT_A_NUMBER)

# value, step -> raw, problem. Ties go to the even neighbour; saturation is
# judged after rounding.
FIXED_CASES = [
    (0.5, 1.0, 0, None),
    (1.5, 1.0, 2, None),
    (2.5, 1.0, 2, None),
    (-0.5, 1.0, 0, None),
    (-1.5, 1.0, -2, None),
    (0.49999997, 1.0, 0, None),
    (32767.4, 1.0, 32767, None),
    (32767.5, 1.0, 32767, ABOVE),     # rounds to 32768
    (-32768.5, 1.0, -32768, None),    # rounds to the even -32768
    (-32769.5, 1.0, -32768, BELOW),
    (math.inf, 1.0, 32767, ABOVE),
    (-math.inf, 2.0**-14, -32768, BELOW),
    (math.nan, 2.0**-6, 0, NAN),
    (320.0 + 0.5 * 2.0**-6, 2.0**-6, 20480, None),   # a tie at the step
    (320.0 + 1.5 * 2.0**-6, 2.0**-6, 20482, None),
    (-2.0**-14, 2.0**-14, -1, None),
    (8.0, 2.0**-12, 32767, ABOVE),    # just past the eye measure's range
]


@pytest.mark.parametrize("value, step, raw, problem", FIXED_CASES)
def test_to_fixed(value, step, raw, problem):
    assert to_fixed(value, step) == (raw, problem)


def unpack(data: bytes):
    """The record's fields as the mapper reads them."""
    version, block_offset, block_size = (
        struct.unpack_from("<I", data, 0)[0],
        struct.unpack_from("<I", data, 12)[0],
        struct.unpack_from("<I", data, 16)[0])
    header = RECORD_VERSIONS[version]
    params = {pid: struct.unpack_from("<h", data, off)[0]
              for pid, off in zip(TRACK_PARAM_IDS, header.param_offsets)}
    coords = struct.unpack_from(f"<{block_size // 2}h", data, block_offset)
    return version, block_offset, block_size, params, coords


@pytest.mark.parametrize("version, point_count, size", [
    (1, 14, 36 + 56), (1, 22, 36 + 88), (2, 14, 40 + 56), (2, 22, 40 + 88)])
def test_header_and_block_placement(version, point_count, size):
    frame = neutral_frame(point_count, version)
    frame.set_point(110, 12.0, -34.0)
    frame.params.update({60: -2.0**-14, 62: 0.25})
    data = encode_record(frame).data
    assert len(data) == size
    got_version, offset, block, params, coords = unpack(data)
    assert (got_version, offset, block) == (version, size - block, block)
    # Raw units: eye measures and scale 2^-12, pixels 2^-6, angles 2^-14.
    assert params == {9: 4096, 10: 4096, 4: 20480, 5: 15360, 6: 4096,
                      60: -1, 61: 0, 62: 4096}
    layout = POINT_LAYOUT_14 if point_count == 14 else POINT_LAYOUT_22
    position = layout.index(110)
    assert coords[2 * position:2 * position + 2] == (12, -34)


def test_reserved_bytes_are_zero():
    data = encode_record(neutral_frame(22, 2)).data
    assert data[4:12] == bytes(8)
    assert data[24:26] == bytes(2) and data[38:40] == bytes(2)


def test_values_are_taken_as_32_bit_floats_first():
    # 2.50000001 is 2.5 as a float, a tie that goes to 2; as a double it
    # would round to 3.
    frame = TrackerFrame(point_count=14)
    frame.set_point(106, 2.50000001, -2.50000001)
    encoded = encode_record(frame)
    assert unpack(encoded.data)[4][:2] == (2, -2)


def test_saturated_fields_are_reported_in_record_order():
    frame = neutral_frame(14)
    frame.set_point(112, 40000.0, -1e40)
    frame.params.update({61: 3.0, 10: math.nan})
    encoded = encode_record(frame)
    assert [(f.kind, f.id, f.raw, f.problem) for f in encoded.saturated] == [
        (FieldKind.PARAM, 10, 0, NAN),
        (FieldKind.PARAM, 61, 32767, ABOVE),
        (FieldKind.POINT_X, 112, 32767, ABOVE),
        (FieldKind.POINT_Y, 112, -32768, BELOW),
    ]
    assert encoded.saturated[3].value == -math.inf
    params, coords = unpack(encoded.data)[3:]
    assert (params[10], params[61]) == (0, 32767)
    position = POINT_LAYOUT_14.index(112)
    assert coords[2 * position:2 * position + 2] == (32767, -32768)


def test_fourteen_point_frame_ignores_points_outside_its_layout():
    frame = neutral_frame(14)
    with_extra = neutral_frame(14)
    with_extra.set_point(118, 9999.0, 9999.0)
    assert encode_record(frame).data == encode_record(with_extra).data


@pytest.mark.parametrize("change, message", [
    (lambda f: setattr(f, "version", 3), "version 3"),
    (lambda f: setattr(f, "point_count", 15), "15-point"),
    (lambda f: f.points.__setitem__(105, (0.0, 0.0)), "point 105"),
    (lambda f: f.params.__setitem__(7, 0.0), "parameter 7"),
])
def test_frames_without_a_layout_are_refused(change, message):
    frame = neutral_frame()
    change(frame)
    with pytest.raises(ValueError, match=message):
        encode_record(frame)


@pytest.mark.parametrize("change, message", [
    (lambda f: f.points.__setitem__(110, ("12", 4.0)),
     "x of feature point 110: '12' is not a number"),
    (lambda f: f.points.__setitem__(111, (4.0, None)),
     "y of feature point 111: None is not a number"),
    (lambda f: f.params.__setitem__(9, "0.5"),
     "track parameter 9: '0.5' is not a number"),
    (lambda f: f.params.__setitem__(6, True),
     "track parameter 6: True is not a number"),
])
def test_values_that_are_not_numbers_are_refused(change, message):
    frame = neutral_frame()
    change(frame)
    with pytest.raises(ValueError) as caught:
        encode_record(frame)
    assert str(caught.value) == message


def test_setters_check_ids():
    frame = TrackerFrame()
    with pytest.raises(ValueError):
        frame.set_point(99, 0.0, 0.0)
    with pytest.raises(ValueError):
        frame.set_param(11, 0.0)
