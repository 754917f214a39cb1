"""The README's Python examples run as written, and name the filter id the build uses."""
import os
import re
from pathlib import Path

import pytest

README = Path(os.environ["XELO_TEST_SOURCE_DIR"]) / "README.md"


def test_python_examples_run(tmp_path, monkeypatch):
    text = README.read_text()
    examples = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(examples) >= 2
    monkeypatch.chdir(tmp_path)
    scope = {}
    for code in examples:
        exec(compile(code, str(README), "exec"), scope)
    assert (scope["values"] == range(1_000_000)).all()


def test_filter_id_is_the_builds():
    filter_id = os.environ.get("XELO_TEST_HDF5_FILTER_ID") or None
    if filter_id is None:
        pytest.skip("the HDF5 plug-in is not built")
    text = README.read_text()
    assert set(re.findall(r"compression=(\d+)", text)) == {filter_id}
    assert f"**{filter_id}, is provisional**" in text
