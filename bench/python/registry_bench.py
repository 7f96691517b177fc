"""Creation times of registry CRSs and transformers, import time, and memory.

Run: python3 bench/python/registry_bench.py [--calls N] [--imports N]
(after scripts/install.sh). Figures are medians over many calls; the first
call of each kind is reported on its own, since it is the one that opens the
registry and builds what later calls reuse.
"""

import argparse
import gc
import os
import statistics
import subprocess
import sys
import time


def median_us(fn, calls):
    times = []
    for _ in range(calls):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1e6


def first_us(fn):
    t0 = time.perf_counter()
    fn()
    return (time.perf_counter() - t0) * 1e6


def import_ms(runs):
    """Median wall time of `import tervane` in a fresh interpreter, less that
    of the interpreter's own start-up."""
    code = "import time; t0 = time.perf_counter(); import tervane; print(time.perf_counter() - t0)"
    times = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True,
                             env=dict(os.environ))
        times.append(float(out.stdout.strip()))
    return statistics.median(times) * 1e3


def rss_kib(field="VmRSS"):
    """Resident set size of this process (VmHWM: its peak), from /proc; none
    where there is no /proc."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=2000, help="calls per timed figure")
    parser.add_argument("--imports", type=int, default=20, help="fresh interpreters for the import time")
    args = parser.parse_args()

    print(f"import tervane            {import_ms(args.imports):9.2f} ms (median of {args.imports} fresh interpreters)")

    import tervane

    print(f"first CRS('EPSG:27700')   {first_us(lambda: tervane.CRS('EPSG:27700')):9.1f} us")
    print(f"first from_crs(4326, 27700) "
          f"{first_us(lambda: tervane.Transformer.from_crs('EPSG:4326', 'EPSG:27700')):7.1f} us")

    crs = tervane.CRS("EPSG:27700")
    figures = [
        ("CRS('EPSG:27700')", lambda: tervane.CRS("EPSG:27700")),
        ("CRS.from_epsg(4326)", lambda: tervane.CRS.from_epsg(4326)),
        ("from_crs(4326, 27700)", lambda: tervane.Transformer.from_crs("EPSG:4326", "EPSG:27700")),
        ("from_crs(4230, 4326)", lambda: tervane.Transformer.from_crs("EPSG:4230", "EPSG:4326")),
        ("crs.to_epsg()", crs.to_epsg),
        ("crs.to_authority()", crs.to_authority),
    ]
    for label, fn in figures:
        fn()
        print(f"{label:26s}{median_us(fn, args.calls):9.2f} us (median of {args.calls})")

    # Memory: every registry handle reads the one embedded image in place.
    # 1000 CRSs of distinct codes, each built cold (a handle and its
    # lookups), grow the process by the CRS objects kept alive, not by a
    # copy of the image (several MB) per handle.
    gc.collect()
    before, peak_before = rss_kib(), rss_kib("VmHWM")
    kept = []
    for code in list(range(32601, 32661)) + list(range(32701, 32761)) + list(range(2000, 4000)):
        if len(kept) == 1000:
            break
        try:
            kept.append(tervane.CRS.from_epsg(code))
        except tervane.CRSError:
            pass
    after, peak_after = rss_kib(), rss_kib("VmHWM")
    if before is not None and after is not None:
        print(f"{len(kept)} CRSs of distinct codes: RSS +{after - before} KiB, peak RSS +{peak_after - peak_before} KiB")
    del kept
    gc.collect()
    before = rss_kib()
    for _ in range(1000):
        tervane.Transformer.from_crs("EPSG:4326", "EPSG:27700")
    gc.collect()
    after = rss_kib()
    if before is not None and after is not None:
        print(f"1000 transformers made and dropped: RSS +{after - before} KiB")

if __name__ == "__main__":
    main()
