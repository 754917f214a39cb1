"""The numcodecs codec: chunks of both dtypes, refusals, config, pickling, threads, and a Zarr
array that a fresh process opens without importing the package."""
import os
import pickle
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numcodecs
import numpy as np
import pytest
import zarr

from xelo.numcodecs import Xelo

RNG = np.random.default_rng(3)
WALK = np.cumsum(RNG.integers(-300, 301, 60000)).astype(np.int32)


@pytest.mark.parametrize("dtype", ["<i4", "<u4"])
@pytest.mark.parametrize("shape", [(60000,), (300, 200), (10, 20, 300)])
def test_chunks_round_trip(dtype, shape):
    chunk = WALK.view(dtype).reshape(shape)
    codec = Xelo()
    block = codec.encode(chunk)
    np.testing.assert_array_equal(codec.decode(block).reshape(shape), chunk)
    out = np.empty(shape, dtype)
    assert codec.decode(block, out=out) is out
    np.testing.assert_array_equal(out, chunk)
    # A chunk that is not contiguous is coded in C order, like the array it came from.
    np.testing.assert_array_equal(codec.decode(codec.encode(chunk.T)), chunk.T.ravel())


@pytest.mark.parametrize("chunk", [np.zeros(4, np.float64), np.zeros(4, np.int16),
                                   np.zeros(4, ">i4"), np.zeros(4, np.int64), b"abcd"],
                         ids=["float64", "int16", "big_endian", "int64", "bytes"])
def test_other_chunks_are_refused(chunk):
    with pytest.raises(TypeError, match="little-endian int32 or uint32"):
        Xelo().encode(chunk)


def test_decode_into_other_dtype_is_refused():
    with pytest.raises(TypeError, match="cannot decode into an array of <f4"):
        Xelo().decode(Xelo().encode(WALK), out=np.empty(len(WALK), np.float32))


def test_config_registry_and_pickle():
    codec = Xelo()
    assert codec.get_config() == {"id": "xelo"}
    assert numcodecs.get_codec({"id": "xelo"}) == codec
    assert Xelo.from_config({}) == codec  # numcodecs passes the config without its id
    again = pickle.loads(pickle.dumps(codec))
    np.testing.assert_array_equal(again.decode(codec.encode(WALK)), WALK)


def test_one_codec_many_threads():
    codec = Xelo()
    chunks = [np.roll(WALK, s) for s in range(16)]

    def round_trip(chunk):
        return np.array_equal(codec.decode(codec.encode(chunk)), chunk)

    with ThreadPoolExecutor(8) as pool:
        assert all(pool.map(round_trip, chunks * 4))


READER = """
import sys, zarr
assert "xelo" not in sys.modules
z = zarr.open(sys.argv[1], mode="r")
print(z.compressor, z.dtype, int(z[:].astype("int64").sum()))
"""


@pytest.mark.parametrize("dtype", ["<i4", "<u4"])
def test_zarr_array_opens_in_a_fresh_process(tmp_path, dtype):
    path = str(tmp_path / "walk.zarr")
    values = WALK.view(dtype).reshape(300, 200)
    z = zarr.open(path, mode="w", shape=values.shape, chunks=(64, 50), dtype=dtype,
                  compressor=Xelo())
    z[:] = values
    np.testing.assert_array_equal(zarr.open(path, mode="r")[:], values)
    np.testing.assert_array_equal(zarr.open(path, mode="r")[10:70, 45:160], values[10:70, 45:160])
    stored = sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))
    assert stored < values.nbytes / 2

    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    reader = subprocess.run([sys.executable, "-c", READER, path], capture_output=True,
                            text=True, env=env, cwd=tmp_path)
    assert reader.returncode == 0, reader.stderr
    assert reader.stdout.split() == ["Xelo()", np.dtype(dtype).name,
                                     str(int(values.astype(np.int64).sum()))]
