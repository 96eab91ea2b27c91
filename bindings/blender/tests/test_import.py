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
import math
import os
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
        header = ",".join(self.header)
        good = [",".join(r) for r in self.rows[:6]]
        cases = [
            ("short row", [header, *good[:3], "3,50000,0,0.5", *good[4:]], 5,
             "4 fields"),
            ("not a number", [header, *good[:2], good[2].replace(",-1,", ",x,"),
                              *good[3:]], 4, "z is not a number"),
            ("bad header", ["frame,t_us,MTEyeClose", *good], 1, "header"),
        ]
        jsonl = open(DEMO_JSONL).read().splitlines()[:4]
        cases.append(("broken JSON", [*jsonl[:2], jsonl[2][:-3], jsonl[3]], 3,
                      "not JSON"))
        for name, lines, line, reason in cases:
            with self.subTest(name):
                suffix = ".jsonl" if name == "broken JSON" else ".csv"
                path = write(os.path.join(WORK, "bad" + suffix), lines)
                actions = len(bpy.data.actions)
                with self.assertRaises(RuntimeError) as caught:
                    import_rows(path)
                message = str(caught.exception)
                self.assertIn(f"bad{suffix} line {line}: ", message)
                self.assertIn(reason, message)
                self.assertIsNone(self.cube.data.shape_keys.animation_data)
                self.assertEqual(len(bpy.data.actions), actions)
                self.assertNotIn(addon.REPORT_TEXT, bpy.data.texts)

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
                if kxmap_says is not None and name not in ("not JSON",
                                                           "gain NaN"):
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
        cls.sent = kxmap_streams(cls.CHOICES)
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
