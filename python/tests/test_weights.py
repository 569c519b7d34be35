"""korva.Weights: what it reads from a weights file, the stops it raises as the programs print
them, and its pickle."""

import pickle
import subprocess

import netCDF4
import numpy as np
import pytest

import korva
from korva_files import build_dir, program_run, random_map, small_map, write_run_configuration
from korva_files import write_input, write_weights

# How the reader turns degrees into radians, and the output radians into degrees.
DEGREES_TO_RADIANS = 0.017453292519944444
PI = 3.14159265359


@pytest.mark.parametrize("conventions", ["KORVA", "TELV-KOB"])
def test_what_the_weights_hold(tmp_path, conventions):
    remap = random_map("bicubic", "none", 4, 3, seed=3, conventions=conventions)
    write_weights(tmp_path / "weights.nc", remap)
    weights = korva.Weights(tmp_path / "weights.nc")

    assert weights.title == "korva python test map"
    assert (weights.map_method, weights.normalization) == ("bicubic", "none")
    assert (weights.weights_per_link, weights.link_count) == (4, 60)
    assert (weights.source_shape, weights.destination_shape) == ((5, 8), (4, 5))
    np.testing.assert_array_equal(weights.source_mask, remap.source.mask.reshape(5, 8) == 1)
    np.testing.assert_array_equal(weights.destination_mask,
                                  remap.destination.mask.reshape(4, 5) == 1)
    for centres, expected in ((weights.destination_lat, remap.destination.center_lat),
                              (weights.destination_lon, remap.destination.center_lon)):
        degrees = expected.reshape(4, 5) * DEGREES_TO_RADIANS * 180.0 / PI
        assert np.array_equal(centres.view(np.uint64), degrees.view(np.uint64))


def test_every_map_method(tmp_path):
    for method in ("conservative", "bilinear", "bicubic", "distance_weighted"):
        write_weights(tmp_path / "weights.nc", small_map(map_method=method))
        assert korva.Weights(tmp_path / "weights.nc").map_method == method


def _program_lines(folder, weights_path, extrapolate=False, fromregular=False, infile=None):
    """What korva_use (korva_use_extrap) prints after the echo of its run configuration."""
    write_run_configuration(folder, weights_path, infile or folder / "no_input.nc", fromregular)
    return program_run(folder, extrapolate).stdout.split(" /\n", 1)[1]


def _set_global(path, name, value):
    with netCDF4.Dataset(path, "a") as file:
        file.setncattr(name, value)


def _other_generator_line(path):
    """The line before the stop of a file that holds links without the attributes the reader
    decodes."""
    return (f" The weights file {path} looks like another generator's map: korva_import {path} "
            "NEW.nc converts it (korva.Weights.imported in Python)\n")


# name: global attribute changed or map changed, the stop's message ({hint}: the line above)
BAD_WEIGHTS = {
    "normalisation": (("normalization", "everywhere"), "{hint}Invalid normalization option"),
    "map method": (("map_method", "Nearest"), "{hint}Invalid Map Type"),
    "convention": (("conventions", "KORVA-2"), "{hint}unknown output file convention"),
    "link address": (
        {"src_address": np.array([1, 2, 3, 4, 5, 9], dtype=np.int32)},
        "Link 6 has the source address 9 in src_address, outside the source grid's 1 to 6",
    ),
}


@pytest.mark.parametrize("name", BAD_WEIGHTS)
def test_a_stop_of_the_reader_is_the_programs(tmp_path, name):
    change, message = BAD_WEIGHTS[name]
    path = tmp_path / "weights.nc"
    if isinstance(change, dict):
        write_weights(path, small_map(**change))
    else:
        write_weights(path, small_map())
        _set_global(path, *change)
    message = message.format(hint=_other_generator_line(path))
    with pytest.raises(korva.Error) as error:
        korva.Weights(path)
    assert str(error.value) == message
    assert error.value.log + message + "\n" == _program_lines(tmp_path, path)


def test_a_missing_file(tmp_path):
    path = tmp_path / "missing.nc"
    with pytest.raises(korva.Error) as error:
        korva.Weights(path)
    assert str(error.value).startswith(f" Cannot open the weights file {path}\n")
    assert str(error.value).endswith("No such file or directory".ljust(80))
    assert error.value.log == ""
    assert _program_lines(tmp_path, path) == str(error.value) + "\n"


def test_the_log_is_what_the_program_prints(tmp_path):
    path = tmp_path / "weights.nc"
    write_weights(path, small_map())
    log = korva.Weights(path).log
    assert log.startswith(f" Reading remapping:korva python test map\n From file:{path}\n")
    # The program goes on to read its input, which is missing here.
    assert _program_lines(tmp_path, path).startswith(log + " Cannot open the input file ")


# name: the map, the stop's lines before its message, the message
BAD_REMAPS = {
    "bicubic, not regular": (
        small_map(map_method="bicubic", weights=np.ones((6, 4))),
        False,
        " Input grid is not regular, bicubic interpolation \n",
        "              is not possible : We stop ",
    ),
    "second order, one weight": (
        small_map(),
        True,
        "",
        "A second-order conservative remap needs 3 weights per link, the weights file has 1",
    ),
}


@pytest.mark.parametrize("name", BAD_REMAPS)
def test_a_stop_of_the_remap_is_the_programs(tmp_path, name):
    remap, fromregular, log, message = BAD_REMAPS[name]
    write_weights(tmp_path / "weights.nc", remap)
    with pytest.raises(korva.Error) as error:
        korva.Weights(tmp_path / "weights.nc").remap(np.zeros((2, 3)), fromregular=fromregular)
    assert (error.value.log, str(error.value)) == (log, message)
    write_input(tmp_path / "in.nc", np.zeros((1, 2, 3)))
    lines = _program_lines(tmp_path, tmp_path / "weights.nc", fromregular=fromregular,
                           infile=tmp_path / "in.nc")
    assert lines.endswith(log + message + "\n")


def test_a_pickle_holds_the_path_and_is_read_once_per_process(tmp_path):
    path = tmp_path / "weights.nc"
    write_weights(path, small_map())
    weights = korva.Weights(path)
    pickled = pickle.dumps(weights)
    assert len(pickled) < 200 + len(str(path))  # the path and the checksum, not the links
    loads = korva.weights_loads()
    first, second = pickle.loads(pickled), pickle.loads(pickled)
    assert korva.weights_loads() == loads  # read where first used
    levels = np.arange(6.0).reshape(2, 3)
    for restored in (first, second):
        assert (restored.path, restored.checksum) == (weights.path, weights.checksum)
        np.testing.assert_array_equal(restored.remap(levels), weights.remap(levels))
    assert korva.weights_loads() == loads + 1


def test_a_pickle_of_a_file_that_changed_or_went(tmp_path):
    path = tmp_path / "weights.nc"
    write_weights(path, small_map())
    changed = pickle.loads(pickle.dumps(korva.Weights(path)))
    write_weights(path, small_map(weights=np.full((6, 1), 0.5)))
    with pytest.raises(korva.Error, match="is not the one these weights were read from"):
        changed.remap(np.zeros((2, 3)))

    gone = pickle.loads(pickle.dumps(korva.Weights(path)))
    path.unlink()
    with pytest.raises(korva.Error, match="No such file or directory"):
        gone.link_count


def _generator_map(path, normalization=None, remap=None):
    """A weights file as another generator writes it: the links and grids of small_map (or
    remap), no conventions, a map method of its own, and the normalisation stated or not."""
    write_weights(path, remap or small_map())
    with netCDF4.Dataset(path, "a") as file:
        file.delncattr("conventions")
        file.delncattr("normalization")
        file.map_method = "Conservative"
        if normalization is not None:
            file.normalization = normalization


def _korva_import(folder, path, *options):
    """What korva_import prints importing path into imported.nc in folder."""
    return subprocess.run([build_dir() / "apps" / "korva_import", path, "imported.nc", *options],
                          cwd=folder, capture_output=True, text=True)


def test_another_generators_map_is_named_as_such_and_imported_in_memory(tmp_path):
    path = tmp_path / "map.nc"
    remap = random_map("conservative", "destarea", 3, 4, seed=40)
    remap.destination.frac[:] = 1.0  # so that the random weights' row sums can agree
    _generator_map(path, remap=remap)
    with pytest.raises(korva.Error) as error:
        korva.Weights(path)
    assert str(error.value) == (
        _other_generator_line(path)
        + f" Cannot read the attribute normalization of the weights file {path}\n"
        + " Error in netCDF: " + "NetCDF: Attribute not found".ljust(80))

    program = _korva_import(tmp_path, path, "--normalization", "none", "--force")
    assert program.returncode == 0, program.stdout
    imported = korva.Weights.imported(path, normalization="none", force=True)
    report, wrote = program.stdout.rsplit(" Wrote ", 1)
    assert imported.log == report
    from_file = korva.Weights(tmp_path / "imported.nc")
    for name in ("title", "map_method", "normalization", "weights_per_link", "link_count",
                 "source_shape", "destination_shape"):
        assert getattr(imported, name) == getattr(from_file, name), name
    for name in ("source_mask", "destination_mask", "destination_lat", "destination_lon"):
        assert np.array_equal(getattr(imported, name), getattr(from_file, name)), name
    levels = np.random.default_rng(41).uniform(-5.0, 5.0, (3,) + remap.source.shape)
    for fromregular in (False, True):
        assert np.array_equal(imported.remap(levels, fromregular=fromregular).view(np.uint64),
                              from_file.remap(levels, fromregular=fromregular).view(np.uint64))

    restored = pickle.loads(pickle.dumps(imported))
    assert restored.normalization == "none"
    np.testing.assert_array_equal(restored.remap(levels), imported.remap(levels))


@pytest.mark.parametrize("stated, options", [
    ("destarea", {}),  # the row sums of small_map, every fraction 1, agree with all three
    ("fracarea", {"method": "bilinear", "force": True}),
])
def test_an_import_in_memory_keeps_what_the_file_states(tmp_path, stated, options):
    _generator_map(tmp_path / "map.nc", stated)
    with pytest.raises(korva.Error, match="looks like another generator's map"):
        korva.Weights(tmp_path / "map.nc")
    imported = korva.Weights.imported(tmp_path / "map.nc", **options)
    assert imported.normalization == stated
    assert imported.map_method == options.get("method", "conservative")


def test_an_import_in_memory_refuses_what_korva_import_refuses(tmp_path):
    path = tmp_path / "map.nc"
    # Row sums of 0.5 where the file says fracarea.
    _generator_map(path, "fracarea", small_map(weights=np.full((6, 1), 0.5)))
    program = _korva_import(tmp_path, path)
    assert program.returncode == 1
    with pytest.raises(korva.Error) as error:
        korva.Weights.imported(path)
    assert error.value.log + str(error.value) + "\n" == program.stdout
    assert str(error.value).startswith(f"The weights file {path} says normalization 'fracarea'")

    with pytest.raises(korva.Error) as error:
        korva.Weights.imported(path, method="patch")
    assert str(error.value) == (
        "method must be conservative, bilinear, bicubic or distwgt, not 'patch'")
