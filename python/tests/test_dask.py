"""Scale-out: workers of a process-based Dask cluster write a 100-million-value array to Zarr
through the codec, and read it back equal; read a Xelo file as a Dask array's source, and a
directory of them (examples/dask_files.py) as one array."""
import os
import runpy
import re
import sys
import types
from pathlib import Path

import dask.array as da
import numpy as np
import pytest
import zarr
from distributed import Client, LocalCluster

import xelo
from xelo.numcodecs import Xelo

COUNT = 100_000_000
CHUNK = 5_000_000


def walk():
    """A deterministic random walk, computed chunk by chunk on the workers."""
    steps = da.random.RandomState(11).randint(-60, 61, size=COUNT, chunks=CHUNK)
    return steps.cumsum(axis=0).astype(np.int32)


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      memory_limit="4GiB") as cluster, Client(cluster) as c:
        yield c


def test_workers_write_and_read_back(client, tmp_path):
    path = str(tmp_path / "walk.zarr")
    da.to_zarr(walk(), path, compressor=Xelo())
    # The chunks were coded in the worker processes, which loaded the binding to do it.
    assert all(client.run(lambda: "xelo._xelo" in sys.modules).values())

    stored = zarr.open(path, mode="r")
    assert stored.compressor == Xelo()
    assert stored.shape == (COUNT,) and stored.dtype == np.int32
    size = sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))
    assert size < COUNT * 4 * 0.4  # a walk of steps within ±60 takes about 9 bits a value

    back = da.from_zarr(path)
    assert bool((back == walk()).all().compute())
    # Workers decode, too: a sum over every chunk, checked against numpy on the driver.
    assert int(back.astype(np.int64).sum().compute()) == int(
        walk().astype(np.int64).sum().compute())


def test_workers_read_a_file(client, tmp_path):
    path = tmp_path / "walk.xelo"
    steps = np.random.default_rng(5).integers(-60, 61, (300_000, 2))
    values = np.cumsum(steps, axis=0).astype(np.int32)
    xelo.save(path, values, rate=100.0, frame_length=10_000)
    with xelo.open(path) as f:
        # Chunks that do not fall on frames, so workers decode frames two chunks share.
        array = da.from_array(f, chunks=(25_000, 1))
        assert (array.shape, array.dtype) == (values.shape, values.dtype)
        # The graph carries the XeloFile, which reaches each worker pickled as its path.
        np.testing.assert_array_equal(array.compute(), values)
        total = array.astype(np.int64).sum(axis=0).compute()
    np.testing.assert_array_equal(total, values.astype(np.int64).sum(axis=0))
    assert all(client.run(lambda: "xelo._file" in sys.modules).values())


def test_a_file_names_its_graph_by_path_and_contents(tmp_path):
    from dask.base import tokenize
    path = tmp_path / "small.xelo"
    xelo.save(path, np.arange(100, dtype=np.int32))
    with xelo.open(path) as a, xelo.open(path) as b:
        assert tokenize(a) == tokenize(b)
        os.utime(path, ns=(0, 0))  # rewritten, as far as its stamp tells
        with xelo.open(path) as c:
            assert tokenize(c) != tokenize(a)


def dask_files():
    """examples/dask_files.py, whose joining of a directory is what these tests hold."""
    source = Path(os.environ.get("XELO_TEST_SOURCE_DIR", Path(__file__).parents[2]))
    return types.SimpleNamespace(**runpy.run_path(str(source / "examples" / "dask_files.py")))


RATE = 10.0
DAY_LENGTHS = [2_500, 2_500, 1_700]  # frames of 400 leave each day's last one short
MIDNIGHT = np.datetime64("2026-12-14", "ns")


def write_days(folder, channels, lengths=DAY_LENGTHS, skip=(), late=()):
    """One file per channel and day (but the (channel, day) pairs in skip; those in late start
    a second late), named so that neither their names' order nor the order they are written
    in is the days'; returns the values as (channels, samples)."""
    rows = []
    for c, channel in enumerate(channels):
        rng = np.random.default_rng(c)
        days = [np.cumsum(rng.integers(-300, 301, n)).astype(np.int32) if c % 2 else
                rng.integers(-2**31, 2**31, n, dtype=np.int32) for n in lengths]
        for d in reversed(range(len(days))):
            if (channel, d) not in skip:
                at = MIDNIGHT + np.timedelta64(int(sum(lengths[:d]) * 1e9 / RATE), "ns")
                at += np.timedelta64(1, "s") * ((channel, d) in late)
                xelo.save(folder / f"{channel}-{len(days) - d}.xelo", days[d], rate=RATE,
                          start=at, attrs={"channel": channel}, frame_length=400)
        rows.append(np.concatenate(days))
    return np.stack(rows)


def test_workers_read_a_directory_as_one_array(client, tmp_path):
    example = dask_files()
    values = write_days(tmp_path, ["b", "a"])
    values = values[::-1]  # channels come in their names' order
    joined = example.open_directory(tmp_path, chunk_samples=1000)
    try:
        array = joined.array
        assert joined.channels == ["a", "b"] and joined.start == MIDNIGHT
        assert (array.shape, array.dtype) == (values.shape, values.dtype)
        # Chunks of whole frames, each file its own.
        assert array.chunks == ((1, 1), (800, 800, 800, 100) * 2 + (800, 800, 100))
        np.testing.assert_array_equal(array.compute(), values)
        for key in [np.s_[:, 2_450:2_550], np.s_[1, 4_999:5_001], np.s_[:, 799:5_201:3],
                    np.s_[0, ::-7], np.s_[:, -1], np.s_[::-1, 2_499]]:
            np.testing.assert_array_equal(array[key].compute(), values[key])
    finally:
        joined.close()

    # A damaged frame in one file: reading it fails on the worker naming the file; the other
    # files read as before.
    damaged = tmp_path / "a-2.xelo"  # a's second day
    data = bytearray(damaged.read_bytes())
    data[len(data) // 2] ^= 0x10
    damaged.write_bytes(data)
    joined = example.open_directory(tmp_path, chunk_samples=1000)
    try:
        np.testing.assert_array_equal(joined.array[:, :2_500].compute(), values[:, :2_500])
        np.testing.assert_array_equal(joined.array[1].compute(), values[1])
        with pytest.raises(xelo.FileError, match=re.escape(f"{damaged}: frame")):
            joined.array.sum().compute()
    finally:
        joined.close()


@pytest.mark.parametrize("fault,made,named", [
    ("a day missing", dict(skip={("b", 1)}), "channel b has 2 files, a 3"),
    ("a gap", dict(late={("a", 1)}), "a-2.xelo: starts [+]1 s from the end of .*a-3.xelo"),
    ("no channel", None, "x.xelo: not one channel"),
])
def test_a_directory_that_is_no_one_array_is_refused(tmp_path, fault, made, named):
    example = dask_files()
    if made is None:
        write_days(tmp_path, ["a"])
        xelo.save(tmp_path / "x.xelo", np.zeros(5, np.int32), rate=RATE, start=MIDNIGHT)
    else:
        write_days(tmp_path, ["a", "b"], **made)
    with pytest.raises(ValueError, match=named):
        example.open_directory(tmp_path)
