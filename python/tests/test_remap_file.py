"""korva.remap_file runs korva_remap's flow: the same file, byte for byte, but for the command
that the history line names; the same lines; its stops raised as korva.Error."""

import concurrent.futures
import datetime
import shutil
import subprocess

import netCDF4
import pytest

import korva
from korva_files import build_dir

# SOURCE_DATE_EPOCH of the runs, and the time the history line gives it, by hand.
EPOCH = 1700000000
EPOCH_TEXT = datetime.datetime.fromtimestamp(EPOCH, datetime.timezone.utc).strftime(
    "%Y-%m-%dT%H:%M:%SZ")


def _korva_remap(folder, arguments):
    return subprocess.run([build_dir() / "apps" / "korva_remap", *arguments], cwd=folder,
                          capture_output=True, text=True)


def _history(path):
    with netCDF4.Dataset(path) as file:
        return file.history


@pytest.fixture
def run_folder(example, tmp_path, monkeypatch):
    """A folder holding the example's input and maps, as the working directory of both runs,
    with SOURCE_DATE_EPOCH set."""
    for name in ("input.nc", "weights_conservative.nc", "weights_bilinear.nc"):
        shutil.copy(example / name, tmp_path / name)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", str(EPOCH))
    return tmp_path


# name: map, remap_file's options, korva_remap's arguments for them, remap_file's command
CASES = {
    "conservative, second order": (
        "weights_conservative.nc", {}, [], ""),
    "first order, extrapolated, quiet": (
        "weights_conservative.nc", {"first_order": True, "extrapolate": True, "quiet": True},
        ["--first-order", "--extrapolate", "--quiet"],
        ", first_order=True, extrapolate=True, quiet=True"),
    "the other convention, a variable named": (
        "weights_bilinear.nc", {"variables": "sst"}, ["--variables", "sst"],
        ", variables='sst'"),
    "read as another generator's map": (
        "weights_bilinear.nc", {"normalization": "fracarea", "variables": ["sst"]},
        ["--normalization", "fracarea", "--variables", "sst"],
        ", normalization='fracarea', variables=['sst']"),
}


@pytest.mark.parametrize("name", CASES)
def test_the_bytes_of_korva_remap_but_for_the_command(run_folder, name):
    weights, options, arguments, command_options = CASES[name]
    # The outputs' names make both commands of one length, so that both files lay out alike.
    python_out = "remapped_by_python.nc"
    command = f"korva.remap_file('{weights}', 'input.nc', '{python_out}'{command_options})"
    prefix = f"korva_remap --map {weights} input.nc {''.join(a + ' ' for a in arguments)}--output "
    padding = len(command) - len(prefix) - len(".nc")
    assert padding > 0
    program_out = "p" * padding + ".nc"
    program = _korva_remap(run_folder, ["--map", weights, "input.nc", *arguments, "--output",
                                        program_out])
    assert program.returncode == 0, program.stdout
    assert _history(program_out).startswith(f"{EPOCH_TEXT}: {prefix}{program_out} (korva ")

    lines = korva.remap_file(weights, "input.nc", python_out, **options)

    assert lines == program.stdout.replace(program_out, python_out)
    assert (lines == "") == options.get("quiet", False)
    old = "made up by make_example for the korva example"
    version = korva.__version__
    assert _history(python_out) == f"{EPOCH_TEXT}: {command} (korva {version}, map {weights})\n{old}"
    program_text = prefix + program_out
    assert len(program_text) == len(command)
    written = (run_folder / python_out).read_bytes()
    expected = (run_folder / program_out).read_bytes()
    blank = b" " * len(command)
    assert written.count(command.encode()) == 1
    assert expected.count(program_text.encode()) == 1
    assert written.replace(command.encode(), blank) == expected.replace(program_text.encode(),
                                                                         blank)


def test_the_format_and_compression_of_korva_remap(run_folder):
    # A netCDF-4 file checksums its headers, history included: the files are compared as read.
    program = _korva_remap(run_folder, ["--map", "weights_conservative.nc", "input.nc",
                                        "--format", "netcdf4", "--deflate", "4", "--quiet",
                                        "--output", "program.nc"])
    assert program.returncode == 0, program.stdout
    korva.remap_file("weights_conservative.nc", "input.nc", "python.nc", format="netcdf4",
                     deflate=4, quiet=True)
    with netCDF4.Dataset("program.nc") as expected, netCDF4.Dataset("python.nc") as written:
        assert written.data_model == expected.data_model == "NETCDF4"
        assert {k: v for k, v in written.__dict__.items() if k != "history"} == {
            k: v for k, v in expected.__dict__.items() if k != "history"}
        assert written.variables.keys() == expected.variables.keys()
        for name, variable in expected.variables.items():
            assert written[name].filters() == variable.filters(), name
            assert written[name].chunking() == variable.chunking(), name
            assert written[name].__dict__ == variable.__dict__, name
            assert written[name][...].tobytes() == variable[...].tobytes(), name
        assert expected["sst"].filters()["zlib"] and expected["sst"].filters()["shuffle"]
        assert expected["sst"].filters()["complevel"] == 4
    with pytest.raises(korva.Error) as error:
        korva.remap_file("weights_conservative.nc", "input.nc", "out.nc", format="classic",
                         deflate=4)
    assert str(error.value) == (
        "--deflate is given with --format classic: only the formats netcdf4 and "
        "netcdf4-classic compress")
    with pytest.raises(korva.Error) as error:
        korva.remap_file("weights_conservative.nc", "input.nc", "out.nc", format="hdf5")
    assert str(error.value).startswith("format must be classic, 64bit-offset, ")


def test_stops_raise_korva_error_and_leave_no_output(run_folder, monkeypatch):
    cases = [
        ({"variables": ["sst", "tos"]},
         "--variables names tos, which the input file input.nc does not hold"),
        ({"method": "nearest"},
         "method must be conservative, bilinear, bicubic or distwgt, not 'nearest'"),
    ]
    for options, message in cases:
        with pytest.raises(korva.Error) as error:
            korva.remap_file("weights_conservative.nc", "input.nc", "out.nc", **options)
        assert str(error.value) == message
        assert not (run_folder / "out.nc").exists()
    with pytest.raises(korva.Error) as error:
        korva.remap_file("missing.nc", "input.nc", "out.nc")
    assert "missing.nc" in str(error.value)
    with pytest.raises(TypeError, match="unexpected keyword argument 'threads'"):
        korva.remap_file("weights_conservative.nc", "input.nc", "out.nc", threads=2)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "today")
    with pytest.raises(korva.Error) as error:
        korva.remap_file("weights_conservative.nc", "input.nc", "out.nc")
    assert str(error.value) == (
        "SOURCE_DATE_EPOCH must be a whole number from 0 to 253402300799, not 'today'")
    assert not (run_folder / "out.nc").exists()


def test_weights_read_already_name_their_file(run_folder):
    weights = korva.Weights("weights_conservative.nc")
    korva.remap_file(weights, "input.nc", "out.nc", quiet=True)
    assert _history("out.nc").startswith(
        f"{EPOCH_TEXT}: korva.remap_file({weights.path!r}, 'input.nc', 'out.nc', quiet=True) "
        f"(korva {korva.__version__}, map {weights.path})\n")


def test_a_classic_input_gives_a_classic_output_after_netcdf4_python_wrote_a_file(run_folder):
    # netCDF4-python makes netCDF-4 the default format of the library it shares with korva.
    netCDF4.Dataset("other.nc", "w").close()
    korva.remap_file("weights_conservative.nc", "input.nc", "out.nc", quiet=True)
    with netCDF4.Dataset("out.nc") as file:
        assert file.data_model == "NETCDF3_CLASSIC"


def test_remaps_in_threads_at_once_write_what_one_writes(run_folder):
    korva.remap_file("weights_conservative.nc", "input.nc", "alone.nc", quiet=True)
    names = [f"out{n}.nc" for n in range(3)]
    with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
        list(pool.map(lambda name: korva.remap_file("weights_conservative.nc", "input.nc", name,
                                                    quiet=True), names))
    def sst(name):
        with netCDF4.Dataset(name) as file:
            file.set_auto_mask(False)
            return file["sst"][:]

    for name in names:
        assert sst(name).tobytes() == sst("alone.nc").tobytes()
