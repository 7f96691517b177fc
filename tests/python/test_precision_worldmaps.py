"""The world maps (van der Grinten and the globulars, the pseudocylindricals
and their interrupted forms) against their published formulas evaluated at
40 digits, with points packed near every singular place, and the round trip
of every inverse."""

import random

import pytest

import worldmap_formulas as w
from worldmap_cases import WORLD as WORLD_PLACES, Case, run
import projection_oracle as po

S = "+R=6370997"


def _param_sets(name, n, make):
    rng = random.Random(name)
    return [make(rng) for _ in range(n)]


def _gn_sinu(rng):
    m = rng.choice([0.0, rng.uniform(0, 0.1), rng.uniform(0, 3)])
    n = rng.uniform(0.05, 1.0) if m == 0 else rng.uniform(0.05, 3)
    return Case(f"+proj=gn_sinu +m={m!r} +n={n!r} {S}", w.gn_sinu(m, n))


def _urm5(rng):
    n = rng.uniform(0.05, 1)
    q = rng.uniform(-1, 1)
    a = rng.uniform(-80, 80)
    return Case(f"+proj=urm5 +n={n!r} +q={q!r} +alpha={a!r} {S}", w.urm5(n, q, a), inverse=False)


def _one_parameter(rng):
    """A random member of each family with one shape parameter."""
    kind = rng.choice(["wink1", "wink2", "loxim", "wag3", "urmfps", "fouc_s"])
    if kind == "wink1":
        v = rng.uniform(-89, 89)
        return Case(f"+proj=wink1 +lat_ts={v!r} {S}", w.wink1(v))
    if kind == "wink2":
        v = rng.uniform(-89, 89)
        return Case(f"+proj=wink2 +lat_1={v!r} {S}", w.wink2(v))
    if kind == "loxim":
        v = rng.uniform(-89, 89)
        return Case(f"+proj=loxim +lat_1={v!r} {S}", w.loxim(v), places=[(0, v), (90, v), (0, 90), (0, -90), (0, 0)])
    if kind == "wag3":
        v = rng.uniform(-89, 89)
        return Case(f"+proj=wag3 +lat_ts={v!r} {S}", w.wag3(v))
    if kind == "urmfps":
        v = rng.uniform(0.05, 1)
        return Case(f"+proj=urmfps +n={v!r} {S}", w.urmfps(v, 1.139753528477 / v))
    v = rng.uniform(0, 1)
    return Case(f"+proj=fouc_s +n={v!r} {S}", w.fouc_s(v))


def _off_antipode(lat_0):
    """The antipode of the oblated map's centre is spread over the map's
    whole rim: a metre's move there moves the point by kilometres along it,
    and the inverse, from the arc z near pi, cannot tell which way it came.
    The round trip is not asked within 6 m of it."""
    import math

    def skip(lon, lat):
        p0, p = math.radians(lat_0), math.radians(lat)
        c = -(math.sin(p0) * math.sin(p) + math.cos(p0) * math.cos(p) * math.cos(math.radians(lon)))
        return c > math.cos(1e-6)

    return skip


def _oea(rng):
    m, n = rng.uniform(1.5, 4), rng.uniform(1.5, 4)
    t, lat_0 = rng.uniform(-90, 90), rng.uniform(-80, 80)
    return Case(f"+proj=oea +m={m!r} +n={n!r} +theta={t!r} +lat_0={lat_0!r} {S}", w.oea(m, n, t, lat_0),
                places=[(0, lat_0), (180, -lat_0), (0, 90), (90, 0)], skip=_off_antipode(lat_0))


def _ellipsoidal(rng):
    a, rf = 6378137.0, rng.uniform(200, 400)
    es = 2 / rf - 1 / rf**2
    kind = rng.choice(["sinu", "eqearth"])
    oracle = w.sinu(w.F(es)) if kind == "sinu" else w.eqearth(w.sqrt(w.F(es)))
    return Case(f"+proj={kind} +a={a!r} +rf={rf!r}", oracle, radius=a)


CASES = [
    Case(f"+proj=vandg {S}", w.vandg),
    Case(f"+proj=vandg2 {S}", w.vandg23(False), inverse=False),
    Case(f"+proj=vandg3 {S}", w.vandg23(True), inverse=False),
    Case(f"+proj=vandg4 {S}", w.vandg4, inverse=False),
    Case(f"+proj=bacon {S}", w.globular(True, False), inverse=False),
    Case(f"+proj=apian {S}", w.globular(False, False), inverse=False),
    Case(f"+proj=ortel {S}", w.globular(False, True), inverse=False),
    Case(f"+proj=nicol {S}", w.nicol, inverse=False),
    Case(f"+proj=larr {S}", w.larr, inverse=False),
    Case(f"+proj=lask {S}", w.lask, inverse=False),
    Case(f"+proj=gins8 {S}", w.gins8, inverse=False),
    Case(f"+proj=august {S}", w.august, inverse=False),
    Case(f"+proj=bertin1953 {S}", w.bertin1953, inverse=False),
    Case("+proj=calcofi +R=6370997", w.calcofi(0), radius=1, tol=4e-8, lat_max=89),
    Case("+proj=calcofi +ellps=GRS80", w.calcofi(w.sqrt(w.F("0.0066943800229008"))), radius=1, tol=4e-8,
         lat_max=89),
    # Pseudocylindricals.
    Case(f"+proj=sinu {S}", w.sinu(0)),
    Case("+proj=sinu +ellps=WGS84", w.sinu(w.F("0.0066943799901413165")), radius=6378137.0),
    Case(f"+proj=moll {S}", w.mollweide(*w.MOLL)),
    Case(f"+proj=wag4 {S}", w.mollweide(*w.WAG4)),
    Case(f"+proj=wag5 {S}", w.mollweide(0.90977, 1.65014, 3.00896)),
    Case(f"+proj=mbtfps {S}", w.gn_sinu(0.5, 1.7853981633974483)),
    Case(f"+proj=eck6 {S}", w.gn_sinu(1.0, 2.5707963267948966)),
    Case(f"+proj=gn_sinu +m=0.076154 +n=0.433203 {S}", w.gn_sinu(0.076154, 0.433203)),
    *_param_sets("gn_sinu", 6, _gn_sinu),
    Case(f"+proj=urmfps +n=0.75 {S}", w.urmfps(0.75, 1.139753528477 / 0.75)),
    Case(f"+proj=urmfps +n=1 {S}", w.urmfps(1, 1.139753528477)),
    Case(f"+proj=wag1 {S}", w.urmfps(0.8660254037844386, 1.3160740129520434)),
    *_param_sets("urm5", 3, _urm5),
    *_param_sets("one parameter", 6, _one_parameter),
    *_param_sets("oea", 2, _oea),
    *_param_sets("ellipsoid", 2, _ellipsoidal),
    Case(f"+proj=fouc_s {S}", w.fouc_s(0), skip=lambda lon, lat: abs(lat) == 90),
    Case(f"+proj=foucaut_s +n=0.4 {S}", w.fouc_s(0.4)),
    Case(f"+proj=fouc_s +n=1 {S}", w.fouc_s(1)),
    Case(f"+proj=eck3 {S}", w.eck3(0.4222382003157712, 0.8444764006315424, 1.0, 0.4052847345693511)),
    Case(f"+proj=putp1 {S}", w.eck3(1.8949, 0.94745, -0.5, 0.3039635509270133)),
    Case(f"+proj=wag6 {S}", w.eck3(1.0, 1.0, 0.0, 0.3039635509270133)),
    Case(f"+proj=kav7 {S}", w.eck3(0.8660254037844, 1.0, 0.0, 0.3039635509270133)),
    Case(f"+proj=kav5 {S}", w.sts(1.50488, 1.35439, False)),
    Case(f"+proj=mbt_s {S}", w.sts(1.48875, 1.36509, False)),
    Case(f"+proj=fouc {S}", w.sts(2, 2, True)),
    Case(f"+proj=foucaut {S}", w.sts(2, 2, True)),
    Case(f"+proj=qua_aut {S}", w.sts(2, 2, False)),
    Case(f"+proj=eck1 {S}", w.eck1),
    Case(f"+proj=eck2 {S}", w.eck2),
    Case(f"+proj=eck4 {S}", w.eck4),
    Case(f"+proj=eck5 {S}", w.eck5),
    Case(f"+proj=putp2 {S}", w.putp2),
    Case(f"+proj=putp3 {S}", w.putp3(0.4052847344)),
    Case(f"+proj=putp3p {S}", w.putp3(0.2026423672)),
    Case(f"+proj=putp4p {S}", w.putp4(0.874038744, 3.883251825)),
    Case(f"+proj=weren {S}", w.putp4(1, 4.442882938)),
    Case(f"+proj=putp5 {S}", w.putp5(2, 1)),
    Case(f"+proj=putp5p {S}", w.putp5(1.5, 0.5)),
    Case(f"+proj=putp6 {S}", w.putp6(1.01346, 0.9191, 4.0, None, 2.0)),
    Case(f"+proj=putp6p {S}", w.putp6(0.44329, 0.80404, 6.0, 5.61125, 3.0)),
    Case(f"+proj=wag2 {S}", w.wag2),
    Case(f"+proj=wag3 {S}", w.wag3(0)),
    Case(f"+proj=wag3 +lat_ts=30 {S}", w.wag3(30)),
    # Within 3 m of a node of Robinson's table the forward folds (a row's
    # cubic misses the next node's value); the nodes themselves come back.
    Case(f"+proj=robin {S}", w.robin,
         skip=lambda lon, lat: 0 < abs(lat - 5 * round(lat / 5)) * 111195 < 3,
         places=[*WORLD_PLACES, (100, 20), (-50, 45), (170, 85), (0, 5)]),
    Case(f"+proj=eqearth {S}", w.eqearth(0)),
    Case("+proj=eqearth +ellps=WGS84", w.eqearth(w.sqrt(w.F("0.0066943799901413165"))), radius=6378137.0),
    Case(f"+proj=natearth {S}", w.natearth),
    Case(f"+proj=natearth2 {S}", w.natearth2),
    Case(f"+proj=boggs {S}", w.boggs, inverse=False),
    Case(f"+proj=collg {S}", w.collg),
    Case(f"+proj=crast {S}", w.crast),
    Case(f"+proj=denoy {S}", w.denoy, inverse=False),
    Case(f"+proj=fahey {S}", w.fahey),
    Case(f"+proj=hatano {S}", w.hatano),
    Case(f"+proj=loxim {S}", w.loxim(0)),
    Case(f"+proj=loxim +lat_1=40 {S}", w.loxim(40)),
    Case(f"+proj=loxim +lat_1=-62.5 {S}", w.loxim(-62.5), places=[(0, -62.5), (90, -62.5), (0, 90), (0, -90)]),
    Case(f"+proj=mbtfpp {S}", w.mbtfpp),
    Case(f"+proj=mbtfpq {S}", w.mbtfpq),
    Case(f"+proj=mbt_fps {S}", w.mbt_fps),
    Case(f"+proj=nell {S}", w.nell),
    Case(f"+proj=nell_h {S}", w.nell_h),
    Case(f"+proj=wink1 {S}", w.wink1(0)),
    Case(f"+proj=wink1 +lat_ts=50 {S}", w.wink1(50)),
    Case(f"+proj=wink2 {S}", w.wink2(0)),
    Case(f"+proj=wink2 +lat_1=50 {S}", w.wink2(50)),
    Case(f"+proj=oea +m=2 +n=3 {S}", w.oea(2, 3, 0, 0), places=[(0, 0), (179.9, 0), (0, 90), (90, 0)],
         skip=_off_antipode(0)),
    Case(f"+proj=oea +m=3 +n=2.5 +theta=20 +lat_0=35 {S}", w.oea(3, 2.5, 20, 35),
         places=[(0, 35), (180, -35), (0, 90), (90, 0)], skip=_off_antipode(35)),
    # Interrupted maps.
    Case(f"+proj=goode {S}", w.goode, places=[(0, 0), (0, 40.733), (100, -40.734), (0, 90), (179.9, 0)]),
    Case(f"+proj=igh {S}", w.igh_family(False),
         places=[(0, 0), (-40, 0), (-40, 60), (80, -30), (-100, -50), (30, 40.7366), (0, 90), (-160, -90)]),
    Case(f"+proj=igh_o {S}", w.igh_family(True),
         places=[(0, 0), (-90, 10), (60, 60), (90, -30), (-60, -50), (130, 40.7366), (0, 90), (150, -90)]),
    Case(f"+proj=imoll {S}", w.imoll_family(False),
         places=[(0, 0), (-40, 0), (-40, 60), (80, -30), (-100, -50), (30, 90), (-160, -90), (140, -90)]),
    Case(f"+proj=imoll_o {S}", w.imoll_family(True),
         places=[(0, 0), (-90, 0), (60, 60), (90, -30), (-60, -50), (130, 90), (150, -90), (-110, -90)]),
]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_agrees_with_formula(case):
    bad = run(case, 0)
    assert not bad, po.report(bad)
