"""Per-call and throughput figures of the Python transform calls.

Run: python3 bench/python/transform_bench.py  (after scripts/install.sh)
"""

import time

import numpy as np

import tervane


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    utm = tervane.Transformer.from_pipeline("+proj=utm +zone=32 +ellps=WGS84")
    calls = 200_000

    def scalar():
        f = utm.transform
        for _ in range(calls):
            f(9.0, 52.0)

    def point():
        f = utm.transform_point
        for _ in range(calls):
            f(9.0, 52.0)

    print(f"transform(x, y)         {best_of(scalar) / calls * 1e6:8.3f} us/call")
    print(f"transform_point(x, y)   {best_of(point) / calls * 1e6:8.3f} us/call")

    n = 1_000_000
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
        t = best_of(fn, repeat=3)
        print(f"{label:24s}{n / t / 1e6:8.2f} M points/s")


if __name__ == "__main__":
    main()
