"""The package against the C++ toolkit: records encoded by ``kxmap encode``
equal the package's encoder byte for byte, the package reads the sessions
``kxmap`` writes, and ``replay`` gives the rows of ``kxmap replay``."""

from __future__ import annotations

import csv
import math
import random
import struct
from pathlib import Path
from typing import List, Sequence

import pytest

import kxmapper
from kxmapper import SessionError, SessionReader, TrackerFrame, replay
from kxmapper.record import POINT_LAYOUTS, TRACK_PARAM_IDS, encode_record, \
    to_float32
from kxmapper.session import SESSION_HEADER_SIZE

from conftest import FOV, HEIGHT, WIDTH, neutral_frame, run_kxmap


def frames_to_csv(path: Path, frames: Sequence[TrackerFrame],
                  timestamps: Sequence[int]) -> None:
    """The frames as the CSV ``kxmap encode`` reads; repr() keeps every
    double exact."""
    layout = POINT_LAYOUTS[frames[0].point_count]
    columns = ["t_us"]
    for point_id in layout:
        columns += [f"x{point_id}", f"y{point_id}"]
    columns += [f"p{param_id}" for param_id in TRACK_PARAM_IDS]
    with open(path, "w", newline="") as out:
        out.write(",".join(columns) + "\n")
        for frame, t in zip(frames, timestamps):
            row = [str(t)]
            for point_id in layout:
                x, y = frame.points.get(point_id, (0.0, 0.0))
                row += [repr(x), repr(y)]
            row += [repr(frame.params.get(p, 0.0)) for p in TRACK_PARAM_IDS]
            out.write(",".join(row) + "\n")


def varied_frames(point_count: int, version: int) -> List[TrackerFrame]:
    """The neutral face, then frames whose values sit on rounding ties, need
    32-bit rounding first, lie outside int16, or are random."""
    frames = [neutral_frame(point_count, version)]

    def variant(**changes) -> TrackerFrame:
        frame = neutral_frame(point_count, version)
        for point_id, xy in changes.get("points", {}).items():
            frame.set_point(point_id, *xy)
        frame.params.update(changes.get("params", {}))
        frames.append(frame)
        return frame

    variant(params={9: 0.6, 10: 0.6})
    variant(points={106: (0.5, 1.5), 109: (2.5, -0.5), 110: (-2.5, -1.5)},
            params={4: 320.0 + 0.5 * 2**-6, 60: 3.5 * 2**-14,
                    61: -0.5 * 2**-14})
    variant(points={112: (2.50000001, -2.50000001), 113: (0.1, 1e-30)},
            params={62: 0.1, 6: 1.0000001})
    variant(points={114: (40000.0, -40000.0), 128: (32767.5, -32768.5)},
            params={6: 9.0, 61: -3.0, 5: 1e6})
    rng = random.Random(8)
    for _ in range(40):
        variant(points={pid: (rng.uniform(-1200, 1200),
                              rng.uniform(-1200, 1200))
                        for pid in POINT_LAYOUTS[point_count]},
                params={9: rng.uniform(0, 2), 10: rng.uniform(0, 2),
                        4: rng.uniform(0, 511), 5: rng.uniform(0, 480),
                        6: rng.uniform(0.5, 2), 60: rng.uniform(-0.5, 0.5),
                        61: rng.uniform(-0.5, 0.5),
                        62: rng.uniform(-0.5, 0.5)})
    return frames


def encode_session(kxmap: Path, tmp_path: Path, point_count: int,
                   version: int) -> tuple:
    frames = varied_frames(point_count, version)
    timestamps = [16667 * i for i in range(len(frames))]
    source = tmp_path / f"frames_{point_count}_v{version}.csv"
    session = tmp_path / f"frames_{point_count}_v{version}.session"
    frames_to_csv(source, frames, timestamps)
    run_kxmap(kxmap, ["encode", str(source), "-o", str(session),
                      "--width", str(WIDTH), "--height", str(HEIGHT),
                      "--fov", repr(FOV), "--record-version", str(version),
                      "--clamp"])
    return frames, timestamps, session


@pytest.mark.parametrize("point_count, version", [(22, 2), (14, 1), (22, 1),
                                                  (14, 2)])
def test_encoder_matches_the_cpp_writer(kxmap, tmp_path, point_count,
                                        version):
    frames, timestamps, session = encode_session(kxmap, tmp_path,
                                                 point_count, version)
    with SessionReader(session) as reader:
        assert reader.viewport == (WIDTH, HEIGHT, to_float32(FOV))
        records = list(reader)
    assert [r.timestamp_us for r in records] == timestamps
    assert [r.index for r in records] == list(range(len(frames)))
    saturated = 0
    for frame, entry in zip(frames, records):
        encoded = encode_record(frame)
        saturated += len(encoded.saturated)
        assert entry.data == encoded.data, f"record {entry.index}"
    # The table above does reach past int16.
    assert saturated == 6


def patch_record(session: bytes, index: int, offset: int, value: int) -> bytes:
    """The session with a uint32 of record `index` overwritten: the file
    stays valid, the record becomes one the mapper refuses."""
    data = bytearray(session)
    position = SESSION_HEADER_SIZE
    for _ in range(index):
        position += 12 + struct.unpack_from("<I", data, position + 8)[0]
    struct.pack_into("<I", data, position + 12 + offset, value)
    return bytes(data)


def read_rows(path: Path) -> List[List[str]]:
    with open(path, newline="") as rows:
        return list(csv.reader(rows))


def assert_replays_alike(kxmap: Path, session: Path, tmp_path: Path) -> list:
    expected = tmp_path / (session.stem + ".csv")
    run_kxmap(kxmap, ["replay", str(session), "--csv", str(expected)])
    header, *rows = read_rows(expected)
    assert header == ["frame", "t_us", "result",
                      *[c.name for c in kxmapper.CHANNELS],
                      "x", "y", "z", "pitch", "yaw", "roll"]
    frames = list(replay(session))
    assert len(frames) == len(rows)
    for frame, row in zip(frames, rows):
        ints = [int(v) for v in row[:3]]
        floats = [to_float32(float(v)) for v in row[3:]]
        assert ints == [frame.frame, frame.timestamp_us, frame.result], row
        mine = [*frame.weight_values, *frame.head_pose]
        # Bit for bit: NaN compares by its text.
        assert [repr(v) for v in mine] == [repr(v) for v in floats], \
            f"frame {frame.frame}"
    return frames


def test_replay_gives_the_rows_of_kxmap_replay(kxmap, tmp_path):
    _, _, session = encode_session(kxmap, tmp_path, 22, 2)
    data = session.read_bytes()
    # Refusals mid-session: an unknown version, an empty point block.
    data = patch_record(data, 3, 0, 7)
    data = patch_record(data, 5, 16, 0)
    session.write_bytes(data)
    frames = assert_replays_alike(kxmap, session, tmp_path)
    assert [f.result for f in frames[:7]] == [0, 0, 0, 4, 0, 2, 0]
    # A refused record keeps the last good frame's outputs.
    assert frames[3].weight_values == frames[2].weight_values
    assert any(w != 0.0 for f in frames for w in f.weight_values)
    # Named as on Mapper: a dict by channel name and a tuple in order.
    names = [c.name for c in kxmapper.CHANNELS]
    assert list(frames[4].weights) == names
    assert tuple(frames[4].weights.values()) == frames[4].weight_values


def test_replay_of_a_session_whose_start_is_refused(kxmap, tmp_path):
    _, _, session = encode_session(kxmap, tmp_path, 14, 1)
    session.write_bytes(patch_record(session.read_bytes(), 0, 0, 7))
    frames = assert_replays_alike(kxmap, session, tmp_path)
    # Without a neutral face nothing is calibrated: every update is refused.
    assert {f.result for f in frames} == {4}


def test_replay_of_the_demo_session(kxmap, tmp_path):
    session = tmp_path / "demo.session"
    run_kxmap(kxmap, ["demo", "--save", str(session)])
    frames = assert_replays_alike(kxmap, session, tmp_path)
    assert len(frames) > 10


def mark_neutrals(session: bytes, indices: List[int]) -> bytes:
    """The session as format version 2, the entries at `indices` marked new
    neutrals (bit 31 of their length field)."""
    data = bytearray(session)
    struct.pack_into("<I", data, 8, 2)
    position = SESSION_HEADER_SIZE
    for index in range(max(indices) + 1):
        length = struct.unpack_from("<I", data, position + 8)[0]
        if index in indices:
            struct.pack_into("<I", data, position + 8, length | 0x80000000)
        position += 12 + length
    return bytes(data)


def test_replay_starts_again_on_each_new_neutral(kxmap, tmp_path):
    _, _, session = encode_session(kxmap, tmp_path, 22, 2)
    plain = list(replay(session))
    session.write_bytes(mark_neutrals(session.read_bytes(), [10, 20]))
    assert [r.index for r in SessionReader(session) if r.neutral] == [0, 10, 20]
    frames = assert_replays_alike(kxmap, session, tmp_path)
    # A start makes its record the neutral: all weights 0 there, and the
    # frames after it differ from those measured against the first neutral.
    for start in (10, 20):
        assert all(w == 0.0 for w in frames[start].weight_values)
        assert any(w != 0.0 for w in plain[start].weight_values)
    assert frames[:10] == plain[:10]
    assert frames[11].weight_values != plain[11].weight_values


def test_replay_stops_at_a_fault_of_the_file(kxmap, tmp_path):
    _, _, session = encode_session(kxmap, tmp_path, 22, 2)
    data = session.read_bytes()
    session.write_bytes(data[:-16])
    frames = replay(session)
    got = [next(frames) for _ in range(3)]
    assert [f.frame for f in got] == [0, 1, 2]
    with pytest.raises(SessionError, match="without the end marker"):
        list(frames)


@pytest.fixture
def small_session(kxmap, tmp_path) -> bytes:
    """A kxmap-written session of three records, 128 bytes each."""
    frames = [neutral_frame(22, 2)] * 3
    source = tmp_path / "small.csv"
    frames_to_csv(source, frames, [0, 10, 20])
    session = tmp_path / "small.session"
    run_kxmap(kxmap, ["encode", str(source), "-o", str(session), "--width",
                      "640", "--height", "480", "--fov", "0.8"])
    data = session.read_bytes()
    assert len(data) == 28 + 3 * (12 + 128) + 16
    return data


def put(data: bytes, offset: int, fmt: str, value) -> bytes:
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


ENTRY_1 = 28 + 140       # offset of the second entry
MARKER = 28 + 3 * 140    # offset of the end marker
END = MARKER + 16

# Each fault of a session file and the byte offset the reader names.
FAULTS = [
    ("no magic", lambda d: b"KXSESS\n\n" + d[8:], 0, "magic"),
    ("shorter than the magic", lambda d: d[:5], 0, "magic"),
    ("ends inside the header", lambda d: d[:20], 20, "session header"),
    ("format version 3", lambda d: put(d, 8, "<I", 3), 8, "format version"),
    ("header size 27", lambda d: put(d, 12, "<I", 27), 12, "header size"),
    ("header size 4097", lambda d: put(d, 12, "<I", 4097), 12,
     "header size"),
    ("record longer than 64 KiB", lambda d: put(d, 28 + 8, "<I", 65537),
     28 + 8, "limit"),
    ("timestamp going back", lambda d: put(d, 28, "<Q", 15), ENTRY_1,
     "earlier"),
    ("broken end marker", lambda d: put(d, MARKER + 8, "<I", 0xFFFFFFFE),
     MARKER + 8, "end marker"),
    ("end marker counts 4", lambda d: put(d, MARKER + 12, "<I", 4),
     MARKER + 12, "counts 4"),
    ("data after the end marker", lambda d: d + b"\0", END,
     "after the end marker"),
    ("no end marker", lambda d: d[:MARKER], MARKER, "without the end"),
    ("ends inside a record", lambda d: d[:ENTRY_1 - 1], ENTRY_1 - 1,
     "inside record 0"),
    ("ends inside an entry header", lambda d: d[:ENTRY_1 + 5], ENTRY_1 + 5,
     "header of record 1"),
    ("ends inside the end marker", lambda d: d[:END - 1], END - 1,
     "end marker"),
]


@pytest.mark.parametrize("name, corrupt, offset, reason", FAULTS,
                         ids=[f[0] for f in FAULTS])
def test_reader_names_the_offset_of_each_fault(small_session, tmp_path, name,
                                               corrupt, offset, reason):
    path = tmp_path / "corrupt.session"
    path.write_bytes(corrupt(small_session))
    with pytest.raises(SessionError) as caught:
        with SessionReader(path) as reader:
            list(reader)
    assert caught.value.offset == offset
    assert reason in caught.value.reason
    assert caught.value.path == str(path)
    assert str(caught.value).startswith(f"{path}: byte {offset}: ")


def test_fault_of_a_stream_names_the_stream_where_it_has_a_name(tmp_path):
    import io
    path = tmp_path / "not.session"
    path.write_bytes(b"KXSESSXX" + bytes(20))
    with open(path, "rb") as stream, pytest.raises(SessionError) as caught:
        SessionReader(stream)
    assert str(caught.value) == f"{path}: byte 0: not a session file (no KXSESS magic)"
    with pytest.raises(SessionError) as caught:
        SessionReader(io.BytesIO(path.read_bytes()))
    assert caught.value.path is None
    assert str(caught.value) == "byte 0: not a session file (no KXSESS magic)"


def test_reader_skips_header_bytes_of_later_formats(small_session):
    import io
    grown = put(small_session, 12, "<I", 32)
    grown = grown[:28] + b"\xAA" * 4 + grown[28:]
    reader = SessionReader(io.BytesIO(grown))
    assert reader.viewport == (640, 480, to_float32(0.8))
    assert [r.offset for r in reader] == [32, 32 + 140, 32 + 280]
    assert reader.offset == len(grown)
    assert not math.isnan(reader.viewport.fov)
