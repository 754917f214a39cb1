"""The README's quick start and the docs' Python examples and install commands run as written,
and name the filter id the build uses."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import xelo
from conftest import cannot_run, every_test_must_run

SOURCE = Path(os.environ["XELO_TEST_SOURCE_DIR"])
README = SOURCE / "README.md"
PYTHON_DOC = SOURCE / "docs" / "python.md"
# The pages whose Python examples run, in the order a reader meets them.
PAGES = [README, SOURCE / "docs" / "xelo-file.md", PYTHON_DOC]


def test_python_examples_run(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for page in PAGES:
        examples = re.findall(r"```python\n(.*?)```", page.read_text(), re.S)
        assert examples, page
        scope = {}
        for code in examples:
            exec(compile(code, str(page), "exec"), scope)
    assert (scope["values"] == range(1_000_000)).all()


def test_quick_start_runs_as_typed(tmp_path):
    """The README's quick start, typed in an empty folder with the tool built: every command
    works, and the round trips give back the bytes they started from."""
    tool = os.environ.get("XELO_TEST_TOOL")
    if not tool:
        cannot_run("the tool is not built")
    text = README.read_text()
    start = text.index("## Quick start")
    block = re.search(r"```sh\n(.*?)```", text[start:], re.S).group(1)
    env = dict(os.environ, PATH=os.pathsep.join([str(Path(tool).parent), os.environ["PATH"]]))
    run = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, f"{block}\n{run.stdout}\n{run.stderr}"
    assert "rec.xelo: sound" in run.stdout + run.stderr
    folder = tmp_path / "try"
    for made, back in (("rec.wav", "back.wav"), ("log.csv", "back.csv")):
        assert (folder / made).read_bytes() == (folder / back).read_bytes()
    assert (folder / "tone.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "samples 0 to" in run.stdout or "samples " in run.stdout


# Where the pages quote the file layer's defaults and limits, in the words they use: each must
# quote the value the code holds (xelo's constants are the file layer's own).
QUOTED_FACTS = [
    ("docs/tool.md", f"(default {xelo.DEFAULT_FRAME_LENGTH})"),
    ("docs/tool.md", f"`--max-order N` (1 to {xelo.MAX_ORDER}, default {xelo.MAX_ORDER})"),
    ("docs/xelo-file.md", f"(2^{xelo.DEFAULT_FRAME_LENGTH.bit_length() - 1} values a channel by "
                          f"default)"),
    ("docs/file-format.md", f"(2^{xelo.DEFAULT_FRAME_LENGTH.bit_length() - 1} values a channel)"),
    ("docs/file-format.md", f"The writer weighs orders 1 to {xelo.MAX_ORDER} of each"),
    ("python/README.md", f"`frame_length` (default {xelo.DEFAULT_FRAME_LENGTH} samples"),
    ("python/README.md", f"max_order={xelo.MAX_ORDER}, pairs=None"),
    ("python/README.md", f"level={xelo.DEFAULT_LEVEL})"),
    ("python/README.md", f"`level` (0 to {xelo.MAX_LEVEL}, default {xelo.DEFAULT_LEVEL})"),
    ("docs/tool.md", f"`--level N` (0 to {xelo.MAX_LEVEL}, default {xelo.DEFAULT_LEVEL})"),
    ("docs/xelo-file.md", f"0 to {xelo.MAX_LEVEL}, default {xelo.DEFAULT_LEVEL})"),
]


@pytest.mark.parametrize("page,quote", QUOTED_FACTS)
def test_pages_quote_the_file_layers_facts_as_the_code_holds_them(page, quote):
    text = " ".join((SOURCE / page).read_text().split())  # across line breaks
    assert quote in text


def test_filter_id_is_the_builds():
    filter_id = os.environ.get("XELO_TEST_HDF5_FILTER_ID") or None
    if filter_id is None:
        cannot_run("the HDF5 plug-in is not built")
    text = PYTHON_DOC.read_text()
    assert set(re.findall(r"compression=(\d+)", text)) == {filter_id}
    assert f"**{filter_id}, is provisional**" in text


def python_section():
    return PYTHON_DOC.read_text()


def test_install_commands_run_as_written(tmp_path):
    """The section's shell blocks, typed at the top of a checkout with a built module (and HDF5
    plug-in, where it is built), install a package that runs the section's Python, and write and
    read an HDF5 file through the plug-in. The checkout is a copy, since pip builds inside
    python/ and leaves its build there."""
    section = python_section()
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    assert any("pip install" in b for b in blocks)
    plugin = os.environ.get("XELO_TEST_HDF5_PLUGIN")
    hdf5_blocks = [b for b in blocks if "HDF5_PLUGIN_PATH" in b]
    assert hdf5_blocks
    if not plugin or shutil.which("h5dump") is None:
        if every_test_must_run():
            cannot_run("docs/python.md's HDF5 commands need the HDF5 plug-in and h5dump")
        blocks = [b for b in blocks if b not in hdf5_blocks]  # no plug-in built here
    source = SOURCE
    checkout = tmp_path / "checkout"
    skip = shutil.ignore_patterns("build", "*.egg-info", "_xelo.c", "_file.cpp", "__pycache__")
    for part in ("include", "common", "src", "file", "python"):
        shutil.copytree(source / part, checkout / part, ignore=skip)
    shutil.copy2(source / "identity.json", checkout)
    module = Path(os.environ["XELO_TEST_MODULE"])
    (checkout / "build" / "bin").mkdir(parents=True)
    shutil.copy2(module, checkout / "build" / "bin")
    if plugin:
        shutil.copy2(plugin, checkout / "build" / "bin")

    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VIRTUAL_ENV") and not k.startswith("XELO_")}
    env["PATH"] = os.pathsep.join(p for p in env["PATH"].split(os.pathsep)
                                  if not p.startswith(sys.prefix))
    for block in blocks:
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=checkout, env=env,
                             capture_output=True, text=True)
        assert run.returncode == 0, f"{block}\n{run.stdout}\n{run.stderr}"
        if "h5dump" in block:  # the dataset is stored through our filter
            assert f"FILTER_ID {os.environ['XELO_TEST_HDF5_FILTER_ID']}" in run.stdout, run.stdout

    examples = "\n".join(re.findall(r"```python\n(.*?)```", section, re.S))
    check = examples + "\nassert (values == range(1_000_000)).all()\nprint(xelo.module_path)\n"
    run = subprocess.run([str(checkout / "venv" / "bin" / "python"), "-c", check], cwd=checkout,
                         env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    # The package carries the module it was given, not one found elsewhere.
    assert run.stdout.split()[-1].startswith(str(checkout / "venv"))
