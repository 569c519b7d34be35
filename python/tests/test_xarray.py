"""korva.remap of xarray objects: the spatial dimensions, what is kept, the destination
coordinates, and dask."""

import numpy as np
import pytest
import xarray as xr

import korva
from korva_files import random_map, regular_grid, small_map, small_map_by_hand, write_weights


@pytest.fixture
def example_weights(example):
    return korva.Weights(example / "weights_conservative.nc")


def test_a_data_array_keeps_its_other_dimensions_coordinates_and_attributes(example,
                                                                           example_weights):
    sst = xr.open_dataset(example / "input.nc").sst
    result = korva.remap(sst, example_weights, fromregular=True, cf=False)

    assert result.dims == ("time", "lat", "lon") and result.shape == (4, 15, 30)
    assert result.name == "sst" and result.attrs == sst.attrs
    xr.testing.assert_identical(result.time, sst.time)
    # The centres as the programs write them, which round trips through radians leave a few
    # ulp off the grid's own.
    np.testing.assert_array_equal(result.lat, example_weights.destination_lat[:, 0])
    np.testing.assert_array_equal(result.lon, example_weights.destination_lon[0, :])
    np.testing.assert_allclose(result.lat, np.arange(-84.0, 85.0, 12.0), rtol=0, atol=1e-12)
    np.testing.assert_allclose(result.lon, np.arange(6.0, 355.0, 12.0), rtol=0, atol=1e-12)
    assert result.lat.attrs == {"units": "degrees_north", "standard_name": "latitude"}
    assert result.lon.attrs == {"units": "degrees_east", "standard_name": "longitude"}
    expected = example_weights.remap(sst.values, fromregular=True)
    np.testing.assert_array_equal(result.values, expected)


def test_a_dataset_remaps_the_variables_on_the_grid_and_passes_the_others(example,
                                                                          example_weights):
    dataset = xr.open_dataset(example / "input.nc")
    dataset["depth"] = ((), 5.0, {"units": "m"})
    dataset["bounds"] = (("time", "nv"), np.zeros((4, 2)))
    dataset["sst_by_lon"] = dataset.sst.transpose("lon", "time", "lat") * 2
    dataset["lat_bnds"] = (("lat", "nv"), np.zeros((36, 2)))
    result = korva.remap(dataset, example_weights, cf=False)

    assert list(result.data_vars) == ["sst", "depth", "bounds", "sst_by_lon"]
    assert result.attrs == dataset.attrs
    xr.testing.assert_identical(result.depth, dataset.depth)
    xr.testing.assert_identical(result.bounds, dataset.bounds)
    assert result.sst.dims == result.sst_by_lon.dims == ("time", "lat", "lon")
    np.testing.assert_array_equal(result.sst_by_lon, example_weights.remap(dataset.sst.values * 2))


def _array(levels, dims):
    return xr.DataArray(levels, dims=dims, name="field")


def test_the_spatial_dimensions_by_size_or_by_name(tmp_path):
    write_weights(tmp_path / "weights.nc", small_map())
    weights = korva.Weights(tmp_path / "weights.nc")
    levels = np.arange(24.0).reshape(4, 2, 3)

    by_size = korva.remap(_array(levels, ("time", "rows", "columns")), weights)
    assert by_size.dims == ("time", "lat", "lon")
    np.testing.assert_array_equal(by_size, small_map_by_hand(levels))

    # Sizes that do not tell: (a, d), (b, d) and (c, d) have the sizes (2, 3).
    unclear = _array(np.arange(24.0).reshape(2, 2, 2, 3), ("a", "b", "c", "d"))
    with pytest.raises(korva.Error, match="Several dimensions of the data have the source grid"):
        korva.remap(unclear, weights)
    named = korva.remap(unclear, weights, dims=("a", "d"))
    assert named.dims == ("b", "c", "lat", "lon")
    np.testing.assert_array_equal(named, small_map_by_hand(unclear.values.transpose(1, 2, 0, 3)))

    with pytest.raises(korva.Error) as error:
        korva.remap(_array(np.zeros((3, 2)), ("x", "y")), weights)
    assert str(error.value) == (
        "No dimensions of the data have the source grid's sizes (2, 3); the dimensions ('x', 'y') "
        "have them in the other order: name them in the grid's order with dims=('y', 'x')")
    with pytest.raises(korva.Error) as error:
        korva.remap(_array(np.zeros((3, 3)), ("x", "y")), weights)
    assert str(error.value) == "No dimensions of the data have the source grid's sizes (2, 3)"
    with pytest.raises(korva.Error, match=r"The dimensions \('x', 'y'\) have the sizes \(3, 2\)"):
        korva.remap(_array(np.zeros((3, 2)), ("x", "y")), weights, dims=("x", "y"))
    transposed = korva.remap(_array(levels[0].T, ("x", "y")), weights, dims=("y", "x"))
    np.testing.assert_array_equal(transposed, small_map_by_hand(levels[0]))


def test_destination_coordinates_of_a_grid_that_is_not_regular(tmp_path):
    remap = random_map("bilinear", "none", 1, 4, seed=1)
    remap.destination.center_lat[3] += 1.0
    write_weights(tmp_path / "weights.nc", remap)
    weights = korva.Weights(tmp_path / "weights.nc")
    result = korva.remap(_array(np.ones((2,) + remap.source.shape), ("t", "j", "i")), weights)

    assert result.dims == ("t", "y", "x")
    assert result.lat.dims == result.lon.dims == ("y", "x")
    np.testing.assert_array_equal(result.lat, weights.destination_lat)
    np.testing.assert_array_equal(result.lon, weights.destination_lon)
    assert result.lat.attrs["standard_name"] == "latitude"


def test_a_destination_grid_of_rank_1(tmp_path):
    remap = random_map("distance_weighted", "none", 1, 2, seed=2,
                       destination=regular_grid(7, 1, 0.0, 0.0, 10.0))
    remap.destination.dims = (7,)
    write_weights(tmp_path / "weights.nc", remap)
    weights = korva.Weights(tmp_path / "weights.nc")
    result = korva.remap(_array(np.ones(remap.source.shape), ("j", "i")), weights)
    assert result.dims == ("cell",) and result.lat.dims == ("cell",)


def test_dask_data_is_remapped_lazily_in_its_chunks(example, example_weights):
    sst = xr.open_dataset(example / "input.nc", chunks={"time": 1}).sst
    result = korva.remap(sst, example_weights, fromregular=True, extrapolate=True, cf=False)
    assert result.chunks == ((1, 1, 1, 1), (15,), (30,))
    expected = example_weights.remap(sst.values, fromregular=True, extrapolate=True)
    np.testing.assert_array_equal(result.compute().values, expected)


def test_spatial_chunks_are_refused(example, example_weights):
    sst = xr.open_dataset(example / "input.nc", chunks={"time": 1, "lat": 18}).sst
    with pytest.raises(korva.Error) as error:
        korva.remap(sst, example_weights)
    assert str(error.value) == (
        "The spatial dimensions of sst are split into chunks (lat: 2); korva remaps whole grids: "
        "rechunk them into one chunk each, e.g. .chunk({'lat': -1, 'lon': -1})"
    )
