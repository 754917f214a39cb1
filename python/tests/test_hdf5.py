"""The HDF5 filter plug-in through h5py and HDF5's own tools."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")
import xelo  # noqa: E402  (blocks written as chunks directly)

PLUGIN_DIR = os.environ["XELO_TEST_HDF5_PLUGIN_DIR"]
FILTER_ID = int(os.environ["XELO_TEST_HDF5_FILTER_ID"])
os.environ["HDF5_PLUGIN_PATH"] = PLUGIN_DIR

RNG = np.random.default_rng(5)
SIGNED = np.cumsum(RNG.integers(-200, 201, (400, 300)), axis=1).astype("<i4")
UNSIGNED = (np.cumsum(RNG.integers(0, 30, 100000)) + 4_000_000_000).astype("<u4")


def tool(*args):
    path = shutil.which(args[0])
    if path is None:
        pytest.fail(f"{args[0]} not found (Debian: hdf5-tools)")
    return subprocess.run([path, *args[1:]], capture_output=True, text=True)


@pytest.fixture()
def written(tmp_path):
    path = tmp_path / "signals.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("signed", data=SIGNED, chunks=(50, 300), compression=FILTER_ID)
        f.create_dataset("unsigned", data=UNSIGNED, chunks=(8192,), compression=FILTER_ID)
    return path


@pytest.fixture()
def bare(tmp_path):
    """The datasets of written, their chunks blocks alone (no checksum), for the block's own
    checks."""
    path = tmp_path / "bare.h5"
    with h5py.File(path, "w") as f:
        f.create_dataset("signed", data=SIGNED, chunks=(50, 300), compression=FILTER_ID,
                         compression_opts=(0,))
        f.create_dataset("unsigned", data=UNSIGNED, chunks=(8192,), compression=FILTER_ID,
                         compression_opts=(0,))
    return path


READER = """
import sys, h5py, numpy as np
with h5py.File(sys.argv[1], "r") as f:
    for name in ("signed", "unsigned"):
        d = f[name]
        filter_id = d.id.get_create_plist().get_filter(0)[0]
        print(name, d.dtype, filter_id, int(d[...].astype(np.int64).sum()))
"""


def test_written_and_read_in_a_fresh_process(written):
    with h5py.File(written, "r") as f:
        for name, values in (("signed", SIGNED), ("unsigned", UNSIGNED)):
            np.testing.assert_array_equal(f[name][...], values)
        np.testing.assert_array_equal(f["signed"][123:177, 5:250], SIGNED[123:177, 5:250])
        # set_local records the parameter layout, the sign, width and byte order, the values in
        # a chunk, and that chunks carry their values' checksum.
        plist = f["signed"].id.get_create_plist()
        assert plist.get_filter_by_id(FILTER_ID)[1] == (4, 1, 4, 0, 50 * 300, 1)
        assert f["unsigned"].id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == (4, 0, 4, 0,
                                                                                    8192, 1)
        assert f["signed"].id.get_storage_size() < SIGNED.nbytes / 2
        # A chunk's checksum is the CRC-32C of its values' little-endian bytes, as the file's.
        from xelo import _file
        chunk = f["signed"].id.read_direct_chunk((50, 0))[1]
        assert int.from_bytes(chunk[-4:], "little") == _file.values_crc32c(SIGNED[50:100])
    reader = subprocess.run([sys.executable, "-c", READER, str(written)], capture_output=True,
                            text=True)
    assert reader.returncode == 0, reader.stderr
    assert reader.stdout.split() == [
        "signed", "int32", str(FILTER_ID), str(int(SIGNED.astype(np.int64).sum())),
        "unsigned", "uint32", str(FILTER_ID), str(int(UNSIGNED.astype(np.int64).sum()))]


# Each width and byte order at its type's extremes and in a walk between them, with the
# parameters recorded for it (chunks of 1000 values).
NARROW = [
    ("|i1", (4, 1, 1, 0, 1000, 1)), ("|u1", (4, 0, 1, 0, 1000, 1)),
    ("<i2", (4, 1, 2, 0, 1000, 1)), ("<u2", (4, 0, 2, 0, 1000, 1)),
    (">i2", (4, 1, 2, 1, 1000, 1)), (">u2", (4, 0, 2, 1, 1000, 1)),
    (">i4", (4, 1, 4, 1, 1000, 1)), (">u4", (4, 0, 4, 1, 1000, 1)),
]


def walk(dtype, count=5000):
    info = np.iinfo(dtype)
    steps = RNG.integers(-(2 ** (info.bits - 4)), 2 ** (info.bits - 4) + 1, count)
    values = np.clip(np.cumsum(steps) + (int(info.min) + int(info.max)) // 2, info.min, info.max)
    values[:4] = [info.min, info.max, info.min, info.max]
    return values.astype(dtype)


@pytest.mark.parametrize("dtype, params", NARROW)
def test_narrow_and_big_endian_integers_round_trip(tmp_path, dtype, params):
    values = walk(dtype)
    with h5py.File(tmp_path / "narrow.h5", "w") as f:
        f.create_dataset("x", data=values, chunks=(1000,), compression=FILTER_ID)
    with h5py.File(tmp_path / "narrow.h5", "r") as f:
        d = f["x"]
        assert d.dtype == np.dtype(dtype)
        np.testing.assert_array_equal(d[...], values)
        np.testing.assert_array_equal(d[1234:3210], values[1234:3210])
        assert d.id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == params


@pytest.mark.parametrize("dtype", ["<f4", "<i8", ">u8", "<f2", "S4"])
def test_other_types_are_refused_with_the_reason(tmp_path, dtype):
    with h5py.File(tmp_path / "other.h5", "w") as f:
        with pytest.raises(ValueError, match="8-, 16- or 32-bit integer"):
            f.create_dataset("x", data=np.zeros(100, dtype), chunks=(10,), compression=FILTER_ID)


@pytest.mark.parametrize("opts, dtype, message", [
    ((5,), "<i4", r"one option \(compression_opts\): 0 for chunks without their values' "
                  r"checksum, 1 \(the default\) with it; it was given 1 value\(s\) \(5\)"),
    ((1, 1, 7), "<i4", r"given 3 value\(s\) \(1, 1, 7\)"),
    ((2, 1, 2, 0, 9, 9, 9), "<i2", r"given 7 value\(s\) \(2, 1, 2, 0, 9, 9, \.\.\.\)"),
    ((4, 1, 2, 0, 9, 2), "<i2", r"given 6 value\(s\) \(4, 1, 2, 0, 9, 2\)"),
    ((2, 1, 2, 0, 9), "<i2", r"given 5 value\(s\) \(2, 1, 2, 0, 9\)"),
    ((1, 2), "<i4", r"given 2 value\(s\) \(1, 2\)"),
    ((2, 1, 3, 0), "<i2", r"given 4 value\(s\)"),
])
def test_options_it_does_not_know_are_refused(tmp_path, opts, dtype, message):
    with h5py.File(tmp_path / "opts.h5", "w") as f:
        with pytest.raises(ValueError, match=message):
            f.create_dataset("x", data=np.zeros(100, dtype), chunks=(10,), compression=FILTER_ID,
                             compression_opts=opts)


# Parameters copied from another dataset (as h5py's create_dataset_like and h5repack copy them)
# are taken, and rewritten from the new dataset's own type: a copy of the layout written now
# keeps its checksum choice, older ones gain the checksum. The one option turns it off or on.
@pytest.mark.parametrize("opts, dtype, params", [
    ((), "<i4", (4, 1, 4, 0, 10, 1)), ((1, 0), "<i4", (4, 1, 4, 0, 10, 1)),
    ((1, 1), "<u2", (4, 0, 2, 0, 10, 1)), ((2, 0, 2, 1), ">i4", (4, 1, 4, 1, 10, 1)),
    ((3, 0, 2, 0, 999), "<i2", (4, 1, 2, 0, 10, 1)),
    ((4, 0, 2, 0, 999, 0), "<i2", (4, 1, 2, 0, 10, 0)),
    ((4, 0, 2, 0, 999, 1), "<i2", (4, 1, 2, 0, 10, 1)),
    ((0,), "<i4", (4, 1, 4, 0, 10, 0)), ((1,), "<u4", (4, 0, 4, 0, 10, 1)),
])
def test_parameters_of_a_known_layout_are_rewritten_from_the_type(tmp_path, opts, dtype,
                                                                  params):
    values = walk(dtype, 100)
    with h5py.File(tmp_path / "opts.h5", "w") as f:
        d = f.create_dataset("x", data=values, chunks=(10,), compression=FILTER_ID,
                             compression_opts=opts)
        assert d.id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == params
        np.testing.assert_array_equal(d[...], values)


def rewrite_chunk(path, name, offset, change):
    with h5py.File(path, "r+") as f:
        d = f[name]
        block = d.id.read_direct_chunk(offset)[1]
        d.id.write_direct_chunk(offset, change(block))


def zero_padded(block):
    pad = -(len(block) - 8) % 4
    assert pad > 0, "the chosen chunk's payload already fills its last 32-bit word"
    return block + b"\x00" * pad


# Each damage, the words the error says it with, and a chunk of UNSIGNED whose block it damages.
DAMAGE = [
    ("shorter than a header", lambda b: b"\x00" * 5, "shorter than the 8-byte block header"),
    ("claims more values", lambda b: b[:4] + (9000).to_bytes(4, "little") + b[8:],
     "holds 8192 values before its end mark, but its header claims 9000"),
    ("header overwritten", lambda b: b"\x00" * 8 + b[8:], "unknown tag 00 00 00 00"),
    ("header overwritten, count kept", lambda b: b"\xff\xfe" + b[2:],
     "unknown tag FF FE 00 00"),
    ("tag of the other sign", lambda b: b"\xa3" + b[1:],
     "its tag marks signed values, but the dataset holds uint32"),
    ("cut by a byte", lambda b: b[:-1], "cut short or damaged: no end mark"),
    ("cut by four bytes", lambda b: b[:-4],
     r"no end mark, and only 81\d\d of the 8192 values its header claims are whole"),
    ("joined to another block", lambda b: b + b, "bytes follow its end mark"),
    ("padded past its word", lambda b: zero_padded(b) + b"\x00" * 4, "bytes follow its end mark"),
    ("bits after the end mark", lambda b: zero_padded(b)[:-1] + b"\x01",
     "bytes follow its end mark"),
]


@pytest.mark.parametrize("change, message", [d[1:] for d in DAMAGE], ids=[d[0] for d in DAMAGE])
def test_damaged_chunk_is_refused_saying_what_is_wrong(bare, change, message):
    # Chunk 2's block has a payload that ends 3 bytes short of a 32-bit word.
    rewrite_chunk(bare, "unsigned", (2 * 8192,), change)
    with h5py.File(bare, "r") as f:
        d = f["unsigned"]
        with pytest.raises(OSError, match=message):
            d[2 * 8192:2 * 8192 + 10]
        np.testing.assert_array_equal(d[:2 * 8192], UNSIGNED[:2 * 8192])
        np.testing.assert_array_equal(d[3 * 8192:], UNSIGNED[3 * 8192:])


# HDF5 takes what a filter returns as the whole chunk: a whole block of another count (from
# another chunk or dataset) must be refused, not read short with the rest left undefined.
@pytest.mark.parametrize("count", [0, 999, 1001])
def test_a_block_of_another_count_than_the_chunk_is_refused(tmp_path, count):
    values = np.arange(2000, dtype="<i4")
    with h5py.File(tmp_path / "count.h5", "w") as f:
        d = f.create_dataset("x", data=values, chunks=(1000,), compression=FILTER_ID,
                             compression_opts=(0,), fillvalue=-7)
        d.id.write_direct_chunk((1000,), xelo.compress(np.arange(count, dtype="<i4")))
    with h5py.File(tmp_path / "count.h5", "r") as f:
        with pytest.raises(OSError, match=f"holds {count} values, and a chunk of this dataset "
                                          "holds 1000"):
            f["x"][1000:]
        np.testing.assert_array_equal(f["x"][:1000], values[:1000])


# A filter before this one that may change the chunk's size (scale-offset, which h5py puts
# first) leaves the chunk's count unrecorded, since this one codes what that filter made;
# shuffle keeps the size, and the count is recorded.
@pytest.mark.parametrize("dtype", ["|u1", "<i2", "<i4"])
@pytest.mark.parametrize("before, recorded", [({"scaleoffset": 0}, 0), ({"shuffle": True}, 1000)])
def test_filters_before_this_one_leave_the_chunks_readable(tmp_path, dtype, before, recorded):
    values = walk(dtype, 10000)
    with h5py.File(tmp_path / "before.h5", "w") as f:
        f.create_dataset("x", data=values, chunks=(1000,), compression=FILTER_ID, **before)
    with h5py.File(tmp_path / "before.h5", "r") as f:
        np.testing.assert_array_equal(f["x"][...], values)
        assert f["x"].id.get_create_plist().get_filter_by_id(FILTER_ID)[1][4] == recorded


# Files the plug-in wrote before: layouts 1 (32-bit little-endian) and 2 (other widths), before
# chunks' value counts were recorded; layout 3, before chunks carried their values' checksum.
@pytest.mark.parametrize("name, seed, i4_params, u2_params", [
    ("older_layouts.h5", 11, (1, 1), (2, 0, 2, 0)),
    ("layout3.h5", 12, (3, 1, 4, 0, 250), (3, 0, 2, 0, 250)),
])
def test_files_of_the_older_parameter_layouts_are_read(name, seed, i4_params, u2_params):
    rng = np.random.default_rng(seed)
    i4 = np.cumsum(rng.integers(-300, 301, 1000)).astype("<i4")
    u2 = (np.cumsum(rng.integers(0, 50, 1000)) % 65536).astype("<u2")
    with h5py.File(os.path.join(os.path.dirname(__file__), "data", name), "r") as f:
        assert f["i4"].id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == i4_params
        assert f["u2"].id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == u2_params
        np.testing.assert_array_equal(f["i4"][...], i4)
        np.testing.assert_array_equal(f["u2"][...], u2)


def test_zero_padding_to_a_32_bit_word_is_read(bare):
    rewrite_chunk(bare, "unsigned", (2 * 8192,), zero_padded)
    with h5py.File(bare, "r") as f:
        np.testing.assert_array_equal(f["unsigned"][...], UNSIGNED)


def whole_but_wrong(block):
    """block with one bit flipped where it still decodes whole, to other values: the damage no
    check of a bare block can see."""
    reference = xelo.decompress(block)
    for at in range(len(block) - 1, 8, -1):
        for bit in range(8):
            changed = bytearray(block)
            changed[at] ^= 1 << bit
            try:
                values = xelo.decompress(bytes(changed))
            except xelo.BlockError:
                continue
            if len(values) == len(reference) and not np.array_equal(values, reference):
                return bytes(changed)
    raise AssertionError("no flip keeps the block whole")


def test_a_chunk_whose_block_stays_whole_is_caught_by_its_checksum(written, bare):
    def flip(chunk):
        return whole_but_wrong(chunk[:-4]) + chunk[-4:]
    rewrite_chunk(written, "unsigned", (2 * 8192,), flip)
    with h5py.File(written, "r") as f:
        with pytest.raises(OSError, match="its values do not match its checksum"):
            f["unsigned"][2 * 8192:2 * 8192 + 10]
        np.testing.assert_array_equal(f["unsigned"][:2 * 8192], UNSIGNED[:2 * 8192])
    # Without the checksum the same damage reads as other values: what it protects.
    rewrite_chunk(bare, "unsigned", (2 * 8192,), whole_but_wrong)
    with h5py.File(bare, "r") as f:
        assert not np.array_equal(f["unsigned"][2 * 8192:3 * 8192],
                                  UNSIGNED[2 * 8192:3 * 8192])
    # A checksummed chunk cut or shortened below its checksum is damage too.
    for cut in (lambda c: c[:-1], lambda c: c[:3]):
        rewrite_chunk(written, "unsigned", (3 * 8192,), cut)
        with h5py.File(written, "r") as f:
            with pytest.raises(OSError, match="damaged chunk"):
                f["unsigned"][3 * 8192:3 * 8192 + 10]


# A sound block of values the dataset's type cannot hold is a damaged chunk, found on narrowing.
@pytest.mark.parametrize("dtype, wide, value", [
    ("|i1", "<i4", -129), ("|u1", "<u4", 256), ("<i2", "<i4", 32768), ("<u2", "<u4", 65536),
    (">i2", "<i4", -40000), ("<u2", "<u4", 4294967295),
])
def test_a_value_out_of_the_dataset_range_is_a_damaged_chunk(tmp_path, dtype, wide, value):
    values = np.arange(100).astype(dtype)
    with h5py.File(tmp_path / "range.h5", "w") as f:
        narrow = f.create_dataset("narrow", data=values, chunks=(50,), compression=FILTER_ID)
        widened = values.astype(wide)
        widened[57] = value
        source = f.create_dataset("wide", data=widened, chunks=(50,), compression=FILTER_ID)
        narrow.id.write_direct_chunk((50,), source.id.read_direct_chunk((50,))[1])
    with h5py.File(tmp_path / "range.h5", "r") as f:
        name = np.dtype(dtype).name
        with pytest.raises(OSError, match=f"value {value} at position 7 does not fit its {name}"):
            f["narrow"][50:]
        np.testing.assert_array_equal(f["narrow"][:50], values[:50])


# The filter parameters as stored in the file (pipeline message version 1, which h5py's default
# library version writes; its object headers carry no checksum), patched in place.
FILTER_NAME = b"xelo: DPCM/VLC lossless coding of 32-bit integers\x00"


def patch_params(path, stored, patched):
    data = bytearray(path.read_bytes())
    at = data.index(FILTER_NAME) + -(-len(FILTER_NAME) // 8) * 8
    words = np.frombuffer(data, "<u4", len(stored), at)
    assert tuple(int(w) for w in words) == stored
    data[at:at + 4 * len(patched)] = np.array(patched, "<u4").tobytes()
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("dtype, stored, patched", [
    ("<i4", (4, 1, 4, 0, 50, 1), (5, 1, 4, 0, 50, 1)),  # a layout to come
    ("<i4", (4, 1, 4, 0, 50, 1), (0, 1, 4, 0, 50, 1)),
    ("<i4", (4, 1, 4, 0, 50, 1), (3, 1, 4, 0, 50, 1)),  # layout 3 has five values only
    ("<i2", (4, 1, 2, 0, 50, 1), (4, 1, 3, 0, 50, 1)),  # no such width
    ("<i2", (4, 1, 2, 0, 50, 1), (4, 2, 2, 0, 50, 1)),
    ("<i2", (4, 1, 2, 0, 50, 1), (4, 1, 2, 0, 50, 2)),  # no such checksum
])
def test_filter_parameters_of_another_layout_are_refused(tmp_path, dtype, stored, patched):
    path = tmp_path / "params.h5"
    values = np.arange(100).astype(dtype)
    with h5py.File(path, "w") as f:
        f.create_dataset("x", data=values, chunks=(50,), compression=FILTER_ID)
    patch_params(path, stored, stored)
    with h5py.File(path, "r") as f:
        np.testing.assert_array_equal(f["x"][...], values)
    patch_params(path, stored, patched)
    with h5py.File(path, "r") as f:
        with pytest.raises(OSError, match=f"unknown filter parameters \\(layout {patched[0]}, "
                                          f"{len(patched)} values\\)"):
            f["x"][...]


def test_hdf5_tools_show_remove_and_restore_the_filter(written, tmp_path):
    shown = tool("h5dump", "-p", "-d", "/unsigned", str(written))
    assert shown.returncode == 0, shown.stderr
    assert "USER_DEFINED_FILTER" in shown.stdout and f"FILTER_ID {FILTER_ID}" in shown.stdout
    # The data itself, since h5dump prints nothing and still exits 0 where a filter is missing.
    assert f"{UNSIGNED[0]}, {UNSIGNED[1]}, {UNSIGNED[2]}" in shown.stdout

    plain, again = tmp_path / "plain.h5", tmp_path / "again.h5"
    assert tool("h5repack", "-f", "NONE", str(written), str(plain)).returncode == 0
    assert f"FILTER_ID {FILTER_ID}" not in tool("h5dump", "-p", "-H", str(plain)).stdout
    restored = tool("h5repack", "-f", f"UD={FILTER_ID},0,0", str(plain), str(again))
    assert restored.returncode == 0, restored.stderr
    assert tool("h5dump", "-p", "-H", str(again)).stdout.count(f"FILTER_ID {FILTER_ID}") == 2
    for copy in (plain, again):
        diff = tool("h5diff", str(written), str(copy))
        assert diff.returncode == 0, diff.stdout + diff.stderr
    assert os.path.getsize(again) < os.path.getsize(plain) / 2


def test_h5repack_rechunked_copies_keep_the_filter_and_its_parameters(tmp_path):
    # Given a new chunk shape, h5repack creates the dataset anew with the source's filter and its
    # parameters, which set_local must take.
    source, copy = tmp_path / "source.h5", tmp_path / "copy.h5"
    with h5py.File(source, "w") as f:
        f.create_dataset("wide", data=SIGNED[:20], chunks=(10, 300), compression=FILTER_ID)
        f.create_dataset("narrow", data=walk(">u2"), chunks=(1000,), compression=FILTER_ID)
    repacked = tool("h5repack", "-l", "wide:CHUNK=5x300", "-l", "narrow:CHUNK=500", str(source),
                    str(copy))
    assert repacked.returncode == 0, repacked.stderr
    with h5py.File(copy, "r") as f:
        assert f["wide"].id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == (4, 1, 4, 0, 1500,
                                                                                 1)
        assert f["narrow"].id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == (4, 0, 2, 1,
                                                                                   500, 1)
        assert f["narrow"].chunks == (500,)
    diff = tool("h5diff", str(source), str(copy))
    assert diff.returncode == 0, diff.stdout + diff.stderr
