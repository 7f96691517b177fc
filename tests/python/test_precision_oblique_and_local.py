"""The oblique wrapper and the other individual maps (two-point equidistant,
Chamberlin trimetric, New Zealand map grid, Gauss-Schreiber, Laborde,
Spilhaus, IMW polyconic) against their published formulas evaluated at 40
digits, with points packed near their singular places, and the round trip
of every inverse."""

import random

import mpmath
import pytest

import projection_oracle as po
import worldmap_formulas as w
from worldmap_cases import Case, run

S = "+R=6370997"
GRS80_ES = "0.0066943800229008"
WGS84_ES = "0.0066943799901413165"
INTL_ES = "0.0067226700223333"


def eqc(lam, phi):
    return lam, phi


def _deg(v):
    return float(mpmath.degrees(v))


def _off_new_poles(oracle, lon_0, lat_p, lon_p):
    """Within 1e-5 rad of the new poles the rotated longitude turns by
    1e-16 / colatitude for the last bit of the pole's own position, which a
    double carries no better: the formula is not asked there (the rotated
    latitude up to the poles is checked by the C++ tests of the wrapper)."""
    lp, pp = mpmath.radians(lon_p - lon_0), mpmath.radians(lat_p)
    pole = (cos(pp) * cos(lp), cos(pp) * sin(lp), sin(pp))

    def f(lam, phi):
        v = (cos(phi) * cos(lam), cos(phi) * sin(lam), sin(phi))
        if abs(abs(sum(a * b for a, b in zip(pole, v))) - 1) < mpmath.mpf("5e-11"):
            return None
        return oracle(lam, phi)

    return f


cos, sin = mpmath.cos, mpmath.sin


def _ob_tran_cases():
    rng = random.Random("ob_tran")
    cases = []
    for inner, inner_f in (("eqc", eqc), ("moll", w.mollweide(*w.MOLL))):
        for _ in range(2):
            lat_p = rng.choice([rng.uniform(-89, 89), 0.0, 90.0, 40.0])
            lon_p = rng.uniform(-180, 180)
            lon_0 = rng.uniform(-180, 180)
            pole = ((lon_0 + 360) % 360 - 180, lat_p)
            cases.append(Case(f"+proj=ob_tran +o_proj={inner} +o_lat_p={lat_p!r} +o_lon_p={lon_p!r} +lon_0={lon_0!r} {S}",
                              _off_new_poles(w.ob_tran(inner_f, lat_p, lon_p), lon_0, lat_p, lon_0 + 180), lon_0=lon_0,
                              places=[pole, (lon_0, -lat_p), (lon_0, 90 - lat_p), (0, 90), (0, 0)]))
        # Two points on the new equator, whatever lon_0.
        l1, p1, l2, p2 = rng.uniform(-180, 180), rng.uniform(-80, 80), rng.uniform(-180, 180), rng.uniform(-80, 80)
        lon_0 = rng.uniform(-180, 180)
        lp, pp = w.pole_of_two_points(l1, p1, l2, p2)
        cases.append(Case(f"+proj=ob_tran +o_proj={inner} +o_lon_1={l1!r} +o_lat_1={p1!r} +o_lon_2={l2!r} "
                          f"+o_lat_2={p2!r} +lon_0={lon_0!r} {S}",
                          _off_new_poles(w.ob_tran(inner_f, _deg(pp), _deg(lp), lon_0 + 180 - _deg(lp)), lon_0,
                                         _deg(pp), _deg(lp)), lon_0=lon_0,
                          places=[(l1, p1), (l2, p2), (_deg(lp), _deg(pp)), (0, 90)]))
        lc, pc, al = rng.uniform(-180, 180), rng.uniform(-80, 80), rng.uniform(-180, 180)
        lon_0 = rng.uniform(-180, 180)
        lp, pp = w.pole_of_centre(lc, pc, al)
        cases.append(Case(f"+proj=ob_tran +o_proj={inner} +o_alpha={al!r} +o_lon_c={lc!r} +o_lat_c={pc!r} "
                          f"+lon_0={lon_0!r} {S}",
                          _off_new_poles(w.ob_tran(inner_f, _deg(pp), _deg(lp), lon_0 + 180 - _deg(lp)), lon_0,
                                         _deg(pp), _deg(lp)), lon_0=lon_0,
                          places=[(lc, pc), (_deg(lp), _deg(pp)), (0, -90)]))
    return cases


def _tpeqd_cases():
    rng = random.Random("tpeqd")
    sets = [(0, 0, 0, 90), (40, -70, 50, 10)] + [
        (rng.uniform(-80, 80), rng.uniform(-180, 180), rng.uniform(-80, 80), rng.uniform(-180, 180)) for _ in range(2)]
    cases = []
    for p1, l1, p2, l2 in sets:
        mid = (l1 + l2) / 2
        mid = (mid + 180) % 360 - 180
        cases.append(Case(f"+proj=tpeqd +lat_1={p1!r} +lon_1={l1!r} +lat_2={p2!r} +lon_2={l2!r} {S}",
                          w.tpeqd(p1, l1, p2, l2), lon_0=mid,
                          places=[(l1, p1), (l2, p2), (mid, (p1 + p2) / 2), (l1 + 180, -p1), (0, 90)]))
    return cases


def _chamb_cases():
    sets = [((30, -20), (35, 20), (55, 0), 0), ((-10, 100), (20, 130), (-30, 150), 120)]
    cases = []
    for (p1, l1), (p2, l2), (p3, l3), lon_0 in sets:
        cases.append(Case(f"+proj=chamb +lat_1={p1} +lon_1={l1} +lat_2={p2} +lon_2={l2} +lat_3={p3} +lon_3={l3} "
                          f"+lon_0={lon_0} {S}",
                          w.chamb(p1, l1, p2, l2, p3, l3, lon_0), lon_0=lon_0, inverse=False,
                          places=[(l1, p1), (l2, p2), (l3, p3), ((l1 + l2) / 2, (p1 + p2) / 2), (0, 90)]))
    return cases


def _nz_places():
    return [(173, -41), (166, -46), (178, -37), (173, -34)]


CASES = [
    *_ob_tran_cases(),
    Case(f"+proj=ob_tran +o_proj=eqc +o_lat_p=0 +o_lon_p=40 +lon_0=10 {S}", w.ob_tran(eqc, 0, 40), lon_0=10,
         places=[(-170, 0), (10, 0), (100, 0), (0, 90)]),
    *_tpeqd_cases(),
    *_chamb_cases(),
    Case("+proj=nzmg +ellps=intl", w.nzmg, radius=6378388.0, lon_0=173, x_0=2510000, y_0=6023150,
         places=_nz_places(), lon_max=180, lat_max=90, n_spread=0),
    # Beyond a quarter turn of n1 lam the forward folds (its arctangent has
    # one argument), and the inverse gives the folded point back.
    Case(f"+proj=gstmerc +lat_0=-21.11666667 +lon_0=55.53333333 +k_0=1 +ellps=intl",
         w.gstmerc("-21.11666667", 1, INTL_ES), radius=6378388.0, lon_0=55.53333333,
         skip=lambda lon, lat: abs((lon - 55.53333333 + 180) % 360 - 180) > 80,
         places=[(55.53333333, -21.11666667), (100, 0), (55.5, 89.9), (55.5, -89.9), (10, -60)]),
    Case(f"+proj=gstmerc +lat_0=35 +k_0=0.9996 {S}", w.gstmerc(35, "0.9996", 0), skip=lambda lon, lat: abs(lon) > 80,
         places=[(0, 35), (60, 0), (0, 89.9), (30, -80)]),
    Case("+proj=labrd +lat_0=-18.9 +azi=18.9 +k_0=0.9995 +lon_0=46.43722917 +ellps=intl",
         w.labrd("-18.9", "18.9", "0.9995", INTL_ES), radius=6378388.0, lon_0=46.43722917,
         places=[(46.43722917, -18.9), (44, -25), (50, -12)], n_spread=0),
    Case(f"+proj=labrd +lat_0=40 +k_0=1 {S}", w.labrd(40, 0, 1, 0), places=[(0, 40), (3, 43), (-4, 36)], n_spread=0),
    Case(f"+proj=spilhaus {S}", w.spilhaus(), lon_0=66.94970198,
         places=[(66.94970198, -49.56371678), (0, 90), (-113, 49.56), (20, -10), (160, 30)]),
    Case("+proj=spilhaus +ellps=WGS84", w.spilhaus(WGS84_ES), radius=6378137.0, lon_0=66.94970198,
         places=[(66.94970198, -49.56371678), (0, -90), (20, 60)]),
    Case("+proj=imw_p +lat_1=44 +lat_2=48 +ellps=GRS80", w.imw_p(44, 48, 2, GRS80_ES), radius=6378137.0,
         places=[(0, 44), (0, 48), (3, 46), (-4, 43), (1e-7, 46)], n_spread=0),
    Case("+proj=imw_p +lat_1=0 +lat_2=4 +lon_1=3 +ellps=GRS80", w.imw_p(0, 4, 3, GRS80_ES), radius=6378137.0,
         places=[(0, 0), (3, 4), (-2, 1e-7), (1, -1)], n_spread=0),
]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_agrees_with_formula(case):
    bad = run(case, 0)
    assert not bad, po.report(bad)
