"""Finds the shared library and declares the C functions the package calls."""

from __future__ import annotations

import ctypes
import functools
import os
import sys
from pathlib import Path
from typing import List

# Environment variable that names the shared library to load; it takes
# precedence over a library beside the package.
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
    """The shared library is neither where ``KX_MAPPER_LIBRARY`` points nor
    beside the package, or it cannot be loaded."""


def _library_names() -> List[str]:
    """File names the build gives the library on this platform."""
    if sys.platform == "win32":
        return ["kx_expression_mapper.dll", "libkx_expression_mapper.dll"]
    if sys.platform == "darwin":
        return ["libkx_expression_mapper.dylib"]
    return ["libkx_expression_mapper.so"]


def library_candidates() -> List[Path]:
    """The paths tried, in order: the environment variable's, then the
    platform's library names in the package directory, then any versioned
    copy there (``libkx_expression_mapper.so.1``)."""
    override = os.environ.get(LIBRARY_ENV)
    if override:
        return [Path(override)]
    found = [_PACKAGE_DIR / name for name in _library_names()]
    for name in _library_names():
        found.extend(sorted(_PACKAGE_DIR.glob(name + ".*")))
    return found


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
    for path in library_candidates():
        if not path.is_file():
            tried.append(f"{path} (missing)")
            continue
        try:
            return _declare(ctypes.CDLL(str(path)))
        except (OSError, AttributeError) as error:
            tried.append(f"{path} ({error})")
    raise LibraryNotFoundError(
        "cannot load the kx_expression_mapper library; set "
        f"{LIBRARY_ENV} to its path or copy it beside the package. "
        "Tried: " + "; ".join(tried))
