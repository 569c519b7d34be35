"""Weights.remap gives, level for level and bit for bit, what korva_use and korva_use_extrap
write, NaN standing for the programs' missing value."""

import netCDF4
import numpy as np
import pytest

import korva
from korva_files import assert_same_bits, random_map, regular_grid, run_program, write_input
from korva_files import write_weights

EXTRAPOLATE = pytest.mark.parametrize("extrapolate", [False, True], ids=["use", "use_extrap"])


@EXTRAPOLATE
@pytest.mark.parametrize("map_name, fromregular", [("conservative", True), ("bilinear", False)])
def test_the_shipped_example(example, tmp_path, map_name, fromregular, extrapolate):
    weights_path = example / f"weights_{map_name}.nc"
    with netCDF4.Dataset(example / "input.nc") as file:
        file.set_auto_mask(False)
        sst = np.asarray(file["sst"][:])
    written = run_program(tmp_path, weights_path, example / "input.nc", fromregular, extrapolate,
                          var="sst")
    result = korva.Weights(weights_path).remap(sst, fromregular=fromregular,
                                               extrapolate=extrapolate)
    assert_same_bits(result, written)


def _unstructured(size, seed):
    """A destination grid of rank 1: size cells scattered over the source grid's region."""
    rng = np.random.default_rng(seed)
    grid = regular_grid(size, 1, 0.0, 0.0, 1.0, rng, inactive=0.1)
    grid.dims = (size,)
    grid.center_lat = rng.uniform(-20.0, 20.0, size)
    grid.center_lon = rng.uniform(5.0, 75.0, size)
    return grid


# name: map method, normalisation, weights per link, links per destination cell, convention,
# fromregular, input type, destination grid
CASES = {
    "conservative first order": ("conservative", "destarea", 3, 4, "KORVA", False, "f4", None),
    "conservative second order": ("conservative", "none", 3, 4, "KORVA", True, "f8", None),
    "conservative second order, TELV-KOB": (
        "conservative", "fracarea", 3, 4, "TELV-KOB", True, "f4", None),
    "conservative, 1 weight, TELV-KOB": (
        "conservative", "destarea", 1, 3, "TELV-KOB", False, "i4", None),
    "bilinear": ("bilinear", "none", 1, 4, "TELV-KOB", False, "f4", None),
    "bilinear, fromregular": ("bilinear", "destarea", 1, 4, "KORVA", True, "f8", None),
    "bicubic second order": ("bicubic", "destarea", 4, 4, "KORVA", True, "f4", None),
    "bicubic second order, TELV-KOB": ("bicubic", "fracarea", 4, 4, "TELV-KOB", True, "f8", None),
    "distance weighted": ("distance_weighted", "fracarea", 1, 3, "KORVA", False, "f8", None),
    "distance weighted, rank-1 destination": (
        "distance_weighted", "none", 1, 3, "TELV-KOB", False, "f4", _unstructured(17, 5)),
}


@EXTRAPOLATE
@pytest.mark.parametrize("name", CASES)
def test_small_maps_of_every_kind(tmp_path, name, extrapolate):
    method, normalization, num_wts, links, conventions, fromregular, dtype, destination = (
        CASES[name])
    remap = random_map(method, normalization, num_wts, links, seed=list(CASES).index(name),
                       conventions=conventions, destination=destination)
    write_weights(tmp_path / "weights.nc", remap)
    rng = np.random.default_rng(7)
    levels = (rng.uniform(-100.0, 100.0, (3,) + remap.source.shape)).astype(dtype)
    write_input(tmp_path / "in.nc", levels)

    written = run_program(tmp_path, tmp_path / "weights.nc", tmp_path / "in.nc", fromregular,
                          extrapolate)
    result = korva.Weights(tmp_path / "weights.nc").remap(
        levels, fromregular=fromregular, extrapolate=extrapolate)
    assert result.shape == (3,) + remap.destination.shape
    assert_same_bits(result, written.reshape(result.shape))
    # Cells of both kinds, with data and without (korva_use_extrap fills them all here).
    assert np.isfinite(result).any()
    assert np.isnan(result).any() != extrapolate
