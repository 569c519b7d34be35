"""korva for numpy, xarray and dask: the remap of the programs korva_use and
korva_use_extrap on the same library, with the same results to the last bit.

    weights = korva.Weights("weights.nc")
    result = weights.remap(field)            # numpy, the source grid on the last axes
    remapped = korva.remap(dataset, weights) # xarray, lazily on dask-backed data
    korva.remap_file("weights.nc", "in.nc", "out.nc")  # a whole file, as korva_remap

korva.__version__ is the version of korva, the one its programs print.
"""

from ._korva import Error, __version__
from ._weights import Weights, weights_loads
from ._files import remap_file
from ._xarray import remap

__all__ = ["Error", "Weights", "remap", "remap_file", "weights_loads"]
