"""The mapper: records in, 18 channel weights and a head pose out."""

from __future__ import annotations

import ctypes
import functools
import numbers
from typing import Dict, NamedTuple, Optional, Tuple, Union

from ._library import HeadPoseStruct, load_library

# What Start and Update accept as a record: any bytes-like object.
Record = Union[bytes, bytearray, memoryview]

# Result codes of Start, Update and GetHeadPose, as the C header names them.
RESULT_SUCCESS = 0
RESULT_INVALID_ARGUMENT = 2
RESULT_NOT_CALIBRATED = 3
RESULT_UNSUPPORTED = 4

_UINT32_MAX = 0xFFFFFFFF


class Channel(NamedTuple):
    """One entry of the channel catalogue."""

    # Place in the catalogue and in the weights. The field has always been
    # named so and replaces tuple.index, which finds a value among the
    # three fields and has no use on a catalogue entry.
    index: int  # type: ignore[assignment]
    name: str   # "MTEyeClose" ... "MTMouthPullR"
    id: int     # ChannelId: index + 1, except 16 -> 18 and 17 -> 17


class HeadPose(NamedTuple):
    """The head pose: translation in depth units, angles in radians
    relative to the neutral record. Reset value (0, 0, -1, 0, 0, 0)."""

    x: float
    y: float
    z: float
    pitch: float
    yaw: float
    roll: float


def result_message(code: int) -> str:
    """The library's English sentence for a result code (and a fixed one for
    codes it does not know)."""
    text: bytes = load_library().KX_ResultCodeMessage(code)
    return text.decode("ascii")


class MapperError(Exception):
    """A call that the mapper refused, with its result code and message."""

    def __init__(self, operation: str, code: int) -> None:
        self.operation = operation
        self.code = code
        self.message = result_message(code)
        super().__init__(f"{operation} refused with code {code}: "
                         f"{self.message}")


@functools.lru_cache(maxsize=None)
def channels() -> Tuple[Channel, ...]:
    """The catalogue as the library reports it, read once."""
    lib = load_library()
    handle = lib.KX_IExpressionMapper_New(0)
    if not handle:
        raise MemoryError("the library could not create a mapper")
    try:
        count = lib.KX_IExpressionMapper_GetNumChannels(handle)
        names = lib.KX_IExpressionMapper_GetChannelNames(handle)
        ids = lib.KX_IExpressionMapper_GetChannelIds(handle)
        return tuple(
            Channel(i, names[i].decode("ascii"), ids[i]) for i in range(count))
    finally:
        lib.KX_IExpressionMapper_Delete(handle)


def _record_argument(record: Record) -> bytes:
    # bytes(64) would be 64 zero bytes, and bytes("...") needs an encoding:
    # only an object that holds bytes is a record.
    try:
        data = memoryview(record).tobytes()
    except TypeError:
        raise TypeError("a record is a bytes-like object (bytes, bytearray, "
                        f"memoryview), not {type(record).__name__}") from None
    if len(data) > _UINT32_MAX:
        raise ValueError("a record is at most 4 GiB long")
    return data


def _uint32_argument(name: str, value: int) -> int:
    # True is an int to Python, and would be a width of 1.
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not "
                        f"{type(value).__name__}")
    # ctypes would wrap -1 to 4294967295 without a word.
    if not 0 <= value <= _UINT32_MAX:
        raise ValueError(f"{name} must be an integer from 0 to {_UINT32_MAX}, "
                         f"not {value!r}")
    return int(value)


def _float_argument(name: str, value: float) -> float:
    # float() would read "0.8" as a number and True as 1.0.
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not "
                        f"{type(value).__name__}")
    return float(value)


class Mapper:
    """One mapper of the shared library.

    Call ``start`` with the neutral face's record and the viewport, then
    ``update`` with every further record, reading ``weights`` and
    ``head_pose`` after each. Use it as a context manager, or call
    ``close``, to release it. A mapper must not be used from two threads at
    once; separate mappers are independent.

    With ``raise_errors`` true (the default) a refused record raises
    MapperError; with it false ``start`` and ``update`` return the result
    code instead, which suits replay loops. Either way a refused record
    leaves the weights and the pose of the last successful frame.
    """

    def __init__(self, *, raise_errors: bool = True) -> None:
        self._lib = load_library()
        self._channels = channels()
        self.raise_errors = raise_errors
        handle = self._lib.KX_IExpressionMapper_New(0)
        if not handle:
            raise MemoryError("the library could not create a mapper")
        self._handle: Optional[int] = handle
        pointer = self._lib.KX_IExpressionMapper_GetChannelWeights(handle)
        # The weights stay at one address for the mapper's life.
        self._weights = ctypes.cast(
            pointer, ctypes.POINTER(ctypes.c_float * len(self._channels))
        ).contents

    def __enter__(self) -> "Mapper":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Releases the mapper; later calls raise ValueError. Closing twice
        does nothing."""
        handle = getattr(self, "_handle", None)
        if handle is not None:
            self._handle = None
            self._lib.KX_IExpressionMapper_Delete(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _live_handle(self) -> int:
        if self._handle is None:
            raise ValueError("the mapper is closed")
        return self._handle

    def _result(self, operation: str, code: int) -> int:
        if code != RESULT_SUCCESS and self.raise_errors:
            raise MapperError(operation, code)
        return code

    def start(self, record: Record, width: int, height: int,
              fov: float) -> int:
        """Calibrates on a neutral-face record in a viewport of ``width`` x
        ``height`` pixels with vertical field of view ``fov`` (radians,
        rounded to a 32-bit float). Returns the result code: 0, or, with
        ``raise_errors`` false, 2, 3 or 4. A width or height that is no
        integer (a bool neither) and a ``fov`` that is no real number raise
        TypeError, a width or height outside 32 bits ValueError; the
        library judges the rest."""
        handle = self._live_handle()
        data = _record_argument(record)
        code = self._lib.KX_IExpressionMapper_Start(
            handle, data, len(data), _uint32_argument("width", width),
            _uint32_argument("height", height), _float_argument("fov", fov))
        return self._result("start", code)

    def update(self, record: Record) -> int:
        """Measures a record against the neutral face and rewrites the
        weights and the pose. Returns the result code as ``start`` does."""
        handle = self._live_handle()
        data = _record_argument(record)
        code = self._lib.KX_IExpressionMapper_Update(handle, data, len(data))
        return self._result("update", code)

    def reset(self) -> None:
        """Sets the weights to 0 and the pose to (0, 0, -1, 0, 0, 0); the
        calibration stays, so ``update`` works right after it."""
        self._lib.KX_IExpressionMapper_Reset(self._live_handle())

    @property
    def channels(self) -> Tuple[Channel, ...]:
        """The channel catalogue, in catalogue order."""
        return self._channels

    @property
    def weights(self) -> Dict[str, float]:
        """The 18 weights by channel name, in catalogue order."""
        values = self.weight_values
        return {c.name: values[c.index] for c in self._channels}

    @property
    def weight_values(self) -> Tuple[float, ...]:
        """The 18 weights as a tuple in catalogue order."""
        self._live_handle()
        return tuple(self._weights)

    @property
    def head_pose(self) -> HeadPose:
        """The pose of the last successful frame, or the reset value."""
        pose = HeadPoseStruct()
        code = self._lib.KX_IExpressionMapper_GetHeadPose(
            self._live_handle(), ctypes.byref(pose))
        if code != RESULT_SUCCESS:
            raise MapperError("head_pose", code)
        return HeadPose(pose.x, pose.y, pose.z, pose.pitch, pose.yaw,
                        pose.roll)
