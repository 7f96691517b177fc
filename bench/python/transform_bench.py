"""Per-call and throughput figures of the Python transform calls.

Run: python3 bench/python/transform_bench.py  (after scripts/install.sh)

The NumPy batch figures are set beside the cost of building the same
output by hand (NumPy's tolist() of two arrays of that size, timed in the
same run): a batch transform returns two new lists of floats, so that cost
is the floor under it, and the ratio is what the transform adds to it.
Every figure is the median of --repeat runs.
"""

import argparse
import os
import statistics
import time

# Nothing here uses BLAS: its worker threads, which spin for a while after
# NumPy starts them, would only take cores from the batch loop's threads.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import tervane  # noqa: E402


def median_of(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1_000_000, help="points per batch")
    parser.add_argument("--calls", type=int, default=200_000, help="scalar calls per run")
    parser.add_argument("--repeat", type=int, default=7, help="runs per figure (the median is shown)")
    args = parser.parse_args()
    n, calls, repeat = args.points, args.calls, args.repeat

    utm = tervane.Transformer.from_pipeline("+proj=utm +zone=32 +ellps=WGS84")

    def scalar():
        f = utm.transform
        for _ in range(calls):
            f(9.0, 52.0)

    def point():
        f = utm.transform_point
        for _ in range(calls):
            f(9.0, 52.0)

    print(f"transform(x, y)         {median_of(scalar, repeat) / calls * 1e6:8.3f} us/call")
    print(f"transform_point(x, y)   {median_of(point, repeat) / calls * 1e6:8.3f} us/call")

    rng = np.random.default_rng(1)
    lon = rng.uniform(6.0, 12.0, n)
    lat = rng.uniform(-80.0, 84.0, n)
    lon_list, lat_list = lon.tolist(), lat.tolist()
    pts = list(zip(lon_list, lat_list))

    for label, fn in [
        ("transform(numpy arrays)", lambda: utm.transform(lon, lat)),
        ("transform(lists)", lambda: utm.transform(lon_list, lat_list)),
        ("itransform(tuples)", lambda: utm.itransform(pts)),
        ("transform_many(tuples)", lambda: utm.transform_many(pts)),
    ]:
        t = median_of(fn, repeat)
        print(f"{label:24s}{n / t / 1e6:8.2f} M points/s")

    # CRS to CRS on NumPy arrays, against the lists they return.
    print(f"\n{n} points from NumPy arrays, ms (ratio to building the two output lists)")
    floor = median_of(lambda: (lon.tolist(), lat.tolist()), repeat)
    print(f"{'tolist() of both arrays':32s}{floor * 1e3:8.1f}")
    for label, t in [
        ("EPSG:4326 -> EPSG:3857", tervane.Transformer.from_crs(4326, 3857, always_xy=True)),
        ("EPSG:4326 -> EPSG:32632", tervane.Transformer.from_crs(4326, 32632, always_xy=True)),
        ("+proj=noop", tervane.Transformer.from_pipeline("+proj=noop")),
    ]:
        s = median_of(lambda: t.transform(lon, lat), repeat)
        print(f"{label:32s}{s * 1e3:8.1f}  ({s / floor:.2f}x)")


if __name__ == "__main__":
    main()
