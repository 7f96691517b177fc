"""The geocentric, topocentric, Helmert, Molodensky and affine steps against
their formulas evaluated at 50 digits (datum_oracle), on fixed seeds: points
from the earth's centre to 40,000 km up, packed near the poles and the polar
axis, on flattened, near-spherical and spherical ellipsoids; parameter sets
with 3, 7 and 15 parameters in both conventions, exact and small-angle,
at random epochs."""

import math
import random

import mpmath
import pytest
import tervane

import datum_oracle as d
from projection_oracle import report

M = mpmath.mpf


@pytest.fixture(autouse=True)
def _fifty_digits():
    with mpmath.workdps(50):
        yield

# a, 1/f, and the text that builds it.
ELLIPSOIDS = [
    (d.Ellps(6378137, 298.257222101, "GRS80"), "+ellps=GRS80"),
    (d.Ellps(6378137, 150, "flat"), "+a=6378137 +rf=150"),
    (d.Ellps(6378137, 1e9, "near-sphere"), "+a=6378137 +rf=1e9"),
    (d.Ellps(6370997, 0, "sphere"), "+R=6370997"),
]


def _pole_lat(rng):
    return math.copysign(math.pi / 2 - 10 ** rng.uniform(-15, -1), rng.choice([-1, 1]))


def _geographic_points(rng, n):
    """(lam, phi, h): heights from 6,000 km down to 40,000 km up, a third of
    the latitudes within 0.1 rad of a pole."""
    pts = []
    for i in range(n):
        phi = _pole_lat(rng) if i % 3 == 0 else rng.uniform(-math.pi / 2, math.pi / 2)
        h = rng.choice([rng.uniform(-6e6, 4e7), rng.uniform(-1e4, 1e4), 10 ** rng.uniform(5, 7.6), -10 ** rng.uniform(3, 6.78)])
        pts.append((rng.uniform(-math.pi, math.pi), phi, h))
    return pts


def _close(got, want, tol):
    return abs(M(got) - want) <= tol


def test_cart_forward_and_inverse_agree_with_the_exact_foot_of_the_normal():
    """The inverse is compared with the exact geodetic coordinates of the
    Cartesian point (the foot of its normal), not with a single closed-form
    step: one step is off by decimetres at orbit heights and by over a
    hundred metres 6,000 km down."""
    failures, count = [], 0
    for el, text in ELLIPSOIDS:
        rng = random.Random(f"cart/{el.name}")
        t = tervane.Transformer.from_pipeline(f"+proj=cart {text}")
        for lam, phi, h in _geographic_points(rng, 600):
            want = d.to_cartesian(M(lam), M(phi), M(h), el)
            got = t.transform(lam, phi, h, radians=True)
            scale = abs(h) + el.a
            if not all(_close(g, w, 4e-16 * scale) for g, w in zip(got, want)):
                failures.append(f"{el} fwd {lam!r} {phi!r} {h!r}: {got} != {[float(w) for w in want]}")
            xyz = tuple(float(w) for w in want)
            if math.hypot(*xyz) < 2e5:
                continue  # near the centre the foot is not unique; see the table below
            count += 1
            wl, wp, wh = d.exact_geodetic(*map(M, xyz), el)
            gl, gp, gh = t.transform(*xyz, direction="INVERSE", radians=True)
            if not (_close(gl, wl, 1e-15 * math.pi) and _close(gp, wp, 2e-15) and _close(gh, wh, 2e-15 * scale)):
                failures.append(f"{el} inv {xyz}: ({gl!r}, {gp!r}, {gh!r}) != "
                                f"({float(wl)!r}, {float(wp)!r}, {float(wh)!r})")
    assert count == 2400
    assert not failures, report(failures)


B_GRS80 = 6378137 * (1 - 1 / 298.257222101)


@pytest.mark.parametrize(
    "xyz, text, want",
    [
        # The polar axis: the pole, |Z| - b, also inside the evolute.
        ((0.0, 0.0, -7e6), "+ellps=GRS80", (-math.pi / 2, 7e6 - B_GRS80)),
        ((0.0, 0.0, 3e5), "+ellps=GRS80", (math.pi / 2, 3e5 - B_GRS80)),
        ((0.0, 0.0, 1e4), "+ellps=GRS80", (math.pi / 2, 1e4 - B_GRS80)),
        ((0.0, 0.0, 1e4), "+R=6370997", (math.pi / 2, 1e4 - 6370997.0)),
        # Within a few metres of the axis, where the height once came from the
        # centre-to-surface distance and missed by micrometres.
        ((6.0, 0.0, B_GRS80), "+ellps=GRS80", None),
        ((0.5, -0.25, -B_GRS80 - 2e7), "+ellps=GRS80", None),
    ],
)
def test_cart_inverse_on_and_near_the_polar_axis(xyz, text, want):
    el = d.Ellps(6370997, 0, "sphere") if "+R" in text else ELLIPSOIDS[0][0]
    _, phi, h = tervane.Transformer.from_pipeline(f"+proj=cart {text}").transform(*xyz, direction="INVERSE",
                                                                                   radians=True)
    if want is None:
        _, wp, wh = d.exact_geodetic(*map(M, xyz), el)
        want = (float(wp), float(wh))
    assert phi == pytest.approx(want[0], abs=1e-15)
    assert h == pytest.approx(want[1], abs=1e-8)


@pytest.mark.parametrize(
    "xyz, text",
    [
        # The centre, where no latitude holds, and points off the axis inside
        # the evolute of GRS80, where several normals meet: no made-up pole
        # at minus the semi-minor axis.
        ((0.0, 0.0, 0.0), "+ellps=GRS80"),
        ((0.0, 0.0, 0.0), "+R=6370997"),
        ((30000.0, 0.0, 0.0), "+ellps=GRS80"),
        ((10000.0, 0.0, -5000.0), "+ellps=GRS80"),
        ((-646.6, -165.1, -437.7), "+ellps=GRS80"),
    ],
)
def test_cart_inverse_fails_inside_the_evolute(xyz, text):
    t = tervane.Transformer.from_pipeline(f"+proj=cart {text}")
    with pytest.raises(tervane.ProjError):
        t.transform(*xyz, direction="INVERSE", errcheck=True)
    assert t.transform(*xyz, direction="INVERSE") == (math.inf, math.inf, math.inf)


def test_cart_inverse_down_to_the_evolute_near_the_centre():
    """From 300 km to 45 km from the centre, just outside the evolute of
    GRS80 (42.7 km across), where the update converges slowest."""
    el = ELLIPSOIDS[0][0]
    t = tervane.Transformer.from_pipeline("+proj=cart +ellps=GRS80")
    rng = random.Random("cart-centre")
    failures = []
    for _ in range(300):
        r, th, lam = rng.uniform(4.5e4, 3e5), rng.uniform(-math.pi / 2, math.pi / 2), rng.uniform(-math.pi, math.pi)
        xyz = (r * math.cos(th) * math.cos(lam), r * math.cos(th) * math.sin(lam), r * math.sin(th))
        _, wp, wh = d.exact_geodetic(*map(M, xyz), el)
        _, gp, gh = t.transform(*xyz, direction="INVERSE", radians=True)
        if not (_close(gp, wp, 2e-15) and _close(gh, wh, 1e-8)):
            failures.append(f"{xyz}: ({gp!r}, {gh!r}) != ({float(wp)!r}, {float(wh)!r})")
    assert not failures, report(failures)


def _outside_the_evolute(xyz, el, margin):
    """(p / (a e^2))^(2/3) + (z / (a e^2 / (1 - f)))^(2/3) above 1 + margin."""
    reach = float(el.a * el.es)
    return ((math.hypot(xyz[0], xyz[1]) / reach) ** (2 / 3)
            + (abs(xyz[2]) / reach * float(1 - el.f)) ** (2 / 3)) > 1 + margin


def _normal_foot(p, z, el):
    """Latitude and height of the nearest foot of the normals through (p, z),
    p > 0, solved here on its own: the point lies on the normal at latitude
    phi where g(phi) = p sin phi - z cos phi - e^2 N cos phi sin phi is 0.
    Outside the evolute g has one root between the equator and the pole on
    the point's side; bisection brackets it and Newton's method polishes it."""
    sign = -1 if z < 0 else 1
    z = abs(z)

    def g(phi):
        s, c = mpmath.sin(phi), mpmath.cos(phi)
        return p * s - z * c - el.es * d.prime_vertical(phi, el) * c * s

    lo, hi = M(0), mpmath.pi / 2
    for _ in range(60):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if g(mid) < 0 else (lo, mid)
    phi = (lo + hi) / 2
    for _ in range(20):
        phi -= g(phi) / mpmath.diff(g, phi)
    return sign * phi, d.surface_height(p, z, phi, el)


@pytest.mark.parametrize("system", ["pipeline", "crs"])
def test_cart_inverse_near_the_centre_outside_the_evolute(system):
    """Points some 30 to 45 km from the centre, off the polar axis and
    outside the evolute, where the closed-form update leaves the point's
    quadrant: once answered with the pole, 40 km from the point, now with
    the foot of the normal through it, and back again to the point."""
    el = d.Ellps(6378137, 298.257223563, "WGS84")
    if system == "pipeline":
        t = tervane.Transformer.from_pipeline("+proj=cart +ellps=WGS84")
        inverse = lambda x, y, z: t.transform(x, y, z, direction="INVERSE", radians=True, errcheck=True)  # noqa: E731
        forward = lambda lam, phi, h: t.transform(lam, phi, h, radians=True, errcheck=True)  # noqa: E731
    else:
        t = tervane.Transformer.from_crs("EPSG:4978", "EPSG:4979", always_xy=True)
        inverse = lambda x, y, z: t.transform(x, y, z, radians=True, errcheck=True)  # noqa: E731
        forward = lambda lam, phi, h: t.transform(lam, phi, h, direction="INVERSE", radians=True, errcheck=True)  # noqa: E731
    # The cases of the report, in degrees and metres as the normal gives them.
    fixed = [((40000.0, 0.0, 1000.0), 27.0777606, -6337641.067), ((30000.0, 0.0, 10000.0), 56.775, None),
             ((42000.0, 0.0, 100.0), 13.216, None), ((0.0, 30000.0, 5000.0), None, None)]
    rng = random.Random("cart-near-centre")
    points = [xyz for xyz, _, _ in fixed]
    while len(points) < 60:
        r, th, lam = rng.uniform(2e4, 4.6e4), rng.uniform(-math.pi / 2, math.pi / 2), rng.uniform(-math.pi, math.pi)
        xyz = (r * math.cos(th) * math.cos(lam), r * math.cos(th) * math.sin(lam), r * math.sin(th))
        if _outside_the_evolute(xyz, el, 0.02):
            points.append(xyz)
    failures = []
    for i, xyz in enumerate(points):
        lam, phi, h = inverse(*xyz)
        p = mpmath.hypot(M(xyz[0]), M(xyz[1]))
        want_phi, want_h = _normal_foot(p, M(xyz[2]), el)
        if not (_close(phi, want_phi, 1e-14) and _close(h, want_h, 1e-7)):
            failures.append(f"{xyz}: ({phi!r}, {h!r}) != ({float(want_phi)!r}, {float(want_h)!r})")
        if i < len(fixed):
            _, deg, metres = fixed[i]
            if deg is not None and abs(math.degrees(phi) - deg) > 1e-3 or metres is not None and abs(h - metres) > 1e-3:
                failures.append(f"{xyz}: {math.degrees(phi)} deg, {h} m, not {deg}, {metres}")
        back = forward(lam, phi, h)
        if math.dist(back, xyz) > 1e-7:
            failures.append(f"{xyz}: back at {back}")
    assert not failures, report(failures)


def test_cart_round_trip_of_points_far_below_the_surface():
    """Geographic points down to a kilometre above the centre of curvature
    of their meridian go to geocentric coordinates and back, those that stay
    outside the evolute (the normal enters it before it touches it at the
    centre of curvature) and so have their foot as the nearest one."""
    t = tervane.Transformer.from_pipeline("+proj=cart +ellps=GRS80")
    el = ELLIPSOIDS[0][0]
    rng = random.Random("cart-deep")
    failures, count = [], 0
    while count < 300:
        lam, phi = rng.uniform(-math.pi, math.pi), rng.uniform(-1.55, 1.55)
        h = float(-d.meridian(M(phi), el) + 10 ** rng.uniform(3, 5.5))
        xyz = tuple(float(v) for v in d.to_cartesian(M(lam), M(phi), M(h), el))
        if not _outside_the_evolute(xyz, el, 0.01):
            continue
        count += 1
        gl, gp, gh = t.transform(*xyz, direction="INVERSE", radians=True, errcheck=True)
        if not (abs(gp - phi) < 1e-13 and abs(gh - h) < 1e-6 and abs(math.remainder(gl - lam, 2 * math.pi)) < 1e-13):
            failures.append(f"({lam!r}, {phi!r}, {h!r}) -> ({gl!r}, {gp!r}, {gh!r})")
    assert not failures, report(failures)


def test_topocentric_in_both_origin_forms():
    failures, count = [], 0
    el = ELLIPSOIDS[0][0]
    rng = random.Random("topocentric")
    for _ in range(40):
        lam0, phi0, h0 = rng.uniform(-math.pi, math.pi), rng.choice([_pole_lat(rng), rng.uniform(-1.5, 1.5)]), \
            rng.uniform(-1e3, 1e4)
        if rng.random() < 0.5:
            origin = tuple(float(v) for v in d.to_cartesian(M(lam0), M(phi0), M(h0), el))
            ol, op, _ = d.exact_geodetic(*map(M, origin), el)
            text = "+X_0={!r} +Y_0={!r} +Z_0={!r}".format(*origin)
            origin = tuple(map(M, origin))
        else:
            ol, op = M(lam0), M(phi0)
            origin = d.to_cartesian(ol, op, M(h0), el)
            text = f"+lon_0={math.degrees(lam0)!r} +lat_0={math.degrees(phi0)!r} +h_0={h0!r}"
            ol, op = mpmath.radians(M(math.degrees(lam0))), mpmath.radians(M(math.degrees(phi0)))
            origin = d.to_cartesian(ol, op, M(h0), el)
        t = tervane.Transformer.from_pipeline(f"+proj=topocentric +ellps=GRS80 {text}")
        for _ in range(50):
            count += 1
            off = [rng.uniform(-1, 1) * 10 ** rng.uniform(-3, 6.5) for _ in range(3)]
            xyz = tuple(float(o + v) for o, v in zip(origin, off))
            want = d.topocentric(tuple(map(M, xyz)), origin, ol, op)
            got = t.transform(*xyz)
            if not all(_close(g, w, 3e-16 * 7e6) for g, w in zip(got, want)):
                failures.append(f"{text} fwd {xyz}: {got} != {[float(w) for w in want]}")
            enu = tuple(float(v) for v in off)
            want = d.topocentric(tuple(map(M, enu)), origin, ol, op, inverse=True)
            got = t.transform(*enu, direction="INVERSE")
            if not all(_close(g, w, 3e-16 * 7e6) for g, w in zip(got, want)):
                failures.append(f"{text} inv {enu}: {got} != {[float(w) for w in want]}")
    assert count == 2000
    assert not failures, report(failures)


def _helmert_case(rng, kind):
    """(pipeline text, oracle parameters, epoch of the points or None)."""
    T = [rng.uniform(-500, 500) for _ in range(3)]
    hp = {"T": [M(v) for v in T], "dT": [M(0)] * 3, "P": [M(0)] * 3, "w": [M(0)] * 3, "dw": [M(0)] * 3,
          "s": M(0), "ds": M(0), "exact": rng.random() < 0.5, "pv": rng.random() < 0.5}
    text = "+x={!r} +y={!r} +z={!r}".format(*T)
    if kind == 3:
        return "+proj=helmert " + text, hp, None
    # Rotations from a milliarcsecond fraction up to a degree, scales to 100 ppm.
    rot = [rng.uniform(-1, 1) * 10 ** rng.uniform(-6, 3.5) for _ in range(3)]
    s = rng.uniform(-100, 100)
    hp["w"] = [M(v) * d.ARCSEC for v in rot]
    hp["s"] = M(s)
    text += " +rx={!r} +ry={!r} +rz={!r} +s={!r}".format(*rot, s)
    text += " +convention=" + ("position_vector" if hp["pv"] else "coordinate_frame")
    if hp["exact"]:
        text += " +exact"
    if kind == "badekas":
        P = [rng.uniform(-6.4e6, 6.4e6) for _ in range(3)]
        hp["P"] = [M(v) for v in P]
        hp["T"] = [M(t) + M(p) for t, p in zip(T, P)]
        return "+proj=molobadekas {} +px={!r} +py={!r} +pz={!r}".format(text, *P), hp, None
    if kind == 7:
        return "+proj=helmert " + text, hp, None
    rates = [rng.uniform(-0.01, 0.01) for _ in range(3)] + [rng.uniform(-0.1, 0.1) for _ in range(3)]
    ds, epoch, t = rng.uniform(-0.1, 0.1), rng.uniform(1990, 2030), rng.uniform(1950, 2100)
    hp["dT"] = [M(v) for v in rates[:3]]
    hp["dw"] = [M(v) * d.ARCSEC for v in rates[3:]]
    hp["ds"] = M(ds)
    text += " +dx={!r} +dy={!r} +dz={!r} +drx={!r} +dry={!r} +drz={!r}".format(*rates)
    text += f" +ds={ds!r} +t_epoch={epoch!r}"
    return f"+proj=pipeline +step +proj=set +v_4={t!r} +step +proj=helmert {text}", hp, M(t) - M(epoch)


def _both_ways(text):
    """Transformers for the forward and the inverse of the last step, which
    both see the time the pipeline sets first."""
    inverse = text.replace("+step +proj=helmert", "+step +inv +proj=helmert") if "+proj=set" in text else text + " +inv"
    return tervane.Transformer.from_pipeline(text), tervane.Transformer.from_pipeline(inverse)


def test_helmert_and_molodensky_badekas():
    """Forward against the similarity; inverse against the forward solved
    exactly, for the small-angle matrix too (it is no rotation, so its
    transpose would not undo it)."""
    failures, count = [], 0
    rng = random.Random("helmert")
    for kind in [3, 7, 15, "badekas"] * 50:
        text, hp, dt = _helmert_case(rng, kind)
        ways = _both_ways(text)
        for _ in range(10):
            count += 1
            r = rng.choice([1e-3, 1e5, 6.4e6, 4.2e7])
            xyz = tuple(rng.uniform(-r, r) for _ in range(3))
            for inverse in (False, True):
                want = d.helmert(tuple(map(M, xyz)), hp, dt or 0, inverse)
                got = ways[inverse].transform(*xyz)
                if not all(_close(g, w, 4e-16 * (r + 7e6)) for g, w in zip(got, want)):
                    failures.append(f"{text} {'inv' if inverse else 'fwd'} {xyz}: {got} != "
                                    f"{[float(w) for w in want]}")
    assert count == 2000
    assert not failures, report(failures)


def test_four_parameter_helmert():
    failures = []
    rng = random.Random("helmert-4")
    for _ in range(100):
        x, y, theta, s = rng.uniform(-1e5, 1e5), rng.uniform(-1e5, 1e5), rng.uniform(-1e4, 1e4), rng.uniform(0.5, 2)
        dtheta, ds, epoch, tt = rng.uniform(-10, 10), rng.uniform(-1e-3, 1e-3), 2000.0, rng.uniform(1950, 2050)
        hp = {"x": M(x), "y": M(y), "theta": M(theta) * d.ARCSEC, "dtheta": M(dtheta) * d.ARCSEC, "s": M(s), "ds": M(ds)}
        ways = _both_ways(
            f"+proj=pipeline +step +proj=set +v_4={tt!r} +step +proj=helmert +x={x!r} +y={y!r} +theta={theta!r} "
            f"+s={s!r} +dtheta={dtheta!r} +ds={ds!r} +t_epoch={epoch!r}")
        for _ in range(10):
            px, py = rng.uniform(-1e6, 1e6), rng.uniform(-1e6, 1e6)
            for inverse in (False, True):
                want = d.four_param(M(px), M(py), hp, M(tt) - M(epoch), inverse)
                got = ways[inverse].transform(px, py, 5.0)
                if not (all(_close(g, w, 1e-15 * 4e6) for g, w in zip(got, want)) and got[2] == 5.0):
                    failures.append(f"{x} {y} {theta} {s} {'inv' if inverse else 'fwd'} ({px}, {py}): {got}")
    assert not failures, report(failures)


def _target(el, da, df):
    """The ellipsoid a Molodensky shift lands on: a + da, f + df."""
    t = d.Ellps(1, 0, f"{el.name} shifted")
    t.a, t.f = el.a + da, el.f + df
    t.es = t.f * (2 - t.f)
    t.e2s = t.es / (1 - t.es)
    return t


def _translated(got, given, source, target, shift, sign):
    """Whether got is the given point moved by sign * shift through
    geocentric coordinates, to the micrometre, from the source ellipsoid to
    the target one, its longitude turned by at most half a turn."""
    start = d.to_cartesian(*map(M, given), source)
    end = d.to_cartesian(*map(M, got), target)
    return (abs(got[0] - given[0]) <= math.pi and abs(got[1]) <= math.pi / 2
            and all(abs(e - (s + sign * v)) <= 1e-6 for e, s, v in zip(end, start, shift)))


@pytest.mark.parametrize("abridged", [False, True])
def test_molodensky_deltas(abridged):
    """Forward adds the deltas at the point, inverse subtracts those at the
    given point. Within a thousand horizontal shifts of the polar axis,
    where the deltas stop describing the shift, the step translates through
    geocentric coordinates instead."""
    failures, count = [], 0
    for el, text in ELLIPSOIDS[:3]:
        rng = random.Random(f"molodensky/{el.name}/{abridged}")
        for _ in range(20):
            dx, dy, dz = (rng.uniform(-500, 500) for _ in range(3))
            # The target ellipsoid must exist: its flattening f + df is not
            # below zero (the near-sphere's f is 1e-9).
            da, df = rng.uniform(-300, 300), rng.uniform(max(-1e-4, -float(el.f)), 1e-4)
            t = tervane.Transformer.from_pipeline(
                f"+proj=molodensky {text} +dx={dx!r} +dy={dy!r} +dz={dz!r} +da={da!r} +df={df!r}"
                + (" +abridged" if abridged else ""))
            target, reach = _target(el, M(da), M(df)), 1000 * math.hypot(dx, dy)
            for _ in range(25):
                count += 1
                lam = rng.uniform(-math.pi, math.pi)
                phi = _pole_lat(rng) if rng.random() < 0.3 else rng.choice([0.0, rng.uniform(-1.57, 1.57)])
                h = rng.uniform(-1e4, 1e5)
                dl, dp, dh = d.molodensky_deltas(M(lam), M(phi), M(h), el, M(dx), M(dy), M(dz), M(da), M(df), abridged)
                # The radius of the parallel that the longitude delta divides by.
                radius = abs((d.prime_vertical(M(phi), el) + (0 if abridged else M(h))) * mpmath.cos(M(phi)))
                for sign, direction in ((1, "FORWARD"), (-1, "INVERSE")):
                    got = t.transform(lam, phi, h, direction=direction, radians=True)
                    source, lands_on = (el, target) if sign > 0 else (target, el)
                    if radius < reach * (1 + 1e-9):
                        if not (_translated(got, (lam, phi, h), source, lands_on, (dx, dy, dz), sign)
                                or radius > reach * (1 - 1e-9)):
                            failures.append(f"{el} {dx} {dy} {dz} {da} {df} {direction} ({lam!r}, {phi!r}, {h!r}): "
                                            f"{got} is not the translation")
                        continue
                    want = (M(lam) + sign * dl, M(phi) + sign * dp, M(h) + sign * dh)
                    # The longitude delta grows as 1/cos phi near the poles, and
                    # its numerator -dx sin lam + dy cos lam may cancel.
                    tol_l = 4e-16 * math.pi + 1e-15 * (abs(dx) + abs(dy)) / (6e6 * math.cos(phi))
                    if not (_close(got[0], want[0], tol_l) and _close(got[1], want[1], 3e-16)
                            and _close(got[2], want[2], 2e-16 * 1e5 + 1e-15 * abs(float(dh)))):
                        failures.append(f"{el} {dx} {dy} {dz} {da} {df} {direction} ({lam!r}, {phi!r}, {h!r}): "
                                        f"{got} != {[float(w) for w in want]}")
    assert count == 1500
    assert not failures, report(failures)


ED50_LIKE = "+dx=-87 +dy=-98 +dz=-121 +da=-251 +df=-1.4192702e-05"


@pytest.mark.parametrize("abridged", ["", " +abridged"])
@pytest.mark.parametrize(
    "text, el, point",
    [
        # Within the shift's own size of the pole, and on it.
        (f"+ellps=intl {ED50_LIKE}", d.Ellps(6378388, 297, "intl"), (0.0, 89.9999, 0.0)),
        (f"+ellps=intl {ED50_LIKE}", d.Ellps(6378388, 297, "intl"), (45.0, 89.99999, 0.0)),
        (f"+ellps=intl {ED50_LIKE}", d.Ellps(6378388, 297, "intl"), (0.0, 90.0, 0.0)),
        (f"+ellps=intl {ED50_LIKE}", d.Ellps(6378388, 297, "intl"), (-170.0, -90.0, 250.0)),
        # A shift of thousands of kilometres, far from the pole too.
        ("+ellps=WGS84 +dx=5000000 +dy=0 +dz=9000000 +da=0 +df=0", d.Ellps(6378137, 298.257223563, "WGS84"),
         (10.0, 89.9, 0.0)),
        ("+ellps=WGS84 +dx=5000000 +dy=0 +dz=9000000 +da=0 +df=0", d.Ellps(6378137, 298.257223563, "WGS84"),
         (10.0, 50.0, 0.0)),
    ],
)
def test_molodensky_lands_where_its_shift_means(text, el, point, abridged):
    """Where the first-order deltas would put a point beyond a pole or turn
    it by thousands of degrees, the step answers the geocentric translation
    between the two ellipsoids, both ways."""
    t = tervane.Transformer.from_pipeline(f"+proj=molodensky {text}{abridged}")
    p = dict(v.split("=") for v in text.replace("+", "").split()[1:])
    shift = tuple(float(p[k]) for k in ("dx", "dy", "dz"))
    target = _target(el, M(p["da"]), M(p["df"]))
    given = (math.radians(point[0]), math.radians(point[1]), point[2])
    got = t.transform(*point, errcheck=True)
    assert _translated((math.radians(got[0]), math.radians(got[1]), got[2]), given, el, target, shift, 1)
    back = t.transform(*got, direction="INVERSE", errcheck=True)
    assert back[1] == pytest.approx(point[1], abs=1e-10) and back[2] == pytest.approx(point[2], abs=1e-6)


def test_molodensky_to_an_absurd_ellipsoid_fails_the_point():
    """A target flattened to a disc a few hundred metres thick: the shifted
    point lies inside its evolute, where no geodetic position is one."""
    t = tervane.Transformer.from_pipeline("+proj=molodensky +ellps=WGS84 +dx=0 +dy=0 +dz=0 +da=0 +df=0.9966")
    with pytest.raises(tervane.ProjError, match="invalid coordinate"):
        t.transform(10.0, 50.0, 0.0, errcheck=True)
    assert t.transform(10.0, 50.0) == (math.inf, math.inf)


def test_affine_and_geogoffset():
    failures = []
    rng = random.Random("affine")
    for _ in range(100):
        off = [rng.uniform(-1e6, 1e6) for _ in range(3)]
        s = [[rng.uniform(-2, 2) for _ in range(3)] for _ in range(3)]
        for i in range(3):
            s[i][i] += math.copysign(3, s[i][i])  # well away from singular
        names = " ".join(f"+s{i + 1}{j + 1}={s[i][j]!r}" for i in range(3) for j in range(3))
        t = tervane.Transformer.from_pipeline("+proj=affine +xoff={!r} +yoff={!r} +zoff={!r} ".format(*off) + names)
        moff, ms = [M(v) for v in off], [[M(v) for v in row] for row in s]
        for _ in range(10):
            xyz = tuple(rng.uniform(-1e7, 1e7) for _ in range(3))
            for inverse in (False, True):
                want = d.affine(tuple(map(M, xyz)), moff, ms, inverse)
                got = t.transform(*xyz, direction="INVERSE" if inverse else "FORWARD")
                if not all(_close(g, w, 1e-15 * 1e8) for g, w in zip(got, want)):
                    failures.append(f"{off} {s} {'inv' if inverse else 'fwd'} {xyz}: {got}")
    assert not failures, report(failures)
    dlon, dlat, dh = 3600.0, -1.5, 12.25
    t = tervane.Transformer.from_pipeline(f"+proj=geogoffset +dlon={dlon} +dlat={dlat} +dh={dh}")
    got = t.transform(0.5, -0.25, 100.0, radians=True)
    assert got[0] == pytest.approx(float(M(0.5) + dlon * d.ARCSEC), abs=2e-16)
    assert got[1] == pytest.approx(float(M(-0.25) + dlat * d.ARCSEC), abs=1e-16)
    assert got[2] == 112.25
    assert t.transform(*got, direction="INVERSE", radians=True) == pytest.approx((0.5, -0.25, 100.0), abs=2e-16)


def test_vertoffset():
    el = ELLIPSOIDS[0][0]
    failures = []
    rng = random.Random("vertoffset")
    for _ in range(50):
        lat0, lon0, dh = rng.uniform(-89, 89), rng.uniform(-180, 180), rng.uniform(-100, 100)
        slat, slon = rng.uniform(-1, 1), rng.uniform(-1, 1)
        t = tervane.Transformer.from_pipeline(f"+proj=vertoffset +ellps=GRS80 +lat_0={lat0!r} +lon_0={lon0!r} "
                                              f"+dh={dh!r} +slope_lat={slat!r} +slope_lon={slon!r}")
        phi0, lam0 = mpmath.radians(M(lat0)), mpmath.radians(M(lon0))
        for _ in range(20):
            lam, phi, h = rng.uniform(-math.pi, math.pi), rng.uniform(-1.5, 1.5), rng.uniform(-1e3, 1e4)
            off = (dh + M(slat) * d.ARCSEC * d.meridian(phi0, el) * (M(phi) - phi0)
                   + M(slon) * d.ARCSEC * d.prime_vertical(phi0, el) * mpmath.cos(M(phi)) * (M(lam) - lam0))
            for sign, direction in ((1, "FORWARD"), (-1, "INVERSE")):
                got = t.transform(lam, phi, h, direction=direction, radians=True)
                if got[:2] != (lam, phi) or not _close(got[2], M(h) + sign * off, 1e-11):
                    failures.append(f"{lat0} {lon0} {dh} {slat} {slon} {direction} ({lam}, {phi}, {h}): {got}")
    assert not failures, report(failures)
