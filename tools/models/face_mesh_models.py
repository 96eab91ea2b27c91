#!/usr/bin/env python3
"""Makes the face mesh's two models for kxmap track from the npm package that
the playground pins: @mediapipe/face_mesh at the version and integrity of
web/package-lock.json, fetched with `npm pack` (or a tarball given for an
offline build, checked against the same integrity). The package holds its
models inside face_mesh_solution_packed_assets.data, at the offsets that
face_mesh_solution_packed_assets_loader.js lists; the landmark model and the
short-range face detector are cut out and converted to ONNX by
tflite_to_onnx.py. Beside them goes face_mesh_models.txt: where they came
from and their licence, the package's own (Apache-2.0).

Usage: face_mesh_models.py --lock web/package-lock.json --tflite-code DIR
                           --out DIR [--tarball FILE] [--work DIR]
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

PACKAGE = '@mediapipe/face_mesh'
ASSETS = 'package/face_mesh_solution_packed_assets.data'
LOADER = 'package/face_mesh_solution_packed_assets_loader.js'
MANIFEST = 'package/package.json'
# The models cut out, by their file name in the packed assets, and the name
# each is installed under.
MODELS = {
    'face_landmark.tflite': 'face_landmark.onnx',
    'face_detection_short_range.tflite': 'face_detection_short_range.onnx',
}
NOTICE = 'face_mesh_models.txt'

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tflite_to_onnx  # noqa: E402


class Failure(Exception):
    pass


def pinned(lock_path):
    """(version, integrity) of the package in the lock file."""
    with open(lock_path, encoding='utf-8') as f:
        lock = json.load(f)
    entry = lock.get('packages', {}).get(f'node_modules/{PACKAGE}')
    if not entry or 'version' not in entry or 'integrity' not in entry:
        raise Failure(f'{lock_path} pins no {PACKAGE} with an integrity')
    return entry['version'], entry['integrity']


def check_integrity(path, integrity):
    algorithm, _, expected = integrity.partition('-')
    if algorithm not in ('sha512', 'sha384', 'sha256'):
        raise Failure(f'integrity {integrity!r} is of no known kind')
    digest = hashlib.new(algorithm)
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    if base64.b64encode(digest.digest()).decode() != expected:
        raise Failure(f'{path} is not {PACKAGE} as the lock file pins it (its {algorithm} differs)')


def fetch(version, work):
    """npm pack's tarball of the pinned version, in `work`."""
    npm = shutil.which('npm')
    if npm is None:
        raise Failure('npm is not found; give --tarball for an offline build')
    out = subprocess.run([npm, 'pack', f'{PACKAGE}@{version}', '--silent',
                          '--pack-destination', work],
                         check=False, capture_output=True, text=True)
    if out.returncode != 0:
        raise Failure(f'npm pack {PACKAGE}@{version} failed: {out.stderr.strip()}')
    return os.path.join(work, out.stdout.strip().splitlines()[-1])


def member(archive, name):
    try:
        return archive.extractfile(name).read()
    except (KeyError, AttributeError):
        raise Failure(f'the package holds no {name}') from None


def packed_files(loader):
    """The loader's list of packed files: name, start and end offsets."""
    found = re.search(r'loadPackage\((\{.*?\})\);', loader)
    if not found:
        raise Failure(f'{LOADER} lists no packed files')
    files = {}
    for entry in json.loads(found.group(1))['files']:
        files[entry['filename'].rsplit('/', 1)[-1]] = (entry['start'], entry['end'])
    return files


def write_atomically(path, data):
    """Writes the whole file or nothing: a build stopped half way leaves no
    model that looks complete."""
    folder = os.path.dirname(path) or '.'
    fd, scratch = tempfile.mkstemp(dir=folder, prefix='.' + os.path.basename(path))
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
        # Readable by all, as installed files are.
        os.chmod(scratch, 0o644)
        os.replace(scratch, path)
    except BaseException:
        os.unlink(scratch)
        raise


def make_models(tarball, code_dir, out, version):
    with tarfile.open(tarball, 'r:gz') as archive:
        manifest = json.loads(member(archive, MANIFEST))
        files = packed_files(member(archive, LOADER).decode('utf-8'))
        assets = member(archive, ASSETS)
    if manifest.get('version') != version:
        raise Failure(f'the tarball holds {PACKAGE} {manifest.get("version")}, not {version}')
    os.makedirs(out, exist_ok=True)
    for tflite_name, onnx_name in MODELS.items():
        if tflite_name not in files:
            raise Failure(f'{LOADER} lists no {tflite_name}')
        start, end = files[tflite_name]
        if not 0 <= start < end <= len(assets):
            raise Failure(f'{tflite_name} lies outside the packed assets ({start}-{end} of {len(assets)})')
        try:
            model = tflite_to_onnx.convert(assets[start:end], code_dir)
        except tflite_to_onnx.Refused as e:
            raise Failure(f'{tflite_name}: {e}') from None
        write_atomically(os.path.join(out, onnx_name), model.SerializeToString())
    licence = manifest.get('license', 'not stated')
    notice = (
        f'face_landmark.onnx and face_detection_short_range.onnx are converted by\n'
        f'kx-expression-mapper\'s tools/models/tflite_to_onnx.py from the models of the\n'
        f'npm package {PACKAGE} {version} (face_landmark.tflite and\n'
        f'face_detection_short_range.tflite in face_mesh_solution_packed_assets.data),\n'
        f'whose licence is the package\'s own: {licence}.\n')
    if licence == 'Apache-2.0':
        notice += ('On Debian systems the full text of the Apache License 2.0 is in\n'
                   '/usr/share/common-licenses/Apache-2.0.\n')
    write_atomically(os.path.join(out, NOTICE), notice.encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--lock', required=True, help='web/package-lock.json')
    parser.add_argument('--tflite-code', required=True,
                        help="flatc's Python code of tflite_model.fbs")
    parser.add_argument('--out', required=True, help='where the models go')
    parser.add_argument('--tarball', help='the package as npm packs it, for an offline build')
    parser.add_argument('--work', help='where npm pack puts the tarball (default: a scratch folder)')
    args = parser.parse_args()
    try:
        version, integrity = pinned(args.lock)
        if args.tarball:
            check_integrity(args.tarball, integrity)
            make_models(args.tarball, args.tflite_code, args.out, version)
            return 0
        if args.work:
            os.makedirs(args.work, exist_ok=True)
            tarball = fetch(version, args.work)
            check_integrity(tarball, integrity)
            make_models(tarball, args.tflite_code, args.out, version)
            return 0
        with tempfile.TemporaryDirectory() as work:
            tarball = fetch(version, work)
            check_integrity(tarball, integrity)
            make_models(tarball, args.tflite_code, args.out, version)
        return 0
    except Failure as e:
        print(f'face_mesh_models: {e}', file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main())
