"""The cost of the first transformer of a pair, and of the kept one that
later calls for the same pair get.

Run: python3 bench/python/first_transformer_bench.py [--runs N]
(after scripts/install.sh). Each run is a fresh interpreter: it imports
tervane, opens the registry (by building the pair's two CRSs), builds a
transformer of another pair (in Japan, sharing no CRS or datum with the
pairs below), and then times Transformer.from_crs for the pair once (its
first build, which searches the registry and prepares the candidates) and
then again (a kept transformer handed out). A column of its own gives the
same first build as the very first transformer of the process, before the
registry's statements of the search are prepared. Figures are medians over
the runs, per pair, then the median and the maximum over the pairs.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

# WGS 84 to national grids and UTM, ED50, NAD27, the Belgian grids, GDA.
PAIRS = [
    (4326, 27700), (4326, 32632), (4326, 3857), (4326, 2154), (4326, 28992), (4326, 31370),
    (4230, 4326), (23031, 25831), (4230, 4258), (4267, 4269), (4267, 4326), (26717, 26917),
    (31370, 23031), (4283, 7844), (7844, 4326), (28355, 7855), (4258, 25832),
]

CHILD = r"""
import json, sys, time
import tervane
a, b, warm = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1"
tervane.CRS.from_epsg(a), tervane.CRS.from_epsg(b)
if warm:
    tervane.Transformer.from_crs(4612, 6668)
t0 = time.perf_counter()
tervane.Transformer.from_crs(a, b)
t1 = time.perf_counter()
tervane.Transformer.from_crs(a, b)
t2 = time.perf_counter()
print(json.dumps([(t1 - t0) * 1e6, (t2 - t1) * 1e6]))
"""


def run(a, b, warm):
    out = subprocess.run([sys.executable, "-c", CHILD, str(a), str(b), "1" if warm else "0"], check=True,
                         capture_output=True, text=True, env=dict(os.environ))
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15, help="fresh interpreters per pair")
    args = parser.parse_args()
    firsts, colds, kepts = [], [], []
    print(f"{'pair':>14s} {'first build':>12s} {'in a new process':>17s} {'kept':>9s}")
    for a, b in PAIRS:
        first, cold, kept = [], [], []
        for _ in range(args.runs):
            f, k = run(a, b, True)
            first.append(f)
            kept.append(k)
            cold.append(run(a, b, False)[0])
        firsts.append(statistics.median(first))
        colds.append(statistics.median(cold))
        kepts.append(statistics.median(kept))
        print(f"{a:>6d}->{b:<6d} {firsts[-1]:9.0f} us {colds[-1]:14.0f} us {kepts[-1]:6.1f} us")
    for label, figures, digits in (("first build", firsts, 0), ("first build in a new process", colds, 0),
                                   ("kept transformer", kepts, 1)):
        print(f"{label} over {len(PAIRS)} pairs: median {statistics.median(figures):.{digits}f} us, "
              f"max {max(figures):.{digits}f} us")


if __name__ == "__main__":
    main()
