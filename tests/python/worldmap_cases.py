"""The machinery shared by the world-map precision checks: a case is a PROJ
string with the published formula it must agree with, the singular places
to pack points near, and whether (and where) its inverse must give the
points back."""

import math
from dataclasses import dataclass, field
from typing import Callable, Optional

import projection_oracle as po

R = 6370997.0

# Places every world map is checked near: its centre, the central meridian,
# the equator, the poles, the antimeridian and the points where they meet.
WORLD = [(0, 0), (0, 45), (0, -60), (90, 0), (-90, 0), (179.9, 0), (-179.9, 30), (0, 90), (0, -90),
         (120, 90), (-150, -90), (179.9, 89.9), (45, 1e-7), (1e-7, 30)]


@dataclass
class Case:
    pipeline: str
    oracle: Callable
    radius: float = R  # the formula's unit-sphere values times this
    places: list = field(default_factory=lambda: list(WORLD))
    inverse: bool = True
    skip: Optional[Callable] = None  # points where the map is not one-to-one
    lon_0: float = 0.0
    x_0: float = 0.0
    y_0: float = 0.0
    tol: float = po.MM
    lat_max: float = 90.0
    lon_max: float = 180.0
    n_spread: int = 60
    n_near: int = 24

    def __str__(self):
        return self.pipeline


def scaled(oracle, radius):
    def f(lam, phi):
        v = oracle(lam, phi)
        if v is None:
            return None
        return v[0] * radius, v[1] * radius

    return f


def points(case, rng):
    pts = po.sample(rng, case.places, n_spread=case.n_spread, n_near=case.n_near, lat_max=case.lat_max,
                    lon_max=case.lon_max)
    # A longitude of exactly 180 degrees from the central meridian is the
    # same meridian as -180: either side is right, so leave it out.
    out = []
    for lon, lat in pts:
        d = lon - case.lon_0
        if abs(abs(d) - 180) < 1e-12 or abs(d) > 180:
            continue
        out.append((lon, lat))
    return out


def resolvable(case, lon, lat):
    """Whether the map's coordinates, rounded to doubles, still tell the
    point to well within a millimetre. Near the flat poles of many
    pseudocylindricals the parallels crowd so closely that the last bit of y
    spans more than that: no inverse working in doubles can give the
    latitude back there, and the round trip is not asked of it. The bound
    comes from the formula's Jacobian: a rounding of each coordinate moves
    the inverse by J^-1 times it."""
    mpf = po.mpmath.mpf
    lam = po.rad(lon) - po.rad(case.lon_0)
    phi = po.rad(lat)
    h = mpf(10) ** -15
    hp = -h if lat > 0 else h
    a = case.oracle(lam, phi)
    fl = case.oracle(lam + h, phi)
    fp = case.oracle(lam, phi + hp)
    if a is None or fl is None or fp is None:
        return False
    xl, yl = (fl[0] - a[0]) / h, (fl[1] - a[1]) / h
    xp, yp = (fp[0] - a[0]) / hp, (fp[1] - a[1]) / hp
    det = abs(xl * yp - xp * yl)
    ulp = 2.3e-16 * max(abs(a[0]), abs(a[1]), mpf(1e-3) / case.radius) + mpf(1e-3) / case.radius * 0
    if det == 0:
        return False
    dphi = (abs(xl) + abs(yl)) * ulp / det
    dlam = (abs(xp) + abs(yp)) * ulp / det * po.mpmath.cos(phi)
    return float((dphi + dlam) * R) < 1e-4


def well_conditioned(case, lon, lat):
    """Whether the map moves the point by well under a millimetre when the
    input changes by the rounding of a double (what the library is given is
    the double nearest the latitude in radians). Near a pole where the map
    spreads a point into a line, the loximuthal say, it does not, and no
    evaluation in doubles can be asked to meet the formula there."""
    mpf = po.mpmath.mpf
    lam = po.rad(lon) - po.rad(case.lon_0)
    phi = po.rad(lat)
    a = case.oracle(lam, phi)
    if a is None:
        return True
    for dl, dp in ((2.3e-16 * max(abs(lam), 1e-12), 0), (0, 2.3e-16 * max(abs(phi), 1e-12))):
        b = case.oracle(lam + mpf(dl), phi - (mpf(dp) if phi > 0 else -mpf(dp)))
        if b is None or float(po.mpmath.hypot(a[0] - b[0], a[1] - b[1])) * case.radius > 2.5e-4:
            return False
    return True


def run(case, seed):
    rng = po.rng_for(case.pipeline, seed)
    pts = points(case, rng)
    fwd_pts = [p for p in pts if well_conditioned(case, *p)]
    bad = po.check_forward(case.pipeline, scaled(case.oracle, case.radius), fwd_pts, lon_0=case.lon_0, tol=case.tol,
                           x_0=case.x_0, y_0=case.y_0)
    if case.inverse:
        def skip(lon, lat):
            return (case.skip is not None and case.skip(lon, lat)) or not resolvable(case, lon, lat)

        bad += po.check_roundtrip(case.pipeline, pts, radius=R, skip=skip)
    return bad
