"""Finds the shared library and declares the C functions the package calls."""

from __future__ import annotations

import ctypes
import ctypes.util
import functools
import os
import sys
from pathlib import Path
from typing import List

# Environment variable that names the shared library to load; it takes
# precedence over a library inside the package and the system's.
LIBRARY_ENV = "KX_MAPPER_LIBRARY"

_PACKAGE_DIR = Path(__file__).resolve().parent


class HeadPoseStruct(ctypes.Structure):
    """``KX_HeadPose`` as ``GetHeadPose`` copies it out: six 32-bit floats."""

    _fields_ = [
        ("x", ctypes.c_float),
        ("y", ctypes.c_float),
        ("z", ctypes.c_float),
        ("pitch", ctypes.c_float),
        ("yaw", ctypes.c_float),
        ("roll", ctypes.c_float),
    ]


class LibraryNotFoundError(OSError):
    """The shared library is neither where ``KX_MAPPER_LIBRARY`` points,
    nor inside the package, nor installed on the system, or it cannot be
    loaded."""


# The library's major version, which its SONAME carries: a 2.x library
# breaks this package, so only a 1.x one is loaded from the system.
LIBRARY_MAJOR_VERSION = 1

# The Debian package of the library that this project's `cpack -G DEB`
# makes (README, "Debian packages"), and how to make and install it.
LIBRARY_PACKAGE = f"libkx-expression-mapper{LIBRARY_MAJOR_VERSION}"
BUILD_PACKAGE_HINT = (
    "'cmake -S . -B build/deb -DCMAKE_INSTALL_PREFIX=/usr "
    "-DKX_BUILD_TESTS=OFF -DKX_BUILD_TRACKER=OFF && cmake --build build/deb "
    "&& (cd build/deb && cpack -G DEB)', then 'sudo apt install "
    f"./build/deb/{LIBRARY_PACKAGE}_*.deb'")


def _library_names() -> List[str]:
    """File names the build gives the library on this platform."""
    if sys.platform == "win32":
        return ["kx_expression_mapper.dll", "libkx_expression_mapper.dll"]
    if sys.platform == "darwin":
        return ["libkx_expression_mapper.dylib"]
    return ["libkx_expression_mapper.so"]


def _system_names() -> List[str]:
    """Names the system's loader resolves through its own search path: the
    SONAME (the name an installed library is found by on Linux), and on
    Windows the DLL's name, which it looks for along PATH."""
    if sys.platform == "win32":
        return ["kx_expression_mapper.dll"]
    if sys.platform == "darwin":
        return [f"libkx_expression_mapper.{LIBRARY_MAJOR_VERSION}.dylib"]
    return [f"libkx_expression_mapper.so.{LIBRARY_MAJOR_VERSION}"]


def library_candidates() -> List[str]:
    """What is tried, in order: the environment variable's path alone when
    it is set; otherwise the platform's library names inside the package
    directory and any versioned copy there (``libkx_expression_mapper.so.1``),
    then the system's library by name through the loader's search path, then
    what ``ctypes.util.find_library`` finds (the loader's cache)."""
    override = os.environ.get(LIBRARY_ENV)
    if override:
        return [override]
    found = [str(_PACKAGE_DIR / name) for name in _library_names()]
    for name in _library_names():
        found.extend(str(p) for p in sorted(_PACKAGE_DIR.glob(name + ".*")))
    found.extend(_system_names())
    located = ctypes.util.find_library("kx_expression_mapper")
    if located and located not in found and _is_major(located):
        found.append(located)
    return found


def _is_major(name: str) -> bool:
    """Whether a library name that find_library returned is of this major
    version (a bare name without a version, as on Windows, is taken)."""
    base = os.path.basename(name)
    if sys.platform == "win32" or base in _library_names():
        return True
    return any(base.startswith(n) for n in _system_names())


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    handle = ctypes.c_void_p
    signatures = {
        "KX_IExpressionMapper_New": ([ctypes.c_long], handle),
        "KX_IExpressionMapper_Delete": ([handle], None),
        "KX_IExpressionMapper_Reset": ([handle], None),
        "KX_IExpressionMapper_Start": (
            [handle, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
             ctypes.c_uint32, ctypes.c_float],
            ctypes.c_int32,
        ),
        "KX_IExpressionMapper_Update": (
            [handle, ctypes.c_void_p, ctypes.c_uint32],
            ctypes.c_int32,
        ),
        "KX_IExpressionMapper_GetNumChannels": ([handle], ctypes.c_int32),
        "KX_IExpressionMapper_GetChannelNames": (
            [handle], ctypes.POINTER(ctypes.c_char_p)),
        "KX_IExpressionMapper_GetChannelIds": (
            [handle], ctypes.POINTER(ctypes.c_int32)),
        "KX_IExpressionMapper_GetChannelWeights": (
            [handle], ctypes.POINTER(ctypes.c_float)),
        "KX_IExpressionMapper_GetHeadPose": (
            [handle, ctypes.POINTER(HeadPoseStruct)], ctypes.c_int32),
        "KX_ResultCodeMessage": ([ctypes.c_int], ctypes.c_char_p),
    }
    for name, (argtypes, restype) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = restype
    return lib


@functools.lru_cache(maxsize=None)
def load_library() -> ctypes.CDLL:
    """The shared library with its C functions declared, loaded once.

    Raises LibraryNotFoundError naming every path tried."""
    tried = []
    for candidate in library_candidates():
        # A path is loaded only if it is there; a bare name is the loader's
        # to find.
        is_path = os.sep in candidate or (os.altsep or os.sep) in candidate
        if is_path and not Path(candidate).is_file():
            tried.append(f"{candidate} (missing)")
            continue
        try:
            return _declare(ctypes.CDLL(candidate))
        except (OSError, AttributeError) as error:
            tried.append(f"{candidate} ({error})")
    raise LibraryNotFoundError(
        "cannot load the kx_expression_mapper library; set "
        f"{LIBRARY_ENV} to its path, copy it into the package, or install "
        f"this project's {LIBRARY_PACKAGE} package, which Debian does not "
        f"carry: build it from the source tree with {BUILD_PACKAGE_HINT}. "
        "Tried: " + "; ".join(tried))
