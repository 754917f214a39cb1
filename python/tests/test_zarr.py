"""The numcodecs codec: chunks of both dtypes, refusals, config, pickling, threads, and a Zarr
array that a fresh process opens without importing the package."""
import json
import os
import pickle
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numcodecs
import numpy as np
import pytest
import zarr

import xelo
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
    # A Fortran-ordered chunk is coded in its memory order, and decodes into one in place.
    fortran = np.asfortranarray(chunk)
    block = codec.encode(fortran)
    np.testing.assert_array_equal(codec.decode(block), fortran.ravel(order="F"))
    out = np.empty(shape, dtype, order="F")
    codec.decode(block, out=out)
    np.testing.assert_array_equal(out, chunk)
    # A chunk that is not contiguous at all is coded in C order.
    strided = chunk[..., ::2]
    np.testing.assert_array_equal(codec.decode(codec.encode(strided)), strided.ravel())


@pytest.mark.parametrize("chunk", [np.zeros(4, np.float64), np.zeros(4, np.int16),
                                   np.zeros(4, ">i4"), np.zeros(4, np.int64), b"abcd"],
                         ids=["float64", "int16", "big_endian", "int64", "bytes"])
def test_other_chunks_are_refused(chunk):
    with pytest.raises(TypeError, match="little-endian int32 or uint32"):
        Xelo().encode(chunk)


@pytest.mark.parametrize("dtype,chunk,message", [
    (None, np.zeros(4, np.int16), r"Xelo\(\) takes .* build it as Xelo\(dtype='<i2'\)"),
    (None, np.zeros(4, np.uint8), r"build it as Xelo\(dtype='\|u1'\)"),
    ("<i2", np.zeros(4, np.uint16), r"<u2 \(uint16\); it takes <i2 \(int16\)"),
    ("<i2", np.zeros(4, np.int32), r"<i4 \(int32\); it takes <i2 \(int16\)"),
    ("<i4", np.zeros(4, np.uint32), r"<u4 \(uint32\); it takes <i4 \(int32\)"),
    ("|u1", np.zeros(4, np.float64), r"<f8 \(float64\); it takes \|u1"),
], ids=["int16_needs_dtype", "uint8_needs_dtype", "other_signedness", "wider", "wide_signedness",
        "float"])
def test_chunks_not_of_the_codecs_dtype_are_refused_with_the_fix(dtype, chunk, message):
    codec = Xelo() if dtype is None else Xelo(dtype=dtype)
    with pytest.raises(TypeError, match=message):
        codec.encode(chunk)


@pytest.mark.parametrize("dtype", ["<f4", ">i2", "<i8", "u8", "S4", "not a dtype"])
def test_codec_of_an_unsupported_dtype_is_refused_when_made(dtype):
    with pytest.raises(TypeError, match="xelo codec: dtype"):
        Xelo(dtype=dtype)


NARROW = ["|i1", "|u1", "<i2", "<u2"]


@pytest.mark.parametrize("dtype", NARROW)
def test_narrow_chunks_round_trip_through_the_codecs_dtype(dtype):
    limits = np.iinfo(dtype)
    chunk = np.random.default_rng(6).integers(limits.min, limits.max + 1, (30, 40)).astype(dtype)
    chunk[0, :2] = limits.min, limits.max
    codec = Xelo(dtype=dtype)
    assert codec.get_config() == {"id": "xelo", "dtype": dtype, "checksum": True}
    assert numcodecs.get_codec({"id": "xelo", "dtype": dtype, "checksum": True}) == codec != Xelo()
    block = codec.encode(chunk)
    decoded = codec.decode(block)
    assert decoded.dtype == dtype
    np.testing.assert_array_equal(decoded.reshape(chunk.shape), chunk)
    out = np.empty(chunk.shape, dtype)
    codec.decode(block, out=out)
    np.testing.assert_array_equal(out, chunk)
    # A block of values past the dtype's range (written by another writer) is refused.
    wide = np.int32 if limits.min < 0 else np.uint32
    with pytest.raises(ValueError, match="outside"):
        Xelo(dtype=dtype, checksum=False).decode(
            _xelo_compress(np.array([int(limits.max) + 1], wide)))


def _xelo_compress(values):
    import xelo
    return xelo.compress(values)


def test_decode_into_the_other_signedness_keeps_the_bits():
    values = np.array([-7, 0, I32_MIN, 5], np.int32)
    codec = Xelo()
    for out_dtype in (np.uint32, np.int32):
        out = np.empty(len(values), out_dtype)
        assert codec.decode(codec.encode(values), out=out) is out
        np.testing.assert_array_equal(out, values.view(out_dtype))
        out = np.empty(len(values), out_dtype)
        codec.decode(codec.encode(values.view(np.uint32)), out=out)
        np.testing.assert_array_equal(out, values.view(out_dtype))


I32_MIN = np.iinfo(np.int32).min


@pytest.mark.parametrize("damage", ["cut", "joined"])
def test_codec_decodes_strictly_and_says_how_to_read_leniently(damage):
    block = Xelo().encode(WALK)
    block = block[:-3] if damage == "cut" else block + block
    with pytest.raises(ValueError, match="bad block: .*Zarr cannot pass strict=False.*"
                                         r"xelo.decompress\(raw, strict=False\)"):
        Xelo().decode(block)
    with pytest.raises(ValueError, match="Zarr cannot pass strict=False"):
        Xelo().decode(block, out=np.empty(len(WALK), np.int32))


def test_only_block_faults_get_the_advice_on_reading_leniently():
    # strict=False mends neither a value out of the codec's range nor an out of another size.
    for call in (lambda: Xelo(dtype="<i2").decode(Xelo().encode(np.array([70000], np.int32))),
                 lambda: Xelo().decode(Xelo().encode(WALK), out=np.empty(3, np.int32))):
        with pytest.raises(ValueError) as raised:
            call()
        assert not isinstance(raised.value, xelo.BlockError)
        assert "strict=False" not in str(raised.value)
    with pytest.raises(xelo.BlockError):
        Xelo().decode(Xelo().encode(WALK)[:-3])


def test_decode_into_other_dtype_is_refused():
    with pytest.raises(TypeError, match="cannot decode into an array of <f4"):
        Xelo().decode(Xelo().encode(WALK), out=np.empty(len(WALK), np.float32))


def test_config_registry_and_pickle():
    codec = Xelo()
    assert codec.get_config() == {"id": "xelo", "checksum": True}
    assert numcodecs.get_codec({"id": "xelo", "checksum": True}) == codec
    # numcodecs passes the config without its id; one written before chunks carried their
    # checksum says nothing of it, and reads blocks alone.
    assert Xelo.from_config({"checksum": True}) == codec
    assert Xelo.from_config({}) == Xelo(checksum=False) != codec
    again = pickle.loads(pickle.dumps(codec))
    np.testing.assert_array_equal(again.decode(codec.encode(WALK)), WALK)
    narrow = Xelo(dtype=np.int16)
    assert Xelo.from_config({"dtype": "<i2", "checksum": True}) == narrow
    assert repr(narrow) == "Xelo(dtype='<i2')"
    assert repr(Xelo(checksum=False)) == "Xelo(checksum=False)"
    assert pickle.loads(pickle.dumps(narrow)) == narrow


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


# Prints the array's values, row by row in C order, so a transposed read cannot pass.
READ_VALUES = """
import sys, zarr
z = zarr.open(sys.argv[1], mode="r")
print(z.order, z.dtype, z.compressor, *z[...].ravel().tolist())
"""


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("shape,chunks", [((3, 4), (3, 4)), ((7, 9), (3, 4)),
                                          ((4, 6, 5), (4, 6, 5)), ((5, 6, 7), (2, 4, 3))],
                         ids=["2d_one_chunk", "2d_partial_chunks", "3d_one_chunk",
                              "3d_partial_chunks"])
@pytest.mark.parametrize("dtype", ["<i4", "<u2"])
def test_zarr_keeps_the_arrays_order(tmp_path, order, shape, chunks, dtype):
    path = str(tmp_path / "a.zarr")
    values = np.arange(int(np.prod(shape)), dtype=dtype).reshape(shape)
    z = zarr.open(path, mode="w", shape=shape, chunks=chunks, dtype=dtype,
                  compressor=Xelo() if dtype == "<i4" else Xelo(dtype=dtype), order=order)
    z[...] = values
    np.testing.assert_array_equal(z[...], values)
    np.testing.assert_array_equal(zarr.open(path, mode="r")[...], values)
    # Written a chunk part at a time, too, as Zarr's read-modify-write does.
    z[1:, 1:] = values[1:, 1:] + 1
    expected = values.copy()
    expected[1:, 1:] += 1
    np.testing.assert_array_equal(zarr.open(path, mode="r")[...], expected)

    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    reader = subprocess.run([sys.executable, "-c", READ_VALUES, path], capture_output=True,
                            text=True, env=env, cwd=tmp_path)
    assert reader.returncode == 0, reader.stderr
    words = reader.stdout.split()
    assert words[:2] == [order, np.dtype(dtype).name]
    assert [int(w) for w in words[-expected.size:]] == expected.ravel().tolist()


def test_a_chunk_whose_block_stays_whole_is_caught_by_its_checksum(tmp_path):
    import xelo
    chunk = WALK[:500]
    checked, bare = Xelo(), Xelo(checksum=False)
    stored = checked.encode(chunk)
    assert stored[:-4] == bare.encode(chunk)  # the block, then 4 bytes of checksum
    block = stored[:-4]
    reference = xelo.decompress(block)
    damaged = None
    for at in range(len(block) - 1, 8, -1):
        changed = bytearray(block)
        changed[at] ^= 0x08
        try:
            values = xelo.decompress(bytes(changed))
        except xelo.BlockError:
            continue
        if not np.array_equal(values, reference):
            damaged = bytes(changed)
            break
    assert damaged is not None
    # A bare block changed so decodes to other values without a word; its checksum catches it.
    assert not np.array_equal(bare.decode(damaged), chunk)
    with pytest.raises(ValueError, match="do not match its checksum"):
        checked.decode(damaged + stored[-4:])
    with pytest.raises(ValueError, match="shorter than its checksum"):
        checked.decode(stored[:3])
    # Arrays written before the checksum read their chunks as blocks alone.
    path = tmp_path / "old.zarr"
    z = zarr.open(str(path), mode="w", shape=(500,), chunks=(500,), dtype="i4",
                  compressor=Xelo(checksum=False))
    z[:] = chunk
    meta = json.loads((path / ".zarray").read_text())
    del meta["compressor"]["checksum"]
    (path / ".zarray").write_text(json.dumps(meta))
    np.testing.assert_array_equal(zarr.open(str(path), mode="r")[:], chunk)


def test_zarr_read_of_a_cut_chunk_fails(tmp_path):
    path = tmp_path / "a.zarr"
    z = zarr.open(str(path), mode="w", shape=(1000,), chunks=(500,), dtype="i4",
                  compressor=Xelo())
    z[:] = WALK[:1000]
    chunk = path / "1"
    chunk.write_bytes(chunk.read_bytes()[:-8])  # its checksum and the block's last bytes
    with pytest.raises(ValueError, match="no end mark.*Zarr cannot pass strict=False"):
        zarr.open(str(path), mode="r")[:]
    # The lenient read the error suggests gives the chunk's whole values, a prefix of them.
    import xelo
    with pytest.warns(RuntimeWarning):
        kept = xelo.decompress(chunk.read_bytes()[:-4], strict=False)
    np.testing.assert_array_equal(kept, WALK[500:500 + len(kept)])


def tone(n, dtype):
    """Audio-like values: what the file's levels store smaller than a block."""
    t = np.arange(n)
    values = 9000 * np.sin(t * 0.011) + 3000 * np.sin(t * 0.07) + RNG.normal(0, 12, n)
    return np.round(values).astype(dtype)


@pytest.mark.parametrize("dtype", ["<i2", "<i4", "<u4"])
def test_a_level_codes_chunks_as_the_files_frames(tmp_path, dtype):
    values = tone(240000, np.int32).reshape(400, 600)
    values = (values + 2**20 if dtype == "<u4" else values).astype(dtype)
    blocks, framed = Xelo(dtype=dtype), Xelo(dtype=dtype, level=xelo.DEFAULT_LEVEL)
    assert framed.get_config() == {"id": "xelo", "dtype": dtype, "checksum": True,
                                   "level": xelo.DEFAULT_LEVEL}
    assert "level" not in blocks.get_config()  # arrays of blocks keep what older readers know
    chunk = framed.encode(values)
    assert len(chunk) < 0.85 * len(blocks.encode(values))
    for codec in (framed, blocks):  # a chunk tells its own coding, whichever codec reads it
        np.testing.assert_array_equal(codec.decode(chunk).reshape(values.shape), values)
        out = np.empty_like(values)
        assert codec.decode(chunk, out=out) is out
        np.testing.assert_array_equal(out, values)
    # Through a Zarr array, opened again from its metadata alone.
    path = str(tmp_path / "tone.zarr")
    z = zarr.open(path, mode="w", shape=values.shape, chunks=(100, 300), dtype=dtype,
                  compressor=framed)
    z[:] = values
    again = zarr.open(path, mode="r")
    assert again.compressor == framed
    np.testing.assert_array_equal(again[:], values)
    np.testing.assert_array_equal(again[150:260, 17:480], values[150:260, 17:480])


def test_a_chunk_of_frames_damaged_or_cut_is_refused():
    values = tone(5000, np.int32)
    codec = Xelo(level=1)
    chunk = codec.encode(values)
    for at in (3, 30, len(chunk) // 2, len(chunk) - 2):  # sync, header, a stretch, frame CRC
        damaged = bytearray(chunk)
        damaged[at] ^= 0x10
        with pytest.raises(xelo.BlockError):
            codec.decode(bytes(damaged))
    with pytest.raises(xelo.BlockError, match="cut short|past the chunk's end"):
        codec.decode(chunk[:-7])
    with pytest.raises(xelo.BlockError):
        codec.decode(chunk, out=np.empty(4999, np.int32))
    for level in (-1, xelo.MAX_LEVEL + 1):
        with pytest.raises(ValueError, match="level"):
            Xelo(level=level)
    empty = np.zeros(0, np.int32)
    np.testing.assert_array_equal(codec.decode(codec.encode(empty)), empty)
