"""The package's copies of the record layout and the version against their
one definition in the C++ sources: a change there fails here until the
package follows."""

from __future__ import annotations

import re
import sys

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover
    tomllib = None

import pytest

import kxmapper
from kxmapper import record

from conftest import SOURCE_DIR

LAYOUT_HEADER = SOURCE_DIR / "src" / "tracking" / "record_layout.h"


@pytest.fixture(scope="module")
def layout_source() -> str:
    return LAYOUT_HEADER.read_text()


def scalar(source: str, name: str) -> int:
    found = re.search(rf"constexpr\s+\w+\s+{name}\s*=\s*(\w+)\s*;", source)
    assert found, f"{name} not found in {LAYOUT_HEADER}"
    return int(found.group(1), 0)


def array(source: str, name: str) -> str:
    found = re.search(rf"\b{name}\[\]\s*=\s*\{{(.*?)\}};", source, re.S)
    assert found, f"{name}[] not found in {LAYOUT_HEADER}"
    return found.group(1)


def integers(text: str):
    return tuple(int(v) for v in re.findall(r"-?\d+", text))


def test_offsets(layout_source):
    assert scalar(layout_source, "VersionOffset") == record.VERSION_OFFSET
    assert scalar(layout_source, "BlockOffsetOffset") == \
        record.BLOCK_OFFSET_OFFSET
    assert scalar(layout_source, "BlockSizeOffset") == \
        record.BLOCK_SIZE_OFFSET
    assert scalar(layout_source, "BytesPerPoint") == record.BYTES_PER_POINT


def test_track_parameters(layout_source):
    assert integers(array(layout_source, "TrackParamIds")) == \
        record.TRACK_PARAM_IDS
    scales = re.findall(r"0x1p(-?\d+)f", array(layout_source,
                                                "TrackParamScales"))
    assert tuple(2.0**int(e) for e in scales) == record.TRACK_PARAM_SCALES


def test_record_versions(layout_source):
    rows = re.findall(r"\{\s*(\d+)\s*,\s*(\d+)\s*,\s*\{([^}]*)\}\s*\}",
                      array(layout_source, "RecordVersions"))
    versions = {int(v): record.RecordVersion(int(v), int(h), integers(p))
                for v, h, p in rows}
    assert versions == record.RECORD_VERSIONS


def test_point_layouts(layout_source):
    assert integers(array(layout_source, "PointLayout14")) == \
        record.POINT_LAYOUT_14
    assert integers(array(layout_source, "PointLayout22")) == \
        record.POINT_LAYOUT_22


def test_version_follows_the_header():
    header = (SOURCE_DIR / "include" / "KX_IExpressionMapper.h").read_text()
    parts = [re.search(rf"#define KX_EXPRESSION_MAPPER_VERSION_{p} (\d+)",
                       header).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    assert kxmapper.__version__ == ".".join(parts)
    if tomllib is not None:
        project = tomllib.loads(
            (SOURCE_DIR / "python" / "pyproject.toml").read_text())
        assert project["project"]["version"] == kxmapper.__version__
