"""XeloFile.envelope and XeloFile.find against numpy over the values they cover, the frames they
decode, their faults, and the matplotlib example."""
import os
import runpy
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import xelo
from conftest import cannot_run


@pytest.fixture(scope="module")
def walk(tmp_path_factory):
    rng = np.random.default_rng(3)
    values = np.cumsum(rng.integers(-300, 301, (50_000, 2)), axis=0).astype(np.int32)
    values[rng.choice(50_000, 40, replace=False), 1] = 2**31 - 1 - rng.integers(0, 9, 40)
    path = tmp_path_factory.mktemp("overview") / "walk.xelo"
    xelo.save(path, values, rate=100.0, frame_length=1000)
    return path, values


def plain(values, edges):
    return (np.array([values[a:b].min(axis=0) for a, b in zip(edges[:-1], edges[1:])]),
            np.array([values[a:b].max(axis=0) for a, b in zip(edges[:-1], edges[1:])]))


@pytest.mark.parametrize("bins, start, stop", [
    (7, None, None),      # bins of many frames: edges at frame boundaries
    (50, None, None),     # a frame a bin
    (333, 1234, 45_678),  # bins narrower than frames: an even split
    (10, 17, 20),         # fewer samples than bins: a sample a bin
])
def test_envelope_is_numpys_min_and_max_of_its_bins(walk, bins, start, stop):
    path, values = walk
    with xelo.open(path) as f:
        least, greatest, edges = f.envelope(bins, start, stop)
        lo = 0 if start is None else start
        hi = len(values) if stop is None else stop
        count = min(bins, hi - lo)
        assert least.shape == greatest.shape == (count, 2) and least.dtype == np.int32
        assert edges.dtype == np.int64 and edges[0] == lo and edges[-1] == hi
        assert (np.diff(edges) > 0).all()
        if (hi - lo) // count >= 1000:
            assert (edges[1:-1] % 1000 == 0).all()
            even = lo + np.arange(count + 1) * (hi - lo) // count
            assert (np.abs(edges - even) <= 500).all()
        else:
            assert (edges == lo + np.arange(count + 1) * (hi - lo) // count).all()
        want_least, want_greatest = plain(values, edges)
        assert (least == want_least).all() and (greatest == want_greatest).all()
        one, top, same = f.envelope(bins, start, stop, channel=1)
        assert one.shape == (count,) and (one == least[:, 1]).all() and (same == edges).all()


def test_find_is_numpys_runs(walk):
    path, values = walk
    with xelo.open(path) as f:
        runs = f.find(above=2**31 - 10, channel=1)
        passing = values[:, 1] > 2**31 - 10
        starts = np.flatnonzero(passing & ~np.r_[False, passing[:-1]])
        stops = np.flatnonzero(passing & ~np.r_[passing[1:], False]) + 1
        assert runs.dtype == np.int64
        assert (runs == np.stack([starts, stops], 1)).all()
        either = f.find(above=5000, below=-5000, start=100, stop=40_000)
        mask = ((values[100:40_000] > 5000) | (values[100:40_000] < -5000)).any(axis=1)
        assert mask.sum() == (either[:, 1] - either[:, 0]).sum()
        assert f.find(above=2**40).shape == (0, 2)
        assert len(f.find(below=2**40, threads=1)) == 1
        assert f.find(above=0, start=10, stop=10).shape == (0, 2)  # an empty range finds none


def test_wrong_arguments_and_damage_are_errors(walk, tmp_path):
    path, values = walk
    with xelo.open(path) as f:
        with pytest.raises(ValueError, match="bins must be at least 1"):
            f.envelope(0)
        with pytest.raises(IndexError, match="channel 2 is out of range"):
            f.envelope(5, channel=2)
        with pytest.raises(IndexError):
            f.envelope(5, 10, 10)
        with pytest.raises(TypeError, match="above=, below="):
            f.find()
    data = bytearray(path.read_bytes())
    frame = [i for i in range(len(data)) if data[i:i + 4] == b"\xf0\x58\x46\x52"][7]
    data[frame + 100] ^= 1
    damaged = tmp_path / "damaged.xelo"
    damaged.write_bytes(bytes(data))
    with xelo.open(damaged) as f:
        # Bins of whole frames are answered by the index: the damaged frame is not read.
        assert len(f.envelope(5)[0]) == 5
        # Cut by a bin's edge, it is read, and its fault raised, never drawn.
        with pytest.raises(xelo.FileError, match="frame 7"):
            f.envelope(100, 6500, 8500)
        with pytest.raises(xelo.FileError, match="frame 7") as raised:
            f.find(above=-2**31)
    # The tool names the same fault in the same words, and exits 3 (damaged).
    tool = os.environ.get("XELO_TEST_TOOL")
    if tool:
        run = subprocess.run([tool, "find", "--above", str(-2**31), str(damaged)],
                             capture_output=True, text=True)
        fault = str(raised.value).split("could not be read: ", 1)[1]
        assert run.returncode == 3 and f"not searched: {fault}" in run.stderr, run.stderr


def test_the_matplotlib_example_draws_the_envelope(walk, tmp_path):
    try:
        __import__("matplotlib")
    except ImportError:
        cannot_run("matplotlib is not installed")
    path, values = walk
    example = Path(os.environ["XELO_TEST_SOURCE_DIR"]) / "examples" / "envelope_plot.py"
    out = tmp_path / "envelope.png"
    sys.path.insert(0, str(example.parent))
    try:
        scope = runpy.run_path(str(example))
        least, greatest, edges = scope["draw"](path, out, columns=300)
    finally:
        sys.path.pop(0)
    assert out.stat().st_size > 1000 and out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    want_least, want_greatest = plain(values, edges)
    assert (least == want_least).all() and (greatest == want_greatest).all()
