"""Time of CRS.to_epsg(): on registry CRSs (CRS("EPSG:n")) and on CRSs read
from the WKT2 and the WKT1 of registry CRSs, the first call on each object
and the calls after it, over a fixed list of registry codes of every kind.

    scripts/install.sh && python3 bench/python/identify_bench.py

Each figure is the median of --repeat runs, in microseconds per call. The
objects are made before the clock starts: what is timed is to_epsg() alone.
The script runs against any build of the module (PYTHONPATH may point at
another build's module to set two side by side)."""

import argparse
import statistics
import time

import tervane

# Geographic 2D and 3D, geocentric, projected (UTM, national grids, conics,
# stereographic, Lambert azimuthal), vertical and compound CRSs.
BASE = [4326, 4979, 4978, 4258, 4937, 4936, 4269, 4267, 4277, 4314, 4230, 4171, 4283, 4167, 4612, 4674,
        32632, 32633, 32735, 25832, 25833, 27700, 31467, 2154, 3035, 3857, 28992, 2056, 21781, 2193, 3577,
        26917, 26918, 2276, 3413, 3031, 5703, 7405, 5773, 9518]


def codes(count):
    """`count` codes: the list above, then UTM zones north and south."""
    out = list(BASE)
    zone = 1
    while len(out) < count:
        out += [32600 + zone, 32700 + zone]
        zone = zone % 60 + 1
        if zone == 1:
            out += [25800 + z for z in range(28, 38)]
    return out[:count]


def per_call(objects, calls):
    """Microseconds per to_epsg() call: the first call on each object, then
    `calls` calls on each after it."""
    start = time.perf_counter()
    for c in objects:
        c.to_epsg()
    first = (time.perf_counter() - start) / len(objects)
    start = time.perf_counter()
    for c in objects:
        for _ in range(calls):
            c.to_epsg()
    again = (time.perf_counter() - start) / (len(objects) * calls)
    return first * 1e6, again * 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--codes", type=int, default=200)
    ap.add_argument("--calls", type=int, default=20)
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    chosen = codes(args.codes)
    # The registry opened and its first lookups made before the clock runs.
    tervane.CRS("EPSG:4326").to_epsg()
    texts = {"registry": [f"EPSG:{c}" for c in chosen],
             "its WKT2": [tervane.CRS(f"EPSG:{c}").to_wkt() for c in chosen],
             "its WKT1": [tervane.CRS(f"EPSG:{c}").to_wkt("WKT1_GDAL") for c in chosen
                          if tervane.CRS(f"EPSG:{c}").is_geographic or tervane.CRS(f"EPSG:{c}").is_projected]}
    answers = {}
    print(f"tervane {tervane.__version__}, {args.codes} codes, median of {args.repeat} runs, µs per call")
    print(f"{'CRS':<10} {'first call':>12} {'calls after':>12} {'all first calls, ms':>22}")
    for what, inputs in texts.items():
        firsts, agains = [], []
        for _ in range(args.repeat):
            objects = [tervane.CRS(t) for t in inputs]
            first, again = per_call(objects, args.calls)
            firsts.append(first)
            agains.append(again)
            answers[what] = [c.to_epsg() for c in objects]
        f, a = statistics.median(firsts), statistics.median(agains)
        print(f"{what:<10} {f:12.2f} {a:12.3f} {f * len(inputs) / 1000:22.3f}")
    for what, found in answers.items():
        named = sum(1 for x in found if x is not None)
        print(f"{what}: {named} of {len(found)} named a code")


if __name__ == "__main__":
    main()
