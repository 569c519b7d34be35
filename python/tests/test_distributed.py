"""A hundred levels in chunks of ten on a distributed.LocalCluster of two worker processes:
the in-memory result, with the weights read once by each worker; and a worker that finds
another weights file than the client read."""

import shutil

import dask.array
import distributed
import numpy as np
import pytest
import xarray as xr

import korva


def test_a_local_cluster_gives_the_in_memory_result_reading_the_weights_once_per_worker(
        example, tmp_path):
    weights = korva.Weights(example / "weights_conservative.nc")
    shutil.copy(example / "weights_conservative.nc", tmp_path / "replaced.nc")
    replaced = korva.Weights(tmp_path / "replaced.nc")
    shutil.copy(example / "weights_bilinear.nc", tmp_path / "replaced.nc")
    levels = np.random.default_rng(3).uniform(-2.0, 30.0, (100,) + weights.source_shape)
    expected = weights.remap(levels, fromregular=True)
    field = xr.DataArray(dask.array.from_array(levels, chunks=(10, -1, -1)),
                         dims=("time", "lat", "lon"), name="sst")

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            result = korva.remap(field, weights, fromregular=True).compute()
            loads = client.run(korva.weights_loads)
            with pytest.raises(korva.Error, match="is not the one these weights were read from"):
                korva.remap(field, replaced).compute()

    np.testing.assert_array_equal(result.values, expected)
    assert result.chunks is None and result.shape == (100, 15, 30)
    assert sorted(loads.values()) == [1, 1]
