"""The binding: blocks equal to the C library's, round trips, and every refusal."""
import array
import json
import os
import pydoc
import threading
from pathlib import Path

import numpy as np
import pytest

import xelo
from xelo.numcodecs import Xelo

I32 = np.iinfo(np.int32)

# The payloads stored blocks hold for these arrays (the C tests' golden vectors).
GOLDEN = [
    ([100, 103, 90], "01 00 00 00 64 9B B0 00 10"),
    ([5, -4096], "01 00 00 00 05 01 FF FF F0 00 00 01"),
    ([0, I32.min], "01 00 00 00 00 01 80 00 00 00 00 01"),
]


@pytest.mark.parametrize("values,payload", GOLDEN)
@pytest.mark.parametrize("dtype,tag", [(np.int32, "A3 BC 00 00"), (np.uint32, "A2 BC 00 00")])
def test_blocks_are_the_stored_bytes(values, payload, dtype, tag):
    array_ = np.array(values, dtype=np.int32).view(dtype)
    count = len(values).to_bytes(4, "little").hex(" ").upper()
    assert xelo.compress(array_).hex(" ").upper() == f"{tag} {count} {payload}"


def class_edges():
    edges = [15, 16, 47, 48, 111, 112, 239, 240, 495, 496, 1007, 1008, 2031, 2032]
    steps = [s * d for s in edges for d in (1, -1)]
    return np.cumsum([0] + steps).astype(np.int32)


ARRAYS = {
    "empty": np.array([], dtype=np.int32),
    "single": np.array([I32.min], dtype=np.int32),
    "constant": np.full(1000, 7, dtype=np.int32),
    "class_edges": class_edges(),
    "alternating_extremes": np.tile(np.array([I32.min, I32.max], dtype=np.int32), 500),
    "random": np.random.default_rng(1).integers(I32.min, I32.max, 10000, dtype=np.int32),
    "walk": np.cumsum(np.random.default_rng(2).integers(-100, 101, 100000)).astype(np.int32),
}


@pytest.mark.parametrize("name", ARRAYS)
@pytest.mark.parametrize("dtype", [np.int32, np.uint32])
def test_round_trip(name, dtype):
    values = ARRAYS[name].view(dtype)
    block = xelo.compress(values)
    info = xelo.block_info(block)
    assert (info.dtype, info.count, info.payload_bytes) == (np.dtype(dtype), len(values),
                                                            len(block) - 8)
    decoded = xelo.decompress(block)
    assert decoded.dtype == dtype
    np.testing.assert_array_equal(decoded, values)
    # Either dtype decodes either tag: the codec works on bit patterns.
    other = np.uint32 if dtype == np.int32 else np.int32
    np.testing.assert_array_equal(xelo.decompress(block, dtype=other), values.view(other))


def test_inputs_read_in_place():
    values = ARRAYS["walk"].copy()
    values.flags.writeable = False
    block = xelo.compress(values)
    assert xelo.compress(memoryview(values)) == block
    assert xelo.compress(array.array("i", values.tolist())) == block
    np.testing.assert_array_equal(xelo.decompress(memoryview(block)), values)
    np.testing.assert_array_equal(xelo.decompress(np.frombuffer(block, np.uint8)), values)


def test_out_is_filled_and_returned():
    values = ARRAYS["walk"]
    out = np.zeros(len(values), dtype=np.int32)
    assert xelo.decompress(xelo.compress(values), out=out) is out
    np.testing.assert_array_equal(out, values)


def damaged(values, extra_claim):
    block = bytearray(xelo.compress(values))
    block[4:8] = (len(values) + extra_claim).to_bytes(4, "little")
    return bytes(block)


def lenient(block, **options):
    with pytest.warns(RuntimeWarning, match="strict=False"):
        return xelo.decompress(block, strict=False, **options)


def test_damaged_count_is_refused_unless_not_strict():
    values = ARRAYS["walk"][:100]
    with pytest.raises(ValueError, match="holds 100 values before its end mark, but its header "
                                         "claims 103"):
        xelo.decompress(damaged(values, 3))
    np.testing.assert_array_equal(lenient(damaged(values, 3)), values)
    out = np.full(103, -1, dtype=np.int32)
    np.testing.assert_array_equal(lenient(damaged(values, 3), out=out), values)
    # A claim of fewer values than the payload holds: the decoder goes on to the terminator.
    with pytest.raises(ValueError, match="holds 100 values before its end mark, but its header "
                                         "claims 90"):
        xelo.decompress(damaged(values, -10))
    np.testing.assert_array_equal(lenient(damaged(values, -10)), values)
    with pytest.raises(ValueError, match="more than the 90 its header claims"):
        lenient(damaged(values, -10), out=np.empty(90, np.int32))
    # A forged claim of 2^32 - 1 values costs what decodes, not what it claims.
    forged = bytes.fromhex("A3BC0000 FFFFFFFF 0100000005 0001")
    assert lenient(forged).tolist() == [5]


# A walk that ends in steps of 100: a cut block decoded on through zeros would repeat 3796 or
# so, where the lost values were 3800, 3900, 4000.
RAMP = np.concatenate([np.cumsum(np.random.default_rng(4).integers(-40, 41, 500)),
                       [3700, 3800, 3900, 4000]]).astype(np.int32)
RAMP_BLOCK = xelo.compress(RAMP)


@pytest.mark.parametrize("cut", range(1, 13))
def test_cut_block_is_refused_and_lenient_keeps_only_whole_values(cut):
    block = RAMP_BLOCK[:-cut]
    with pytest.raises(ValueError, match="cut short or damaged: no end mark.*strict=False"):
        xelo.decompress(block)
    kept = lenient(block)
    assert 0 < len(kept) <= len(RAMP) and (len(kept) < len(RAMP) or cut <= 2)
    np.testing.assert_array_equal(kept, RAMP[:len(kept)])
    # The same through out=: its first values are filled, the view of them returned.
    out = np.full(len(RAMP), -1, np.int32)
    np.testing.assert_array_equal(lenient(block, out=out), kept)


def padded(block, fill):
    return block + bytes(fill)


@pytest.mark.parametrize("block,fault", [
    (RAMP_BLOCK + RAMP_BLOCK, "bytes follow its end mark"),
    (RAMP_BLOCK + bytes(4 - len(RAMP_BLOCK) % 4 + 1), "bytes follow its end mark"),
    (RAMP_BLOCK + b"\x01", "follow its end mark"),
], ids=["joined", "fill_past_the_word", "fill_not_zero"])
def test_bytes_after_the_end_mark_are_refused(block, fault):
    with pytest.raises(ValueError, match=fault):
        xelo.decompress(block)
    np.testing.assert_array_equal(lenient(block), RAMP)


def test_zero_fill_to_a_32_bit_word_is_accepted():
    assert len(RAMP_BLOCK) % 4 != 0  # else the case below pads nothing
    for fill in range(0, (-len(RAMP_BLOCK)) % 4 + 1):
        np.testing.assert_array_equal(xelo.decompress(RAMP_BLOCK + bytes(fill)), RAMP)


@pytest.mark.parametrize("dtype,expected", [(None, np.uint32), (np.int32, np.int32),
                                            (np.int16, np.int16)])
def test_unknown_tag_decodes_leniently_with_a_warning(dtype, expected):
    values = np.array([-5, 0, 7, 300], np.int32)
    block = b"\x01\x02\x03\x04" + xelo.compress(values)[4:]
    with pytest.warns(RuntimeWarning, match="unknown tag 0x04030201"):
        decoded = xelo.decompress(block, dtype=dtype, strict=False)
    assert decoded.dtype == expected
    np.testing.assert_array_equal(decoded, values.view(np.uint32) if dtype is None else values)


BLOCK = xelo.compress(np.arange(10, dtype=np.int32))
REFUSALS = [
    ("list_is_int64", lambda: xelo.compress([1, 2, 3]), TypeError, "int32 or uint32, not int64"),
    ("float", lambda: xelo.compress(np.zeros(3, np.float32)), TypeError, "not float32"),
    ("big_endian", lambda: xelo.compress(np.zeros(3, ">i4")), TypeError, "byte order"),
    ("two_dimensional", lambda: xelo.compress(np.zeros((2, 2), np.int32)), ValueError,
     "one-dimensional"),
    ("strided", lambda: xelo.compress(np.zeros(8, np.int32)[::2]), ValueError, "contiguous"),
    ("not_a_buffer", lambda: xelo.decompress(12), TypeError, "bytes or a contiguous buffer"),
    ("empty_block", lambda: xelo.decompress(b""), ValueError, "this one is 0"),
    ("cut_header", lambda: xelo.decompress(BLOCK[:7]), ValueError, "this one is 7"),
    ("unknown_tag", lambda: xelo.decompress(b"\0" * 4 + BLOCK[4:]), ValueError,
     "tag is 0x00000000"),
    ("dtype_float", lambda: xelo.decompress(BLOCK, dtype=np.float32), TypeError,
     "dtype must be int8, uint8, int16, uint16, int32 or uint32, not float32"),
    ("out_size", lambda: xelo.decompress(BLOCK, out=np.empty(9, np.int32)), ValueError,
     "out holds 9 values, the block has 10"),
    ("out_longer", lambda: xelo.decompress(BLOCK, out=np.empty(11, np.int32)), ValueError,
     "out holds 11 values, the block has 10"),
    ("out_narrow_without_dtype", lambda: xelo.decompress(BLOCK, out=np.empty(10, np.int16)),
     TypeError, "out has dtype int16, the block decodes to int32 \\(dtype=out.dtype"),
    ("bytes", lambda: xelo.compress(b"\0" * 400), TypeError,
     'not \\|S400; to code the bytes .* numpy.frombuffer\\(b, "<i4"\\)'),
    ("int64_hint", lambda: xelo.compress(np.zeros(3, np.int64)), TypeError,
     "not int64 \\(<i8\\); narrow or widen with .astype\\(numpy.int32\\)"),
    ("narrow_big_endian", lambda: xelo.compress(np.zeros(3, ">i2")), TypeError, "byte order"),
    ("out_of_range", lambda: xelo.decompress(xelo.compress(np.array([-1, 128], np.int32)),
                                             dtype=np.int8), ValueError,
     "span -1..128, outside int8's range -128..127"),
    ("negative_to_unsigned", lambda: xelo.decompress(xelo.compress(np.array([-1], np.int32)),
                                                     dtype=np.uint16), ValueError,
     "span -1..-1, outside uint16's range 0..65535"),
    ("unsigned_to_signed", lambda: xelo.decompress(xelo.compress(np.array([4294967295, 7],
                                                                          np.uint32)),
                                                   dtype=np.int16), ValueError,
     "span 7..4294967295, outside int16's range -32768..32767"),
    ("unsigned_to_signed_codec", lambda: Xelo(dtype="<i2", checksum=False).decode(
        xelo.compress(np.array([4294967295, 7], np.uint32))), ValueError,
     "span 7..4294967295, outside int16's range"),
    ("dtype_int64", lambda: xelo.decompress(BLOCK, dtype=np.int64), TypeError,
     "dtype must be int8, uint8, int16, uint16, int32 or uint32, not int64"),
    ("out_dtype", lambda: xelo.decompress(BLOCK, out=np.empty(10, np.uint32)), TypeError,
     "out has dtype uint32"),
    ("out_list", lambda: xelo.decompress(BLOCK, out=[0] * 10), TypeError, "numpy array"),
    ("out_strided", lambda: xelo.decompress(BLOCK, out=np.empty(20, np.int32)[::2]), ValueError,
     "contiguous"),
]


@pytest.mark.parametrize("name,call,error,message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals(name, call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_read_only_out_is_refused():
    out = np.empty(10, np.int32)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        xelo.decompress(BLOCK, out=out)


@pytest.mark.filterwarnings("ignore:xelo. strict=False:RuntimeWarning")
def test_cut_and_flipped_blocks_never_crash():
    block = xelo.compress(ARRAYS["class_edges"])
    for cut in range(8, len(block)):
        xelo.decompress(block[:cut], strict=False)
    for i in range(8, len(block)):
        flipped = bytearray(block)
        flipped[i] ^= 0xFF
        xelo.decompress(bytes(flipped), strict=False)


def test_threads_each_get_their_own_instance():
    signals = [np.cumsum(np.random.default_rng(s).integers(-500, 500, 50000)).astype(np.int32)
               for s in range(8)]
    blocks = [xelo.compress(s) for s in signals]
    failures = []
    start = threading.Barrier(len(signals))

    def work(i):
        start.wait()
        for _ in range(20):
            if xelo.compress(signals[i]) != blocks[i] or not np.array_equal(
                    xelo.decompress(blocks[i]), signals[i]):
                failures.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(signals))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


NARROW = [(np.int8, np.int32), (np.uint8, np.uint32), (np.int16, np.int32),
          (np.uint16, np.uint32)]


@pytest.mark.parametrize("narrow,wide", NARROW, ids=[np.dtype(n).name for n, _ in NARROW])
def test_narrow_integers_widen_for_the_block_and_narrow_back(narrow, wide):
    limits = np.iinfo(narrow)
    values = np.concatenate([[limits.min, limits.max, limits.min, 0, limits.max],
                             np.random.default_rng(5).integers(limits.min, limits.max + 1,
                                                               1000)]).astype(narrow)
    block = xelo.compress(values)
    # The block is the one of the same values as 32-bit integers of the same signedness.
    assert block == xelo.compress(values.astype(wide))
    assert xelo.block_info(block).dtype == wide
    back = xelo.decompress(block, dtype=narrow)
    assert back.dtype == narrow
    np.testing.assert_array_equal(back, values)
    out = np.zeros(len(values), narrow)
    assert xelo.decompress(block, dtype=narrow, out=out) is out
    np.testing.assert_array_equal(out, values)
    # One past either end of the range is refused, not wrapped.
    for outside in (int(limits.min) - 1, int(limits.max) + 1):
        if np.iinfo(wide).min <= outside <= np.iinfo(wide).max:
            with pytest.raises(ValueError, match=f"outside {np.dtype(narrow).name}'s range"):
                xelo.decompress(xelo.compress(np.array([0, outside], wide)), dtype=narrow)


def test_the_version_is_the_projects():
    identity = json.loads((Path(os.environ["XELO_TEST_SOURCE_DIR"]) / "identity.json").read_text())
    assert xelo.__version__ == identity["version"]
    assert xelo.GUID == identity["guid"]


def test_help_shows_the_parameters():
    assert "compress(values)" in pydoc.render_doc(xelo.compress)
    assert "decompress(block, dtype=None, out=None, strict=True)" in pydoc.render_doc(
        xelo.decompress)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def test_a_large_call_does_not_keep_its_buffers():
    count = 40_000_000  # 160 MB of values, past the size after which buffers are released
    block = xelo.compress(np.full(count, 7, np.int32))
    xelo.decompress(BLOCK)  # the thread's instance, made and used at the usual size
    before = resident_bytes()
    values = xelo.decompress(block)
    assert len(values) == count and values[-1] == 7
    del values
    assert resident_bytes() - before < count * 4 // 4
