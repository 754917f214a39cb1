"""Scale-out: workers of a process-based Dask cluster write a 100-million-value array to Zarr
through the codec, and read it back equal; and read a Xelo file as a Dask array's source."""
import os
import sys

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
