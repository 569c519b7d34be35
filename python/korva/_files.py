"""korva.remap_file: korva_remap's run on one file."""

import os

from . import _korva
from ._weights import _METHOD_WORDS, Weights, _netcdf_lock

# The options of remap_file, korva_remap's of the same names, with their defaults.
_OPTIONS = {
    "variables": None,
    "first_order": False,
    "extrapolate": False,
    "method": None,
    "normalization": None,
    "force": False,
    "quiet": False,
    "format": None,
    "deflate": None,
}


def remap_file(weights, infile, outfile, **options):
    """Remaps the netCDF file infile into outfile as korva_remap does, with the same bytes but
    for the command that its history line names: the call of remap_file.

    weights is the path of the weights file, or korva.Weights read from it. The options are
    korva_remap's: variables (a name or a list of names: only these are remapped), first_order,
    extrapolate, method, normalization and force (as korva.Weights.imported), quiet, format
    (one of korva_remap's --format words) and deflate (a level from 0 to 9). Returns
    the lines korva_remap prints; a stop of korva_remap raises korva.Error with its message,
    the lines before it in the error's log.
    """
    unknown = sorted(set(options) - set(_OPTIONS))
    if unknown:
        raise TypeError(f"remap_file() got an unexpected keyword argument {unknown[0]!r}")
    given = {**_OPTIONS, **options}
    if isinstance(weights, Weights):
        path = weights.path
        if weights._imported is not None:
            method, normalization, force = weights._imported
            given["method"] = given["method"] or method or None
            given["normalization"] = given["normalization"] or normalization or None
            given["force"] = given["force"] or force
    else:
        path = os.fspath(weights)
    infile, outfile = os.fspath(infile), os.fspath(outfile)
    variables = given["variables"]
    if isinstance(variables, str):
        variables = [variables]
    elif variables is not None:
        variables = [str(name) for name in variables]
    method = given["method"] or ""
    command = "korva.remap_file({})".format(", ".join(
        [repr(path), repr(infile), repr(outfile)]
        + [f"{name}={value!r}" for name, value in options.items()]))
    with _netcdf_lock():
        return _korva.remap_file(
            path, infile, outfile, variables, bool(given["first_order"]),
            bool(given["extrapolate"]), _METHOD_WORDS.get(method, method),
            given["normalization"] or "", bool(given["force"]), bool(given["quiet"]),
            given["format"] or "", given["deflate"], command)
