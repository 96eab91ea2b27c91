"""Packs the add-on as Blender installs it: a zip of the package
io_import_kxmap/, with io_import_kxmap.py as its __init__.py and the name
maps that kxmap has built in, tools/maps/*.json of this source tree, in its
maps/ folder. The maps are taken from there at packing time, so that the
add-on and kxmap read the same files.

  python3 bindings/blender/package_addon.py OUT.zip
      writes the zip, for Edit > Preferences > Add-ons > Install...
  blender -b --python-exit-code 1 --python bindings/blender/package_addon.py -- --install
      packs it into a temporary folder, installs and enables it in
      Blender's user preferences and saves them.
"""

import os
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ADDON = os.path.join(HERE, "io_import_kxmap.py")
MAPS = os.path.join(HERE, "..", "..", "tools", "maps")
MODULE = "io_import_kxmap"


def pack(out_path: str) -> str:
    maps = sorted(name for name in os.listdir(MAPS) if name.endswith(".json"))
    if not maps:
        raise SystemExit(f"no name maps in {os.path.normpath(MAPS)}")
    with zipfile.ZipFile(out_path, "w", zipfile.ZIP_DEFLATED) as archive:
        # The folder's own entry is what Blender's "overwrite" goes by when
        # it removes an earlier install of the add-on.
        archive.writestr(MODULE + "/", b"")
        archive.write(ADDON, f"{MODULE}/__init__.py")
        for name in maps:
            archive.write(os.path.join(MAPS, name), f"{MODULE}/maps/{name}")
    return out_path


def install() -> None:
    import bpy
    with tempfile.TemporaryDirectory() as folder:
        archive = pack(os.path.join(folder, MODULE + ".zip"))
        bpy.ops.preferences.addon_install(filepath=archive, overwrite=True)
    bpy.ops.preferences.addon_enable(module=MODULE)
    bpy.ops.wm.save_userpref()


def main(args) -> None:
    if args == ["--install"]:
        install()
    elif len(args) == 1 and not args[0].startswith("-"):
        pack(args[0])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    # Blender passes the script what follows "--" on its command line.
    main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv
         else sys.argv[1:])
