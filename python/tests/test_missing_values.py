"""NaN in the data marks a missing value: a cell that is NaN at a level takes part in that level
as an inactive one does, as the programs treat a value that the variable's _FillValue or
missing_value marks."""

import numpy as np
import pytest
import xarray as xr

import korva
from korva_files import assert_same_bits, random_map, run_program, small_map, write_input
from korva_files import write_weights

EXTRAPOLATE = pytest.mark.parametrize("extrapolate", [False, True], ids=["use", "use_extrap"])


def test_the_mean_of_the_valid_sources_by_hand(tmp_path):
    # d1 = 0.5 s1 + 0.5 s2, d2 = s3, d3 = 0.75 s4 + 0.25 s5, d4 = s6; s2, s4, s5 missing.
    write_weights(tmp_path / "weights.nc", small_map())
    weights = korva.Weights(tmp_path / "weights.nc")
    levels = np.array([[[8.0, np.nan, 8.0], [np.nan, np.nan, 8.0]],
                       [[2.0, 6.0, 1.0], [4.0, np.nan, 3.0]]])
    # Level 1: d1 from s1 alone, 0.5 * 8 times its coverage over the level's, 1 / 0.5; d3 has no
    # valid source. Level 2: d3 = 0.75 * 4 times 1 / 0.75.
    expected = np.array([[[(0.5 * 8.0) * (1.0 / 0.5), 8.0], [np.nan, 8.0]],
                         [[4.0, 1.0], [(0.75 * 4.0) * (1.0 / 0.75), 3.0]]])
    np.testing.assert_array_equal(weights.remap(levels), expected)
    # korva_use_extrap fills d3 from the nearest source valid at the level: s1 (centre 10, -5)
    # is nearer to d3 (15, 5) than s3 and s6 (30, -5 and 30, 5).
    filled = weights.remap(levels[:1], extrapolate=True)
    np.testing.assert_array_equal(filled, [[[8.0, 8.0], [8.0, 8.0]]])


# name: map method, normalisation, weights per link, fromregular
MAPS = {
    "conservative first order": ("conservative", "destarea", 1, False),
    "conservative second order": ("conservative", "none", 3, True),
    "bicubic": ("bicubic", "fracarea", 4, True),
    "bilinear": ("bilinear", "none", 1, False),
}


@EXTRAPOLATE
@pytest.mark.parametrize("name", MAPS)
def test_nan_fills_as_the_programs_treat_a_nan_fill_value(tmp_path, name, extrapolate):
    method, normalization, num_wts, fromregular = MAPS[name]
    remap = random_map(method, normalization, num_wts, 4, seed=list(MAPS).index(name) + 20)
    write_weights(tmp_path / "weights.nc", remap)
    rng = np.random.default_rng(11)
    levels = rng.uniform(-10.0, 10.0, (4,) + remap.source.shape).astype(np.float32)
    levels[1][rng.random(remap.source.shape) < 0.3] = np.nan  # some cells of level 2
    levels[2] = np.nan  # all of level 3; level 1 and 4 hold none
    write_input(tmp_path / "in.nc", levels, fill_value=np.float32(np.nan))

    written = run_program(tmp_path, tmp_path / "weights.nc", tmp_path / "in.nc", fromregular,
                          extrapolate)
    result = korva.Weights(tmp_path / "weights.nc").remap(
        levels, fromregular=fromregular, extrapolate=extrapolate)
    assert_same_bits(result, written)


@EXTRAPOLATE
def test_xarray_reads_a_fill_value_as_nan_and_remaps_as_the_programs(tmp_path, extrapolate):
    # Links from active source cells only, as a map made with the source mask has: a link from
    # an inactive cell applies that cell's value, the file's fill value in the program, NaN here.
    remap = random_map("conservative", "destarea", 3, 4, seed=30)
    active = remap.source.mask[remap.src_address - 1] == 1
    remap.src_address, remap.dst_address = remap.src_address[active], remap.dst_address[active]
    remap.weights = remap.weights[active]
    write_weights(tmp_path / "weights.nc", remap)
    rng = np.random.default_rng(12)
    levels = rng.uniform(0.0, 30.0, (3,) + remap.source.shape)
    levels[rng.random(levels.shape) < 0.2] = -999.0
    write_input(tmp_path / "in.nc", levels, fill_value=-999.0)

    written = run_program(tmp_path, tmp_path / "weights.nc", tmp_path / "in.nc", True,
                          extrapolate)
    field = xr.open_dataset(tmp_path / "in.nc").field
    result = korva.remap(field, korva.Weights(tmp_path / "weights.nc"), fromregular=True,
                         extrapolate=extrapolate)
    assert_same_bits(result.values, written)
