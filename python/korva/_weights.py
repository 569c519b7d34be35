"""The weights of a remapping, read by the programs' reader, and their remap of numpy arrays."""

import hashlib
import os
import sys
import threading

import numpy as np

from . import _korva
from ._korva import Error

# Weights that arrived by pickle, by path and checksum: a dask worker reads each weights file
# once and keeps it for every task of the process. One restore at a time, so that the threads
# of a worker wait for the one read.
_restored = {}
_restoring = threading.Lock()
_loads = 0
_loads_lock = threading.Lock()


def weights_loads():
    """The number of weights files this process has read."""
    return _loads


# korva's own calls of the netCDF library, one at a time: korva.remap_file makes them without
# the interpreter lock.
_korva_netcdf = threading.Lock()


def _netcdf_lock():
    """The lock of korva's calls of the netCDF library, with the one xarray holds around its
    own once xarray is in use.

    The library is not thread-safe: a dask worker may be reading a data file through xarray in
    one thread while weights arrive in another, and a remap_file runs without the interpreter
    lock.
    """
    if "xarray" not in sys.modules:
        return _korva_netcdf
    from xarray.backends import locks

    return locks.combine_locks([_korva_netcdf, locks.NETCDFC_LOCK, locks.HDF5_LOCK])


def _checksum(descriptor):
    """The SHA-256 of the file open as descriptor, which it closes."""
    digest = hashlib.sha256()
    with os.fdopen(descriptor, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _read(path, expected_checksum=None, imported=None):
    """Reads the weights file at path, or imports it with the options imported (method,
    normalization, force) as korva_import does; returns it with the SHA-256 of the file read,
    which must be expected_checksum when that is given."""
    global _loads
    with _netcdf_lock():
        if imported is None:
            file, descriptor = _korva.read_weights(path)
        else:
            file, descriptor = _korva.import_weights(path, *imported)
    checksum = _checksum(descriptor)
    if expected_checksum is not None and checksum != expected_checksum:
        raise Error(
            f"The weights file {path} is not the one these weights were read from: its SHA-256 "
            f"is {checksum}, not {expected_checksum}"
        )
    with _loads_lock:
        _loads += 1
    return file, checksum


def _restored_file(path, checksum, imported):
    """The weights file of a pickle: read once per process, then taken from the cache."""
    key = (path, checksum, imported)
    with _restoring:
        file = _restored.get(key)
        if file is None:
            file, _ = _read(path, checksum, imported)
            _restored[key] = file
    return file


def _restore(path, checksum, imported=None):
    """Weights from a pickle, whose file is read where they are first used: in a dask worker,
    by a task, which a failure then fails, and not by the worker's event loop, where a failure
    would end the worker and a long read would hold up its messages."""
    weights = Weights.__new__(Weights)
    weights.path, weights.checksum, weights._loaded = path, checksum, None
    weights._imported = imported
    return weights


def _local_path(path):
    """The absolute path of the weights file path names; korva.Error for what names none."""
    try:
        path = os.fspath(path)
    except TypeError:
        raise Error(
            f"korva.Weights takes the path of a weights file, not {type(path).__name__}"
        ) from None
    # Before the path is made absolute, which would make a URL look like a path.
    _korva.check_local_path(path)
    return os.path.abspath(path)


# The words of korva_import's --method, and the name Weights.map_method gives the last.
_METHOD_WORDS = {"distance_weighted": "distwgt"}


class Weights:
    """A remapping read from a weights file of either convention, "KORVA" or "TELV-KOB".

    The file is read and checked as korva_use reads it; a stop of the reader raises korva.Error
    with the message the program prints, and the lines the reader prints are kept in log.

    A file made by another generator, which lacks the attributes the reader needs, is read by
    Weights.imported as korva_import would convert it.

    Weights pickle as the file's path and checksum: a process that unpickles them (a dask
    worker) reads the file at their first use, once for the process, and raises korva.Error
    when the file there is no longer the same.
    """

    def __init__(self, path):
        self.path = _local_path(path)
        self._imported = None
        self._loaded, self.checksum = _read(self.path)

    @classmethod
    def imported(cls, path, method=None, normalization=None, force=False):
        """The weights of the file at path imported in memory as korva_import imports it: the
        same evidence, the same refusals (raised as korva.Error), the same report, in log.

        method ("conservative", "bilinear", "bicubic", "distwgt" or "distance_weighted"),
        normalization ("none", "destarea", "fracarea") and force are korva_import's options
        --method, --normalization and --force.
        """
        weights = cls.__new__(cls)
        weights.path = _local_path(path)
        method = "" if method is None else _METHOD_WORDS.get(method, method)
        weights._imported = (method, normalization or "", bool(force))
        weights._loaded, weights.checksum = _read(weights.path, imported=weights._imported)
        return weights

    @property
    def _file(self):
        if self._loaded is None:
            self._loaded = _restored_file(self.path, self.checksum, self._imported)
        return self._loaded

    def __reduce__(self):
        return (_restore, (self.path, self.checksum, self._imported))

    def __repr__(self):
        return (
            f"<korva.Weights {self.map_method} {self.source_shape} -> "
            f"{self.destination_shape}, {self.link_count} links, from {self.path}>"
        )

    @property
    def log(self):
        """The lines the reader printed, as korva_use prints them."""
        return self._file.log

    @property
    def title(self):
        return self._file.title

    @property
    def map_method(self):
        """"conservative", "bilinear", "bicubic" or "distance_weighted"."""
        return self._file.map_method

    @property
    def normalization(self):
        """"none", "destarea" or "fracarea"."""
        return self._file.normalization

    @property
    def weights_per_link(self):
        return self._file.weights_per_link

    @property
    def link_count(self):
        return self._file.link_count

    @property
    def source_shape(self):
        """The source grid's extents, slowest first: (ny, nx) for a grid of rows and columns."""
        return self._file.source_shape

    @property
    def destination_shape(self):
        """The destination grid's extents, slowest first."""
        return self._file.destination_shape

    @property
    def source_mask(self):
        """True where a source cell takes part in the remapping."""
        return self._file.source_mask

    @property
    def destination_mask(self):
        """True where a destination cell takes part in the remapping."""
        return self._file.destination_mask

    @property
    def destination_lat(self):
        """The destination cell centres' latitudes in degrees, as the programs write them."""
        return self._file.destination_lat

    @property
    def destination_lon(self):
        """The destination cell centres' longitudes in degrees, as the programs write them."""
        return self._file.destination_lon

    def remap(self, array, *, fromregular=False, extrapolate=False):
        """Remaps array, whose last axes are the source grid (one axis for a grid of rank 1),
        to a float64 array whose last axes are the destination grid, leading axes kept.

        Each 2-D slice is what korva_use writes for that level (korva_use_extrap with
        extrapolate=True), with NaN where the program writes its missing value.
        fromregular declares the source grid a regular longitude-latitude grid, as in
        korva_use_in: conservative and bicubic maps are then applied second order.
        The array may hold float32, float64 or integers; every value is widened to double
        exactly, and an integer that a double cannot hold raises korva.Error. NaN, and the
        masked elements of a masked array, are missing values. The last axes must be in the
        grid's order, rows (south to north as the grid has them) then columns from the grid's
        first longitude: an array carries no coordinates to tell otherwise.
        """
        return self._remap(array, fromregular, extrapolate, ())

    def _remap(self, array, fromregular, extrapolate, missing):
        """remap, with missing the values of the data's missing-data attributes (each an array,
        converted to the data's type as the programs convert _FillValue and missing_value)."""
        values = np.asarray(np.ma.getdata(array))
        mask = np.ma.getmaskarray(array) if np.ma.is_masked(array) else None
        grid = _grid_shape(self.source_shape, "source")
        destination = _grid_shape(self.destination_shape, "destination")
        if values.shape[values.ndim - len(grid) :] != grid:
            transposed = len(grid) == 2 and values.shape[values.ndim - 2 :] == grid[::-1]
            raise Error(
                f"The array of shape {values.shape} does not end in the source grid's shape "
                f"{grid}"
                + (
                    ": its last two axes are the grid's in the other order, (x, y); swap them, "
                    "e.g. with array.swapaxes(-1, -2)"
                    if transposed
                    else ""
                )
            )
        kind, size = values.dtype.kind, values.dtype.itemsize
        if not (kind in "iu" or kind == "f" and size in (4, 8)):
            raise Error(
                f"The array holds {values.dtype}: korva remaps float32, float64 and integers"
            )
        if not values.dtype.isnative:
            values = values.astype(values.dtype.newbyteorder("="))
        leading = values.shape[: values.ndim - len(grid)]
        stack = (int(np.prod(leading)), int(np.prod(grid)))
        levels = np.ascontiguousarray(values.reshape(stack))
        if mask is not None:
            mask = np.ascontiguousarray(mask.reshape(stack))
        result = _korva.remap(self._file, levels, mask, list(missing), fromregular, extrapolate)
        return result.reshape(leading + destination)


def _grid_shape(shape, which):
    if len(shape) not in (1, 2):
        raise Error(f"The {which} grid has rank {len(shape)}: korva remaps grids of rank 1 or 2")
    return shape
