"""Throughput and first-transformer time of height tasks beside horizontal ones.

Run: python3 bench/python/height_bench.py  (after scripts/install.sh)

Pairs: a compound CRS to a compound CRS whose heights take a vertical offset
(EPSG:7415, Amersfoort / RD New + NAP height, to EPSG:7409, ETRS89 +
EVRF2000 height: the horizontal road and NAP to EVRF2000's offset), WGS 84
to NAP height through the geoid model (EPSG:4979 to EPSG:5709: WGS 84 to the
model's geographic CRS, then the geoid) with a constant GTX written here
under the registry's file name, and, as before, horizontal pairs (EPSG:4326
to EPSG:28992 and to EPSG:32632). Throughput: 1 M random points of the
Netherlands from NumPy arrays (x, y and a height), the median of --repeat
runs. First transformer: Transformer.from_crs in a fresh interpreter that
has opened the registry and built a transformer of another pair, the median
of --runs interpreters.
"""

import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

PAIRS = [
    ("EPSG:4326 -> EPSG:28992", "EPSG:4326", "EPSG:28992", False),
    ("EPSG:4326 -> EPSG:32632", "EPSG:4326", "EPSG:32632", False),
    ("EPSG:7415 -> EPSG:7409 (offset)", "EPSG:7415", "EPSG:7409", True),
    ("EPSG:4979 -> EPSG:5709 (geoid)", "EPSG:4979", "EPSG:5709", False),
]

CHILD = r"""
import json, sys, time
import tervane
a, b = sys.argv[1], sys.argv[2]
tervane.CRS(a), tervane.CRS(b)
tervane.Transformer.from_crs(4612, 6668)
t0 = time.perf_counter()
tervane.Transformer.from_crs(a, b, always_xy=True)
print(json.dumps((time.perf_counter() - t0) * 1e3))
"""


def write_geoid(directory):
    # A constant 40 m NLGEO2018 over the Netherlands.
    rows, cols = 9, 9
    body = struct.pack(f">{rows * cols}f", *([40.0] * (rows * cols)))
    with open(os.path.join(directory, "nlgeo2018.gtx"), "wb") as f:
        f.write(struct.pack(">4d2i", 50.0, 2.0, 0.5, 0.5, rows, cols) + body)


def median_of(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def first_build(a, b, runs):
    times = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", CHILD, a, b], check=True, capture_output=True, text=True,
                             env=dict(os.environ))
        times.append(json.loads(out.stdout))
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1_000_000, help="points per batch")
    parser.add_argument("--repeat", type=int, default=7, help="runs per throughput figure (the median is shown)")
    parser.add_argument("--runs", type=int, default=9, help="fresh interpreters per first-transformer figure")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as grids:
        write_geoid(grids)
        for name in ("PROJ_LIB", "XDG_DATA_HOME"):
            os.environ.pop(name, None)
        os.environ["PROJ_DATA"] = grids
        import tervane

        rng = np.random.default_rng(1)
        n = args.points
        lon, lat = rng.uniform(4.0, 6.5, n), rng.uniform(51.5, 53.0, n)
        height = rng.uniform(-5.0, 100.0, n)
        rd = tervane.Transformer.from_crs("EPSG:4326", "EPSG:28992", always_xy=True)
        x, y = rd.transform(lon, lat)
        x, y = np.asarray(x), np.asarray(y)
        print(f"{'pair':34s}{'M points/s':>12s}{'first build, ms':>17s}")
        for label, a, b, projected in PAIRS:
            t = tervane.Transformer.from_crs(a, b, always_xy=True)
            u, v = (x, y) if projected else (lon, lat)
            s = median_of(lambda: t.transform(u, v, height), args.repeat)
            first = first_build(a, b, args.runs)
            print(f"{label:34s}{n / s / 1e6:12.2f}{first:17.1f}")


if __name__ == "__main__":
    main()
