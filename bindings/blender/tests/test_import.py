"""The add-on in a headless Blender: the demo's rows become shape-key
animation with the file's values at the times of its t_us, JSON Lines and a
session give the same keys, refused rows are skipped and reported, the pose
goes onto the object or a bone, and a malformed file cancels the import
with its line and leaves the scene as it was. The name maps are kxmap's
built-in ones and a map file: their keys are what kxmap sends through the
same map, a map kxmap refuses is refused with kxmap's reason, and a head
that gets no key from its map is warned about.

The add-on tested is the one that the README's install command put into
Blender's user add-ons under $HOME, maps and all.

blender -b --factory-startup --python-exit-code 1 --python test_import.py --
    DEMO.csv DEMO.jsonl DEMO.kxs WORKDIR KXMAP
$KX_OSCDUMP names liblo's oscdump, which receives kxmap's streams; without
it the comparison with them is skipped.
"""

import csv
import json
import math
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import bpy

DEMO_CSV, DEMO_JSONL, DEMO_SESSION, WORK, KXMAP = \
    sys.argv[sys.argv.index("--") + 1:]
OSCDUMP = os.environ.get("KX_OSCDUMP", "")
ADDONS = bpy.utils.user_resource("SCRIPTS", path="addons")
sys.path.insert(0, ADDONS)
import io_import_kxmap as addon  # noqa: E402
# The tests register it by hand, not through Blender's add-on system; this
# says so to that system, which otherwise warns at every factory reset.
addon.__addon_enabled__ = False

# The user's own map of these tests.
RIG_MAP = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "rig_map.json")
# The shape key the test mesh lacks, which the report must name.
MISSING = "MTMouthPullR"
# The scene's frame rate and first frame, unlike the demo's 60 Hz.
FPS, FPS_BASE, FRAME_START = 24, 1.001, 7
# Rows sampled for their values: the first, a few inside, the last.
SAMPLED = (0, 1, 100, 287, 431, -1)
# A finite gain near a float's largest, on each of the eye channels: where
# the eyes close, their sum passes FLT_MAX (a shape key would hold inf).
HUGE_GAIN = 3.4e38
EYES = ("MTEyeClose", "MTEyeCloseL", "MTEyeCloseR")


def overflow_map():
    """A map file whose targets' sums pass a float's range both ways."""
    path = os.path.join(WORK, "overflow_map.json")
    with open(path, "w") as out:
        json.dump({"map": "overflow", "targets": [
            {"name": name, "from": {eye: sign * HUGE_GAIN for eye in EYES}}
            for name, sign in (("over", 1), ("under", -1))]}, out)
    return path


def overflow_sums(header, rows):
    """Per target of overflow_map, the rows' sums in double."""
    eyes = [header.index(eye) for eye in EYES]
    return {name: [sign * HUGE_GAIN * sum(float(r[i]) for i in eyes)
                   for r in rows] for name, sign in (("over", 1),
                                                     ("under", -1))}


def demo_rows():
    with open(DEMO_CSV, newline="") as source:
        header, *rows = list(csv.reader(source))
    return header, rows


def fresh_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps, scene.render.fps_base = FPS, FPS_BASE
    scene.frame_start = FRAME_START
    header, _ = demo_rows()
    bpy.ops.mesh.primitive_cube_add()
    cube = bpy.context.active_object
    cube.shape_key_add(name="Basis")
    for name in header[3:-6]:
        if name != MISSING:
            cube.shape_key_add(name=name, from_mix=False)
    return scene, cube


def write(path, lines):
    with open(path, "w", newline="") as out:
        out.write("".join(line + "\n" for line in lines))
    return path


def curves(cube):
    action = cube.data.shape_keys.animation_data.action
    return {c.data_path.split('"')[1]: c for c in action.fcurves}


def import_rows(path, **options):
    return bpy.ops.import_anim.kxmap_rows(filepath=path, **options)


def import_reporting(path, **options):
    """The import's result and what Blender printed of its reports (where
    a warning goes in a headless Blender)."""
    sys.stdout.flush()
    with tempfile.TemporaryFile() as printed:
        saved = os.dup(1), os.dup(2)
        os.dup2(printed.fileno(), 1)
        os.dup2(printed.fileno(), 2)
        try:
            result = import_rows(path, **options)
        finally:
            sys.stdout.flush()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
        printed.seek(0)
        return result, printed.read().decode(errors="replace")


def scene_with_keys(names):
    """A fresh scene whose active mesh has a shape key of each name."""
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.mesh.primitive_cube_add()
    cube = bpy.context.active_object
    cube.shape_key_add(name="Basis")
    for name in names:
        cube.shape_key_add(name=name, from_mix=False)
    return cube


def offered_maps():
    """The built-in maps the import offers."""
    items = bpy.ops.import_anim.kxmap_rows.get_rna_type() \
        .properties["name_map"].enum_items
    return {item.identifier for item in items} - {addon.MAP_FILE}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def udp_port_taken(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


# What kxmap says when it was built without what --vmc and --map need.
KXMAP_WITHOUT = "kxmap was built without"


def kxmap_map_error(choice):
    """kxmap's reason for refusing the map `choice` (a name or a file), or
    None where kxmap has no maps; fails if kxmap takes it."""
    done = subprocess.run(
        [KXMAP, "replay", DEMO_SESSION, "--vmc", f"127.0.0.1:{free_udp_port()}",
         "--map", choice, "--fast"],
        capture_output=True, text=True, timeout=60)
    if KXMAP_WITHOUT in done.stderr:
        return None
    assert done.returncode == 1, (choice, done.returncode, done.stderr)
    return done.stderr.strip().removeprefix("kxmap replay: ")


def kxmap_streams(choices):
    """What kxmap sends for each map of `choices` ({key: name or file}) as
    it replays the demo at its pace, all at once, each to an oscdump of its
    own on loopback: {key: one {target: value} per frame}."""
    receivers = {}
    streams = {}
    try:
        for key, choice in choices.items():
            port = free_udp_port()
            dump = open(os.path.join(WORK, f"vmc-{key}.txt"), "w+")
            receivers[key] = (subprocess.Popen(
                [OSCDUMP, "-L", str(port)], stdout=dump,
                stderr=subprocess.DEVNULL), dump)
            # No frame may go before the receiver listens.
            deadline = time.monotonic() + 5
            while not udp_port_taken(port):
                assert time.monotonic() < deadline, \
                    f"oscdump does not listen on port {port}"
                time.sleep(0.05)
            streams[key] = subprocess.Popen(
                [KXMAP, "replay", DEMO_SESSION, "--vmc", f"127.0.0.1:{port}",
                 "--map", choice], stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, text=True)
        for key, stream in streams.items():
            _, errors = stream.communicate(timeout=120)
            if KXMAP_WITHOUT in errors:
                raise unittest.SkipTest(errors.strip())
            assert stream.returncode == 0, (key, errors)
        # The last datagrams reach the receivers.
        time.sleep(0.3)
    finally:
        for stream in streams.values():
            if stream.poll() is None:
                stream.kill()
                stream.wait()
        for receiver, _ in receivers.values():
            receiver.terminate()
            receiver.wait()
    frames = {}
    for key, (_, dump) in receivers.items():
        dump.seek(0)
        frames[key] = []
        for line in dump:
            fields = shlex.split(line)
            if fields[1] == "/VMC/Ext/OK":
                frames[key].append({})
            elif fields[1] == "/VMC/Ext/Blend/Val":
                frames[key][-1][fields[3]] = float(fields[4])
        dump.close()
    return frames


def report_text():
    return bpy.data.texts[addon.REPORT_TEXT].as_string()


class ImportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The installed add-on, not a copy elsewhere on the path.
        assert addon.__file__.startswith(ADDONS), addon.__file__
        addon.register()

    @classmethod
    def tearDownClass(cls):
        addon.unregister()

    def setUp(self):
        self.scene, self.cube = fresh_scene()
        self.header, self.rows = demo_rows()
        self.channels = self.header[3:-6]

    def expected_frame(self, t_us):
        t0 = int(self.rows[0][1])
        return FRAME_START + (int(t_us) - t0) * (FPS / FPS_BASE) / 1e6

    def assert_keys_follow(self, rows, keyed=None):
        """Every present shape key has one key per keyed row (by default the
        accepted ones), at the row's time, with the row's value."""
        accepted = keyed or [r for r in rows if r[2] == "0"]
        by_name = curves(self.cube)
        self.assertEqual(set(by_name), set(self.channels) - {MISSING})
        for name, curve in by_name.items():
            column = self.header.index(name)
            self.assertEqual(len(curve.keyframe_points), len(accepted), name)
            for index in SAMPLED:
                row = accepted[index]
                key = curve.keyframe_points[index]
                self.assertAlmostEqual(key.co[0], self.expected_frame(row[1]),
                                       delta=1e-4, msg=name)
                self.assertAlmostEqual(key.co[1], float(row[column]),
                                       delta=1e-6, msg=name)
                # What the scene shows at that time, not only the key.
                self.assertAlmostEqual(curve.evaluate(key.co[0]),
                                       float(row[column]), delta=1e-6)

    def test_csv_rows_become_shape_key_animation(self):
        result, printed = import_reporting(DEMO_CSV)
        self.assertEqual(result, {"FINISHED"})
        self.assertNotIn("Warning", printed)
        self.assert_keys_follow(self.rows)
        # The demo moves something: the comparison is not of zeros.
        self.assertTrue(any(float(v) > 0.1 for r in self.rows
                            for v in r[3:-6]))
        # Frame timing: 60 Hz rows on a 23.976 Hz scene.
        curve = curves(self.cube)["MTEyeClose"]
        step = curve.keyframe_points[1].co[0] - curve.keyframe_points[0].co[0]
        self.assertAlmostEqual(step, 0.016667 * FPS / FPS_BASE, delta=1e-4)
        self.assertEqual(curve.keyframe_points[0].co[0], FRAME_START)
        report = report_text()
        self.assertIn(f"frames: {len(self.rows)} rows, {len(self.rows)} "
                      "keyed, 0 refused or lost\nmap: mt\n", report)
        self.assertIn(f"no shape key for: {MISSING}\n", report)
        self.assertIn(f"keys: {17 * len(self.rows)} on 17 shape keys", report)
        self.assertIn(f"  MTEyeClose: {len(self.rows)}\n", report)

    def test_jsonl_and_session_give_the_csv_keys(self):
        for path in (DEMO_JSONL, DEMO_SESSION):
            with self.subTest(path=path):
                self.scene, self.cube = fresh_scene()
                self.assertEqual(import_rows(path), {"FINISHED"})
                self.assert_keys_follow(self.rows)

    def test_refused_and_lost_rows_are_skipped_and_reported(self):
        rows = [list(r) for r in self.rows]
        # A refused record (4) and a frame without a face (-1).
        for index, code in ((10, "4"), (11, "4"), (40, "-1")):
            rows[index][2] = code
        path = write(os.path.join(WORK, "refused.csv"),
                     [",".join(self.header)] + [",".join(r) for r in rows])
        self.assertEqual(import_rows(path), {"FINISHED"})
        self.assert_keys_follow(rows)
        self.assertIn("refused rows: 10 (result 4), 11 (result 4), "
                      "40 (result -1)\n", report_text())
        self.assertIn(f"{len(rows) - 3} keyed, 3 refused", report_text())

        # Kept, they are keyed with the values they hold.
        for index in (10, 11, 40):
            rows[index][3:-6] = ["0.25"] * len(self.channels)
        path = write(os.path.join(WORK, "refused.csv"),
                     [",".join(self.header)] + [",".join(r) for r in rows])
        self.scene, self.cube = fresh_scene()
        self.assertEqual(import_rows(path, refused_rows="KEY"), {"FINISHED"})
        self.assert_keys_follow(rows, keyed=rows)
        key = curves(self.cube)["MTMouthAh"].keyframe_points[40]
        self.assertAlmostEqual(key.co[0], self.expected_frame(rows[40][1]),
                               delta=1e-4)
        self.assertEqual(key.co[1], 0.25)
        self.assertIn(f"{len(rows)} keyed, 3 refused", report_text())

    def test_pose_onto_the_object_and_onto_a_bone(self):
        moving = [r for r in self.rows if float(r[-2]) != 0.0]
        self.assertTrue(moving, "the demo turns the head")
        yaw = self.header.index("yaw")
        sample = moving[len(moving) // 2]
        at = self.expected_frame(sample[1])
        self.assertEqual(import_rows(DEMO_CSV, pose_target="OBJECT"),
                         {"FINISHED"})
        self.scene.frame_set(int(at), subframe=at - int(at))
        self.assertAlmostEqual(self.cube.rotation_euler[2], float(sample[yaw]),
                               delta=1e-6)

        self.scene, self.cube = fresh_scene()
        bpy.ops.object.armature_add()
        armature = bpy.context.active_object
        armature.data.bones[0].name = "head"
        self.cube.modifiers.new("rig", "ARMATURE").object = armature
        bpy.context.view_layer.objects.active = self.cube
        self.assertEqual(import_rows(DEMO_CSV, pose_target="BONE",
                                     bone="head"), {"FINISHED"})
        self.scene.frame_set(int(at), subframe=at - int(at))
        self.assertAlmostEqual(armature.pose.bones["head"].rotation_euler[1],
                               float(sample[yaw]), delta=1e-6)
        # A bone the armature lacks is refused before anything changes.
        with self.assertRaisesRegex(RuntimeError, "no armature with a bone"):
            import_rows(DEMO_CSV, pose_target="BONE", bone="jaw")

    def test_malformed_files_cancel_with_the_line_and_change_nothing(self):
        header = ",".join(self.header).encode()
        good = [",".join(r).encode() for r in self.rows[:6]]

        def csv_with(line, values):
            """The demo's first rows with the row on file line `line`
            (2 is the first row) given `values` at these columns."""
            row = list(self.rows[line - 2])
            for column, value in values.items():
                row[self.header.index(column)] = value
            return [header, *good[:line - 2],
                    ",".join(row).encode("utf-8", "surrogateescape"),
                    *good[line - 1:]]

        jsonl = [t.encode() for t in
                 open(DEMO_JSONL).read().splitlines()[:4]]

        def jsonl_with(line, key, value):
            """The demo's first JSON rows with `key`'s value on file line
            `line` written as `value`."""
            text, found = re.subn(b'"' + key + b'":[^,}]*',
                                  lambda _: b'"' + key + b'":' + value,
                                  jsonl[line - 1], count=1)
            assert found, key
            return [*jsonl[:line - 1], text, *jsonl[line:]]

        digits = b"9" * 5000
        cases = [
            ("short row", ".csv", [header, *good[:3], b"3,50000,0,0.5",
                                   *good[4:]], 5, "4 fields"),
            ("not a number", ".csv", csv_with(4, {"z": "x"}), 4,
             "z is not a number: 'x'"),
            ("bad header", ".csv", [b"frame,t_us,MTEyeClose", *good], 1,
             "header"),
            ("not UTF-8", ".csv", csv_with(3, {"MTEyeClose": "0.5\udcff"}),
             3, "not UTF-8 text (byte "),
            ("a field past the csv module's 128 KiB", ".csv",
             csv_with(5, {"MTEyeClose": "1" * (200 * 1024)}), 5,
             "not CSV (field larger than field limit (131072))"),
            ("a line past 1 MiB", ".csv",
             [header, good[0], b"0," * (600 * 1024), *good[1:]], 3,
             "longer than the limit of 1048576 bytes (1 MiB)"),
            ("a NUL byte", ".csv", csv_with(2, {"roll": "0\0"}), 2,
             "roll is not a number: '0\\x00'"),
            ("inf", ".csv", csv_with(6, {"MTEyeClose": "inf"}), 6,
             "MTEyeClose is not a finite number: 'inf'"),
            ("nan", ".csv", csv_with(4, {"yaw": "nan"}), 4,
             "yaw is not a finite number: 'nan'"),
            ("a number past a double", ".csv",
             csv_with(3, {"MTMouthAh": "1e999"}), 3,
             "MTMouthAh is not a finite number: '1e999'"),
            ("an integer of 5000 digits", ".csv",
             csv_with(2, {"frame": digits.decode()}), 2,
             "frame is not an integer: '9999"),
            ("t_us past int64", ".csv",
             csv_with(7, {"t_us": str(2 ** 70)}), 7,
             f"t_us {2 ** 70} is outside 0 to {2 ** 63 - 1}"),
            ("broken JSON", ".jsonl", [*jsonl[:2], jsonl[2][:-3], jsonl[3]],
             3, "not JSON"),
            ("not UTF-8 JSON", ".jsonl", jsonl_with(2, b"x", b'"\xff"'), 2,
             "not UTF-8 text (byte "),
            ("deeply nested", ".jsonl",
             jsonl_with(4, b"frame", b"[" * 100000 + b"]" * 100000), 4,
             "not a row (nested deeper than Python's JSON reader goes)"),
            ("an integer of 5000 digits in JSON", ".jsonl",
             jsonl_with(1, b"frame", digits), 1,
             "not a row (an integer of 5000 digits, more than 4300)"),
            ("an integer past a double", ".jsonl",
             jsonl_with(3, b"MTEyeClose", b"9" * 400), 3,
             "MTEyeClose is not a finite number: '9999"),
            ("null", ".jsonl", jsonl_with(2, b"yaw", b"null"), 2,
             "yaw is not a finite number: null"),
            ("a number past a double in JSON", ".jsonl",
             jsonl_with(4, b"MTMouthAh", b"1e999"), 4,
             "MTMouthAh is not a finite number: 'inf'"),
            ("NaN", ".jsonl", jsonl_with(1, b"roll", b"NaN"), 1,
             "not a row (NaN is not JSON)"),
            ("t_us past int64 in JSON", ".jsonl",
             jsonl_with(3, b"t_us", str(10 ** 30).encode()), 3,
             f"t_us {10 ** 30} is outside"),
        ]
        for name, suffix, lines, line, reason in cases:
            with self.subTest(name):
                self.scene, self.cube = fresh_scene()
                path = os.path.join(WORK, "bad" + suffix)
                with open(path, "wb") as out:
                    out.write(b"".join(line + b"\n" for line in lines))
                actions = len(bpy.data.actions)
                with self.assertRaises(RuntimeError) as caught:
                    import_rows(path)
                message = str(caught.exception)
                self.assertIn(f"bad{suffix} line {line}: ", message)
                self.assertIn(reason, message)
                self.assertNotIn("Traceback", message)
                self.assertIsNone(self.cube.data.shape_keys.animation_data)
                self.assertEqual(len(bpy.data.actions), actions)
                self.assertNotIn(addon.REPORT_TEXT, bpy.data.texts)

    def test_a_byte_order_mark_is_read_past(self):
        # As kxmap's CSV reader reads past one.
        for source in (DEMO_CSV, DEMO_JSONL):
            with self.subTest(source):
                self.scene, self.cube = fresh_scene()
                path = os.path.join(WORK, "bom" + os.path.splitext(source)[1])
                with open(source, "rb") as original, open(path, "wb") as out:
                    out.write(b"\xef\xbb\xbf" + original.read())
                self.assertEqual(import_rows(path), {"FINISHED"})
                self.assert_keys_follow(self.rows)

    def test_a_head_that_gets_no_key_from_its_map_is_warned_about(self):
        all_refused = [list(r) for r in self.rows]
        for row in all_refused:
            row[2] = "4"
        refused_csv = write(os.path.join(WORK, "all_refused.csv"),
                            [",".join(self.header)] +
                            [",".join(r) for r in all_refused])
        cases = [
            ("the mesh has none of the map's shape keys", DEMO_CSV,
             {"name_map": "arkit"},
             "mesh 'Cube' has no shape key named as a target of the map "
             "'arkit' (eyeBlinkLeft, eyeBlinkRight, eyeWideLeft, "
             "eyeWideRight, ...)"),
            ("every row refused", refused_csv, {},
             f"no row of the file was keyed ({len(self.rows)} of "
             f"{len(self.rows)} refused or lost)"),
        ]
        for name, path, options, warning in cases:
            with self.subTest(name):
                self.scene, self.cube = fresh_scene()
                result, printed = import_reporting(path, **options)
                # Nothing to key is no fault of the file: the import
                # finishes, with the warning and the report.
                self.assertEqual(result, {"FINISHED"})
                self.assertIn(f"Warning: {warning}: no shape key was keyed",
                              printed)
                self.assertIn("keys: 0 on ", report_text())

    def test_the_built_in_maps_are_kxmaps(self):
        # kxmap lists its built-in maps when it is asked for another.
        refusal = kxmap_map_error("no-such-map")
        if refusal is None:
            self.skipTest("kxmap was built without name maps")
        listed = refusal.split("(")[1].split(")")[0].split(", ")
        self.assertEqual(offered_maps(), set(listed), refusal)
        self.assertEqual(set(os.listdir(addon.MAPS_DIR)),
                         {name + ".json" for name in listed})

    def test_maps_kxmap_refuses_cancel_the_import_with_its_reason(self):
        cases = [
            ("not JSON", '{"targets": [\n  {"name": "a",,}]}', "line 2"),
            ("an array", '[]', "must be an object"),
            ("no targets", '{"map": "x", "targets": []}',
             '"targets" must be a non-empty array'),
            ("unknown map key", '{"maps": 1, "targets": []}',
             'unknown key "maps"'),
            ("unknown channel",
             '{"targets": [{"name": "a", "from": {"MTSmile": 1}}]}',
             'target 1 (a): unknown channel "MTSmile"'),
            ("two unknown channels",
             '{"targets": [{"name": "a", "from": {"MTSmile": 1, "MTGrin": 1}}]}',
             'target 1 (a): unknown channel "MTGrin"'),
            ("duplicate target",
             '{"targets": [{"name": "a", "from": {"MTEyeClose": 1}},'
             ' {"name": "a", "from": {"MTEyeCloseL": 1}}]}',
             'target 2 (a): duplicate target "a"'),
            ("gain not a number",
             '{"targets": [{"name": "a", "from": {"MTEyeClose": "1"}}]}',
             '"MTEyeClose" must be a number, not "1"'),
            ("gain true",
             '{"targets": [{"name": "a", "from": {"MTEyeClose": true}}]}',
             'must be a number, not true'),
            ("gain NaN",
             '{"targets": [{"name": "a", "from": {"MTEyeClose": NaN}}]}',
             "NaN is not JSON"),
            ("gain beyond a float",
             '{"targets": [{"name": "a", "from": {"MTEyeClose": 1e39}}]}',
             '"MTEyeClose" is out of range'),
            ("min above max", '{"min": 0, "max": 1, "targets": [{"name": "a",'
             ' "from": {"MTEyeClose": 1}, "min": 2}]}',
             'target 1 (a): "min" is above "max"'),
            ("unknown target key", '{"targets": [{"name": "a", "from": '
             '{"MTEyeClose": 1}, "gain": 2, "because": 1}]}',
             'target 1 (a): unknown key "because"'),
            ("no from", '{"targets": [{"name": "a"}]}', 'needs "from"'),
            ("nameless target", '{"targets": [{"from": {"MTEyeClose": 1}}]}',
             'target 1: needs a "name" string'),
            # An OSC string ends at its zero byte: kxmap would send "a".
            ("a name holding U+0000",
             '{"targets": [{"name": "a\\u0000b", "from": {"MTEyeClose": 1}}]}',
             'target 1 (a\\x00b): a name cannot hold U+0000'),
            ("a file past 1 MiB", " " * (1 << 20) + '{"targets": []}',
             "larger than 1048576 bytes (1 MiB), the most a map file may "
             "hold"),
            ("deeply nested", "[" * 100000 + "]" * 100000,
             "nested deeper than Python's JSON reader goes"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                self.scene, self.cube = fresh_scene()
                path = write(os.path.join(WORK, "bad_map.json"), [text])
                with self.assertRaises(RuntimeError) as caught:
                    import_rows(DEMO_CSV, name_map=addon.MAP_FILE,
                                map_file=path)
                message = str(caught.exception)
                self.assertIn(f"map {path}: ", message)
                self.assertIn(reason, message)
                # kxmap refuses it too, in the same words where the JSON
                # parsers' own do not come into it.
                kxmap_says = kxmap_map_error(path)
                if kxmap_says is not None and name not in (
                        "not JSON", "gain NaN", "deeply nested"):
                    self.assertIn(kxmap_says, message)
                self.assertIsNone(self.cube.data.shape_keys.animation_data)
                self.assertNotIn(addon.REPORT_TEXT, bpy.data.texts)
        for name, options, reason in [
                ("no such file", {"map_file": os.path.join(WORK, "none.json")},
                 "No such file"),
                ("no file chosen", {}, "map file: none chosen")]:
            with self.subTest(name):
                self.scene, self.cube = fresh_scene()
                with self.assertRaisesRegex(RuntimeError, reason):
                    import_rows(DEMO_CSV, name_map=addon.MAP_FILE, **options)
                self.assertIsNone(self.cube.data.shape_keys.animation_data)

    def test_sums_past_a_float_are_held_within_flt_max(self):
        self.cube = scene_with_keys(["over", "under"])
        self.assertEqual(import_rows(DEMO_CSV, name_map=addon.MAP_FILE,
                                     map_file=overflow_map()), {"FINISHED"})
        keyed = curves(self.cube)
        for name, sums in overflow_sums(self.header, self.rows).items():
            with self.subTest(name):
                values = [k.co[1] for k in keyed[name].keyframe_points]
                self.assertEqual(len(values), len(sums))
                held = [i for i, total in enumerate(sums)
                        if abs(total) > addon.FLT_MAX]
                self.assertTrue(held, "the demo closes the eyes that far")
                for i, total in enumerate(sums):
                    expected = max(-addon.FLT_MAX, min(addon.FLT_MAX, total))
                    self.assertAlmostEqual(values[i], expected,
                                           delta=abs(expected) * 1e-6,
                                           msg=f"row {i}")
                self.assertEqual({values[i] for i in held},
                                 {math.copysign(addon.FLT_MAX, sums[held[0]])})

    def test_a_mesh_without_shape_keys_is_refused(self):
        bpy.ops.mesh.primitive_plane_add()
        with self.assertRaisesRegex(RuntimeError, "has no shape keys"):
            import_rows(DEMO_CSV)
        self.assertNotIn(addon.REPORT_TEXT, bpy.data.texts)


class KxmapStreamTest(unittest.TestCase):
    """The maps' keys against what kxmap sends through the same maps."""

    # Each built-in map, and the user's own file.
    CHOICES = {"mt": "mt", "vrm0": "vrm0", "vrm1": "vrm1", "arkit": "arkit",
               "file": RIG_MAP}

    @classmethod
    def setUpClass(cls):
        if not OSCDUMP:
            raise unittest.SkipTest("set KX_OSCDUMP to liblo's oscdump to "
                                    "compare with kxmap's streams")
        cls.sent = kxmap_streams({**cls.CHOICES, "overflow": overflow_map()})
        addon.register()

    @classmethod
    def tearDownClass(cls):
        addon.unregister()

    def test_every_map_keys_what_kxmap_sends_through_it(self):
        _, rows = demo_rows()
        for key, choice in self.CHOICES.items():
            with self.subTest(key):
                sent = self.sent[key]
                self.assertEqual(len(sent), len(rows), "frames kxmap sent")
                targets = list(sent[0])
                self.cube = scene_with_keys(targets)
                options = {"name_map": choice} if key != "file" else \
                    {"name_map": addon.MAP_FILE, "map_file": choice}
                result, printed = import_reporting(DEMO_CSV, **options)
                self.assertEqual(result, {"FINISHED"})
                self.assertNotIn("Warning", printed)
                self.assertEqual(set(curves(self.cube)), set(targets))
                for name, curve in curves(self.cube).items():
                    values = [k.co[1] for k in curve.keyframe_points]
                    self.assertEqual(len(values), len(rows), name)
                    expected = [frame[name] for frame in sent]
                    # oscdump prints six decimals.
                    worst = max(range(len(rows)),
                                key=lambda i: abs(values[i] - expected[i]))
                    self.assertAlmostEqual(
                        values[worst], expected[worst], delta=2e-6,
                        msg=f"{name}, frame {worst}")
                # The demo moves every map: the comparison is not of zeros.
                self.assertTrue(any(v > 0.1 for f in sent for v in f.values()))

    def test_sums_past_a_float_key_what_kxmap_sends(self):
        # kxmap sums in float and, where that overflows, again in double,
        # held within FLT_MAX: the add-on's values are the same, to
        # oscdump's six digits after the point.
        sent = self.sent["overflow"]
        _, rows = demo_rows()
        self.assertEqual(len(sent), len(rows))
        self.cube = scene_with_keys(["over", "under"])
        self.assertEqual(import_rows(DEMO_CSV, name_map=addon.MAP_FILE,
                                     map_file=overflow_map()), {"FINISHED"})
        for name, curve in curves(self.cube).items():
            with self.subTest(name):
                values = [k.co[1] for k in curve.keyframe_points]
                expected = [frame[name] for frame in sent]
                self.assertIn(addon.FLT_MAX, {abs(v) for v in expected},
                              "kxmap held a sum at FLT_MAX")
                for i, (got, wanted) in enumerate(zip(values, expected)):
                    self.assertTrue(math.isfinite(wanted), f"frame {i}")
                    self.assertAlmostEqual(got, wanted,
                                           delta=abs(wanted) * 1e-6 + 2e-6,
                                           msg=f"frame {i}")

    def test_the_map_file_reaches_its_offset_and_bounds(self):
        # What makes the comparison above test the file's offset, its
        # bounds and a target's own bound: kxmap's values reach them.
        sent = self.sent["file"]
        jaw = {round(f["jaw"], 6) for f in sent}
        self.assertIn(0.05, jaw)             # the offset, mouth at rest
        self.assertIn(0.6, jaw)              # the target's own max
        self.assertTrue(any(0.05 < v < 0.6 for v in jaw))
        self.assertIn(0.0, {f["wink"] for f in sent})
        self.assertTrue(any(f["brows"] < -0.1 for f in sent))


if __name__ == "__main__":
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(
        unittest.defaultTestLoader.loadTestsFromTestCase(case)
        for case in (ImportTest, KxmapStreamTest)))
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print(f"blender: {result.testsRun - failed - skipped} passed, "
          f"{failed} failed, {skipped} skipped")
    if not result.wasSuccessful():
        raise SystemExit(1)
