"""The cost of the first transformer of a pair in a process, and of the kept
one that later calls for the same pair get.

Run: python3 bench/python/first_transformer_bench.py [--runs N]
(after scripts/install.sh). Each run is a fresh interpreter: it imports
tervane, opens the registry (by building the pair's two CRSs) and then times
Transformer.from_crs for the pair once (the first build, which searches the
registry and prepares the candidates) and then again (a kept transformer
handed out). Figures are medians over the runs, per pair, then the median
and the maximum over the pairs.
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
a, b = int(sys.argv[1]), int(sys.argv[2])
tervane.CRS.from_epsg(a), tervane.CRS.from_epsg(b)
t0 = time.perf_counter()
tervane.Transformer.from_crs(a, b)
t1 = time.perf_counter()
tervane.Transformer.from_crs(a, b)
t2 = time.perf_counter()
print(json.dumps([(t1 - t0) * 1e6, (t2 - t1) * 1e6]))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15, help="fresh interpreters per pair")
    args = parser.parse_args()
    firsts, kepts = [], []
    print(f"{'pair':>14s} {'first build':>12s} {'kept':>9s}")
    for a, b in PAIRS:
        first, kept = [], []
        for _ in range(args.runs):
            out = subprocess.run([sys.executable, "-c", CHILD, str(a), str(b)], check=True, capture_output=True,
                                 text=True, env=dict(os.environ))
            f, k = json.loads(out.stdout)
            first.append(f)
            kept.append(k)
        firsts.append(statistics.median(first))
        kepts.append(statistics.median(kept))
        print(f"{a:>6d}->{b:<6d} {firsts[-1]:9.0f} us {kepts[-1]:6.1f} us")
    print(f"first build over {len(PAIRS)} pairs: median {statistics.median(firsts):.0f} us, "
          f"max {max(firsts):.0f} us")
    print(f"kept transformer over {len(PAIRS)} pairs: median {statistics.median(kepts):.1f} us, "
          f"max {max(kepts):.1f} us")


if __name__ == "__main__":
    main()
