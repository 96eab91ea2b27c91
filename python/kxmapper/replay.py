"""Replays a recorded session through a mapper, one result per record."""

from __future__ import annotations

from typing import Dict, Iterator, NamedTuple, Tuple, Union

from .mapper import HeadPose, Mapper, channels
from .session import PathLike, SessionReader


class ReplayFrame(NamedTuple):
    """What the mapper holds after one record of a session. After a refused
    record (``result`` not 0) the weights and the pose are those of the last
    successful frame, as the mapper keeps them. ``weights`` and
    ``weight_values`` are named as on Mapper: by channel name, and in
    catalogue order."""

    frame: int                          # 0 for the session's first record
    timestamp_us: int
    result: int                         # the result code of start or update
    weight_values: Tuple[float, ...]    # 18 values in catalogue order
    head_pose: HeadPose

    @property
    def weights(self) -> Dict[str, float]:
        """The 18 weights by channel name, in catalogue order."""
        return {c.name: self.weight_values[c.index] for c in channels()}


def replay(session: Union[PathLike, SessionReader]) -> Iterator[ReplayFrame]:
    """Yields one ReplayFrame per record of a session file, as a host would
    run it: ``start`` with the session's viewport on the first record and
    on every record marked a new neutral, ``update`` on every other, refusals reported by their code rather than
    raised. A fault of the file raises SessionError when the replay reaches
    it. Each frame equals the row ``kxmap replay`` prints for it."""
    reader = session if isinstance(session, SessionReader) \
        else SessionReader(session)
    with reader, Mapper(raise_errors=False) as mapper:
        viewport = reader.viewport
        for record in reader:
            if record.neutral:
                code = mapper.start(record.data, viewport.width,
                                    viewport.height, viewport.fov)
            else:
                code = mapper.update(record.data)
            yield ReplayFrame(record.index, record.timestamp_us, code,
                              mapper.weight_values, mapper.head_pose)
