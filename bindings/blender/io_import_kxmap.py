"""Imports the rows of `kxmap replay` and `kxmap track` (CSV or JSON Lines),
or a session file through the kxmapper Python package, as shape-key
animation on the active mesh and, optionally, a head rotation on the object
or one of its armature's bones. A name map turns the channels into the
shape keys' names: one of kxmap's built-in maps, which the add-on's package
carries as the JSON files kxmap is built from, or a map file of the user's.

The file and the map are read and checked whole before anything in the
scene changes: a malformed file cancels the import with the line at fault,
a map that cannot be used with the reason kxmap gives, and both leave the
scene as it was."""

from __future__ import annotations

import csv
import json
import math
import os
import struct
from typing import (BinaryIO, Dict, Iterable, Iterator, List, NamedTuple,
                    Optional, Sequence, Tuple)

import bpy
from bpy.props import EnumProperty, StringProperty
from bpy_extras.io_utils import ImportHelper

bl_info = {
    "name": "kxmap rows",
    "description": "Shape-key animation from kxmap replay or track rows, or a session file",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > kxmap rows",
    "category": "Import-Export",
}

# Columns of a row before the weights, and after them the pose, as kxmap
# writes them.
LEAD_COLUMNS = ("frame", "t_us", "result")
POSE_COLUMNS = ("x", "y", "z", "pitch", "yaw", "roll")
# Name of the text block that holds the last import's report.
REPORT_TEXT = "kxmap import report"
# File name endings read as JSON Lines and as session files; anything else
# is read as CSV.
JSONL_SUFFIXES = (".jsonl", ".ndjson")
SESSION_SUFFIXES = (".kxs", ".session")
# Longest line of a rows file, as kxmap's CSV reader limits a line (1 MiB):
# a row of kxmap's is a few hundred bytes, and a file without line breaks
# is not read whole into memory.
MAX_LINE_BYTES = 1 << 20
# The UTF-8 byte-order mark, which some programs put before the header and
# kxmap's CSV reader skips.
BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# Most digits of an integer in a JSON row: Python's own limit for turning
# text into an int (sys.int_info.default_max_str_digits), past which its
# json module raises; kxmap's integers have at most 19.
MAX_INTEGER_DIGITS = 4300
# The values the lead columns hold as kxmap writes them: frame and t_us as
# int64 counts from 0, result as an int32 code. t_us past them would also
# overflow a float when it is turned into a scene frame.
LEAD_RANGES = {"frame": (0, 2 ** 63 - 1), "t_us": (0, 2 ** 63 - 1),
               "result": (-2 ** 31, 2 ** 31 - 1)}


class RowsError(ValueError):
    """A fault of a rows file, with its 1-based line number."""

    def __init__(self, line: int, reason: str) -> None:
        self.line = line
        self.reason = reason
        super().__init__(f"line {line}: {reason}")


class Row(NamedTuple):
    frame: int
    t_us: int
    result: int                 # 0 accepted; any other code refused or lost
    weights: Tuple[float, ...]  # in the order of the file's channel names
    pose: Tuple[float, ...]     # x, y, z, pitch, yaw, roll


class Rows(NamedTuple):
    channels: Tuple[str, ...]
    rows: List[Row]


def _shown(text: str) -> str:
    """A field as a message quotes it: cut short, as kxmap echoes at most
    40 bytes of a field."""
    return repr(text if len(text) <= 40 else text[:40] + "...")


def _finite(value: float, line: int, column: str, shown: str) -> float:
    # A key of inf or nan would leave the shape key's curve unusable, and
    # kxmap writes neither for a frame it mapped.
    if not math.isfinite(value):
        raise RowsError(line, f"{column} is not a finite number: {shown}")
    return value


def _number(text: str, line: int, column: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise RowsError(line, f"{column} is not a number: {_shown(text)}") \
            from None
    return _finite(value, line, column, _shown(text))


def _in_range(value: int, line: int, column: str) -> int:
    low, high = LEAD_RANGES[column]
    if not low <= value <= high:
        raise RowsError(line, f"{column} {value} is outside {low} to {high}")
    return value


def _integer(text: str, line: int, column: str) -> int:
    # int() of a text longer than MAX_INTEGER_DIGITS raises a ValueError
    # too: it is no integer of kxmap's either.
    try:
        value = int(text)
    except ValueError:
        raise RowsError(line, f"{column} is not an integer: {_shown(text)}") \
            from None
    return _in_range(value, line, column)


def text_lines(source: BinaryIO) -> Iterator[str]:
    """The lines of a binary file as text, each checked before it is used:
    at most MAX_LINE_BYTES and UTF-8, a byte-order mark before the first
    dropped, as kxmap's CSV reader takes them. RowsError names the line."""
    line = 0
    while True:
        # Room for the mark, the longest line and a "\r\n": more read
        # without a line break is a line past the limit.
        raw = source.readline(len(BYTE_ORDER_MARK) + MAX_LINE_BYTES + 2)
        if not raw:
            return
        line += 1
        if line == 1 and raw.startswith(BYTE_ORDER_MARK):
            raw = raw[len(BYTE_ORDER_MARK):]
        body = raw[:-1] if raw.endswith(b"\n") else raw
        body = body[:-1] if body.endswith(b"\r") else body
        if len(body) > MAX_LINE_BYTES:
            raise RowsError(line, f"longer than the limit of {MAX_LINE_BYTES} "
                            "bytes (1 MiB)")
        try:
            yield raw.decode("utf-8")
        except UnicodeDecodeError as error:
            raise RowsError(line, "not UTF-8 text (byte "
                            f"{error.start + 1} of the line)") from None


def _csv_rows(lines: Iterable[str]) -> Iterator[Tuple[int, List[str]]]:
    """The fields of each row with the line it ends on; the csv module's
    own faults (a field past its limit of 128 KiB, a NUL byte, a broken
    quote) as RowsError."""
    reader = csv.reader(lines)
    while True:
        try:
            values = next(reader)
        except StopIteration:
            return
        except csv.Error as error:
            raise RowsError(reader.line_num, f"not CSV ({error})") from None
        yield reader.line_num, values


def read_csv(lines: Iterable[str]) -> Rows:
    rows_of = _csv_rows(lines)
    _, header = next(rows_of, (1, None))
    if not header:
        raise RowsError(1, "the file is empty")
    if tuple(header[:3]) != LEAD_COLUMNS or tuple(header[-6:]) != POSE_COLUMNS \
            or len(header) < 10:
        raise RowsError(1, "the header is not frame,t_us,result, the channel "
                        "names, then x,y,z,pitch,yaw,roll")
    channels = tuple(header[3:-6])
    rows = []
    for line, values in rows_of:
        if not values:
            continue
        if len(values) != len(header):
            raise RowsError(line, f"{len(values)} fields, the header has "
                            f"{len(header)}")
        numbers = [_number(v, line, c) for v, c in zip(values[3:], header[3:])]
        rows.append(Row(_integer(values[0], line, "frame"),
                        _integer(values[1], line, "t_us"),
                        _integer(values[2], line, "result"),
                        tuple(numbers[:len(channels)]),
                        tuple(numbers[len(channels):])))
    return Rows(channels, rows)


def _json_number(value: object, line: int, name: str) -> float:
    # kxmap writes null where a value is not finite: such a row is keyed
    # no more than one holding inf.
    if value is None:
        raise RowsError(line, f"{name} is not a finite number: null")
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise RowsError(line, f"{name} is not a number: "
                        f"{_shown(json.dumps(value))}")
    try:
        number = float(value)
    except OverflowError:   # an integer of more than 308 digits
        number = math.inf
    return _finite(number, line, name, _shown(str(value)))


class _JsonFault(ValueError):
    """A fault the JSON hooks find, which the caller gives its line."""


def _json_integer(text: str) -> int:
    digits = len(text.lstrip("-"))
    if digits > MAX_INTEGER_DIGITS:
        raise _JsonFault(f"an integer of {digits} digits, more than "
                         f"{MAX_INTEGER_DIGITS}")
    return int(text)


def _json_constant(name: str) -> None:
    # Python's json reads NaN and Infinity, which JSON and kxmap do not.
    raise _JsonFault(f"{name} is not JSON")


def read_jsonl(lines: Iterable[str]) -> Rows:
    channels: Optional[Tuple[str, ...]] = None
    rows = []
    for line, text in enumerate(lines, start=1):
        if not text.strip():
            continue
        try:
            item = json.loads(text, parse_int=_json_integer,
                              parse_constant=_json_constant)
        except json.JSONDecodeError as error:
            raise RowsError(line, f"not JSON ({error.msg}, column "
                            f"{error.colno})") from None
        except _JsonFault as error:
            raise RowsError(line, f"not a row ({error})") from None
        except RecursionError:
            raise RowsError(line, "not a row (nested deeper than Python's "
                            "JSON reader goes)") from None
        if not isinstance(item, dict) or \
                not isinstance(item.get("weights"), dict) or \
                not isinstance(item.get("pose"), dict):
            raise RowsError(line, "not a row: an object with frame, t_us, "
                            "result, weights and pose")
        names = tuple(item["weights"])
        if channels is None:
            channels = names
        elif names != channels:
            raise RowsError(line, "the channels differ from the first row's")
        lead = []
        for key in LEAD_COLUMNS:
            value = item.get(key)
            if isinstance(value, bool) or not isinstance(value, int):
                raise RowsError(line, f"{key} is not an integer: "
                                f"{_shown(json.dumps(value))}")
            lead.append(_in_range(value, line, key))
        if set(item["pose"]) != set(POSE_COLUMNS):
            raise RowsError(line, "the pose is not x, y, z, pitch, yaw, roll")
        rows.append(Row(*lead,
                        tuple(_json_number(item["weights"][n], line, n)
                              for n in channels),
                        tuple(_json_number(item["pose"][n], line, n)
                              for n in POSE_COLUMNS)))
    if channels is None:
        raise RowsError(1, "the file holds no rows")
    return Rows(channels, rows)


def read_session(path: str) -> Rows:
    """A session replayed through the Python package, as kxmap replays it."""
    try:
        import kxmapper
    except ImportError:
        raise RowsError(0, "a session file needs the kxmapper Python package "
                        "where Blender's Python finds it (pip install "
                        "./python)") from None
    channels = tuple(c.name for c in kxmapper.CHANNELS)
    try:
        rows = [Row(f.frame, f.timestamp_us, f.result, f.weight_values,
                    tuple(f.head_pose))
                for f in kxmapper.replay(path)]
    except kxmapper.SessionError as error:
        raise RowsError(0, f"{error}") from None
    return Rows(channels, rows)


def read_rows(path: str) -> Rows:
    """The rows of a file, by its name's ending. RowsError names the line."""
    lower = path.lower()
    if lower.endswith(SESSION_SUFFIXES):
        return read_session(path)
    with open(path, "rb") as source:
        if lower.endswith(JSONL_SUFFIXES):
            return read_jsonl(text_lines(source))
        return read_csv(text_lines(source))


class MapError(ValueError):
    """A name map that cannot be used; the message names the map first, in
    kxmap's words: "rig.json: target 4 (Joy): unknown channel ..."."""


# The keys each level of a map may have; anything else is a typing mistake.
MAP_KEYS = {"map", "description", "min", "max", "targets"}
TARGET_KEYS = {"name", "from", "offset", "min", "max", "combine", "why"}
# Largest map file, as kxmap limits one: a map of every channel under long
# names is a few kilobytes.
MAX_MAP_FILE_BYTES = 1 << 20
# The largest finite 32-bit float: kxmap holds a target's sum within
# +-FLT_MAX where the float sum would overflow, and a shape key keeps its
# value as a 32-bit float, where anything past it is an infinity.
FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]
# Bytes of a name or value that a message shows, as kxmap shows them.
MAX_ECHO_BYTES = 40
# The escapes kxmap's messages use for these bytes; any other byte outside
# printable ASCII is shown as \xNN.
ECHO_ESCAPES = {0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t", 0x5C: "\\\\"}


def escaped(text: str) -> str:
    """A map's text as kxmap's messages show it: its first 40 bytes of
    UTF-8, every byte outside printable ASCII escaped, so that a name
    holding U+0000 or a line break reads as what it is."""
    data = text.encode("utf-8", "surrogatepass")
    shown = "".join(ECHO_ESCAPES.get(byte) or
                    (chr(byte) if 0x20 <= byte <= 0x7E else f"\\x{byte:02x}")
                    for byte in data[:MAX_ECHO_BYTES])
    return shown + ("..." if len(data) > MAX_ECHO_BYTES else "")


class MapTarget(NamedTuple):
    name: str
    terms: Tuple[Tuple[int, float], ...]    # (channel index, gain)
    offset: float
    low: float
    high: float
    # "min": the least of the terms' products, not their sum.
    least: bool = False


class NameMap(NamedTuple):
    """Each target is clamp(offset + sum of gain x channel, min, max), or
    with "combine": "min" the least gain x channel in place of the sum, as
    kxmap applies a map (docs/maps.md)."""

    name: str
    targets: Tuple[MapTarget, ...]

    def apply(self, weights: Sequence[float]) -> Dict[str, float]:
        values = {}
        for target in self.targets:
            if target.least:
                products = [gain * weights[channel]
                            for channel, gain in target.terms]
                least = products[0]
                for product in products:
                    # As std::min: the first of equals, NaN as it falls.
                    least = product if product < least else least
                total = target.offset + least
            else:
                total = target.offset
                for channel, gain in target.terms:
                    total += gain * weights[channel]
            # In double, where finite gains and weights cannot overflow;
            # kxmap works in float and, where that overflows, in double as
            # here, and holds the result within +-FLT_MAX.
            total = FLT_MAX if total > FLT_MAX else \
                -FLT_MAX if total < -FLT_MAX else total
            # As std::clamp: NaN stays NaN.
            values[target.name] = target.low if total < target.low else \
                target.high if target.high < total else total
        return values


def _shown_value(value: object) -> str:
    # An array or an object by its kind, as it may be nested without end.
    if isinstance(value, list):
        return "an array"
    if isinstance(value, dict):
        return "an object"
    return escaped(json.dumps(value, separators=(",", ":"),
                              ensure_ascii=False))


def _map_number(value: object, where: str, key: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise MapError(f'{where}: "{escaped(key)}" must be a number, not '
                       + _shown_value(value))
    # kxmap keeps each number as a 32-bit float: one that is no finite
    # float is refused there, and so here.
    try:
        finite = math.isfinite(struct.unpack("<f", struct.pack("<f", value))[0])
    except OverflowError:
        finite = False
    if not finite:
        raise MapError(f'{where}: "{escaped(key)}" is out of range')
    return float(value)


def _check_keys(item: dict, allowed: set, where: str) -> None:
    for key in sorted(item):
        if key not in allowed:
            raise MapError(f'{where}: unknown key "{escaped(key)}"')


def _no_constant(name: str) -> None:
    # Python's json reads NaN and Infinity, which JSON and kxmap do not.
    raise ValueError(f"{name} is not JSON")


def parse_map(text: str, source: str, channels: Sequence[str]) -> NameMap:
    """A map from its JSON text; `source` names it in errors, `channels`
    are the names "from" may use, in the order of the weights."""
    try:
        root = json.loads(text, parse_constant=_no_constant)
    except json.JSONDecodeError as error:
        raise MapError(f"{source}: line {error.lineno}, column {error.colno}: "
                       f"{error.msg}") from None
    except ValueError as error:
        raise MapError(f"{source}: {error}") from None
    except RecursionError:
        raise MapError(f"{source}: nested deeper than Python's JSON reader "
                       "goes") from None
    if not isinstance(root, dict):
        raise MapError(f"{source}: the map must be an object")
    _check_keys(root, MAP_KEYS, source)
    name = root.get("map", "")
    if not isinstance(name, str):
        raise MapError(f'{source}: "map" must be a string')
    low = _map_number(root["min"], source, "min") if "min" in root \
        else -math.inf
    high = _map_number(root["max"], source, "max") if "max" in root \
        else math.inf
    items = root.get("targets")
    if not isinstance(items, list) or not items:
        raise MapError(f'{source}: "targets" must be a non-empty array')
    targets = []
    seen = set()
    for number, item in enumerate(items, start=1):
        where = f"{source}: target {number}"
        if not isinstance(item, dict):
            raise MapError(f"{where}: must be an object")
        target = item.get("name")
        if not isinstance(target, str) or not target:
            raise MapError(f'{where}: needs a "name" string')
        where += f" ({escaped(target)})"
        # An OSC string ends at its first zero byte: kxmap would send
        # another name, and refuses it.
        if "\0" in target:
            raise MapError(f"{where}: a name cannot hold U+0000")
        _check_keys(item, TARGET_KEYS, where)
        if target in seen:
            raise MapError(f'{where}: duplicate target "{escaped(target)}"')
        seen.add(target)
        sources = item.get("from")
        if not isinstance(sources, dict) or not sources:
            raise MapError(f'{where}: needs "from", an object of channel: '
                           "gain")
        terms = []
        # In key order, as kxmap's JSON objects keep them: the first fault
        # named and the order the terms are summed in are kxmap's.
        for channel, gain in sorted(sources.items()):
            if channel not in channels:
                raise MapError(f'{where}: unknown channel "{escaped(channel)}"')
            terms.append((channels.index(channel),
                          _map_number(gain, where, channel)))
        combine = item.get("combine", "sum")
        if not isinstance(combine, str) or combine not in ("sum", "min"):
            raise MapError(f'{where}: "combine" must be "sum" or "min", not '
                           + _shown_value(combine))
        offset = _map_number(item["offset"], where, "offset") \
            if "offset" in item else 0.0
        target_low = _map_number(item["min"], where, "min") \
            if "min" in item else low
        target_high = _map_number(item["max"], where, "max") \
            if "max" in item else high
        if not target_low <= target_high:
            raise MapError(f'{where}: "min" is above "max"')
        targets.append(MapTarget(target, tuple(terms), offset, target_low,
                                 target_high, combine == "min"))
    # The report and the warning name a map without a name by its source.
    return NameMap(name or source, tuple(targets))


# kxmap's built-in maps, the JSON files it is built from, which
# package_addon.py puts into the add-on's package.
MAPS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "maps")
# The name_map choice that reads the map_file instead of a built-in map.
MAP_FILE = "FILE"


def builtin_maps() -> Dict[str, str]:
    """The built-in maps' names (their files' names) and descriptions."""
    found = {}
    if os.path.isdir(MAPS_DIR):
        for file_name in sorted(os.listdir(MAPS_DIR)):
            stem, suffix = os.path.splitext(file_name)
            if suffix == ".json":
                with open(os.path.join(MAPS_DIR, file_name),
                          encoding="utf-8") as source:
                    description = json.load(source).get("description", "")
                found[stem] = description
    return found


BUILTIN_MAPS = builtin_maps()
# The choices the import offers: the built-in maps, then a file.
NAME_MAPS = tuple((name, name, description)
                  for name, description in BUILTIN_MAPS.items()) + (
    (MAP_FILE, "Map file", "A JSON name map of your own, as kxmap --map "
     "FILE reads it (docs/maps.md)"),)
# The channels' own names unless the package lacks its maps.
DEFAULT_MAP = "mt" if "mt" in BUILTIN_MAPS else MAP_FILE


def load_map(name_map: str, map_file: str,
             channels: Sequence[str]) -> NameMap:
    """The built-in map of that name, or with MAP_FILE the map in map_file.
    MapError names the map and what is wrong with it."""
    if name_map == MAP_FILE:
        if not map_file:
            raise MapError("file: none chosen")
        path = bpy.path.abspath(map_file)
        source = map_file
    elif name_map in BUILTIN_MAPS:
        path = os.path.join(MAPS_DIR, name_map + ".json")
        source = name_map
    else:
        raise MapError(f"{name_map}: no built-in map "
                       f"({', '.join(BUILTIN_MAPS)})")
    too_large = (f"{source}: larger than {MAX_MAP_FILE_BYTES} bytes (1 MiB), "
                 "the most a map file may hold")
    try:
        with open(path, "rb") as file:
            # Refused by its size before it is read; where that is not
            # known beforehand (a pipe), once it passes the limit.
            if os.fstat(file.fileno()).st_size > MAX_MAP_FILE_BYTES:
                raise MapError(too_large)
            data = file.read(MAX_MAP_FILE_BYTES + 1)
    except OSError as error:
        raise MapError(f"{source}: {error.strerror}") from None
    if len(data) > MAX_MAP_FILE_BYTES:
        raise MapError(too_large)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise MapError(f"{source}: not UTF-8 text") from None
    return parse_map(text, source, channels)


def frame_of(t_us: int, t0_us: int, scene: bpy.types.Scene) -> float:
    """The scene frame of a row: the first row at the scene's start frame,
    then the time since it at the scene's frame rate."""
    fps = scene.render.fps / scene.render.fps_base
    return scene.frame_start + (t_us - t0_us) * fps / 1e6


class ImportReport(NamedTuple):
    mesh: str
    map_name: str
    rows: int
    keyed: int
    keys: Dict[str, int]        # keys per shape key
    missing: List[str]          # map targets without a shape key
    refused: List[Row]

    def text(self) -> str:
        lines = [f"frames: {self.rows} rows, {self.keyed} keyed, "
                 f"{len(self.refused)} refused or lost",
                 f"map: {self.map_name}",
                 f"keys: {sum(self.keys.values())} on {len(self.keys)} "
                 "shape keys"]
        lines += [f"  {name}: {count}" for name, count in self.keys.items()]
        lines.append("no shape key for: " + (", ".join(self.missing) or "-"))
        lines.append("refused rows: " + (", ".join(
            f"{r.frame} (result {r.result})" for r in self.refused) or "-"))
        return "\n".join(lines) + "\n"

    def warning(self) -> Optional[str]:
        """Why the head got no shape-key animation, when it got none: an
        import that finishes without keying anything is easily mistaken
        for one that worked."""
        if sum(self.keys.values()):
            return None
        if not self.keys:
            return (f"mesh {self.mesh!r} has no shape key named as a target "
                    f"of the map {self.map_name!r} ("
                    + ", ".join(self.missing[:4])
                    + (", ..." if len(self.missing) > 4 else "")
                    + "): no shape key was keyed")
        return (f"no row of the file was keyed ({len(self.refused)} of "
                f"{self.rows} refused or lost): no shape key was keyed")


def _key_curve(action: bpy.types.Action, data_path: str, index: int,
               frames: Sequence[float], values: Sequence[float],
               group: str) -> None:
    curve = action.fcurves.find(data_path, index=index)
    if curve is not None:
        action.fcurves.remove(curve)
    curve = action.fcurves.new(data_path, index=index, action_group=group)
    curve.keyframe_points.add(len(frames))
    coordinates = [c for pair in zip(frames, values) for c in pair]
    curve.keyframe_points.foreach_set("co", coordinates)
    curve.keyframe_points.foreach_set("interpolation", [
        bpy.types.Keyframe.bl_rna.properties["interpolation"]
        .enum_items["LINEAR"].value] * len(frames))
    curve.update()


def _action_of(owner: bpy.types.ID, name: str) -> bpy.types.Action:
    if owner.animation_data is None:
        owner.animation_data_create()
    if owner.animation_data.action is None:
        owner.animation_data.action = bpy.data.actions.new(name)
    return owner.animation_data.action


# The pose's angles on the target's Euler channels: an object turns about
# the scene's axes (Z up, the face looking along -Y), a bone about its own
# (Y along the bone).
POSE_AXES = {"OBJECT": {"pitch": 0, "roll": 1, "yaw": 2},
             "BONE": {"pitch": 0, "yaw": 1, "roll": 2}}


def check_target(obj: Optional[bpy.types.Object], pose_target: str,
                 bone: str) -> None:
    """Refuses, before anything changes, an import with nowhere to go."""
    if obj is None or obj.type != "MESH":
        raise RowsError(0, "the active object is not a mesh")
    if obj.data.shape_keys is None:
        raise RowsError(0, f"mesh {obj.name!r} has no shape keys")
    if pose_target == "BONE":
        armature = obj.find_armature()
        if armature is None or bone not in armature.pose.bones:
            raise RowsError(0, f"mesh {obj.name!r} has no armature with a "
                            f"bone {bone!r}")


# What becomes of rows whose result is not 0 (refused or without a face).
REFUSED_ROWS = (
    ("SKIP", "Skip", "No key: the curves run from the last accepted row to "
     "the next"),
    ("KEY", "Key as written", "Key the values the row holds: the output of "
     "kxmap's lost-face policy where it applied one, else the last accepted "
     "frame's"),
)


def apply_rows(rows: Rows, obj: bpy.types.Object, scene: bpy.types.Scene,
               name_map: NameMap, pose_target: str = "NONE",
               bone: str = "", refused_rows: str = "SKIP") -> ImportReport:
    """Keys the rows' weights, through the name map, on the mesh's shape
    keys and, when asked, the pose's angles; rows whose result is not 0 are
    skipped or keyed as written, as refused_rows says."""
    check_target(obj, pose_target, bone)
    refused = [r for r in rows.rows if r.result != 0]
    accepted = [r for r in rows.rows
                if r.result == 0 or refused_rows == "KEY"]
    blocks = obj.data.shape_keys.key_blocks
    targets = [t.name for t in name_map.targets]
    present = [t for t in targets if t in blocks]
    missing = [t for t in targets if t not in blocks]
    keys = {name: 0 for name in present}
    if accepted:
        t0 = rows.rows[0].t_us
        frames = [frame_of(r.t_us, t0, scene) for r in accepted]
        mapped = [name_map.apply(r.weights) for r in accepted]
        action = _action_of(obj.data.shape_keys, f"{obj.name} kxmap")
        for name in present:
            _key_curve(action, f'key_blocks["{name}"].value', 0, frames,
                       [m[name] for m in mapped], "kxmap")
            keys[name] = len(frames)
        if pose_target != "NONE":
            if pose_target == "OBJECT":
                owner, path, group = obj, "rotation_euler", "kxmap pose"
                obj.rotation_mode = "XYZ"
            else:
                owner = obj.find_armature()
                owner.pose.bones[bone].rotation_mode = "XYZ"
                path = f'pose.bones["{bone}"].rotation_euler'
                group = bone
            pose_action = _action_of(owner, f"{owner.name} kxmap")
            for angle, axis in POSE_AXES[pose_target].items():
                column = POSE_COLUMNS.index(angle)
                _key_curve(pose_action, path, axis, frames,
                           [r.pose[column] for r in accepted], group)
    return ImportReport(obj.name, name_map.name, len(rows.rows), len(accepted),
                        keys, missing, refused)


def write_report(report: ImportReport) -> bpy.types.Text:
    text = bpy.data.texts.get(REPORT_TEXT) or bpy.data.texts.new(REPORT_TEXT)
    text.clear()
    text.write(report.text())
    return text


class ImportKxmapRows(bpy.types.Operator, ImportHelper):
    """Key the active mesh's shape keys from kxmap rows or a session file"""

    bl_idname = "import_anim.kxmap_rows"
    bl_label = "Import kxmap rows"
    bl_options = {"REGISTER", "UNDO"}

    filter_glob: StringProperty(default="*.csv;*.jsonl;*.ndjson;*.kxs;*.session",
                                options={"HIDDEN"})
    name_map: EnumProperty(name="Name map", items=NAME_MAPS,
                           default=DEFAULT_MAP,
                           description="The shape keys' names for the channels")
    map_file: StringProperty(name="Map file", subtype="FILE_PATH",
                             description="The JSON name map that \"Map "
                             "file\" reads")
    pose_target: EnumProperty(
        name="Head pose",
        items=(("NONE", "None", "Leave the pose out"),
               ("OBJECT", "Object", "Turn the mesh object"),
               ("BONE", "Bone", "Turn a bone of the mesh's armature")),
        default="NONE")
    bone: StringProperty(name="Bone", default="head",
                         description="The bone the pose turns")
    refused_rows: EnumProperty(name="Refused rows", items=REFUSED_ROWS,
                               default="SKIP")

    def execute(self, context):
        path = self.filepath
        try:
            check_target(context.active_object, self.pose_target, self.bone)
            rows = read_rows(path)
            name_map = load_map(self.name_map, self.map_file, rows.channels)
        except MapError as error:
            self.report({"ERROR"}, f"map {error}")
            return {"CANCELLED"}
        except RowsError as error:
            where = f"{os.path.basename(path)} line {error.line}: " \
                if error.line else f"{os.path.basename(path)}: "
            self.report({"ERROR"}, where + error.reason)
            return {"CANCELLED"}
        except OSError as error:
            self.report({"ERROR"}, f"{path}: {error.strerror}")
            return {"CANCELLED"}
        report = apply_rows(rows, context.active_object, context.scene,
                            name_map, self.pose_target, self.bone,
                            self.refused_rows)
        write_report(report)
        warning = report.warning()
        if warning:
            self.report({"WARNING"}, warning)
        self.report({"INFO"}, report.text().splitlines()[0] +
                    f"; the report is in the text {REPORT_TEXT!r}")
        return {"FINISHED"}


def menu_import(self, context):
    self.layout.operator(ImportKxmapRows.bl_idname, text="kxmap rows")


def register():
    bpy.utils.register_class(ImportKxmapRows)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    bpy.utils.unregister_class(ImportKxmapRows)


if __name__ == "__main__":
    register()
