"""Weights.remap of numpy arrays: the source grid on the last axes, any leading axes, every
input type widened exactly, and the arrays it refuses."""

import concurrent.futures

import numpy as np
import pytest

import korva
from korva_files import Map, regular_grid, small_map, small_map_by_hand, write_weights


@pytest.fixture
def weights(tmp_path):
    write_weights(tmp_path / "weights.nc", small_map())
    return korva.Weights(tmp_path / "weights.nc")


# Values the hand formula gives exactly (halves and quarters of small integers).
def _levels(shape, dtype):
    return (np.arange(np.prod(shape)).reshape(shape) % 23 * 4 - 40).astype(dtype)


@pytest.mark.parametrize("dtype", ["f4", "f8", ">f8", "i1", "i2", "i4", "i8", "u1", "u2", "u4",
                                   "u8"])
def test_leading_axes_and_every_input_type(weights, dtype):
    if dtype.startswith("u"):
        levels = np.abs(_levels((4, 3, 2, 3), "i8")).astype(dtype)
    else:
        levels = _levels((4, 3, 2, 3), dtype)
    result = weights.remap(levels)
    assert result.dtype == np.float64
    assert result.shape == (4, 3, 2, 2)
    np.testing.assert_array_equal(result, small_map_by_hand(levels.astype(np.float64)))
    # Each slice is the remap of that slice alone.
    np.testing.assert_array_equal(result[2, 1], weights.remap(levels[2, 1]))


def test_any_layout_of_the_input(weights):
    levels = _levels((2, 3, 5), "f8")
    strided = levels[..., ::2, ::2]  # (2, 2, 3), neither contiguous nor of its own
    transposed = np.ascontiguousarray(levels[..., :2, :3].transpose(1, 2, 0)).transpose(2, 0, 1)
    for values in (strided, transposed):
        before = values.copy()
        np.testing.assert_array_equal(weights.remap(values), small_map_by_hand(values))
        np.testing.assert_array_equal(values, before)


def test_no_leading_axes_and_empty_ones(weights):
    assert weights.remap(_levels((2, 3), "f8")).shape == (2, 2)
    assert weights.remap(np.zeros((0, 5, 2, 3))).shape == (0, 5, 2, 2)
    assert weights.remap([[1, 2, 3], [4, 5, 6]]).tolist() == [[1.5, 3.0], [4.25, 6.0]]


def test_64_bit_integers_only_where_a_double_holds_them(weights):
    levels = np.zeros((2, 3), dtype=np.int64)
    levels[1, 2] = 2**60  # a double holds it exactly
    levels[0, 2] = -(2**63)
    result = weights.remap(levels)
    assert result[1, 1] == 2.0**60 and result[0, 1] == -(2.0**63)
    for dtype, value in (("i8", 2**53 + 1), ("i8", 2**63 - 1), ("u8", 2**64 - 1)):
        levels = np.zeros((2, 3), dtype=dtype)
        levels[0, 1] = value
        with pytest.raises(korva.Error) as error:
            weights.remap(levels)
        assert str(error.value) == f"The input value {value} cannot be widened to double exactly"


@pytest.mark.parametrize("shape", [(2, 2), (3, 2), (4, 3, 2), (6,), ()])
def test_a_wrong_grid_shape(weights, shape):
    with pytest.raises(korva.Error) as error:
        weights.remap(np.zeros(shape))
    transposed = shape[-2:] == (3, 2)
    assert str(error.value) == (
        f"The array of shape {shape} does not end in the source grid's shape (2, 3)"
        + (": its last two axes are the grid's in the other order, (x, y); swap them, e.g. with "
           "array.swapaxes(-1, -2)" if transposed else ""))


@pytest.mark.parametrize("dtype", ["f2", "f16", "c16", "?", "O", "U3"])
def test_types_that_are_not_remapped(weights, dtype):
    with pytest.raises(korva.Error, match="korva remaps float32, float64 and integers"):
        weights.remap(np.zeros((2, 3), dtype=dtype))


def test_a_source_grid_of_rank_1_is_the_last_axis(tmp_path):
    remap = small_map()
    remap.source.dims = (6,)
    write_weights(tmp_path / "weights.nc", remap)
    weights = korva.Weights(tmp_path / "weights.nc")
    assert weights.source_shape == (6,)
    levels = _levels((5, 6), "f4")
    np.testing.assert_array_equal(weights.remap(levels),
                                  small_map_by_hand(levels.reshape(5, 2, 3).astype("f8")))
    with pytest.raises(korva.Error):
        weights.remap(levels.reshape(5, 2, 3))


def test_missing_destination_cells_are_nan(tmp_path):
    # Source cell 3 inactive: destination 2, reached only from it, has no data; destination 4
    # is inactive itself.
    remap = small_map()
    remap.source.mask[2] = 0
    remap.destination.mask[3] = 0
    write_weights(tmp_path / "weights.nc", remap)
    result = korva.Weights(tmp_path / "weights.nc").remap(np.full((2, 3), 8.0))
    np.testing.assert_array_equal(result, [[8.0, np.nan], [8.0, np.nan]])


def test_remaps_in_threads_at_once(example):
    # Each remap takes working arrays of its own from the weights, donors included.
    weights = korva.Weights(example / "weights_conservative.nc")
    levels = np.random.default_rng(5).uniform(0.0, 30.0, (16, 5) + weights.source_shape)
    one_by_one = [weights.remap(block, fromregular=True, extrapolate=True) for block in levels]
    with concurrent.futures.ThreadPoolExecutor(4) as threads:
        at_once = list(threads.map(
            lambda block: weights.remap(block, fromregular=True, extrapolate=True), levels))
    for alone, together in zip(one_by_one, at_once):
        np.testing.assert_array_equal(alone, together)
