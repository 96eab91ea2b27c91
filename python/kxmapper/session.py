"""Reads the toolkit's session files: a viewport and a tracker's records
with their timestamps, as ``kxmap encode`` writes them (the format is
described in docs/session-format.md of the source tree)."""

from __future__ import annotations

import os
import struct
from typing import BinaryIO, Iterator, NamedTuple, Optional, Union

# The first eight bytes of every session file.
SESSION_MAGIC = b"KXSESS\r\n"
# The newest format version (2 marks new neutrals) and the oldest read.
SESSION_FORMAT_VERSION = 2
OLDEST_SESSION_FORMAT_VERSION = 1
# The first format version whose entries can mark a new neutral, and the
# bit of the entry's length field that marks one.
NEUTRAL_MARK_VERSION = 2
NEUTRAL_ENTRY_FLAG = 0x80000000
# Bytes of the format-1 header; also the smallest header size accepted.
SESSION_HEADER_SIZE = 28
# Largest header size accepted: more means a corrupt size field.
MAX_SESSION_HEADER_SIZE = 4096
# Bytes before each record: uint64 timestamp, uint32 length.
ENTRY_HEADER_SIZE = 12
# Largest record a session keeps; a larger length means a corrupt file.
MAX_SESSION_RECORD_SIZE = 65536
# Timestamp value that begins the end marker instead of an entry.
END_MARKER_TIMESTAMP = 0xFFFFFFFFFFFFFFFF
# Length field of the end marker: its twelve bytes are all 0xFF.
END_MARKER_LENGTH = 0xFFFFFFFF

PathLike = Union[str, "os.PathLike[str]"]


class Viewport(NamedTuple):
    """The viewport as the host passes it to ``Mapper.start``."""

    width: int    # pixels
    height: int   # pixels
    fov: float    # vertical field of view, radians (a 32-bit float)


class SessionRecord(NamedTuple):
    """One entry of a session."""

    # 0 for the first entry. As Channel.index, the field replaces
    # tuple.index, of no use on a session entry.
    index: int  # type: ignore[assignment]
    timestamp_us: int
    offset: int         # byte offset of the entry in the file
    data: bytes         # the record as the tracker produced it
    # The mapper starts (again) on this record: True for the first entry
    # and, in format version 2, for every entry marked a new neutral.
    neutral: bool = False


class SessionError(ValueError):
    """A fault in a session file: the file, the byte offset of the field at
    fault and why. ``str()`` reads "<file>: byte 1234: <reason>", or
    "byte 1234: <reason>" for a stream that has no name."""

    def __init__(self, offset: int, reason: str,
                 path: Optional[str] = None) -> None:
        self.offset = offset
        self.reason = reason
        self.path = path
        where = f"{path}: " if path is not None else ""
        super().__init__(f"{where}byte {offset}: {reason}")


class SessionReader:
    """Reads a session front to back in one pass, one record at a time.

    Give it a path (the reader opens and closes the file) or a binary
    stream (left open). The header is read and checked at once (``viewport``
    and ``version``, 1 or 2, are then known); iterating
    yields the SessionRecords and, at the end, checks the end marker and
    that nothing follows it. Every fault raises SessionError, so a loop that
    finished has read a complete, valid session.
    """

    def __init__(self, source: Union[PathLike, BinaryIO]) -> None:
        self._owned: Optional[BinaryIO] = None
        # The file that error messages name: the path given, or the
        # stream's own name where it has one (an open file's).
        self.name: Optional[str] = None
        if isinstance(source, (str, bytes, os.PathLike)):
            self.name = os.fsdecode(source)
            self._owned = open(source, "rb")
            self._stream: BinaryIO = self._owned
        else:
            self._stream = source
            stream_name = getattr(source, "name", None)
            if isinstance(stream_name, (str, bytes, os.PathLike)):
                self.name = os.fsdecode(stream_name)
        self._offset = 0
        self._count = 0
        self._last_timestamp = 0
        self._ended = False
        try:
            self.viewport = self._read_header()
        except BaseException:
            self.close()
            raise

    def _fault(self, offset: int, reason: str) -> SessionError:
        return SessionError(offset, reason, self.name)

    def __enter__(self) -> "SessionReader":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the file if the reader opened it."""
        if self._owned is not None:
            self._owned.close()
            self._owned = None

    @property
    def offset(self) -> int:
        """Bytes read so far."""
        return self._offset

    def _read_some(self, size: int) -> bytes:
        data = b""
        while len(data) < size:
            chunk = self._stream.read(size - len(data))
            if not chunk:
                break
            data += chunk
        self._offset += len(data)
        return data

    def _read(self, size: int, what: str) -> bytes:
        data = self._read_some(size)
        if len(data) < size:
            raise self._fault(self._offset, f"the file ends inside the "
                               f"{what} ({len(data)} of {size} bytes)")
        return data

    def _read_header(self) -> Viewport:
        header = self._read_some(SESSION_HEADER_SIZE)
        if len(header) < len(SESSION_MAGIC) or \
                header[:len(SESSION_MAGIC)] != SESSION_MAGIC:
            raise self._fault(0, "not a session file (no KXSESS magic)")
        if len(header) < SESSION_HEADER_SIZE:
            raise self._fault(len(header), "the file ends inside the "
                               f"{SESSION_HEADER_SIZE}-byte session header")
        fmt, header_size, width, height, fov = struct.unpack_from(
            "<IIIIf", header, len(SESSION_MAGIC))
        if not OLDEST_SESSION_FORMAT_VERSION <= fmt <= SESSION_FORMAT_VERSION:
            raise self._fault(8, f"unsupported session format version {fmt} "
                               "(this reader knows "
                               f"{OLDEST_SESSION_FORMAT_VERSION} to "
                               f"{SESSION_FORMAT_VERSION})")
        self.version = fmt
        if not SESSION_HEADER_SIZE <= header_size <= MAX_SESSION_HEADER_SIZE:
            raise self._fault(12, f"header size {header_size} is outside "
                               f"{SESSION_HEADER_SIZE} to "
                               f"{MAX_SESSION_HEADER_SIZE}")
        # Header bytes of later format versions carry nothing read here.
        self._read(header_size - SESSION_HEADER_SIZE, "session header")
        return Viewport(width, height, fov)

    def __iter__(self) -> Iterator[SessionRecord]:
        while True:
            record = self._next()
            if record is None:
                return
            yield record

    def _next(self) -> Optional[SessionRecord]:
        if self._ended:
            return None
        entry_offset = self._offset
        entry = self._read_some(ENTRY_HEADER_SIZE)
        if not entry:
            raise self._fault(self._offset, f"the file ends after "
                               f"{self._count} records without the end "
                               "marker (truncated)")
        name = f"record {self._count}"
        if len(entry) < ENTRY_HEADER_SIZE:
            raise self._fault(self._offset, "the file ends inside the header "
                               f"of {name} ({len(entry)} of "
                               f"{ENTRY_HEADER_SIZE} bytes)")
        timestamp, field = struct.unpack("<QI", entry)

        if timestamp == END_MARKER_TIMESTAMP:
            if field != END_MARKER_LENGTH:
                raise self._fault(entry_offset + 8, "broken end marker")
            (marked,) = struct.unpack("<I", self._read(4, "end marker"))
            if marked != self._count:
                raise self._fault(entry_offset + ENTRY_HEADER_SIZE,
                                   f"the end marker counts {marked} records, "
                                   f"the file holds {self._count}")
            if self._read_some(1):
                raise self._fault(self._offset - 1,
                                   "data after the end marker")
            self._ended = True
            return None

        marked = self.version >= NEUTRAL_MARK_VERSION and \
            bool(field & NEUTRAL_ENTRY_FLAG)
        length = field & ~NEUTRAL_ENTRY_FLAG if marked else field
        if length > MAX_SESSION_RECORD_SIZE:
            raise self._fault(entry_offset + 8, f"{name} length {length} "
                               f"exceeds the {MAX_SESSION_RECORD_SIZE}-byte "
                               "limit")
        if self._count > 0 and timestamp < self._last_timestamp:
            raise self._fault(entry_offset, f"{name} timestamp {timestamp} "
                               "us is earlier than the previous "
                               f"{self._last_timestamp} us")
        data = self._read_some(length)
        if len(data) < length:
            raise self._fault(self._offset, f"the file ends inside {name} "
                               f"({len(data)} of {length} bytes)")
        record = SessionRecord(self._count, timestamp, entry_offset, data,
                               self._count == 0 or marked)
        self._last_timestamp = timestamp
        self._count += 1
        return record
