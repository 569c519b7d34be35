"""NaN in the data marks a missing value: a cell that is NaN at a level takes part in that level
as an inactive one does, as the programs treat a value that the variable's _FillValue or
missing_value marks."""

import netCDF4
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


def _active_links_only(remap):
    """Keeps the links of remap from active source cells only."""
    active = remap.source.mask[remap.src_address - 1] == 1
    remap.src_address, remap.dst_address = remap.src_address[active], remap.dst_address[active]
    remap.weights = remap.weights[active]


@EXTRAPOLATE
def test_xarray_reads_a_fill_value_as_nan_and_remaps_as_the_programs(tmp_path, extrapolate):
    # Links from active source cells only, as a map made with the source mask has: a link from
    # an inactive cell applies that cell's value, the file's fill value in the program, NaN here.
    remap = random_map("conservative", "destarea", 3, 4, seed=30)
    _active_links_only(remap)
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


@pytest.mark.parametrize("dtype", ["f4", "f8", "i1", "i4", "u2", "i8"])
def test_masked_elements_are_missing_as_nan_is(tmp_path, dtype):
    write_weights(tmp_path / "weights.nc", small_map())
    weights = korva.Weights(tmp_path / "weights.nc")
    values = np.array([[[8, 100, 8], [100, 100, 8]], [[2, 6, 1], [4, 100, 3]]], dtype=dtype)
    masked = np.ma.masked_array(values, mask=values == 100)
    with_nan = np.where(values == 100, np.nan, values.astype(np.float64))
    result = weights.remap(masked)
    assert np.array_equal(result.view(np.uint64), weights.remap(with_nan).view(np.uint64))
    # The values of the first test, by hand.
    np.testing.assert_array_equal(result[0], [[8.0, 8.0], [np.nan, 8.0]])
    np.testing.assert_array_equal(result[1], [[4.0, 1.0], [(0.75 * 4.0) * (1.0 / 0.75), 3.0]])


def test_a_masked_array_from_netcdf4_remaps_as_the_programs_remap_the_file(tmp_path):
    # netCDF4 gives a variable with a _FillValue as a masked array; the values under the mask
    # (1e20 here) are no data. Links from active source cells only, as above.
    remap = random_map("conservative", "destarea", 1, 4, seed=31)
    _active_links_only(remap)
    write_weights(tmp_path / "weights.nc", remap)
    rng = np.random.default_rng(13)
    levels = rng.uniform(0.0, 30.0, (2,) + remap.source.shape)
    levels[rng.random(levels.shape) < 0.2] = 1e20
    write_input(tmp_path / "in.nc", levels, fill_value=1e20)
    written = run_program(tmp_path, tmp_path / "weights.nc", tmp_path / "in.nc", False, False)
    with netCDF4.Dataset(tmp_path / "in.nc") as file:
        field = file["field"][:]
    assert np.ma.is_masked(field)
    assert_same_bits(korva.Weights(tmp_path / "weights.nc").remap(field), written)


def _write_unsigned(path, stored, fill):
    """An input file of classic format whose field holds the signed integers stored, marked
    _Unsigned = "true", with the _FillValue fill of the same type, as xarray encodes unsigned
    integers there."""
    with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as file:
        file.createDimension("time", None)
        file.createDimension("lat", stored.shape[1])
        file.createDimension("lon", stored.shape[2])
        file.createVariable("time", "f8", ("time",))[:] = np.arange(stored.shape[0])
        field = file.createVariable("field", stored.dtype, ("time", "lat", "lon"),
                                    fill_value=fill)
        field.set_auto_maskandscale(False)
        field._Unsigned = "true"
        field[:] = stored


@pytest.mark.parametrize("decoded", [False, True], ids=["as stored", "decoded by xarray"])
@pytest.mark.parametrize("width", [1, 2, 4])
def test_unsigned_integers_of_a_classic_file(tmp_path, width, decoded):
    write_weights(tmp_path / "weights.nc", small_map())
    top = 2 ** (8 * width)
    # Unsigned values above the signed range, and the fill value top - 1, which the file stores
    # as -1: d1 = 0.5 (top - 56) + 0.5 * 100, d2 = s3 missing, d3 = 0.75 * 7 + 0.25 * 11.
    unsigned = np.array([[[top - 56, 100, top - 1], [7, 11, top - 3]]], dtype=np.int64)
    stored = np.where(unsigned >= top // 2, unsigned - top, unsigned).astype(f"i{width}")
    _write_unsigned(tmp_path / "in.nc", stored, np.array(-1, dtype=f"i{width}"))
    expected = np.array([[[0.5 * (top - 56) + 0.5 * 100, np.nan], [8.0, top - 3.0]]])

    written = run_program(tmp_path, tmp_path / "weights.nc", tmp_path / "in.nc", False, False)
    assert_same_bits(expected[0], written[0])
    field = xr.open_dataset(tmp_path / "in.nc", mask_and_scale=decoded).field
    assert ("_Unsigned" in field.attrs) == (not decoded)
    result = korva.remap(field, korva.Weights(tmp_path / "weights.nc"))
    assert_same_bits(result.values, written)
    assert not {"_FillValue", "missing_value", "_Unsigned"} & set(result.attrs)
