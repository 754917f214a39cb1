"""The HDF5 filter plug-in through h5py and HDF5's own tools."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")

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
        # set_local records the parameter layout's version and the sign.
        plist = f["signed"].id.get_create_plist()
        assert plist.get_filter_by_id(FILTER_ID)[1] == (1, 1)
        assert f["unsigned"].id.get_create_plist().get_filter_by_id(FILTER_ID)[1] == (1, 0)
        assert f["signed"].id.get_storage_size() < SIGNED.nbytes / 2
    reader = subprocess.run([sys.executable, "-c", READER, str(written)], capture_output=True,
                            text=True)
    assert reader.returncode == 0, reader.stderr
    assert reader.stdout.split() == [
        "signed", "int32", str(FILTER_ID), str(int(SIGNED.astype(np.int64).sum())),
        "unsigned", "uint32", str(FILTER_ID), str(int(UNSIGNED.astype(np.int64).sum()))]


@pytest.mark.parametrize("dtype", ["<f4", "<i2", ">i4", "<i8"])
def test_other_types_are_refused_with_the_reason(tmp_path, dtype):
    with h5py.File(tmp_path / "other.h5", "w") as f:
        with pytest.raises(ValueError, match="little-endian 32-bit integer"):
            f.create_dataset("x", data=np.zeros(100, dtype), chunks=(10,), compression=FILTER_ID)


def test_damaged_chunk_is_an_error_not_a_crash(written):
    with h5py.File(written, "r+") as f:
        d = f["unsigned"]
        block = bytearray(d.id.read_direct_chunk((0,))[1])
        block[4:8] = (9000).to_bytes(4, "little")  # claims more values than it holds
        d.id.write_direct_chunk((0,), bytes(block))
        d.id.write_direct_chunk((8192,), b"\x00" * 5)  # shorter than a block's header
    with h5py.File(written, "r") as f:
        for where in (slice(0, 10), slice(8192, 8200)):
            with pytest.raises(OSError):
                f["unsigned"][where]
        np.testing.assert_array_equal(f["unsigned"][16384:], UNSIGNED[16384:])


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
