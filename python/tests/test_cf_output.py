"""korva.remap gives what korva_remap writes for the same file, as xarray reads it:
the same values (float stays float, rounded once), coordinates, bounds, attributes, fill values
and unlimited dimension, and korva_remap's history line naming the call."""

import datetime
import subprocess

import netCDF4
import numpy as np
import pytest
import xarray as xr

import korva
from korva_files import build_dir, random_map, regular_grid, small_map, write_weights

EPOCH = 1700000000
EPOCH_TEXT = datetime.datetime.fromtimestamp(EPOCH, datetime.timezone.utc).strftime(
    "%Y-%m-%dT%H:%M:%SZ")


def _write_file(path, source, seed):
    """A CF file on the regular grid source, its rows from north to south: float, double and
    integer variables with their fill values and some missing cells, a time axis, a scalar."""
    rng = np.random.default_rng(seed)
    ny, nx = source.shape
    lat = source.center_lat.reshape(ny, nx)[::-1, 0]
    lon = source.center_lon.reshape(ny, nx)[0, :]
    with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as file:
        file.title = "korva test file"
        file.history = "written by the test"
        file.createDimension("time", None)
        file.createDimension("lat", ny)
        file.createDimension("lon", nx)
        time = file.createVariable("time", "f8", ("time",))
        time.units = "days since 2000-01-01"
        time[:] = [0.0, 1.0, 2.0]
        for name, values, units in (("lat", lat, "degrees_north"), ("lon", lon, "degrees_east")):
            coordinate = file.createVariable(name, "f8", (name,))
            coordinate.units = units
            coordinate[:] = values
        file.createVariable("depth", "f8", ())[:] = 5.0
        shape = (3, ny, nx)
        temp = file.createVariable("temp", "f4", ("time", "lat", "lon"), fill_value=-999.0)
        temp.units = "K"
        temp.long_name = "temperature"
        temp.valid_max = 400.0
        values = rng.uniform(270.0, 300.0, shape).astype(np.float32)
        values[0, 0, 0] = -999.0
        temp[:] = values
        salt = file.createVariable("salt", "f8", ("time", "lat", "lon"))
        salt.missing_value = 1e30
        values = rng.uniform(30.0, 40.0, shape)
        values[1, -1, 1] = 1e30
        salt[:] = values
        depth_index = file.createVariable("level", "i4", ("lat", "lon"), fill_value=-1)
        depth_index.valid_min = 0
        depth_index[:] = rng.integers(0, 50, (ny, nx)).astype(np.int32)


def _rank_1(size):
    grid = regular_grid(size, 1, 0.0, 0.0, 10.0)
    grid.dims = (size,)
    return grid


def _not_regular():
    grid = regular_grid(5, 4, 7.5, -22.5, 15.0)
    grid.center_lat[3] += 1.0
    return grid


# name: the map
MAPS = {
    "regular destination": lambda: small_map(),
    "destination of rows and columns": lambda: random_map("bilinear", "none", 1, 4, seed=3,
                                                          destination=_not_regular()),
    "destination of cells": lambda: random_map("distance_weighted", "none", 1, 2, seed=4,
                                               destination=_rank_1(7)),
}


@pytest.mark.parametrize("name", MAPS)
def test_the_dataset_korva_remap_writes(tmp_path, monkeypatch, name):
    remap = MAPS[name]()
    write_weights(tmp_path / "weights.nc", remap)
    _write_file(tmp_path / "in.nc", remap.source, seed=list(MAPS).index(name))
    monkeypatch.setenv("SOURCE_DATE_EPOCH", str(EPOCH))
    run = subprocess.run(
        [build_dir() / "apps" / "korva_remap", "--map", tmp_path / "weights.nc",
         tmp_path / "in.nc", "--output", tmp_path / "out.nc"], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout
    weights = korva.Weights(tmp_path / "weights.nc")
    dataset = xr.open_dataset(tmp_path / "in.nc")

    result = korva.remap(dataset, weights)

    assert result.attrs["history"] == (
        f"{EPOCH_TEXT}: korva.remap(data, weights) (korva {korva.__version__}, map "
        f"{weights.path})\nwritten by the test")
    assert result.temp.dtype == np.float32 and result.salt.dtype == np.float64
    assert result.level.dtype == np.float64 and "valid_min" not in result.level.attrs
    assert result.encoding["unlimited_dims"] == {"time"}
    with xr.open_dataset(tmp_path / "out.nc") as written:
        assert written.attrs["history"].startswith(f"{EPOCH_TEXT}: korva_remap --map ")
        expected = written.assign_attrs(history=result.attrs["history"])
        xr.testing.assert_identical(result, expected)
        for var in ("temp", "salt", "level"):
            for key in ("_FillValue", "missing_value"):
                assert repr(result[var].encoding.get(key)) == repr(
                    written[var].encoding.get(key)), (var, key)
        # Written by xarray, the result reads back as korva_remap's output reads.
        result.to_netcdf(tmp_path / "python.nc")
        with xr.open_dataset(tmp_path / "python.nc") as again:
            xr.testing.assert_identical(again, expected)
            assert again.encoding["unlimited_dims"] == {"time"}


def test_the_fill_values_by_hand(tmp_path):
    write_weights(tmp_path / "weights.nc", small_map())
    _write_file(tmp_path / "in.nc", small_map().source, seed=9)
    result = korva.remap(xr.open_dataset(tmp_path / "in.nc"), korva.Weights(tmp_path / "weights.nc"))
    assert result.temp.encoding == {"_FillValue": np.float32(-999.0)}
    # No _FillValue: the missing value of the programs, also as missing_value.
    assert result.salt.encoding == {"_FillValue": 1.0000000200408773e20,
                                    "missing_value": 1.0000000200408773e20}
    assert result.level.encoding == {"_FillValue": -1.0}


def test_a_data_array_keeps_float_and_gives_lazily_what_korva_remap_writes(example, tmp_path):
    sst = xr.open_dataset(example / "input.nc", chunks={"time": 2}).sst
    weights = korva.Weights(example / "weights_conservative.nc")
    result = korva.remap(sst, weights, fromregular=True)
    assert result.dtype == np.float32 and result.chunks == ((2, 2), (15,), (30,))
    assert result.lat.attrs == {"units": "degrees_north", "standard_name": "latitude",
                                "axis": "Y"}
    assert result.lon.attrs == {"units": "degrees_east", "standard_name": "longitude",
                                "axis": "X"}
    # The doubles of the remap, rounded once.
    doubles = weights.remap(sst.values, fromregular=True)
    assert np.array_equal(result.values, doubles.astype(np.float32), equal_nan=True)
    run = subprocess.run(
        [build_dir() / "apps" / "korva_remap", "--map", example / "weights_conservative.nc",
         example / "input.nc", "--output", tmp_path / "out.nc"], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout
    with xr.open_dataset(tmp_path / "out.nc") as written:
        # The same but for the coordinates' bounds, which a DataArray has no place for.
        xr.testing.assert_identical(result.compute().drop_vars(["lat", "lon"]),
                                    written.sst.drop_vars(["lat", "lon"]))
        for name in ("lat", "lon"):
            np.testing.assert_array_equal(result[name], written[name])
        assert result.encoding == {"_FillValue": written.sst.encoding["_FillValue"]}
