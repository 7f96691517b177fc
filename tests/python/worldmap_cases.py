"""The machinery shared by the world-map precision checks: a case is a PROJ
string with the published formula it must agree with, the singular places
to pack points near, and whether (and where) its inverse must give the
points back."""

import dataclasses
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


def conditioning(case, lon, lat):
    """How well doubles can carry the point through the map, from the
    formula's Jacobian: (forward, inverse), each true where it holds.

    forward: a change of the input by its rounding (the library is given
    the double nearest the angle in radians) moves the point by well under a
    millimetre. Near a pole where the map spreads a point into a line (the
    loximuthal, say) it does not, and no evaluation in doubles can meet the
    formula there.

    inverse: the map's coordinates, rounded to doubles, still tell the
    point to well within a millimetre. Near the flat poles of many
    pseudocylindricals the parallels crowd so closely that the last bit of y
    spans more than that: no inverse working in doubles can give the
    latitude back there, and the round trip is not asked of it."""
    mpf = po.mpmath.mpf
    lam = po.rad(lon) - po.rad(case.lon_0)
    phi = po.rad(lat)
    a = case.oracle(lam, phi)
    if a is None:
        return True, False
    # The library rounds the longitude before it subtracts lon_0.
    hl = mpf(2.3e-16) * max(abs(lam), abs(po.rad(lon)), abs(po.rad(case.lon_0)), mpf(1e-12))
    hp = mpf(2.3e-16) * max(abs(phi), mpf(1e-12)) * (-1 if phi > 0 else 1)  # toward the equator
    fl = case.oracle(lam + hl, phi)
    fp = case.oracle(lam, phi + hp)
    if fl is None or fp is None:
        return True, False
    xl, yl = (fl[0] - a[0]) / hl, (fl[1] - a[1]) / hl
    xp, yp = (fp[0] - a[0]) / hp, (fp[1] - a[1]) / hp
    fwd_ok = float(max(po.mpmath.hypot(xl * hl, yl * hl), po.mpmath.hypot(xp * hp, yp * hp))) * case.radius < 2.5e-4
    det = abs(xl * yp - xp * yl)
    if det == 0:
        return fwd_ok, False
    ulp = mpf(2.3e-16) * max(abs(a[0]), abs(a[1]), mpf(1e-3) / case.radius)
    dphi = (abs(xl) + abs(yl)) * ulp / det
    dlam = (abs(xp) + abs(yp)) * ulp / det * po.mpmath.cos(phi)
    return fwd_ok, float((dphi + dlam) * R) < 1e-4


def _memo(oracle):
    seen = {}

    def f(lam, phi):
        key = (lam, phi)
        if key not in seen:
            seen[key] = oracle(lam, phi)
        return seen[key]

    return f


def run(case, seed):
    rng = po.rng_for(case.pipeline, seed)
    case = dataclasses.replace(case, oracle=_memo(case.oracle))
    pts = points(case, rng)
    cond = {p: conditioning(case, *p) for p in pts}
    bad = po.check_forward(case.pipeline, scaled(case.oracle, case.radius), [p for p in pts if cond[p][0]],
                           lon_0=case.lon_0, tol=case.tol, x_0=case.x_0, y_0=case.y_0)
    if case.inverse:
        def skip(lon, lat):
            return (case.skip is not None and case.skip(lon, lat)) or not cond[(lon, lat)][1]

        bad += po.check_roundtrip(case.pipeline, pts, radius=R, skip=skip)
    return bad
