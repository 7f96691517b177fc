"""One projection set-up to check: its PROJ string, its oracle, the singular
places to pack points near, and what its round trip may leave out. The
test modules build lists of these and run `forward_failures` and
`roundtrip_failures` over them."""

from dataclasses import dataclass, field
from typing import Callable, Optional

import mpmath

import pytest

from projection_oracle import check_forward, check_roundtrip, mp, report, rng_for, sample

R = 6370997.0
# The library turns degrees into radians and subtracts lon_0 in doubles: the
# angle it works on may differ from the exact one by this much.
INPUT_ROUNDING = mpmath.mpf(2) ** -50


@dataclass
class Case:
    pipe: str
    oracle: Optional[Callable]  # None: the key has no formula to compare with here
    places: list = field(default_factory=list)
    lon_0: float = 0.0
    x_0: float = 0.0
    y_0: float = 0.0
    inverse: bool = True
    skip: Optional[Callable] = None  # points where the map is not one-to-one
    lat_max: float = 90.0
    lon_max: float = 180.0
    radius: float = R
    n_spread: int = 30
    n_near: int = 12
    extra: list = field(default_factory=list)  # points given by hand
    box: Optional[tuple] = None  # (lon_lo, lon_hi, lat_lo, lat_hi): a map of a region only

    def __str__(self):
        return self.pipe

    def points(self, rng):
        if self.box is None:
            pts = sample(rng, self.places, self.n_spread, self.n_near, self.lat_max, self.lon_max)
        else:
            lo0, lo1, la0, la1 = self.box
            pts = [(rng.uniform(lo0, lo1), rng.uniform(la0, la1)) for _ in range(self.n_spread)]
            pts += [p for p in sample(rng, self.places, 0, self.n_near) if lo0 <= p[0] <= lo1 and la0 <= p[1] <= la1]
        return pts + list(self.extra)


def well_conditioned(oracle, tol=mpmath.mpf("2.5e-4")):
    """The oracle where a change of the input angles by their rounding in
    doubles moves the image by less than `tol` metres; None elsewhere (next
    to an antipode, say, where no evaluation in doubles can do better)."""

    def f(lam, phi):
        v = oracle(lam, phi)
        if v is None:
            return None
        d = INPUT_ROUNDING * max(1, abs(lam))
        # Towards the equator, so as not to step past a pole.
        for dl, dp in ((d, 0), (0, -d if phi > 0 else d)):
            w = oracle(lam + dl, phi + dp)
            if w is None or mpmath.hypot(w[0] - v[0], w[1] - v[1]) > tol:
                return None
        return v

    return f


def forward_failures(case, rng):
    if case.oracle is None:
        return []
    oracle = well_conditioned(case.oracle)
    pts = case.points(rng)
    # Longitudes 180 degrees west of the central meridian are the western
    # edge of a world map: the oracle gets them as -pi, not as +pi.
    west = [p for p in pts if p[0] - case.lon_0 == -180.0]
    rest = [p for p in pts if p[0] - case.lon_0 != -180.0]
    bad = check_forward(case.pipe, oracle, rest, case.lon_0, x_0=case.x_0, y_0=case.y_0)
    if west:
        flipped = lambda lam, phi: oracle(lam - 2 * mp.pi if lam > 0 else lam, phi)  # noqa: E731
        bad += check_forward(case.pipe, flipped, west, case.lon_0, x_0=case.x_0, y_0=case.y_0)
    return bad


def roundtrip_failures(case, rng):
    if not case.inverse:
        return []
    return check_roundtrip(case.pipe, case.points(rng), radius=case.radius, skip=case.skip)


def ids(cases):
    return [c.pipe for c in cases]


def precision_tests(cases):
    """The two checks of a module's cases as pytest test functions: its
    forwards against their oracles, and every inverse round trip."""
    with_oracle = [c for c in cases if c.oracle is not None]
    invertible = [c for c in cases if c.inverse]

    @pytest.mark.parametrize("case", with_oracle, ids=ids(with_oracle))
    def test_forward_matches_formula(case):
        bad = forward_failures(case, rng_for(case.pipe))
        assert not bad, report(bad)

    @pytest.mark.parametrize("case", invertible, ids=ids(invertible))
    def test_inverse_returns_the_point(case):
        bad = roundtrip_failures(case, rng_for(case.pipe, 1))
        assert not bad, report(bad)

    return test_forward_matches_formula, test_inverse_returns_the_point
