"""Projection formulas evaluated at 40 significant digits, and the checks that
compare the library's double-precision projections with them.

A test module describes each projection by its PROJ string and by an oracle:
a function of (lam, phi), both mpmath numbers in radians measured from the
projection's own central meridian, giving (x, y) in metres before false
easting and northing, or None where the formula has no value (an antipode, a
pole the map has no place for). The oracles are written from the published
formulas, not from the library's code: where the library rearranges a formula
to keep its digits, the oracle keeps the textbook form, since at 40 digits
the cancellation that spoils it in doubles costs nothing.

Points come from `sample`: spread over the whole domain, and packed within
1e-9 to 1 degree of each singular place named by the test (the centre, the
central meridian, the equator, the poles, the antipode, ...), on random sides.
"""

import math
import random

import mpmath
import numpy as np
import tervane

mp = mpmath.mp
mp.dps = 40

MM = 1e-3  # the agreement asked of every forward and round trip, in metres


def rad(deg):
    """Degrees (a float, exactly as given to the library) to radians at 40 digits."""
    return mpmath.mpf(deg) * mp.pi / 180


def near(rng, lon, lat, n, lo=-9.0, hi=0.0):
    """n points whose longitude and latitude each lie 10^U(lo, hi) degrees from
    (lon, lat), on random sides, clipped to the globe."""
    out = []
    for _ in range(n):
        dlon = rng.choice((-1, 1)) * 10 ** rng.uniform(lo, hi)
        dlat = rng.choice((-1, 1)) * 10 ** rng.uniform(lo, hi)
        # Keep one coordinate exactly on the place now and then: the central
        # meridian itself and the equator itself are where shortcuts live.
        r = rng.random()
        if r < 0.15:
            dlon = 0.0
        elif r < 0.3:
            dlat = 0.0
        out.append((max(-180.0, min(180.0, lon + dlon)), max(-90.0, min(90.0, lat + dlat))))
    return out


def sample(rng, places, n_spread=60, n_near=30, lat_max=90.0, lon_max=180.0):
    """Points over the whole domain, and n_near points packed near each place
    (a list of (lon, lat) in degrees)."""
    pts = [(rng.uniform(-lon_max, lon_max), rng.uniform(-lat_max, lat_max)) for _ in range(n_spread)]
    for lon, lat in places:
        pts += near(rng, lon, lat, n_near)
    return [(lon, lat) for lon, lat in pts if abs(lat) <= lat_max and abs(lon) <= lon_max]


def _run(pipeline, xs, ys, inverse=False):
    t = tervane.Transformer.from_pipeline(pipeline)
    direction = "INVERSE" if inverse else "FORWARD"
    a, b = t.transform(np.array(xs, dtype=float), np.array(ys, dtype=float), direction=direction)
    return np.asarray(a, dtype=float), np.asarray(b, dtype=float)


def check_forward(pipeline, oracle, points, lon_0=0.0, tol=MM, x_0=0.0, y_0=0.0):
    """Compares the library's forward with the oracle at every point; returns a
    list of failure descriptions (empty when all agree). A point the oracle
    has no value for may be refused or not; any other refused point is a
    failure."""
    lons = [p[0] for p in points]
    lats = [p[1] for p in points]
    gx, gy = _run(pipeline, lons, lats)
    bad = []
    for (lon, lat), x, y in zip(points, gx, gy):
        lam = rad(lon) - rad(lon_0)
        # Longitudes measured from the central meridian, reduced to [-pi, pi]:
        # a world map draws -180 and +180 degrees on its two edges.
        if lam > mp.pi:
            lam -= 2 * mp.pi
        elif lam < -mp.pi:
            lam += 2 * mp.pi
        want = oracle(lam, rad(lat))
        if want is None:
            continue  # refused or extended through the singular point: either is allowed
        wx, wy = float(want[0] + x_0), float(want[1] + y_0)
        if not (math.isfinite(x) and math.isfinite(y)):
            bad.append(f"{pipeline} ({lon!r}, {lat!r}): refused, want ({wx:.6f}, {wy:.6f})")
            continue
        err = math.hypot(x - wx, y - wy)
        if not err <= tol:
            bad.append(f"{pipeline} ({lon!r}, {lat!r}): ({x:.6f}, {y:.6f}), want ({wx:.6f}, {wy:.6f}), {err:.3g} m off")
    return bad


def ground_distance(lon1, lat1, lon2, lat2, radius):
    """Distance on a sphere of the given radius, exact enough for millimetres
    at any separation (haversine in 40 digits)."""
    p1, p2 = rad(lat1), rad(lat2)
    dl = rad(lon2) - rad(lon1)
    h = mpmath.sin((p2 - p1) / 2) ** 2 + mpmath.cos(p1) * mpmath.cos(p2) * mpmath.sin(dl / 2) ** 2
    return float(2 * radius * mpmath.asin(mpmath.sqrt(min(h, mpmath.mpf(1)))))


def check_roundtrip(pipeline, points, radius=6370997.0, tol=MM, skip=None):
    """Forward then inverse: every point the forward maps must come back to
    within tol metres (measured on a sphere of the given radius). `skip(lon,
    lat)` may exclude points where the map is not one-to-one."""
    lons = [p[0] for p in points]
    lats = [p[1] for p in points]
    fx, fy = _run(pipeline, lons, lats)
    ok = np.isfinite(fx) & np.isfinite(fy)
    bx, by = _run(pipeline, fx[ok], fy[ok], inverse=True)
    bad = []
    for (lon, lat), x, y, blon, blat in zip(
        [p for p, k in zip(points, ok) if k], fx[ok], fy[ok], bx, by
    ):
        if skip is not None and skip(lon, lat):
            continue
        if not (math.isfinite(blon) and math.isfinite(blat)):
            bad.append(f"{pipeline} inverse of ({lon!r}, {lat!r}) -> ({x!r}, {y!r}): refused")
            continue
        err = ground_distance(lon, lat, blon, blat, radius)
        if not err <= tol:
            bad.append(
                f"{pipeline} inverse of ({lon!r}, {lat!r}) -> ({x!r}, {y!r}): ({blon!r}, {blat!r}), {err:.3g} m off"
            )
    return bad


def report(failures, limit=12):
    """Assertion message: how many failed, and the first few."""
    head = "\n".join(failures[:limit])
    more = f"\n... and {len(failures) - limit} more" if len(failures) > limit else ""
    return f"{len(failures)} failures:\n{head}{more}"


def rng_for(name, seed=0):
    """A random generator fixed by the test's name, so that a failure repeats."""
    return random.Random(f"{name}/{seed}")
