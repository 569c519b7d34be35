"""Times the Python module: Weights.remap of 100 levels in memory against the programs' compute
of the same levels in C++ (build/bench/level_compute_bench), both on one core, and the
throughput of a distributed.LocalCluster against one process.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [FOLDER [WORKERS]]

FOLDER holds the cases of make_bench_cases (default build/bench-cases); WORKERS is the number
of worker processes of the cluster (default 2). Exits with status 1 when Weights.remap takes
more than 1.2 times the C++ compute.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

import dask
import distributed
import netCDF4
import numpy as np
import xarray as xr

import korva

TARGET = 1.2
REPEATS = 5
CORE = 0
# name: weights file, input file, fromregular
CASES = {
    "a2_d100": ("cons_1440_to_360.nc", "in_1440_d100.nc", True),
    "a2_f100": ("cons_1440_to_360.nc", "in_1440_f100.nc", True),
}
LEVEL_BENCH = Path(__file__).resolve().parents[1] / "build" / "bench" / "level_compute_bench"


def cpp_seconds(folder, weights, infile, fromregular):
    """The fastest of REPEATS passes of the C++ compute over all levels, on CORE."""
    run = subprocess.run(
        ["taskset", "-c", str(CORE), LEVEL_BENCH, folder / weights, folder / infile, "sst",
         "1" if fromregular else "0", "0", str(REPEATS)],
        check=True, capture_output=True, text=True)
    return float(run.stdout.split()[3])


def python_seconds(weights, levels, fromregular):
    """The first call of Weights.remap (its working arrays made) and the fastest of REPEATS
    more, on CORE."""
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {CORE})
    try:
        times = []
        for _ in range(REPEATS + 1):
            start = time.perf_counter()
            weights.remap(levels, fromregular=fromregular)
            times.append(time.perf_counter() - start)
    finally:
        os.sched_setaffinity(0, before)
    return times[0], min(times[1:])


def read_levels(path):
    with netCDF4.Dataset(path) as file:
        file.set_auto_mask(False)
        return np.asarray(file["sst"][:])


def pipeline_seconds(weights, path, fromregular):
    """Reading the input in chunks of 10 levels and remapping them, computed by the current
    scheduler; the first run and the second."""
    times = []
    for _ in range(2):
        start = time.perf_counter()
        sst = xr.open_dataset(path, chunks={"time": 10}).sst
        korva.remap(sst, weights, fromregular=fromregular).compute()
        times.append(time.perf_counter() - start)
    return times


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else "build/bench-cases").resolve()
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    missed = False
    print(f"Weights.remap against the C++ compute of the same levels, one core (core {CORE}), "
          f"best of {REPEATS}:")
    print(f"{'case':10} {'levels':>6} {'C++ s':>8} {'Python s':>9} {'ratio':>6} "
          f"{'first call s':>12}  target <= {TARGET}")
    for name, (weights_file, infile, fromregular) in CASES.items():
        weights = korva.Weights(folder / weights_file)
        levels = read_levels(folder / infile)
        cpp = cpp_seconds(folder, weights_file, infile, fromregular)
        first, best = python_seconds(weights, levels, fromregular)
        ratio = best / cpp
        missed |= ratio > TARGET
        print(f"{name:10} {len(levels):6} {cpp:8.3f} {best:9.3f} {ratio:6.2f} {first:12.3f}"
              f"{'  MISSED' if ratio > TARGET else ''}")
        del levels

    name, (weights_file, infile, fromregular) = next(iter(CASES.items()))
    weights = korva.Weights(folder / weights_file)
    levels = read_levels(folder / infile)
    start = time.perf_counter()
    weights.remap(levels, fromregular=fromregular)
    in_memory = len(levels) / (time.perf_counter() - start)
    print(f"\nThroughput of {name}, the input read in chunks of 10 levels and remapped "
          f"(levels per second, first run / second run):")
    print(f"  one process, Weights.remap of the levels in memory:  {in_memory:.1f}")
    with dask.config.set(scheduler="synchronous"):
        one = [len(levels) / t for t in pipeline_seconds(weights, folder / infile, fromregular)]
    print(f"  one process, dask's synchronous scheduler:           {one[0]:.1f} / {one[1]:.1f}")
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            many = [len(levels) / t
                    for t in pipeline_seconds(weights, folder / infile, fromregular)]
            loads = sorted(client.run(korva.weights_loads).values())
    print(f"  LocalCluster of {workers} worker processes, 1 thread each: {many[0]:.1f} / "
          f"{many[1]:.1f}  ({many[1] / one[1]:.2f} x one process; weights read per worker: "
          f"{loads})")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
