"""korva_remap's output as xarray opens it: the destination grid's coordinates, the rows the
right way up, the input's precision, and the values korva.remap gives for the same data."""

import subprocess

import numpy as np
import xarray as xr

import korva
from korva_files import build_dir


def test_xarray_opens_the_output_with_its_coordinates_the_right_way_up(example, tmp_path):
    # The example's field with its rows from north to south, as ERA5 lays them out, and the
    # latitude as its value, so that the north is where it is large.
    with xr.open_dataset(example / "input.nc") as source:
        flipped = source.isel(lat=slice(None, None, -1)).load()
    flipped["sst"] = (flipped.sst * 0 + flipped.lat).astype(np.float32)
    flipped.to_netcdf(tmp_path / "in.nc")
    weights = example / "weights_conservative.nc"
    run = subprocess.run(
        [build_dir() / "apps" / "korva_remap", "--map", weights, "in.nc", "--output", "out.nc"],
        cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout
    assert "its rows are read in the grid's order" in run.stdout

    with xr.open_dataset(tmp_path / "out.nc") as out:
        assert out.sst.dims == ("time", "lat", "lon")
        assert out.sst.dtype == np.float32
        assert out.lat.dims == ("lat",) and out.lon.dims == ("lon",)
        assert "lat" in out.sst.coords and "lon" in out.sst.coords
        assert out.lat.attrs["units"] == "degrees_north"
        assert out.lon.attrs["standard_name"] == "longitude"
        assert (np.diff(out.lat.values) > 0).all()
        zonal = out.sst.isel(time=0).mean("lon")
        assert zonal.sel(lat=slice(30, 90)).min() > 20
        assert zonal.sel(lat=slice(-90, -30)).max() < -20
        # The double korva.remap gives, rounded once to float.
        expected = korva.remap(flipped.sst, korva.Weights(weights), fromregular=True)
        np.testing.assert_array_equal(out.sst.values, expected.values.astype(np.float32))
