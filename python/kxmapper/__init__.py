"""kxmapper: drives the kx_expression_mapper shared library from Python.

A mapper turns a face tracker's per-frame record into 18 rig channel weights
and a head pose::

    import kxmapper
    with kxmapper.Mapper() as mapper:
        mapper.start(neutral_record, 640, 480, 0.8)
        mapper.update(record)
        print(mapper.weights["MTEyeClose"], mapper.head_pose.z)

The library is loaded from the path in the ``KX_MAPPER_LIBRARY``
environment variable, or from beside this package. The record encoder and
the session reader need no library.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Tuple

from ._library import LIBRARY_ENV, LibraryNotFoundError, load_library
from .mapper import (RESULT_INVALID_ARGUMENT, RESULT_NOT_CALIBRATED,
                     RESULT_SUCCESS, RESULT_UNSUPPORTED, Channel, HeadPose,
                     Mapper, MapperError, channels, result_message)
from .record import (POINT_LAYOUT_14, POINT_LAYOUT_22, TRACK_PARAM_IDS,
                     EncodedRecord, FieldKind, FieldProblem, SaturatedField,
                     TrackerFrame, encode_record)
from .replay import ReplayFrame, replay
from .session import (SessionError, SessionReader, SessionRecord, Viewport)

__version__ = "1.0.0"

__all__ = [
    "CHANNELS", "Channel", "EncodedRecord", "FieldKind", "FieldProblem",
    "HeadPose", "LIBRARY_ENV", "LibraryNotFoundError", "Mapper",
    "MapperError", "POINT_LAYOUT_14", "POINT_LAYOUT_22",
    "RESULT_INVALID_ARGUMENT", "RESULT_NOT_CALIBRATED",
    "RESULT_SUCCESS", "RESULT_UNSUPPORTED", "ReplayFrame", "SaturatedField",
    "SessionError", "SessionReader", "SessionRecord", "TRACK_PARAM_IDS",
    "TrackerFrame",
    "Viewport", "channels", "encode_record", "load_library", "replay",
    "result_message",
]


if TYPE_CHECKING:
    # What the lazy attribute below gives, for type checkers: without this
    # declaration they see only __getattr__'s Any.
    CHANNELS: Tuple[Channel, ...]


def __getattr__(name: str) -> Any:
    # CHANNELS comes from the library's own catalogue, so it is read on
    # first use: importing the package needs no library.
    if name == "CHANNELS":
        return channels()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
