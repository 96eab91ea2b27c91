"""The add-on in a headless Blender: the demo's rows become shape-key
animation with the file's values at the times of its t_us, JSON Lines and a
session give the same keys, refused rows are skipped and reported, the pose
goes onto the object or a bone, and a malformed file cancels the import
with its line and leaves the scene as it was.

blender -b --factory-startup --python-exit-code 1 --python test_import.py --
    ADDON_DIR DEMO.csv DEMO.jsonl DEMO.kxs WORKDIR
"""

import csv
import math
import os
import sys
import unittest

import bpy

ADDON_DIR, DEMO_CSV, DEMO_JSONL, DEMO_SESSION, WORK = \
    sys.argv[sys.argv.index("--") + 1:]
sys.path.insert(0, ADDON_DIR)
import io_import_kxmap as addon  # noqa: E402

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


def report_text():
    return bpy.data.texts[addon.REPORT_TEXT].as_string()


class ImportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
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
        self.assertEqual(import_rows(DEMO_CSV), {"FINISHED"})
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
                      "keyed, 0 refused or lost\n", report)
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

    def test_a_mesh_without_shape_keys_is_refused(self):
        bpy.ops.mesh.primitive_plane_add()
        with self.assertRaisesRegex(RuntimeError, "has no shape keys"):
            import_rows(DEMO_CSV)
        self.assertNotIn(addon.REPORT_TEXT, bpy.data.texts)


if __name__ == "__main__":
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromTestCase(ImportTest))
    print(f"blender: {result.testsRun - len(result.failures) - len(result.errors)}"
          f" passed, {len(result.failures) + len(result.errors)} failed")
    if not result.wasSuccessful():
        raise SystemExit(1)
