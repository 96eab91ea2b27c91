"""Imports the rows of `kxmap replay` and `kxmap track` (CSV or JSON Lines),
or a session file through the kxmapper Python package, as shape-key
animation on the active mesh and, optionally, a head rotation on the object
or one of its armature's bones.

The file is read and checked whole before anything in the scene changes: a
malformed file cancels the import with the line at fault and leaves the
scene as it was."""

from __future__ import annotations

import csv
import json
import math
import os
from typing import Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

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


def _number(text: str, line: int, column: str) -> float:
    try:
        return float(text)
    except ValueError:
        raise RowsError(line, f"{column} is not a number: {text!r}") from None


def _integer(text: str, line: int, column: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise RowsError(line, f"{column} is not an integer: {text!r}") from None


def read_csv(lines: Iterable[str]) -> Rows:
    reader = csv.reader(lines)
    header = next(reader, None)
    if not header:
        raise RowsError(1, "the file is empty")
    if tuple(header[:3]) != LEAD_COLUMNS or tuple(header[-6:]) != POSE_COLUMNS \
            or len(header) < 10:
        raise RowsError(1, "the header is not frame,t_us,result, the channel "
                        "names, then x,y,z,pitch,yaw,roll")
    channels = tuple(header[3:-6])
    rows = []
    for values in reader:
        line = reader.line_num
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
    # kxmap writes null where a value is not finite.
    if value is None:
        return math.nan
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise RowsError(line, f"{name} is not a number: {value!r}")
    return float(value)


def read_jsonl(lines: Iterable[str]) -> Rows:
    channels: Optional[Tuple[str, ...]] = None
    rows = []
    for line, text in enumerate(lines, start=1):
        if not text.strip():
            continue
        try:
            item = json.loads(text)
        except json.JSONDecodeError as error:
            raise RowsError(line, f"not JSON ({error.msg}, column "
                            f"{error.colno})") from None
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
                raise RowsError(line, f"{key} is not an integer: {value!r}")
            lead.append(value)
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
    with open(path, newline="", encoding="utf-8") as source:
        if lower.endswith(JSONL_SUFFIXES):
            return read_jsonl(source)
        return read_csv(source)


# The name maps the import offers: what a rig's shape keys are called.
# "mt" is the channels' own names.
NAME_MAPS = (("mt", "Channel names", "The 18 channels' own names (MTEyeClose ...)"),)


def map_weights(name_map: str, channels: Sequence[str],
                weights: Sequence[float]) -> Dict[str, float]:
    """The values of a map's targets for one row's weights. The one place a
    name map is applied: further maps plug in here."""
    if name_map != "mt":
        raise ValueError(f"unknown name map {name_map!r}")
    return dict(zip(channels, weights))


def frame_of(t_us: int, t0_us: int, scene: bpy.types.Scene) -> float:
    """The scene frame of a row: the first row at the scene's start frame,
    then the time since it at the scene's frame rate."""
    fps = scene.render.fps / scene.render.fps_base
    return scene.frame_start + (t_us - t0_us) * fps / 1e6


class ImportReport(NamedTuple):
    rows: int
    keyed: int
    keys: Dict[str, int]        # keys per shape key
    missing: List[str]          # map targets without a shape key
    refused: List[Row]

    def text(self) -> str:
        lines = [f"frames: {self.rows} rows, {self.keyed} keyed, "
                 f"{len(self.refused)} refused or lost",
                 f"keys: {sum(self.keys.values())} on {len(self.keys)} "
                 "shape keys"]
        lines += [f"  {name}: {count}" for name, count in self.keys.items()]
        lines.append("no shape key for: " + (", ".join(self.missing) or "-"))
        lines.append("refused rows: " + (", ".join(
            f"{r.frame} (result {r.result})" for r in self.refused) or "-"))
        return "\n".join(lines) + "\n"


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
               name_map: str = "mt", pose_target: str = "NONE",
               bone: str = "", refused_rows: str = "SKIP") -> ImportReport:
    """Keys the rows' mapped weights on the mesh's shape keys and, when
    asked, the pose's angles; rows whose result is not 0 are skipped or
    keyed as written, as refused_rows says."""
    check_target(obj, pose_target, bone)
    refused = [r for r in rows.rows if r.result != 0]
    accepted = [r for r in rows.rows
                if r.result == 0 or refused_rows == "KEY"]
    blocks = obj.data.shape_keys.key_blocks
    targets = list(map_weights(name_map, rows.channels,
                               [0.0] * len(rows.channels)))
    present = [t for t in targets if t in blocks]
    missing = [t for t in targets if t not in blocks]
    keys = {name: 0 for name in present}
    if accepted:
        t0 = rows.rows[0].t_us
        frames = [frame_of(r.t_us, t0, scene) for r in accepted]
        mapped = [map_weights(name_map, rows.channels, r.weights)
                  for r in accepted]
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
    return ImportReport(len(rows.rows), len(accepted), keys, missing, refused)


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
    name_map: EnumProperty(name="Name map", items=NAME_MAPS, default="mt",
                           description="The shape keys' names for the channels")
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
        except RowsError as error:
            where = f"{os.path.basename(path)} line {error.line}: " \
                if error.line else f"{os.path.basename(path)}: "
            self.report({"ERROR"}, where + error.reason)
            return {"CANCELLED"}
        except OSError as error:
            self.report({"ERROR"}, f"{path}: {error.strerror}")
            return {"CANCELLED"}
        report = apply_rows(rows, context.active_object, context.scene,
                            self.name_map, self.pose_target, self.bone,
                            self.refused_rows)
        write_report(report)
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
