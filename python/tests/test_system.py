"""korva where the system or the caller misbehaves: arguments that are not what korva takes,
threads the system does not start, a fork after a remap with several compute threads."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import xarray as xr

import korva
from korva_files import build_dir, small_map, write_weights

LEVELS = np.arange(12.0).reshape(2, 2, 3)


@pytest.fixture
def weights(tmp_path):
    write_weights(tmp_path / "weights.nc", small_map())
    return korva.Weights(tmp_path / "weights.nc")


def test_every_wrong_argument_raises_korva_error_with_the_programs_words(weights):
    field = xr.DataArray(LEVELS, dims=("time", "lat", "lon"))
    cases = [
        (lambda: korva.remap(field, "weights.nc"),
         "korva.remap takes korva.Weights as its weights, not str: read the weights file with "
         "korva.Weights(path)"),
        (lambda: korva.remap(LEVELS, weights),
         "korva.remap takes an xarray DataArray or Dataset, not ndarray"),
        (lambda: korva.Weights(3), "korva.Weights takes the path of a weights file, not int"),
        (lambda: korva.Weights("weights.nc\0.old"),
         "The path of the weights file holds a NUL byte, which no path can hold"),
        (lambda: korva.Weights(b"weights.nc\0.old"),
         "The path of the weights file holds a NUL byte, which no path can hold"),
        (lambda: korva.Weights("https://example.org/weights.nc"),
         "The weights file https://example.org/weights.nc names no local file: only local "
         "files are read and written"),
    ]
    for call, message in cases:
        with pytest.raises(korva.Error) as error:
            call()
        assert str(error.value) == message


def _shim():
    shim = build_dir() / "tests" / "support" / "libkorva_test_shim.so"
    if not shim.exists():
        pytest.skip("the tests' shim is not built here")
    return shim


def test_threads_the_system_does_not_start_leave_the_remap_to_those_it_has(tmp_path, weights):
    # A limit on processes, as the tests' shim makes it: no thread can be started.
    script = (
        "import sys, warnings\n"
        "import numpy as np\n"
        "import korva\n"
        "weights = korva.Weights(sys.argv[1])\n"
        "with warnings.catch_warnings(record=True) as caught:\n"
        "    warnings.simplefilter('always')\n"
        "    np.save(sys.argv[2], weights.remap(np.arange(12.0).reshape(2, 2, 3)))\n"
        "print('\\n'.join(str(warning.message) for warning in caught))\n"
    )
    env = dict(os.environ, KORVA_THREADS="4", KORVA_SHIM_THREADS="0", OPENBLAS_NUM_THREADS="1",
               OMP_NUM_THREADS="1")
    env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + str(_shim())).strip()
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    result = subprocess.run(
        [sys.executable, "-c", script, weights.path, tmp_path / "result.npy"],
        env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("Started 1 of the 4 compute threads asked for (Resource temporarily "
                             "unavailable): the remap goes on with 1\n")
    np.testing.assert_array_equal(np.load(tmp_path / "result.npy"), weights.remap(LEVELS))


def test_a_child_of_a_fork_after_a_threaded_remap_remaps_with_threads_of_its_own(monkeypatch,
                                                                                 weights):
    monkeypatch.setenv("KORVA_THREADS", "3")
    expected = weights.remap(LEVELS)
    pid = os.fork()
    if pid == 0:
        status = 2
        try:
            status = 0 if np.array_equal(weights.remap(LEVELS), expected, equal_nan=True) else 1
        finally:
            os._exit(status)
    give_up = time.monotonic() + 60
    while time.monotonic() < give_up:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert os.waitstatus_to_exitcode(status) == 0
            return
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail("the child's remap did not end within 60 seconds")
