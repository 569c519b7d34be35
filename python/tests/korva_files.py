"""Small weights files, input files and runs of the programs korva_use and korva_use_extrap,
written and read with netCDF4, for comparing the module with the programs."""

import dataclasses
import os
import subprocess
from pathlib import Path

import netCDF4
import numpy as np

# What the programs write at cells without data.
MISSING = 1.0000000200408773e20

# The names each convention gives the items of a weights file.
_NAMES = {
    "KORVA": {
        "source_grid": "source_grid",
        "dest_grid": "dest_grid",
        "sizes": ("src_grid_size", "dst_grid_size"),
        "corners": ("src_grid_corners", "dst_grid_corners"),
        "links": "num_links",
        # mask, centre lat, centre lon, corner lat, corner lon, area, frac
        "grids": (
            ("src_grid_imask", "src_grid_center_lat", "src_grid_center_lon",
             "src_grid_corner_lat", "src_grid_corner_lon", "src_grid_area", "src_grid_frac"),
            ("dst_grid_imask", "dst_grid_center_lat", "dst_grid_center_lon",
             "dst_grid_corner_lat", "dst_grid_corner_lon", "dst_grid_area", "dst_grid_frac"),
        ),
        "addresses": ("src_address", "dst_address"),
    },
    "TELV-KOB": {
        "source_grid": "domain_a",
        "dest_grid": "domain_b",
        "sizes": ("n_a", "n_b"),
        "corners": ("nv_a", "nv_b"),
        "links": "n_s",
        "grids": (
            ("mask_a", "yc_a", "xc_a", "yv_a", "xv_a", "area_a", "frac_a"),
            ("mask_b", "yc_b", "xc_b", "yv_b", "xv_b", "area_b", "frac_b"),
        ),
        "addresses": ("col", "row"),
    },
}

_MAP_METHODS = {
    "conservative": "Conservative remapping",
    "bilinear": "Bilinear remapping",
    "bicubic": "Bicubic remapping",
    "distance_weighted": "Distance weighted avg of nearest neighbors",
}


@dataclasses.dataclass
class Grid:
    """A grid as a weights file describes it; arrays per cell in cell order, x fastest."""

    dims: tuple  # extents, x first, as the file stores them
    center_lat: np.ndarray  # degrees
    center_lon: np.ndarray
    mask: np.ndarray  # 1 active, 0 inactive
    area: np.ndarray
    frac: np.ndarray

    @property
    def size(self):
        return int(np.prod(self.dims))

    @property
    def shape(self):
        """The extents slowest first, as numpy orders them."""
        return tuple(reversed(self.dims))


def regular_grid(nx, ny, lon0, lat0, step, rng=None, inactive=0.0):
    """A regular longitude-latitude grid of nx by ny cells of step degrees, cell (i, j) centred
    at (lon0 + i * step, lat0 + j * step); with rng, a share inactive of its cells inactive and
    areas and fractions drawn from rng, else all 1."""
    lon, lat = np.meshgrid(lon0 + step * np.arange(nx), lat0 + step * np.arange(ny))
    size = nx * ny
    ones = np.ones(size)
    mask = np.ones(size, dtype=np.int32)
    area, frac = ones, ones
    if rng is not None:
        mask = (rng.random(size) >= inactive).astype(np.int32)
        area = rng.uniform(0.5, 2.0, size)
        frac = rng.uniform(0.0, 1.0, size)
        frac[rng.random(size) < 0.1] = 0.0
    return Grid((nx, ny), lat.ravel(), lon.ravel(), mask, area, frac)


@dataclasses.dataclass
class Map:
    """A whole weights file: the map method, the normalisation, both grids and the links, with
    num_wts weights per link."""

    map_method: str  # a key of _MAP_METHODS
    normalization: str
    source: Grid
    destination: Grid
    src_address: np.ndarray  # 1-based
    dst_address: np.ndarray
    weights: np.ndarray  # (links, num_wts)
    conventions: str = "KORVA"
    title: str = "korva python test map"


def small_map(**changes):
    """The map of the cases checked by hand: conservative, "fracarea", one weight per link, from
    a 3 x 2 grid to a 2 x 2 grid, every cell active; with 1-based cell addresses
        d1 = 0.5 s1 + 0.5 s2,  d2 = s3,  d3 = 0.75 s4 + 0.25 s5,  d4 = s6.
    changes replaces fields of the map."""
    remap = Map(
        "conservative", "fracarea",
        regular_grid(3, 2, 10.0, -5.0, 10.0), regular_grid(2, 2, 15.0, -5.0, 10.0),
        np.array([1, 2, 3, 4, 5, 6], dtype=np.int32), np.array([1, 1, 2, 3, 3, 4], dtype=np.int32),
        np.array([[0.5], [0.5], [1.0], [0.75], [0.25], [1.0]]),
    )
    return dataclasses.replace(remap, **changes)


def small_map_by_hand(a):
    """The result of small_map for a, whose last two axes are the source grid (2, 3)."""
    d = np.empty(a.shape[:-2] + (2, 2))
    d[..., 0, 0] = 0.5 * a[..., 0, 0] + 0.5 * a[..., 0, 1]
    d[..., 0, 1] = a[..., 0, 2]
    d[..., 1, 0] = 0.75 * a[..., 1, 0] + 0.25 * a[..., 1, 1]
    d[..., 1, 1] = a[..., 1, 2]
    return d


def random_map(map_method, normalization, num_wts, links_per_cell, seed, conventions="KORVA",
               destination=None):
    """A map of random links and weights from an 8 x 5 grid of 10 degrees with a fifth of its
    cells inactive, to destination (by default a 5 x 4 grid of 15 degrees with a tenth
    inactive, and its last cell so at least): links_per_cell links to every destination cell,
    grouped by destination cell."""
    rng = np.random.default_rng(seed)
    source = regular_grid(8, 5, 5.0, -20.0, 10.0, rng, inactive=0.2)
    if destination is None:
        destination = regular_grid(5, 4, 7.5, -22.5, 15.0, rng, inactive=0.1)
    destination.mask[-1] = 0
    dst = np.repeat(np.arange(1, destination.size + 1), links_per_cell)
    src = rng.integers(1, source.size + 1, dst.size)
    weights = rng.uniform(-0.5, 1.5, (dst.size, num_wts))
    return Map(map_method, normalization, source, destination, src.astype(np.int32),
               dst.astype(np.int32), weights, conventions)


def write_weights(path, remap):
    names = _NAMES[remap.conventions]
    links, num_wts = remap.weights.shape
    with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as file:
        file.title = remap.title
        file.normalization = remap.normalization
        file.map_method = _MAP_METHODS[remap.map_method]
        file.conventions = remap.conventions
        file.setncattr(names["source_grid"], "source grid")
        file.setncattr(names["dest_grid"], "destination grid")
        for grid, size, corners, rank in zip(
            (remap.source, remap.destination), names["sizes"], names["corners"],
            ("src_grid_rank", "dst_grid_rank"),
        ):
            file.createDimension(size, grid.size)
            file.createDimension(corners, 4)
            file.createDimension(rank, len(grid.dims))
        file.createDimension(names["links"], links)
        file.createDimension("num_wgts", num_wts)

        def variable(name, dims, values, dtype="f8", units=None):
            var = file.createVariable(name, dtype, dims)
            if units is not None:
                var.units = units
            var[:] = values

        for grid, grid_names, size, corners, dims_name, rank in zip(
            (remap.source, remap.destination), names["grids"], names["sizes"], names["corners"],
            ("src_grid_dims", "dst_grid_dims"), ("src_grid_rank", "dst_grid_rank"),
        ):
            mask, lat, lon, corner_lat, corner_lon, area, frac = grid_names
            variable(dims_name, (rank,), np.array(grid.dims), "i4")
            variable(mask, (size,), grid.mask, "i4")
            variable(lat, (size,), grid.center_lat, units="degrees")
            variable(lon, (size,), grid.center_lon, units="degrees")
            # Corners take no part in a remap; a square of one degree around each centre.
            variable(corner_lat, (size, corners),
                     grid.center_lat[:, None] + [-0.5, -0.5, 0.5, 0.5], units="degrees")
            variable(corner_lon, (size, corners),
                     grid.center_lon[:, None] + [-0.5, 0.5, 0.5, -0.5], units="degrees")
            variable(area, (size,), grid.area)
            variable(frac, (size,), grid.frac)
        src_name, dst_name = names["addresses"]
        variable(src_name, (names["links"],), remap.src_address, "i4")
        variable(dst_name, (names["links"],), remap.dst_address, "i4")
        if remap.conventions == "KORVA":
            variable("remap_matrix", (names["links"], "num_wgts"), remap.weights)
        else:
            variable("S", (names["links"],), remap.weights[:, 0])
            if num_wts > 1:
                file.createDimension("num_wgts1", num_wts - 1)
                variable("S2", (names["links"], "num_wgts1"), remap.weights[:, 1:])


def write_input(path, levels, var="field", fill_value=None):
    """An input data file holding levels (time, lat, lon) as var, stored in their dtype, with
    the _FillValue fill_value when it is given."""
    levels = np.asarray(levels)
    with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as file:
        file.createDimension("time", None)
        file.createDimension("lat", levels.shape[1])
        file.createDimension("lon", levels.shape[2])
        time = file.createVariable("time", "f8", ("time",))
        time[:] = np.arange(levels.shape[0], dtype=np.float64)
        field = file.createVariable(var, levels.dtype, ("time", "lat", "lon"),
                                    fill_value=fill_value)
        field[:] = levels


def build_dir():
    """The build folder holding the programs: KORVA_BUILD_DIR, or the one the module was
    imported from (build/python/korva)."""
    if "KORVA_BUILD_DIR" in os.environ:
        return Path(os.environ["KORVA_BUILD_DIR"]).resolve()
    import korva

    return Path(korva.__file__).resolve().parents[2]


def write_run_configuration(folder, weights, infile, fromregular, var="field"):
    """The run configuration korva_use_in in folder, the output file out.nc."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "korva_use_in").write_text(
        "&remap_inputs\n"
        f"  remap_wgt = '{weights}'\n"
        f"  infile = '{infile}'\n"
        "  invertlat = .false.\n"
        f"  var = '{var}'\n"
        f"  fromregular = {'.true.' if fromregular else '.false.'}\n"
        "  outfile = 'out.nc'\n"
        "/\n"
    )


def program_run(folder, extrapolate):
    """Runs korva_use (korva_use_extrap with extrapolate) in folder."""
    program = "korva_use_extrap" if extrapolate else "korva_use"
    return subprocess.run([build_dir() / "apps" / program], cwd=folder, capture_output=True,
                          text=True)


def run_program(folder, weights, infile, fromregular, extrapolate, var="field"):
    """Runs korva_use (korva_use_extrap with extrapolate) in folder on the files weights and
    infile; returns the remapped variable of its output as it is written, (time, y, x)."""
    write_run_configuration(folder, weights, infile, fromregular, var)
    run = program_run(folder, extrapolate)
    assert run.returncode == 0, run.stdout
    with netCDF4.Dataset(Path(folder) / "out.nc") as output:
        output.set_auto_mask(False)
        return np.asarray(output[var][:])


def assert_same_bits(result, written):
    """result equals, bit for bit, what a program wrote, with NaN where it wrote the missing
    value."""
    expected = np.where(written == MISSING, np.nan, written)
    assert result.dtype == np.float64
    assert result.shape == expected.shape
    assert np.array_equal(result.view(np.uint64), expected.view(np.uint64))
