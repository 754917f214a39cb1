"""Scale-out: workers of a process-based Dask cluster write a 100-million-value array to Zarr
through the codec, and read it back equal."""
import os
import sys

import dask.array as da
import numpy as np
import pytest
import zarr
from distributed import Client, LocalCluster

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
