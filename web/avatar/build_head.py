# Builds the playground's 3D head from primitives and writes it as a .glb:
#   blender --background --factory-startup --python web/avatar/build_head.py -- \
#       tools/maps/mt.json OUT.glb
# The head carries one shape key per channel, named as the channel (the
# targets of the `mt` map, read from its file), each moving what its
# channel names. Every part is a parametric surface (sphere and ellipsoid
# patches) computed from a face state, so a shape key is the same surface
# at the state its channel moves to, and the exported morph targets are the
# differences. Blender's glTF exporter writes the file.
#
# The eyes follow docs/maps.md: each eye's whole closure is on its own key
# (MTEyeCloseL, MTEyeCloseR), and the combined channel MTEyeClose only
# narrows the eyes a little (the lower lids and brows), so that a frame
# with all three at 1 closes each eye once, not twice over.
#
# Coordinates (Blender's): +x the head's own left, -y the way the face
# looks, +z up; the exporter turns them into glTF's (+x left, +y up, the
# face towards +z), as VRM 1.0 expects. Lengths below are in head units
# (the head's half width 0.8), scaled to metres by HEAD_UNIT.
import json
import math
import sys

import bpy

# Metres per head unit: a head 0.16 m wide.
HEAD_UNIT = 0.1
# The skull: an ellipsoid's half axes across, front to back and up.
SKULL = (0.8, 0.9, 1.05)
# Surface resolution of each part: segments around and along.
SKULL_SEGMENTS = (48, 32)
PATCH_SEGMENTS = (24, 10)

# Eyes: the eyeball's centre height and distance from the middle, its
# radius, how deep it sits behind the skull's surface, and the radii of the
# upper and lower lids' shells (larger than the eye, so that a lid closing
# along a straight line between its open and closed places stays outside
# the eyeball: the chord of 75 degrees on 0.195 is 0.155 from the centre).
EYE_HEIGHT, EYE_APART = 0.12, 0.33
EYE_RADIUS, EYE_SUNK = 0.15, 0.05
UPPER_LID_RADIUS, LOWER_LID_RADIUS = 0.195, 0.185
# Angular radius of the iris and pupil caps (degrees) and their lift above
# the eyeball, enough for the depth buffer at the page's camera distance.
IRIS_DEGREES, PUPIL_DEGREES = 24.0, 10.0
IRIS_LIFT, PUPIL_LIFT = 0.003, 0.005
# Brows: centre height and distance from the middle, half length, half
# thickness (front to back) and half height, and the arch at their middle.
BROW_HEIGHT, BROW_APART = 0.40, 0.32
BROW_RADII = (0.15, 0.03, 0.035)
BROW_ARCH = 0.03
# Mouth: the height of the lips' meeting line, the lips' thickness at the
# middle, how far they stand out of the skin, and the mouth's inside just
# behind them (in front of the skin, so it shows when the lips part).
MOUTH_HEIGHT = -0.45
UPPER_LIP_THICKNESS, LOWER_LIP_THICKNESS = 0.05, 0.065
LIP_LIFT, LIP_BULGE, INSIDE_LIFT = 0.012, 0.025, 0.010
# The jaw: skin below the mouth moves down with `jaw`, fully from this far
# below the lips' line.
JAW_FULL_BELOW = 0.25
# Nose: centre height, how far it stands out, half axes.
NOSE_HEIGHT, NOSE_OUT, NOSE_RADII = -0.12, 0.03, (0.09, 0.1, 0.13)
# Hair: a shell this much larger than the skull, down to this latitude at
# the front (degrees; above the brows) and this much lower at the back.
HAIR_SCALE, HAIR_FRONT_LATITUDE, HAIR_BACK_DROP = 1.04, 38.0, 50.0

# Base colours (linear RGB) and roughness of each material. The page's
# tests count pixels by colour: the eye white is the only near-white, the
# mouth's inside the only dark red.
MATERIALS = {
    'skin': ((0.80, 0.55, 0.42), 0.6),
    'lip': ((0.70, 0.25, 0.28), 0.5),
    'mouth': ((0.20, 0.01, 0.02), 0.8),
    'eye': ((0.95, 0.95, 0.95), 0.4),
    'iris': ((0.08, 0.22, 0.45), 0.3),
    'pupil': ((0.01, 0.01, 0.01), 0.3),
    'brow': ((0.09, 0.05, 0.03), 0.9),
    'hair': ((0.12, 0.07, 0.04), 0.9),
}

SIDES = {'L': 1.0, 'R': -1.0}  # the head's own left is +x

# The neutral face state. Lid edges are latitudes on the eyeball (degrees,
# 0 straight ahead); brow moves are per end (inner, middle, outer) with the
# inner end's pull towards the middle; mouth corners are distances from the
# middle (cx) and lifts (cz); uz and lz part the upper and lower lip at the
# middle; dx, dz move the whole mouth; pucker pushes the lips forward.
NEUTRAL = {
    'upperL': 32.0, 'upperR': 32.0, 'lowerL': -40.0, 'lowerR': -40.0,
    'browInL': 0.0, 'browMidL': 0.0, 'browOutL': 0.0, 'browPullL': 0.0,
    'browInR': 0.0, 'browMidR': 0.0, 'browOutR': 0.0, 'browPullR': 0.0,
    'cxL': 0.24, 'cxR': 0.24, 'czL': 0.0, 'czR': 0.0, 'uz': 0.0, 'lz': 0.0,
    'dx': 0.0, 'dz': 0.0, 'pucker': 0.0, 'jaw': 0.0,
}


def both(prefix, value):
    return {prefix + 'L': value, prefix + 'R': value}


def brow(side, inner, middle, outer, pull=0.0):
    return {'browIn' + side: inner, 'browMid' + side: middle, 'browOut' + side: outer,
            'browPull' + side: pull}


# What each channel moves: changes of the face state at weight 1.
CHANNEL_MOVES = {
    # A light narrowing of both eyes; the closure is on the per-side keys.
    'MTEyeClose': {**both('lower', 8.0), **brow('L', -0.015, -0.015, -0.015),
                   **brow('R', -0.015, -0.015, -0.015)},
    'MTEyeCloseR': {'upperR': -72.0, 'lowerR': 4.0},
    'MTEyeCloseL': {'upperL': -72.0, 'lowerL': 4.0},
    'MTEyeOpenWide': {**both('upper', 14.0), **both('lower', -8.0)},
    'MTBrowRaise': {**brow('L', 0.07, 0.07, 0.07), **brow('R', 0.07, 0.07, 0.07)},
    'MTBrowRaiseR': brow('R', 0.07, 0.06, 0.05),
    'MTBrowRaiseL': brow('L', 0.07, 0.06, 0.05),
    'MTBrowFurrow': {**brow('L', -0.09, -0.05, -0.01, 0.05),
                     **brow('R', -0.09, -0.05, -0.01, 0.05)},
    'MTMouthAh': {**both('cx', -0.03), 'uz': 0.04, 'lz': 0.28, 'jaw': 0.22},
    'MTMouthDisgust': {**both('cz', 0.01), 'uz': 0.06, 'lz': 0.04},
    'MTMouthDown': {**both('cz', -0.02), 'dz': -0.06, 'lz': 0.02, 'jaw': 0.03},
    'MTMouthOh': {**both('cx', -0.10), 'uz': 0.04, 'lz': 0.10, 'pucker': 0.03, 'jaw': 0.07},
    'MTMouthEh': {**both('cx', 0.05), 'uz': 0.02, 'lz': 0.08, 'jaw': 0.05},
    'MTMouthSmile': {**both('cx', 0.05), **both('cz', 0.07)},
    'MTMouthSmileOpen': {**both('cx', 0.06), **both('cz', 0.08), 'uz': 0.03, 'lz': 0.12,
                         'jaw': 0.09},
    'MTMouthFrown': {**both('cx', -0.01), **both('cz', -0.07)},
    'MTMouthPullL': {'dx': 0.08},
    'MTMouthPullR': {'dx': -0.08},
}

# The humanoid's bones as empties (metres, Blender's axes): name, parent,
# place. VRM 1.0 readers need these fifteen; only the head carries a mesh.
BONES = [
    ('hips', None, (0.0, 0.0, 0.95)),
    ('spine', 'hips', (0.0, 0.0, 1.10)),
    ('head', 'spine', (0.0, 0.0, 1.47)),
    ('leftUpperLeg', 'hips', (0.09, 0.0, 0.90)),
    ('leftLowerLeg', 'leftUpperLeg', (0.09, 0.0, 0.50)),
    ('leftFoot', 'leftLowerLeg', (0.09, 0.0, 0.08)),
    ('rightUpperLeg', 'hips', (-0.09, 0.0, 0.90)),
    ('rightLowerLeg', 'rightUpperLeg', (-0.09, 0.0, 0.50)),
    ('rightFoot', 'rightLowerLeg', (-0.09, 0.0, 0.08)),
    ('leftUpperArm', 'spine', (0.17, 0.0, 1.38)),
    ('leftLowerArm', 'leftUpperArm', (0.45, 0.0, 1.38)),
    ('leftHand', 'leftLowerArm', (0.70, 0.0, 1.38)),
    ('rightUpperArm', 'spine', (-0.17, 0.0, 1.38)),
    ('rightLowerArm', 'rightUpperArm', (-0.45, 0.0, 1.38)),
    ('rightHand', 'rightLowerArm', (-0.70, 0.0, 1.38)),
]
# Where the skull's centre is above the head bone (metres): the head turns
# about the neck.
HEAD_ABOVE_BONE = 0.08
# The neck, on the spine: a cylinder's radius, bottom and top (head units,
# below the skull's centre) and how far back it sits.
NECK_RADIUS, NECK_BOTTOM, NECK_TOP, NECK_BACK = 0.38, -1.7, -0.6, 0.1


def skull_front(x, z):
    """The y of the skull's front surface at (x, z)."""
    a, b, c = SKULL
    inside = max(0.0, 1.0 - (x / a) ** 2 - (z / c) ** 2)
    return -b * math.sqrt(inside)


def on_sphere(centre, radius, lon, lat):
    """A point of a sphere: lon about the vertical (0 ahead, + towards +x),
    lat the elevation, both in degrees."""
    lo, la = math.radians(lon), math.radians(lat)
    return (centre[0] + radius * math.cos(la) * math.sin(lo),
            centre[1] - radius * math.cos(la) * math.cos(lo),
            centre[2] + radius * math.sin(la))


def smoothstep(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3.0 - 2.0 * t)


class Part:
    """A grid surface of one material: `point(u, v, state)` for u, v in
    [0, 1]; `wrap` joins the last column to the first."""

    def __init__(self, material, point, segments=PATCH_SEGMENTS, wrap=False):
        self.material, self.point, self.wrap = material, point, wrap
        self.nu, self.nv = segments

    def columns(self):
        return self.nu if self.wrap else self.nu + 1

    def vertices(self, state):
        cols = self.columns()
        return [self.point(i / self.nu, j / self.nv, state)
                for j in range(self.nv + 1) for i in range(cols)]

    def faces(self, first):
        cols = self.columns()
        out = []
        for j in range(self.nv):
            for i in range(self.nu):
                i2 = (i + 1) % cols
                out.append((first + j * cols + i, first + j * cols + i2,
                            first + (j + 1) * cols + i2, first + (j + 1) * cols + i))
        return out


def skull(u, v, s):
    a, b, c = SKULL
    lon, lat = 360.0 * u, -90.0 + 180.0 * v
    x, y, z = on_sphere((0, 0, 0), 1.0, lon, lat)
    x, y, z = a * x, b * y, c * z
    # The jaw: the front of the skull below the lips drops with it.
    below = smoothstep((MOUTH_HEIGHT - z) / JAW_FULL_BELOW)
    front = max(0.0, -y / b)
    return (x, y, z - s['jaw'] * below * front)


def hair(u, v, s):
    a, b, c = SKULL
    lon = 360.0 * u
    lowest = HAIR_FRONT_LATITUDE - HAIR_BACK_DROP * (1.0 - math.cos(math.radians(lon))) / 2.0
    lat = lowest + (90.0 - lowest) * v
    x, y, z = on_sphere((0, 0, 0), HAIR_SCALE, lon, lat)
    return (a * x, b * y, c * z)


def eye_centre(side):
    x = SIDES[side] * EYE_APART
    return (x, skull_front(x, EYE_HEIGHT) + EYE_SUNK, EYE_HEIGHT)


def eyeball(side):
    return lambda u, v, s: on_sphere(eye_centre(side), EYE_RADIUS, 360.0 * u, -90.0 + 180.0 * v)


def cap(side, degrees, lift):
    """A round cap on the eyeball's front: u around, v from the middle out."""
    def point(u, v, s):
        angle = 2.0 * math.pi * u
        r = degrees * v
        return on_sphere(eye_centre(side), EYE_RADIUS + lift, r * math.cos(angle), r * math.sin(angle))
    return point


def lid(side, upper):
    """A lid: a sphere shell from the top (or bottom) of the eye to its
    edge latitude, the state's upper<side> (or lower<side>)."""
    radius = UPPER_LID_RADIUS if upper else LOWER_LID_RADIUS
    far = 100.0 if upper else -100.0
    key = ('upper' if upper else 'lower') + side

    def point(u, v, s):
        lon = -100.0 + 200.0 * u
        return on_sphere(eye_centre(side), radius, lon, far + (s[key] - far) * v)
    return point


def brow_part(side):
    sign = SIDES[side]
    cx = sign * BROW_APART
    centre = (cx, skull_front(cx, BROW_HEIGHT) - 0.015, BROW_HEIGHT)
    rx, ry, rz = BROW_RADII

    def point(u, v, s):
        along = math.pi * v  # end to end
        around = 2.0 * math.pi * u
        lx = -math.cos(along) * rx
        ly = math.sin(along) * math.cos(around) * ry
        lz = math.sin(along) * math.sin(around) * rz
        outer = (sign * lx / rx + 1.0) / 2.0  # 0 at the inner end, 1 at the outer
        # A quadratic through the inner, middle and outer ends' moves.
        d_in, d_mid, d_out = s['browIn' + side], s['browMid' + side], s['browOut' + side]
        dz = (d_in * (1 - outer) * (1 - 2 * outer) + 4 * d_mid * outer * (1 - outer)
              + d_out * outer * (2 * outer - 1))
        arch = BROW_ARCH * (1.0 - (2.0 * outer - 1.0) ** 2)
        dx = -sign * s['browPull' + side] * (1.0 - outer)
        return (centre[0] + lx + dx, centre[1] + ly, centre[2] + lz + arch + dz)
    return point


def mouth_front(x, z):
    """The y the mouth's parts stand out of: the skin where it is, but never
    behind the skin at the lips' line, so that a lower lip and inside moved
    down with the jaw stay in front of the chin that moved down behind
    them."""
    return min(skull_front(x, z), skull_front(x, MOUTH_HEIGHT))


def lip_line(t, s):
    """The lips' meeting line at t in [-1, 1] (+1 the left corner): x, the
    corners' height there, and the centre weight (1 - t^2)."""
    x = s['dx'] + (t * s['cxL'] if t >= 0 else t * s['cxR'])
    corner = t * t * (s['czL'] if t >= 0 else s['czR'])
    return x, MOUTH_HEIGHT + s['dz'] + corner, 1.0 - t * t


def lip(upper):
    def point(u, v, s):
        t = 2.0 * u - 1.0
        x, line, middle = lip_line(t, s)
        if upper:
            inner = line + s['uz'] * middle
            z = inner + UPPER_LIP_THICKNESS * math.sqrt(middle) * v
        else:
            inner = line - s['lz'] * middle
            z = inner - LOWER_LIP_THICKNESS * math.sqrt(middle) * v
        bulge = (LIP_BULGE + s['pucker']) * math.sin(math.pi * v) * math.sqrt(middle)
        return (x, mouth_front(x, z) - LIP_LIFT - bulge, z)
    return point


def mouth_inside(u, v, s):
    t = 2.0 * u - 1.0
    x, line, middle = lip_line(t, s)
    top, bottom = line + s['uz'] * middle, line - s['lz'] * middle
    z = top + (bottom - top) * v
    return (x, mouth_front(x, z) - INSIDE_LIFT, z)


def nose(u, v, s):
    rx, ry, rz = NOSE_RADII
    x, y, z = on_sphere((0, 0, 0), 1.0, 360.0 * u, -90.0 + 180.0 * v)
    return (rx * x, skull_front(0.0, NOSE_HEIGHT) - NOSE_OUT + ry * y, NOSE_HEIGHT + rz * z)


def head_parts():
    parts = [Part('skin', skull, SKULL_SEGMENTS, wrap=True),
             Part('hair', hair, (48, 12), wrap=True),
             Part('skin', nose, (16, 12), wrap=True),
             Part('lip', lip(True), (24, 6)), Part('lip', lip(False), (24, 6)),
             Part('mouth', mouth_inside, (24, 6))]
    for side in SIDES:
        parts += [Part('eye', eyeball(side), (24, 16), wrap=True),
                  Part('iris', cap(side, IRIS_DEGREES, IRIS_LIFT), (24, 4), wrap=True),
                  Part('pupil', cap(side, PUPIL_DEGREES, PUPIL_LIFT), (24, 2), wrap=True),
                  Part('skin', lid(side, True)), Part('skin', lid(side, False)),
                  Part('brow', brow_part(side), (12, 12), wrap=True)]
    return parts


def material(name):
    colour, roughness = MATERIALS[name]
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    shader = mat.node_tree.nodes['Principled BSDF']
    shader.inputs['Base Color'].default_value = (*colour, 1.0)
    shader.inputs['Roughness'].default_value = roughness
    # Lids and lips are open shells, seen from either side.
    mat.use_backface_culling = False
    return mat


def scaled(points):
    return [(x * HEAD_UNIT, y * HEAD_UNIT, z * HEAD_UNIT) for x, y, z in points]


def build_head(channels):
    parts = head_parts()
    names = list(MATERIALS)
    verts, faces, face_materials = [], [], []
    for part in parts:
        first = len(verts)
        verts += part.vertices(NEUTRAL)
        part_faces = part.faces(first)
        faces += part_faces
        face_materials += [names.index(part.material)] * len(part_faces)
    mesh = bpy.data.meshes.new('KxHead')
    mesh.from_pydata(scaled(verts), [], faces)
    for name in names:
        mesh.materials.append(material(name))
    for polygon, index in zip(mesh.polygons, face_materials):
        polygon.material_index = index
        polygon.use_smooth = True
    obj = bpy.data.objects.new('KxHead', mesh)
    bpy.context.scene.collection.objects.link(obj)
    obj.shape_key_add(name='Basis', from_mix=False)
    for channel in channels:
        state = dict(NEUTRAL)
        for field, change in CHANNEL_MOVES[channel].items():
            state[field] += change
        points = scaled([p for part in parts for p in part.vertices(state)])
        key = obj.shape_key_add(name=channel, from_mix=False)
        for data, point in zip(key.data, points):
            data.co = point
    return obj


def cylinder(name, radius, bottom, top, back, segments=24):
    verts, faces = [], []
    for z in (bottom, top):
        for i in range(segments):
            a = 2.0 * math.pi * i / segments
            verts.append((radius * math.cos(a), back + radius * math.sin(a), z))
    for i in range(segments):
        j = (i + 1) % segments
        faces.append((i, j, segments + j, segments + i))
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(scaled(verts), [], faces)
    mesh.materials.append(bpy.data.materials['skin'])
    for polygon in mesh.polygons:
        polygon.use_smooth = True
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def build_bones():
    empties = {}
    for name, parent, place in BONES:
        empty = bpy.data.objects.new(name, None)
        bpy.context.scene.collection.objects.link(empty)
        if parent is None:
            empty.location = place
        else:
            empty.parent = empties[parent]
            empty.location = tuple(p - q for p, q in zip(place, BONES_BY_NAME[parent]))
        empties[name] = empty
    return empties


BONES_BY_NAME = {name: place for name, _, place in BONES}


def main():
    args = sys.argv[sys.argv.index('--') + 1:] if '--' in sys.argv else []
    if len(args) != 2:
        raise SystemExit('usage: blender --background --python build_head.py -- MT_MAP.json OUT.glb')
    map_file, out = args
    with open(map_file, encoding='utf-8') as f:
        channels = [target['name'] for target in json.load(f)['targets']]
    unknown = sorted(set(channels) ^ set(CHANNEL_MOVES))
    if unknown:
        raise SystemExit(f'build_head.py: channels without a shape or shapes without a channel: {unknown}')

    bpy.ops.wm.read_factory_settings(use_empty=True)
    empties = build_bones()
    head = build_head(channels)
    head.parent = empties['head']
    # The skull's centre above the bone, in the bone's frame.
    head.location = (0.0, 0.0, HEAD_ABOVE_BONE)
    neck = cylinder('KxNeck', NECK_RADIUS, NECK_BOTTOM, NECK_TOP, NECK_BACK)
    neck.parent = empties['spine']
    spine, top = BONES_BY_NAME['spine'], BONES_BY_NAME['head'][2] + HEAD_ABOVE_BONE
    neck.location = (0.0, 0.0, top - spine[2])
    bpy.ops.export_scene.gltf(
        filepath=out, export_format='GLB', export_yup=True, export_morph=True,
        export_morph_normal=True, export_animations=False, export_cameras=False,
        export_lights=False)


main()
