"""Tracker records from float values, byte for byte as the toolkit's C++
record writer makes them.

The constants below mirror ``src/tracking/record_layout.h``; the package's
tests parse that header and compare, and compare encoded bytes with the
C++ writer's, so the two cannot drift apart unnoticed.
"""

from __future__ import annotations

import enum
import math
import numbers
import struct
from dataclasses import dataclass, field
from typing import Dict, List, NamedTuple, Optional, Tuple

# Byte offsets shared by both record versions.
VERSION_OFFSET = 0        # uint32: 1 or 2
BLOCK_OFFSET_OFFSET = 12  # uint32: where the point block starts
BLOCK_SIZE_OFFSET = 16    # uint32: point block size in bytes
BYTES_PER_POINT = 4       # int16 x, then int16 y

# Track parameter IDs in the order the record's parameter list stores them.
TRACK_PARAM_IDS: Tuple[int, ...] = (9, 10, 4, 5, 6, 60, 61, 62)
# Value of one raw unit of each parameter, in the order above: eye measures
# 2^-12, head image x/y 2^-6 pixels, head scale 2^-12, angles 2^-14 radians.
TRACK_PARAM_SCALES: Tuple[float, ...] = (
    2.0**-12, 2.0**-12, 2.0**-6, 2.0**-6, 2.0**-12, 2.0**-14, 2.0**-14,
    2.0**-14)


class RecordVersion(NamedTuple):
    """A record version: its header size and the header offset of each
    int16 track parameter, in the order of TRACK_PARAM_IDS."""

    version: int
    header_size: int
    param_offsets: Tuple[int, ...]


# The record versions the mapper accepts, by version number. Version 2
# inserts two reserved bytes at 24 and appends two at the end.
RECORD_VERSIONS: Dict[int, RecordVersion] = {
    1: RecordVersion(1, 36, (20, 22, 30, 32, 34, 24, 26, 28)),
    2: RecordVersion(2, 40, (20, 22, 32, 34, 36, 26, 28, 30)),
}

# Feature point IDs by position in a 14-point block.
POINT_LAYOUT_14: Tuple[int, ...] = (
    106, 109, 110, 111, 112, 113, 114, 115, 116, 117, 126, 127, 128, 129)
# Feature point IDs by position in a 22-point block.
POINT_LAYOUT_22: Tuple[int, ...] = (
    100, 101, 106, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,
    120, 121, 126, 127, 128, 129, 103, 104)
# The point counts a record may carry, with the IDs each places.
POINT_LAYOUTS: Dict[int, Tuple[int, ...]] = {14: POINT_LAYOUT_14,
                                             22: POINT_LAYOUT_22}

_INT16_MIN = -32768
_INT16_MAX = 32767


class FieldProblem(enum.Enum):
    """Why a value could not be stored as given."""

    ABOVE_RANGE = "above range"     # rounded above 32767 raw units: 32767
    BELOW_RANGE = "below range"     # rounded below -32768 raw units: -32768
    NOT_A_NUMBER = "not a number"   # NaN: stored as 0


class FieldKind(enum.Enum):
    """Which field a saturation report is about."""

    POINT_X = "x"
    POINT_Y = "y"
    PARAM = "p"


# How an error message names each kind of field, followed by its ID.
_FIELD_NAMES = {
    FieldKind.POINT_X: "x of feature point",
    FieldKind.POINT_Y: "y of feature point",
    FieldKind.PARAM: "track parameter",
}


class SaturatedField(NamedTuple):
    """A field the encoder could not store as given."""

    kind: FieldKind
    id: int          # feature point ID, or track parameter ID for PARAM
    value: float     # what the frame asked for, as a 32-bit float
    raw: int         # what the record holds
    problem: FieldProblem


class EncodedRecord(NamedTuple):
    """A record's bytes, and every field that had to be saturated (empty
    when all fields were stored to their fixed-point step)."""

    data: bytes
    saturated: Tuple[SaturatedField, ...]


def to_float32(value: float) -> float:
    """``value`` rounded to the nearest 32-bit float, as the C++ frame
    stores it; finite values past the float range become infinities."""
    try:
        rounded: float = struct.unpack("<f", struct.pack("<f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)
    return rounded


def to_fixed(value: float,
             step: float) -> Tuple[int, Optional[FieldProblem]]:
    """``value / step`` rounded to the nearest integer, ties to even, then
    saturated to int16; infinities saturate. The steps are powers of two, so
    the division is exact and the only rounding is the final one. Returns
    the raw value and the problem, or None when it was stored to the step."""
    if math.isnan(value):
        return 0, FieldProblem.NOT_A_NUMBER
    scaled = value / step
    if math.isinf(scaled):
        raw = _INT16_MAX + 1 if scaled > 0 else _INT16_MIN - 1
    else:
        raw = round(scaled)  # Python rounds ties to even, as nearbyint does
    if raw > _INT16_MAX:
        return _INT16_MAX, FieldProblem.ABOVE_RANGE
    if raw < _INT16_MIN:
        return _INT16_MIN, FieldProblem.BELOW_RANGE
    return raw, None


@dataclass
class TrackerFrame:
    """One frame of tracker output as floats.

    ``points`` maps a feature point ID of the 22-point layout to its (x, y)
    in the tracker's image units; ``params`` maps a track parameter ID to
    its value in natural units: pixels (4, 5), scale (6), radians (60, 61,
    62), eye openness (9, 10). Missing entries are 0. A 14-point frame
    encodes only the points of its layout and ignores the others.
    """

    version: int = 2
    point_count: int = 22
    points: Dict[int, Tuple[float, float]] = field(default_factory=dict)
    params: Dict[int, float] = field(default_factory=dict)

    def set_point(self, point_id: int, x: float, y: float) -> None:
        if point_id not in POINT_LAYOUT_22:
            raise ValueError(f"feature point {point_id} is in no point layout")
        self.points[point_id] = (x, y)

    def set_param(self, param_id: int, value: float) -> None:
        if param_id not in TRACK_PARAM_IDS:
            raise ValueError(f"unknown track parameter {param_id}")
        self.params[param_id] = value


def encode_record(frame: TrackerFrame) -> EncodedRecord:
    """A well-formed record of the frame: the version's header, then the
    point block right behind it. Every value is first rounded to a 32-bit
    float, then to its fixed-point step; a value that does not fit is
    saturated, never wrapped, and listed in the result.

    Raises ValueError for a version or point count without a layout, a
    point or parameter ID that no layout knows, or a value that is not a
    real number."""
    header = RECORD_VERSIONS.get(frame.version)
    if header is None:
        raise ValueError(f"record version {frame.version} has no layout")
    layout = POINT_LAYOUTS.get(frame.point_count)
    if layout is None:
        raise ValueError(f"{frame.point_count}-point records have no layout")
    for point_id in frame.points:
        if point_id not in POINT_LAYOUT_22:
            raise ValueError(f"feature point {point_id} is in no point layout")
    for param_id in frame.params:
        if param_id not in TRACK_PARAM_IDS:
            raise ValueError(f"unknown track parameter {param_id}")

    saturated: List[SaturatedField] = []

    def store(value: float, step: float, kind: FieldKind, ident: int) -> int:
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise ValueError(f"{_FIELD_NAMES[kind]} {ident}: {value!r} is not "
                             "a number")
        value = to_float32(float(value))
        raw, problem = to_fixed(value, step)
        if problem is not None:
            saturated.append(SaturatedField(kind, ident, value, raw, problem))
        return raw

    block_size = len(layout) * BYTES_PER_POINT
    data = bytearray(header.header_size + block_size)
    struct.pack_into("<I", data, VERSION_OFFSET, frame.version)
    struct.pack_into("<I", data, BLOCK_OFFSET_OFFSET, header.header_size)
    struct.pack_into("<I", data, BLOCK_SIZE_OFFSET, block_size)
    for index, param_id in enumerate(TRACK_PARAM_IDS):
        raw = store(frame.params.get(param_id, 0.0), TRACK_PARAM_SCALES[index],
                    FieldKind.PARAM, param_id)
        struct.pack_into("<h", data, header.param_offsets[index], raw)
    # Coordinates carry no scale: one raw unit is one tracker unit.
    for position, point_id in enumerate(layout):
        x, y = frame.points.get(point_id, (0.0, 0.0))
        offset = header.header_size + BYTES_PER_POINT * position
        struct.pack_into("<h", data, offset,
                         store(x, 1.0, FieldKind.POINT_X, point_id))
        struct.pack_into("<h", data, offset + 2,
                         store(y, 1.0, FieldKind.POINT_Y, point_id))
    return EncodedRecord(bytes(data), tuple(saturated))
