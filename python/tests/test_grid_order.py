"""korva.remap puts data in the grid's order by its coordinates: latitudes that run against the
grid's rows are reversed, longitudes that are the grid's columns from another start are rolled
round, and data on neither order of the grid raises korva.Error with the programs' words."""

import netCDF4
import numpy as np
import pytest
import xarray as xr

import korva
from korva_files import regular_grid, small_map, small_map_by_hand, write_weights

# The source grid of small_map: rows at latitudes -5 and 5, columns at longitudes 10, 20, 30.
LAT = np.array([-5.0, 5.0])
LON = np.array([10.0, 20.0, 30.0])
NORTH = {"units": "degrees_north"}
EAST = {"units": "degrees_east"}


@pytest.fixture
def weights(tmp_path):
    write_weights(tmp_path / "weights.nc", small_map())
    return korva.Weights(tmp_path / "weights.nc")


def _field(values, lat, lon, lat_attrs=NORTH, lon_attrs=EAST):
    return xr.DataArray(
        values, dims=("time", "lat", "lon"), name="field",
        coords={"lat": ("lat", lat, lat_attrs), "lon": ("lon", lon, lon_attrs)},
    )


# Three levels in the grid's order, of values that the hand formula gives exactly (three, so
# that only lat and lon have the grid's sizes).
LEVELS = np.arange(18.0).reshape(3, 2, 3) * 4 - 7


@pytest.mark.parametrize("rows", ["as the grid", "north to south"])
@pytest.mark.parametrize("columns", [[0, 1, 2], [1, 2, 0], [2, 0, 1]])
def test_reversed_rows_and_shifted_columns_are_put_in_the_grid_order(weights, rows, columns):
    # The data holds grid row j at row j, or at 1 - j; grid column columns[m] at column m.
    data = LEVELS[:, :, columns]
    if rows == "north to south":
        data = data[:, ::-1, :]
    lat = LAT if rows == "as the grid" else LAT[::-1]
    result = korva.remap(_field(data, lat, LON[columns]), weights)
    expected = small_map_by_hand(LEVELS)
    assert np.array_equal(result.values.view(np.uint64), expected.view(np.uint64))


def test_a_dataset_and_dask_data_are_put_in_the_grid_order(weights):
    data = LEVELS[:, ::-1, :][:, :, [2, 0, 1]]
    field = _field(data, LAT[::-1], LON[[2, 0, 1]])
    dataset = xr.Dataset({"field": field, "twice": field * 2})
    result = korva.remap(dataset.chunk({"time": 1}), weights).compute()
    np.testing.assert_array_equal(result.field, small_map_by_hand(LEVELS))
    np.testing.assert_array_equal(result.twice, small_map_by_hand(LEVELS * 2))


def test_a_file_of_longitudes_from_minus_180_on_a_grid_from_0(tmp_path):
    # Columns at 0, 90, 180 and 270; the file's at -180, -90, 0 and 90: grid columns 2, 3, 0, 1.
    remap = small_map(source=regular_grid(4, 2, 0.0, -5.0, 90.0))
    write_weights(tmp_path / "weights.nc", remap)
    weights = korva.Weights(tmp_path / "weights.nc")
    levels = np.arange(24.0).reshape(3, 2, 4) - 3
    with netCDF4.Dataset(tmp_path / "in.nc", "w", format="NETCDF3_CLASSIC") as file:
        file.createDimension("time", None)
        file.createDimension("lat", 2)
        file.createDimension("lon", 4)
        file.createVariable("time", "f8", ("time",))[:] = [0.0, 1.0, 2.0]
        lat = file.createVariable("lat", "f8", ("lat",))
        lat.units = "degrees_north"
        lat[:] = [-5.0, 85.0]
        lon = file.createVariable("lon", "f8", ("lon",))
        lon.units = "degrees_east"
        lon[:] = [-180.0, -90.0, 0.0, 90.0]
        file.createVariable("field", "f8", ("time", "lat", "lon"))[:] = levels[:, :, [2, 3, 0, 1]]
    field = xr.open_dataset(tmp_path / "in.nc").field
    result = korva.remap(field, weights)
    rolled_back = np.roll(field.values, 2, axis=-1)
    np.testing.assert_array_equal(rolled_back, levels)
    assert np.array_equal(result.values.view(np.uint64),
                          weights.remap(rolled_back).view(np.uint64))


@pytest.mark.parametrize("lat, lon, message", [
    ([0.0, 10.0], LON,
     "The latitudes lat of the data run from 0 to 10, the rows of the source grid from -5 to 5: "
     "they agree in neither order, the data is not on the source grid of the weights file"),
    (LAT, [15.0, 25.0, 35.0],
     "The longitudes lon of the data run from 15 to 35, the columns of the source grid from 10 "
     "to 30: they agree neither as they are nor shifted, the data is not on the source grid of "
     "the weights file"),
    (LAT, [30.0, 20.0, 10.0],
     "The longitudes lon of the data run from 30 to 10, the columns of the source grid from 10 "
     "to 30: they agree neither as they are nor shifted, the data is not on the source grid of "
     "the weights file"),
])
def test_data_on_no_order_of_the_grid_raises(weights, lat, lon, message):
    with pytest.raises(korva.Error) as error:
        korva.remap(_field(LEVELS, np.array(lat), np.array(lon)), weights)
    assert str(error.value) == message


def test_coordinates_in_other_units_and_plain_arrays_are_taken_in_the_grid_order(weights):
    data = LEVELS[:, ::-1, :]
    expected = small_map_by_hand(data)
    not_degrees = _field(data, LAT[::-1], LON, {"units": "degrees"}, {"units": "m"})
    np.testing.assert_array_equal(korva.remap(not_degrees, weights), expected)
    without = xr.DataArray(data, dims=("time", "y", "x"))
    np.testing.assert_array_equal(korva.remap(without, weights), expected)
    np.testing.assert_array_equal(weights.remap(data), expected)
