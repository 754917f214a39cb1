"""The binding: blocks equal to the C library's, round trips, and every refusal."""
import array
import threading

import numpy as np
import pytest

import xelo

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


def test_damaged_count_is_refused_unless_not_strict():
    values = ARRAYS["walk"][:100]
    with pytest.raises(ValueError, match="claims 103 values but it decodes to 100"):
        xelo.decompress(damaged(values, 3))
    np.testing.assert_array_equal(xelo.decompress(damaged(values, 3), strict=False), values)
    out = np.full(103, -1, dtype=np.int32)
    np.testing.assert_array_equal(xelo.decompress(damaged(values, 3), out=out, strict=False),
                                  values)
    # A claim of fewer values than the payload holds: the decoder goes on to the terminator.
    np.testing.assert_array_equal(xelo.decompress(damaged(values, -10), strict=False), values)
    with pytest.raises(ValueError, match="more than the 90 its header claims"):
        xelo.decompress(damaged(values, -10), out=np.empty(90, np.int32), strict=False)
    # A forged claim of 2^32 - 1 values costs what decodes, not what it claims.
    forged = bytes.fromhex("A3BC0000 FFFFFFFF 0100000005 0001")
    assert xelo.decompress(forged, strict=False).tolist() == [5]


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
     "dtype must be int32 or uint32"),
    ("out_size", lambda: xelo.decompress(BLOCK, out=np.empty(9, np.int32)), ValueError,
     "out holds 9 values, the block has 10"),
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
