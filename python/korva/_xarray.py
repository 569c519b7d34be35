"""korva.remap: the remap of xarray objects, lazily on dask-backed data."""

import itertools

import numpy as np

from . import _korva
from ._korva import Error
from ._weights import Weights

# The attributes of the destination coordinates that korva.remap gives with cf=False.
_PLAIN_COORD_ATTRS = ("units", "standard_name")
# The source grid's dimensions while a variable is remapped.
_SOURCE_NAMES = ("korva_source_0", "korva_source_1")
# The attributes of data read without xarray's decoding that say how its values are stored:
# they are applied, as the programs apply them, and do not describe the result.
_STORAGE_ATTRS = ("_FillValue", "missing_value", "_Unsigned")


def remap(obj, weights, *, dims=None, fromregular=False, extrapolate=False, cf=True):
    """Remaps an xarray DataArray or Dataset with weights (a korva.Weights).

    The spatial dimensions are those whose sizes are the source grid's (ny, nx), in this order
    within a variable, or (n,) for a grid of rank 1; name them with dims=(y, x) where the sizes
    do not tell. Every other dimension, coordinate and attribute is kept, and a Dataset's
    unlimited dimensions in its encoding. The result holds the destination grid on the
    dimensions lat and lon, with 1-D coordinates lat and lon, when the destination grid is a
    regular longitude-latitude grid; else on the dimensions y and x with 2-D coordinates lat and
    lon (on cell for a destination grid of rank 1).

    A Dataset has every variable that has the spatial dimensions remapped and those on none of
    them passed through; a variable on only some of them (lat_bnds) describes the source grid
    and is left out, as the source grid's coordinates are. Dask-backed data is remapped lazily,
    each chunk of the other dimensions a task; the spatial dimensions must each be one chunk.
    fromregular and extrapolate are those of Weights.remap.

    The result is what korva_remap writes for the same data: float32 variables stay float32
    (computed in double, rounded once), the destination's coordinates carry korva_remap's
    attributes (axis, bounds) and a Dataset its bounds lat_bnds and lon_bnds, each remapped
    variable's fill value is in its encoding, and a Dataset's history gets korva_remap's line
    in front. With cf=False, korva's earlier result: every remapped variable float64 and the
    coordinates with units and standard_name only.
    """
    import xarray as xr

    if isinstance(obj, xr.Dataset):
        variables = dict(obj.data_vars)
    elif isinstance(obj, xr.DataArray):
        variables = {obj.name: obj}
    else:
        raise Error(f"korva.remap takes an xarray DataArray or Dataset, not {type(obj).__name__}")
    if not isinstance(weights, Weights):
        raise Error(
            f"korva.remap takes korva.Weights as its weights, not {type(weights).__name__}: "
            f"read the weights file with korva.Weights(path)"
        )
    grid = weights.source_shape
    source_dims = _spatial_dims(variables, grid) if dims is None else _given_dims(obj, dims, grid)
    reorder = _grid_order(obj, source_dims, weights)
    history = _history(obj) if cf and isinstance(obj, xr.Dataset) else None
    command = _command(dims, fromregular, extrapolate) if history is not None else None
    # A DataArray has no place for the bounds.
    with_bounds = cf and isinstance(obj, xr.Dataset)
    destination = _korva.cf_output(weights._file, command, weights.path, history or None,
                                   with_bounds)
    destination_dims, coords, bounds = _destination(xr, destination, cf, with_bounds)
    for dim in destination_dims:
        if dim in obj.dims and dim not in source_dims:
            raise Error(
                f"The data has a dimension {dim} beside the spatial ones {source_dims}; the "
                f"destination grid takes that name"
            )

    destination_sizes = dict(zip(destination_dims, weights.destination_shape))

    def remap_variable(variable):
        if not set(source_dims) <= set(variable.dims):
            return variable
        _check_chunks(variable, source_dims)
        dtype = _result_dtype(variable) if cf else np.dtype(np.float64)
        source, missing = _as_stored(variable.drop_vars(_spatial_coords(variable, source_dims)))
        # The source grid's dimensions under names of their own, which the destination grid's
        # may then reuse.
        renamed = dict(zip(source_dims, _SOURCE_NAMES))
        source = reorder(source).rename(renamed)
        remapped = xr.apply_ufunc(
            _remap_to,
            source,
            kwargs={
                "remap": weights._remap,
                "dtype": dtype,
                "fromregular": fromregular,
                "extrapolate": extrapolate,
                "missing": missing,
            },
            input_core_dims=[[renamed[dim] for dim in source_dims]],
            output_core_dims=[list(destination_dims)],
            dask="parallelized",
            output_dtypes=[dtype],
            dask_gufunc_kwargs={"output_sizes": destination_sizes},
            keep_attrs=True,
        )
        dropped = _STORAGE_ATTRS + (_cf_dropped_attrs(variable) if cf else ())
        remapped.attrs = {
            name: value for name, value in remapped.attrs.items() if name not in dropped
        }
        if cf:
            remapped.encoding = _fill_encoding(variable, dtype)
        return remapped.assign_coords(coords)

    if isinstance(obj, xr.DataArray):
        return remap_variable(obj)
    # A variable on a part of the spatial dimensions (lat_bnds, lon_bnds) describes the source
    # grid, as the coordinates on them do: it has no place beside the destination grid.
    remapped = {
        name: remap_variable(variable)
        for name, variable in variables.items()
        if not set(variable.dims) & set(source_dims) or set(source_dims) <= set(variable.dims)
    }
    kept = obj.drop_vars(list(variables) + _spatial_coords(obj, source_dims))
    attrs = dict(obj.attrs)
    if history is not None:
        attrs["history"] = destination["history"]
    result = xr.Dataset({**remapped, **bounds}, coords=kept.coords, attrs=attrs)
    if "unlimited_dims" in obj.encoding:
        result.encoding["unlimited_dims"] = obj.encoding["unlimited_dims"]
    return result.assign_coords(coords)


def _remap_to(values, remap, dtype, **options):
    """The remap of values as a float64 array, rounded once to dtype."""
    return remap(values, **options).astype(dtype, copy=False)


def _history(dataset):
    """The history of dataset as korva_remap takes an input file's: its text, "" for none."""
    history = dataset.attrs.get("history")
    return history if isinstance(history, str) else ""


def _command(dims, fromregular, extrapolate):
    """The call of korva.remap as the history line names it."""
    given = {"dims": dims, "fromregular": fromregular, "extrapolate": extrapolate}
    options = [f"{name}={value!r}" for name, value in given.items() if value]
    return f"korva.remap({', '.join(['data', 'weights'] + options)})"


def _destination(xr, destination, cf, with_bounds):
    """The destination grid's dimensions, its coordinates lat and lon, and its bounds (where
    destination holds them, with_bounds), from the plan of korva_remap."""
    coords, bounds = {}, {}
    for name, dims, values, attrs in destination["variables"]:
        if name in ("lat", "lon"):
            if not cf:
                attrs = {key: attrs[key] for key in _PLAIN_COORD_ATTRS}
            elif not with_bounds:
                attrs = {key: value for key, value in attrs.items() if key != "bounds"}
            coords[name] = xr.Variable(dims, values, attrs)
        else:
            bounds[name] = xr.Variable(dims, values, attrs)
    grid_dims = tuple(dict.fromkeys(coords["lat"].dims + coords["lon"].dims))
    return grid_dims, coords, bounds


def _stored(variable, name):
    """The value of the storage attribute name of variable: in its encoding, where xarray has
    decoded it, else in its attributes."""
    return variable.encoding.get(name, variable.attrs.get(name))


def _is_packed(variable):
    return _stored(variable, "scale_factor") is not None or (
        _stored(variable, "add_offset") is not None)


def _result_dtype(variable):
    """float32 for a variable stored as float32 and not packed, as korva_remap writes it, else
    float64."""
    stored = np.dtype(variable.encoding.get("dtype", variable.dtype))
    return np.dtype(np.float32 if stored == np.float32 and not _is_packed(variable) else np.float64)


def _cf_dropped_attrs(variable):
    """The attributes korva_remap leaves out of a remapped variable: its grid mapping, which
    describes the source grid, and for packed or integer values those that describe them."""
    stored = np.dtype(variable.encoding.get("dtype", variable.dtype))
    if _is_packed(variable) or stored.kind != "f":
        return ("grid_mapping",) + _korva.storage_attributes
    return ("grid_mapping",)


def _fill_encoding(variable, dtype):
    """The fill value of the remapped variable as korva_remap writes it: the variable's own
    _FillValue, unpacked (times scale_factor, plus add_offset, of those it has), else korva's
    missing value, in dtype; also as missing_value where the variable had one."""
    fill = _stored(variable, "_FillValue")
    if fill is None:
        fill = _korva.missing_value
    else:
        fill = float(np.asarray(fill).ravel()[0])
        scale, offset = _stored(variable, "scale_factor"), _stored(variable, "add_offset")
        if scale is not None:
            fill = fill * float(scale)
        if offset is not None:
            fill = fill + float(offset)
    fill = dtype.type(fill)
    encoding = {"_FillValue": fill}
    if _stored(variable, "missing_value") is not None:
        encoding["missing_value"] = fill
    return encoding


def _spatial_dims(variables, grid):
    """The one sequence of dimensions, in the order a variable holds them, whose sizes are
    the source grid's."""
    found = set()
    for variable in variables.values():
        for combination in itertools.combinations(variable.dims, len(grid)):
            if tuple(variable.sizes[dim] for dim in combination) == tuple(grid):
                found.add(combination)
    if len(found) == 1:
        return found.pop()
    if not found:
        raise Error(
            f"No dimensions of the data have the source grid's sizes {tuple(grid)}"
            + _transposed_hint(variables, grid)
        )
    raise Error(
        f"Several dimensions of the data have the source grid's sizes {tuple(grid)}: "
        f"{sorted(found)}; name the spatial ones with dims="
    )


def _transposed_hint(variables, grid):
    """What to do where dimensions of the data have the grid's sizes in the other order."""
    if len(grid) != 2:
        return ""
    for variable in variables.values():
        for combination in itertools.combinations(variable.dims, 2):
            if tuple(variable.sizes[dim] for dim in combination) == tuple(grid)[::-1]:
                return (
                    f"; the dimensions {combination} have them in the other order: name them in "
                    f"the grid's order with dims={combination[::-1]}"
                )
    return ""


def _grid_order(obj, source_dims, weights):
    """What puts a variable of obj in the grid's order, as its coordinates on the spatial
    dimensions tell it: its rows reversed where its latitudes run against the grid's, its
    columns rolled where its longitudes are the grid's from another start (see
    korva._korva.grid_order). Data on no order of the grid raises korva.Error."""
    if len(source_dims) != 2:
        return lambda variable: variable
    lat_dim, lon_dim = source_dims
    reversed_rows, shift = _korva.grid_order(
        weights._file, _coordinate(obj, lat_dim), _coordinate(obj, lon_dim)
    )

    def reorder(variable):
        if reversed_rows:
            variable = variable.isel({lat_dim: slice(None, None, -1)})
        if shift:
            variable = variable.roll({lon_dim: shift})
        return variable

    return reorder


def _coordinate(obj, dim):
    """(name, units, values) of the coordinate of dim, a numeric one on dim alone; else None."""
    coord = obj.coords.get(dim)
    if coord is None or coord.dims != (dim,) or coord.dtype.kind not in "iuf":
        return None
    return (str(dim), str(coord.attrs.get("units", "")), np.asarray(coord.values, np.float64))


def _as_stored(variable):
    """variable as the programs read it from a file, where it holds the values of one read
    without xarray's decoding: signed integers that _Unsigned = "true" marks as unsigned viewed
    as the unsigned type of their width, and the values of its missing-data attributes,
    _FillValue and missing_value, to take as missing."""
    names = [name for name in ("_FillValue", "missing_value") if name in variable.attrs]
    missing = [np.asarray(variable.attrs[name]) for name in names]
    unsigned = str(variable.attrs.get("_Unsigned", "")).rstrip(" \0").lower() == "true"
    if unsigned and variable.dtype.kind == "i":
        signed = variable.dtype
        stored = np.dtype(f"u{signed.itemsize}")
        variable = variable.copy(data=variable.data.view(stored))
        missing = [v.view(stored) if v.dtype == signed else v for v in missing]
    return variable, tuple(missing)


def _given_dims(obj, dims, grid):
    dims = (dims,) if isinstance(dims, str) else tuple(dims)
    sizes = tuple(obj.sizes.get(dim) for dim in dims)
    if sizes != tuple(grid):
        raise Error(
            f"The dimensions {dims} have the sizes {sizes}, the source grid {tuple(grid)}"
        )
    return dims


def _spatial_coords(obj, source_dims):
    """The coordinates of obj that lie on a spatial dimension: those of the source grid."""
    return [name for name, coord in obj.coords.items() if set(coord.dims) & set(source_dims)]


def _check_chunks(variable, source_dims):
    if variable.chunks is None:
        return
    split = {
        dim: len(chunks)
        for dim, chunks in zip(variable.dims, variable.chunks)
        if dim in source_dims and len(chunks) > 1
    }
    if split:
        whole = ", ".join(f"{dim!r}: -1" for dim in source_dims)
        raise Error(
            f"The spatial dimensions of {variable.name} are split into chunks "
            f"({', '.join(f'{dim}: {count}' for dim, count in split.items())}); korva remaps "
            f"whole grids: rechunk them into one chunk each, e.g. .chunk({{{whole}}})"
        )
