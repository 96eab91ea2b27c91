"""The README's Python and C hosts run exactly as printed and print what the
README shows under them."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

import kxmapper

from conftest import SOURCE_DIR

SECTION = "## C and Python"


def section_blocks() -> Dict[str, List[str]]:
    """The section's code blocks by language; each sh block's "# " lines are
    the output the block before it prints."""
    readme = (SOURCE_DIR / "README.md").read_text()
    start = readme.index(SECTION)
    end = readme.find("\n## ", start + len(SECTION))
    text = readme[start:end if end >= 0 else None]
    blocks: Dict[str, List[str]] = {}
    previous = None
    for language, body in re.findall(r"```(\w+)\n(.*?)```", text, re.S):
        if language == "sh" and previous is not None:
            blocks[previous + " output"] = [line[2:] for line in
                                            body.splitlines()
                                            if line.startswith("# ")]
        else:
            blocks[language] = body
            previous = language
    return blocks


@pytest.fixture(scope="module")
def blocks() -> Dict[str, List[str]]:
    found = section_blocks()
    for key in ("python", "python output", "c", "c output"):
        assert key in found, f"README section {SECTION!r} lacks {key}"
    return found


def run(args, cwd: Path, env=None) -> List[str]:
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}{done.stderr}"
    return done.stdout.splitlines()


def test_python_and_c_hosts_work_as_printed(blocks, tmp_path):
    (tmp_path / "host.py").write_text(blocks["python"])
    assert run([sys.executable, "host.py"], tmp_path) == \
        blocks["python output"]

    compiler = os.environ.get("CC") or shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler for the README's C host")
    library_dir = Path(kxmapper.load_library()._name).resolve().parent
    (tmp_path / "host.c").write_text(blocks["c"])
    run([compiler, "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror",
         f"-I{SOURCE_DIR / 'include'}", "host.c", f"-L{library_dir}",
         "-lkx_expression_mapper", "-o", "host"], tmp_path)
    env = dict(os.environ, LD_LIBRARY_PATH=str(library_dir))
    # The Python host above wrote the two records.
    assert run(["./host", "neutral.rec", "frame.rec"], tmp_path, env) == \
        blocks["c output"]
