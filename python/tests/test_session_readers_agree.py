"""The session readers of C++, C# and Python give the same verdict on the
same bytes: a few thousand seeded mutations of the fuzz seed sessions (cuts,
flipped bytes, changed lengths, counts, timestamps, versions and magic),
each either accepted by all with the same record count and the same entries
taken for neutrals (format version 2 marks new ones) or refused by all at
the same byte offset after the same records. Each other reader is compared with the
Python one on the same cases, so that readers which agree with it agree
with each other. The C++ side is the kx_session_verdicts program of the
build, named by $KX_SESSION_VERDICTS; the C# side is the binding's
KxSessionVerdicts.exe, named by $KX_CSHARP_SESSION_VERDICTS, run by the
Mono runtime that $KX_MONO names. A reader whose variables are unset is
skipped."""

from __future__ import annotations

import io
import os
import random
import struct
import subprocess
from pathlib import Path
from typing import Callable, Dict, List, Tuple

import pytest

from conftest import SOURCE_DIR, program_from_environment
from kxmapper.session import (END_MARKER_TIMESTAMP, NEUTRAL_ENTRY_FLAG,
                              SESSION_HEADER_SIZE, SessionError,
                              SessionReader)

# The valid sessions the mutations start from (written by the seed corpus
# generator, fuzz/make_seed_corpus.cpp).
SEED_DIR = SOURCE_DIR / "fuzz" / "corpus" / "session"
# Mutated sessions per run; the seed makes the run the same every time.
CASE_COUNT = 4000
MUTATION_SEED = 13

# u32 values at and around the format's limits.
EDGE_U32 = [0, 1, 2, 3, 27, 28, 29, 4095, 4096, 4097, 65535, 65536, 65537,
            0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF]

# A reason of the Python reader for each kind of fault that
# docs/session-format.md lists: the mutations must reach every one.
FAULT_REASONS = [
    "not a session file",
    "byte session header",           # the file ends inside the 28 bytes
    "unsupported session format version",
    "header size",
    "inside the session header",     # ... inside its reserved bytes
    "inside the header of record",
    "the file ends inside record",
    "exceeds the",
    "is earlier than the previous",
    "broken end marker",
    "the end marker counts",
    "inside the end marker",
    "data after the end marker",
    "without the end marker",
]


def python_verdict(data: bytes) -> Tuple[str, str]:
    """The verdict line kx_session_verdicts prints, and the reason."""
    frames = 0
    neutrals = []
    try:
        for record in SessionReader(io.BytesIO(data)):
            if record.neutral:
                neutrals.append(str(record.index))
            frames += 1
    except SessionError as error:
        return f"refused {error.offset} {frames}", error.reason
    return f"accepted {frames} {','.join(neutrals) or '-'}", ""


def reader_verdicts(command: List[str], cases: List[bytes]) -> List[str]:
    """The verdict lines of a verdicts program on the cases."""
    stream = b"".join(struct.pack("<I", len(c)) + c for c in cases)
    done = subprocess.run(command, input=stream, capture_output=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    lines = done.stdout.decode().splitlines()
    assert len(lines) == len(cases), \
        f"{len(lines)} verdicts for {len(cases)} sessions"
    return lines


def cpp_command() -> List[str]:
    return [str(program_from_environment(
        "KX_SESSION_VERDICTS",
        "to the build's kx_session_verdicts to compare with the C++ reader"))]


def csharp_command() -> List[str]:
    mono = program_from_environment(
        "KX_MONO", "to the Mono runtime to compare with the C# reader")
    assembly = os.environ.get("KX_CSHARP_SESSION_VERDICTS")
    if not assembly:
        pytest.skip("set KX_CSHARP_SESSION_VERDICTS to the build's "
                    "KxSessionVerdicts.exe to compare with the C# reader")
    assert Path(assembly).is_file(), \
        f"KX_CSHARP_SESSION_VERDICTS={assembly} is not a file"
    return [str(mono), "--debug", assembly]


# The readers compared with the Python one: the command that prints their
# verdicts, by the name they are reported under.
OTHER_READERS: Dict[str, Callable[[], List[str]]] = {
    "C++": cpp_command, "C#": csharp_command}


@pytest.fixture(scope="module", params=list(OTHER_READERS),
                ids=["cpp", "csharp"])
def reader(request: pytest.FixtureRequest) -> Tuple[str, List[str]]:
    """A reader's name and the command of its verdicts program."""
    return request.param, OTHER_READERS[request.param]()


def seed_sessions() -> Dict[str, bytes]:
    seeds = {p.name: p.read_bytes() for p in sorted(SEED_DIR.iterdir())}
    assert seeds, f"no seed sessions in {SEED_DIR}"
    return seeds


def field_offsets(data: bytes) -> Dict[str, List[int]]:
    """Where a valid session keeps each kind of field."""
    fields: Dict[str, List[int]] = {"timestamp": [], "length": [],
                                    "u32": [8, 12, 16, 20, 24]}
    try:
        reader = SessionReader(io.BytesIO(data))
        for record in reader:
            fields["timestamp"].append(record.offset)
            fields["length"].append(record.offset + 8)
        end = reader.offset - 16
        fields["timestamp"].append(end)      # the end marker's first 8 bytes
        fields["length"].append(end + 8)
        fields["u32"].append(end + 12)       # the end marker's count
    except SessionError:
        pass                                 # a cut seed: header fields only
    fields["u32"] += fields["length"]
    return fields


Mutation = Callable[[random.Random, bytearray, Dict[str, List[int]]], None]


def cut(rng: random.Random, b: bytearray, _: Dict[str, List[int]]) -> None:
    del b[rng.randrange(len(b) + 1):]


def flip(rng: random.Random, b: bytearray, _: Dict[str, List[int]]) -> None:
    if b:
        b[rng.randrange(len(b))] ^= rng.randrange(1, 256)


def magic(rng: random.Random, b: bytearray, _: Dict[str, List[int]]) -> None:
    b[rng.randrange(8)] ^= 1 << rng.randrange(8)


def set_u32(rng: random.Random, b: bytearray,
            fields: Dict[str, List[int]]) -> None:
    offset = rng.choice(fields["u32"])
    old = struct.unpack_from("<I", b, offset)[0]
    value = rng.choice(EDGE_U32 + [old - 1, old + 1, old ^ (1 << 31)])
    struct.pack_into("<I", b, offset, value & 0xFFFFFFFF)


def set_timestamp(rng: random.Random, b: bytearray,
                  fields: Dict[str, List[int]]) -> None:
    if not fields["timestamp"]:
        return
    offset = rng.choice(fields["timestamp"])
    old = struct.unpack_from("<Q", b, offset)[0]
    value = rng.choice([0, 1, old - 1, old + 1, END_MARKER_TIMESTAMP,
                        END_MARKER_TIMESTAMP - 1, 1 << 63])
    struct.pack_into("<Q", b, offset, value % (1 << 64))


def insert(rng: random.Random, b: bytearray,
           _: Dict[str, List[int]]) -> None:
    at = rng.randrange(len(b) + 1)
    b[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 5)))


def remove(rng: random.Random, b: bytearray,
           _: Dict[str, List[int]]) -> None:
    at = rng.randrange(len(b) + 1)
    del b[at:at + rng.randrange(1, 5)]


def append(rng: random.Random, b: bytearray,
           _: Dict[str, List[int]]) -> None:
    b += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 20)))


MUTATIONS: List[Mutation] = [cut, flip, magic, set_u32, set_u32,
                             set_timestamp, set_timestamp, insert, remove,
                             append]


def mutated_cases() -> List[Tuple[str, bytes]]:
    rng = random.Random(MUTATION_SEED)
    seeds = seed_sessions()
    names = list(seeds)
    cases = [(name, data) for name, data in seeds.items()]
    while len(cases) < CASE_COUNT:
        name = rng.choice(names)
        data = bytearray(seeds[name])
        fields = field_offsets(seeds[name])
        applied = []
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            mutation = rng.choice(MUTATIONS)
            try:
                mutation(rng, data, fields)
            except (struct.error, IndexError):
                continue    # a field past the end of a file cut before
            applied.append(mutation.__name__)
        cases.append((f"{name} {'+'.join(applied)}", bytes(data)))
    return cases


def test_readers_agree_on_mutated_sessions(
        reader: Tuple[str, List[str]]) -> None:
    language, command = reader
    cases = mutated_cases()
    expected = [python_verdict(data) for _, data in cases]
    got = reader_verdicts(command, [data for _, data in cases])
    disagreements = [
        f"{name}: Python {py} ({reason}), {language} {other}; "
        f"first bytes {data[:48].hex()}"
        for (name, data), (py, reason), other in zip(cases, expected, got)
        if py != other]
    assert not disagreements, \
        f"{len(disagreements)} of {len(cases)} disagree:\n" + \
        "\n".join(disagreements[:10])
    # The mutations must reach every fault the format lists, and leave
    # some sessions valid.
    reasons = [reason for _, reason in expected]
    missed = [r for r in FAULT_REASONS if not any(r in x for x in reasons)]
    assert not missed, f"no mutation reached: {missed}"
    assert sum(v.startswith("accepted") for v, _ in expected) > 100
    # Version 2 is compared as well: some valid sessions start again, on
    # other entries than the seed's (a flag set or cleared by a mutation).
    restarts = {v for v, _ in expected
                if v.startswith("accepted") and "," in v}
    assert len(restarts) > 1, f"too few sessions with new neutrals: {restarts}"


def session(*entries: Tuple[int, bytes], count: int = -1,
            header_size: int = SESSION_HEADER_SIZE, version: int = 1,
            flagged: Tuple[int, ...] = ()) -> bytes:
    """A session file made by hand, as docs/session-format.md lays it out;
    the entries at `flagged` have bit 31 of their length field set."""
    data = b"KXSESS\r\n" + struct.pack("<IIIIf", version, header_size, 640,
                                       480, 0.785)
    data += b"\0" * (header_size - SESSION_HEADER_SIZE)
    for i, (timestamp, record) in enumerate(entries):
        flag = NEUTRAL_ENTRY_FLAG if i in flagged else 0
        data += struct.pack("<QI", timestamp, len(record) | flag) + record
    marked = len(entries) if count < 0 else count
    return data + b"\xff" * 12 + struct.pack("<I", marked)


ONE = session((0, b"abc"))            # header 28, entry 28..43, marker 43..59
ENTRY = 28
MARKER = ENTRY + 12 + 3
SECOND = MARKER                       # the second entry of a two-entry file
THREE = ((0, b"abc"), (5, b"de"), (9, b"f"))

# Each fault of the format's table, with the offset the table names.
DOCUMENTED_FAULTS = [
    ("valid", ONE, "accepted 1 0"),
    ("no records", session(), "accepted 0 -"),
    ("reserved header bytes", session((5, b"x"), header_size=40),
     "accepted 1 0"),
    ("version 2 without a new neutral", session(*THREE, version=2),
     "accepted 3 0"),
    ("version 2, a new neutral", session(*THREE, version=2, flagged=(2,)),
     "accepted 3 0,2"),
    ("version 2, the first entry marked", session(*THREE, version=2,
                                                  flagged=(0, 1)),
     "accepted 3 0,1"),
    ("version 1 with bit 31 set", session(*THREE, flagged=(1,)),
     f"refused {SECOND + 8} 1"),
    ("version 2, length 65537 marked", session(
        (0, b"abc"), version=2)[:SECOND] + struct.pack(
            "<QI", 1, 65537 | NEUTRAL_ENTRY_FLAG),
     f"refused {SECOND + 8} 1"),
    ("version 2, bit 30 set", session(
        (0, b"abc"), version=2)[:SECOND] + struct.pack("<QI", 1, 1 << 30),
     f"refused {SECOND + 8} 1"),
    ("short file", b"KXSE", "refused 0 0"),
    ("wrong magic", b"KXSESS\n\n" + ONE[8:], "refused 0 0"),
    ("ends in the header", ONE[:20], "refused 20 0"),
    ("format version 0", ONE[:8] + b"\0" + ONE[9:], "refused 8 0"),
    ("format version 3", ONE[:8] + b"\3" + ONE[9:], "refused 8 0"),
    ("header size 27", ONE[:12] + struct.pack("<I", 27) + ONE[16:],
     "refused 12 0"),
    ("header size 4097", ONE[:12] + struct.pack("<I", 4097) + ONE[16:],
     "refused 12 0"),
    ("ends in the reserved bytes", session(header_size=100)[:60],
     "refused 60 0"),
    ("ends in an entry header", ONE[:ENTRY + 5], f"refused {ENTRY + 5} 0"),
    ("ends in a record", ONE[:ENTRY + 13], f"refused {ENTRY + 13} 0"),
    ("length 65537", ONE[:ENTRY] + struct.pack("<QI", 0, 65537),
     f"refused {ENTRY + 8} 0"),
    ("timestamp going back", session((9, b"a"), (8, b"b")),
     f"refused {ENTRY + 13} 1"),
    ("broken end marker", ONE[:MARKER + 8] + b"\xfe" + ONE[MARKER + 9:],
     f"refused {MARKER + 8} 1"),
    ("count differs", session((0, b"abc"), count=2),
     f"refused {MARKER + 12} 1"),
    ("ends in the marker", ONE[:-2], f"refused {len(ONE) - 2} 1"),
    ("data after the marker", ONE + b"\0", f"refused {len(ONE)} 1"),
    ("no end marker", ONE[:MARKER], f"refused {MARKER} 1"),
]


@pytest.mark.parametrize("data,verdict",
                         [(d, v) for _, d, v in DOCUMENTED_FAULTS],
                         ids=[name for name, _, _ in DOCUMENTED_FAULTS])
def test_python_reader_names_the_documented_offset(data: bytes,
                                                   verdict: str) -> None:
    assert python_verdict(data)[0] == verdict


def test_reader_names_the_documented_offset(
        reader: Tuple[str, List[str]]) -> None:
    got = reader_verdicts(reader[1], [d for _, d, _ in DOCUMENTED_FAULTS])
    wrong = [f"{name}: {line}, expected {verdict}"
             for (name, _, verdict), line in zip(DOCUMENTED_FAULTS, got)
             if line != verdict]
    assert not wrong, "\n".join(wrong)
