"""The satellite family against its formulas evaluated at 40 digits: the
space oblique Mercator for an explicit orbit and for the Landsat and MISR
paths (its transformed longitude solved to convergence), and the SCH
coordinates of a peg point; and every inverse round trip."""

import random

import math

import mpmath
import numpy as np
import pytest
import tervane

from ellipsoid_oracle import WGS84
from oracle_cases import Case, ids, precision_tests
from projection_oracle import MM, ground_distance, mp, rad, report, rng_for

PI = mp.pi
HALF = mp.pi / 2
rng = random.Random("satellite-parameters")


def som_oracle(el, p22, alf, rlm, lam0):
    """Snyder's space oblique Mercator: the Fourier coefficients of the
    ground track integrated by Simpson's rule over 0..90 degrees in steps of
    9, the transformed longitude lambda'' solved to convergence."""
    p22, alf, rlm, lam0 = (mpmath.mpf(v) for v in (p22, alf, rlm, lam0))
    es = el.es
    one_es = 1 - es
    sa, ca = mpmath.sin(alf), mpmath.cos(alf)
    if abs(ca) < mpmath.mpf(1e-9):
        ca = mpmath.mpf(1e-9)
    esc, ess = es * ca * ca, es * sa * sa
    w = ((1 - esc) / one_es) ** 2 - 1
    q = ess / one_es
    t = ess * (2 - es) / one_es**2
    xj = one_es**3
    rlm2 = rlm + 2 * PI

    def s_of(L):
        sd = mpmath.sin(L)
        return p22 * sa * mpmath.cos(L) * mpmath.sqrt((1 + t * sd * sd) / ((1 + w * sd * sd) * (1 + q * sd * sd)))

    a2 = a4 = b = c1 = c3 = mpmath.mpf(0)
    for lon, m in ((0, 1), (9, 4), (27, 4), (45, 4), (63, 4), (81, 4), (18, 2), (36, 2), (54, 2), (72, 2), (90, 1)):
        r = mpmath.mpf(lon) * PI / 180
        sd2 = mpmath.sin(r) ** 2
        s = s_of(r)
        h = mpmath.sqrt((1 + q * sd2) / (1 + w * sd2)) * ((1 + w * sd2) / (1 + q * sd2) ** 2 - p22 * ca)
        sq = mpmath.sqrt(xj * xj + s * s)
        f1 = m * (h * xj - s * s) / sq
        b += f1
        a2 += f1 * mpmath.cos(2 * r)
        a4 += f1 * mpmath.cos(4 * r)
        f2 = m * s * (h + xj) / sq
        c1 += f2 * mpmath.cos(r)
        c3 += f2 * mpmath.cos(3 * r)
    a2, a4, b, c1, c3 = a2 / 30, a4 / 60, b / 30, c1 / 15, c3 / 45

    def f(lam, phi):
        lam = lam - lam0
        lam = lam - 2 * PI * mpmath.floor((lam + PI) / (2 * PI))
        lampp = HALF if phi >= 0 else 3 * HALF
        A = one_es * mpmath.tan(phi) * sa
        for _ in range(3):
            cl = mpmath.cos(lam + p22 * lampp)
            fac = lampp - mpmath.sin(lampp) * (-HALF if cl < 0 else HALF)
            sav = lampp
            # By the track's turning points each step shrinks by little more
            # than a half: a few hundred steps reach 36 digits there.
            for _ in range(2000):
                lamt = lam + p22 * sav
                L = fac + mpmath.atan((A + ca * mpmath.sin(lamt)) / mpmath.cos(lamt))
                if abs(L - sav) < mpmath.mpf(10) ** -36:
                    break
                sav = L
            else:
                return None
            if rlm < L < rlm2:
                break
            lampp = 5 * HALF if L <= rlm else HALF
        st = mpmath.sin(lam + p22 * L)
        sp = mpmath.sin(phi)
        phidp = mpmath.asin((one_es * ca * sp - sa * mpmath.cos(phi) * st) / mpmath.sqrt(1 - es * sp * sp))
        tanph = mpmath.log(mpmath.tan(PI / 4 + phidp / 2))
        s = s_of(L)
        d = mpmath.sqrt(xj * xj + s * s)
        x = b * L + a2 * mpmath.sin(2 * L) + a4 * mpmath.sin(4 * L) - tanph * s / d
        y = c1 * mpmath.sin(L) + c3 * mpmath.sin(3 * L) + tanph * xj / d
        return el.a * x, el.a * y

    return f


def sch_oracle(el, plat, plon, phdg, h0):
    """SCH: geocentric coordinates relative to the sphere that osculates the
    ellipsoid at the peg point along its heading, rotated to the peg frame;
    x along the great circle of the heading, y across it."""
    es = el.es
    hn = mpmath.mpf(h0) / el.a
    lat, lon, hdg = rad(plat), rad(plon), rad(phdg)
    slt, clt = mpmath.sin(lat), mpmath.cos(lat)
    slo, clo = mpmath.sin(lon), mpmath.cos(lon)
    shd, chd = mpmath.sin(hdg), mpmath.cos(hdg)
    W = mpmath.sqrt(1 - es * slt * slt)
    reast = 1 / W
    rnorth = (1 - es) / W**3
    rcurv = hn + reast * rnorth / (reast * chd * chd + rnorth * shd * shd)
    m = [
        clt * clo, -shd * slo - slt * clo * chd, slo * chd - slt * clo * shd,
        clt * slo, clo * shd - slt * slo * chd, -clo * chd - slt * slo * shd,
        slt, clt * chd, clt * shd,
    ]
    off = [
        (reast + hn) * clt * clo - rcurv * clt * clo,
        (reast + hn) * clt * slo - rcurv * clt * slo,
        ((1 - es) * reast + hn) * slt - rcurv * slt,
    ]

    def f(lam, phi):
        s = mpmath.sin(phi)
        n = 1 / mpmath.sqrt(1 - es * s * s)
        X = n * mpmath.cos(phi) * mpmath.cos(lam) - off[0]
        Y = n * mpmath.cos(phi) * mpmath.sin(lam) - off[1]
        Z = n * (1 - es) * s - off[2]
        Xp = m[0] * X + m[3] * Y + m[6] * Z
        Yp = m[1] * X + m[4] * Y + m[7] * Z
        Zp = m[2] * X + m[5] * Y + m[8] * Z
        r = mpmath.sqrt(Xp * Xp + Yp * Yp + Zp * Zp)
        return el.a * rcurv * mpmath.atan2(Yp, Xp), el.a * rcurv * mpmath.asin(Zp / r)

    return f


def som_cases():
    out = []
    # Landsat 1-3 and 4-8 constants, MISR, and explicit orbits.
    sets = [
        ("+proj=lsat +lsat=2 +path=16", 0.07171314743055555, 1.729481662386221, 1.6341348883592068, 2.2492058070450924 - 0.025032610785576042 * 16),
        ("+proj=lsat +lsat=5 +path={p}", 0.06866952791666667, 1.7139133254584316, 1.6341348883592068, None),
        ("+proj=misrsom +path={p}", 0.06866666666666667, 1.7157253262878522, 0.0, None),
    ]
    for pipe, p22, alf, rlm, lam0 in sets:
        path = rng.randint(1, 233)
        if lam0 is None:
            if "lsat" in pipe:
                lam0 = 2.2567107228286685 - 0.026966460545835135 * path
            else:
                lam0 = 2.25680846126678 - 0.026966460545835135 * path
        pipe = pipe.format(p=path) + " +ellps=WGS84"
        out.append(Case(pipe, som_oracle(WGS84, p22, alf, rlm, lam0), band_places(lam0)))
    for _ in range(2):
        inc = round(rng.uniform(95, 105), 6)
        asc = round(rng.uniform(-180, 180), 6)
        ps = round(rng.uniform(0.06, 0.08), 8)
        lam0 = float(rad(asc))
        out.append(
            Case(
                f"+proj=som +inc_angle={inc} +asc_lon={asc} +ps_rev={ps} +ellps=WGS84",
                som_oracle(WGS84, ps, float(rad(inc)), 0.0, lam0),
                band_places(lam0),
            )
        )
    return out


def band_places(lam0):
    """The ascending node, the apex of the track and the poles."""
    lon = float(lam0 * 180 / mp.pi)
    lon = (lon + 180) % 360 - 180
    return [(lon, 0.0), (0.0, 90.0), (0.0, -90.0), (((lon + 90) + 180) % 360 - 180, 80.0)]


def sch_cases():
    out = []
    for _ in range(3):
        plat = round(rng.uniform(-80, 80), 6)
        plon = round(rng.uniform(-180, 180), 6)
        hdg = round(rng.uniform(-180, 180), 6)
        h0 = round(rng.uniform(0, 1000), 3)
        out.append(
            Case(
                f"+proj=sch +plat_0={plat} +plon_0={plon} +phdg_0={hdg} +h_0={h0} +ellps=WGS84",
                sch_oracle(WGS84, plat, plon, hdg, h0),
                [(plon, plat), (0.0, 90.0), (0.0, -90.0)],
                box=(plon - 30, plon + 30, max(-90.0, plat - 30), min(90.0, plat + 30)),
                inverse=False,  # SCH carries the height: its round trip is checked in 3D below
            )
        )
    return out


CASES = som_cases() + sch_cases()


test_forward_matches_formula, test_inverse_returns_the_point = precision_tests(CASES)


@pytest.mark.parametrize("case", [c for c in CASES if not c.inverse], ids=ids([c for c in CASES if not c.inverse]))
def test_sch_inverse_returns_the_point_and_its_height(case):
    pts = case.points(rng_for(case.pipe, 1))
    t = tervane.Transformer.from_pipeline(case.pipe)
    lon = np.array([p[0] for p in pts])
    lat = np.array([p[1] for p in pts])
    heights = rng_for(case.pipe, 2)
    h = np.array([heights.uniform(-500, 9000) for _ in pts])
    x, y, z = t.transform(lon, lat, h, direction="FORWARD")
    blon, blat, bh = t.transform(x, y, z, direction="INVERSE")
    bad = []
    for p, hh, a, b, c in zip(pts, h, blon, blat, bh):
        err = math.hypot(ground_distance(p[0], p[1], a, b, 6378137.0), c - hh)
        if not err <= MM:
            bad.append(f"{case.pipe} inverse of ({p[0]!r}, {p[1]!r}, {hh!r}): ({a!r}, {b!r}, {c!r}), {err:.3g} m off")
    assert not bad, report(bad)


LANDSAT = {  # lsat < 4 and lsat >= 4: (p22, inclination, lam0 at path 0, lam0 per path)
    "early": (0.07171314743055555, 1.729481662386221, 2.2492058070450924, -0.025032610785576042),
    "late": (0.06866952791666667, 1.7139133254584316, 2.2567107228286685, -0.026966460545835135),
}


def published_lsat_iteration(p22, alf, lam, phi, es=WGS84.es):
    """The transformed longitude by the published iteration, in doubles:
    each pass evaluates at most 51 times and stops when the absolute value
    changes by less than 1e-7, up to three passes move the start until it
    lies between rlm and rlm + 2 pi. Returns (lamdp, evaluations), or None
    where a pass runs out."""
    one_es = 1 - float(es)
    sa, ca = math.sin(alf), math.cos(alf)
    rlm = math.pi * (1 / 248 + 0.5161290322580645)
    phi = max(-math.pi / 2, min(math.pi / 2, phi))
    lampp = math.pi / 2 if phi >= 0 else 4.71238898038469
    A = one_es * math.tan(phi) * sa
    evaluations = 0
    for n in range(3):
        fac = lampp - math.sin(lampp) * (-math.pi / 2 if math.cos(lam + p22 * lampp) < 0 else math.pi / 2)
        sav = lampp
        for _ in range(51):
            lamt = lam + p22 * sav
            c = math.cos(lamt)
            st = math.sin(lamt - 1e-7) if abs(c) < 1e-7 else math.sin(lamt)
            lamdp = fac + math.atan((A + ca * st) / c)
            evaluations += 1
            if abs(abs(sav) - abs(lamdp)) < 1e-7:
                break
            sav = lamdp
        else:
            return None
        if rlm < lamdp < rlm + 2 * math.pi or n == 2:
            break
        lampp = 7.853981633974483 if lamdp <= rlm else math.pi / 2
    return lamdp, evaluations


def reduced(v):
    """A longitude in radians into -pi..pi, as the engine reduces it."""
    if abs(v) >= math.pi + 1e-12:
        v = (v + math.pi) - math.floor((v + math.pi) / (2 * math.pi)) * 2 * math.pi - math.pi
    return v


@pytest.mark.parametrize("lsat,path", [(2, 233), (5, 17)])
def test_lsat_answers_wherever_its_iteration_converges(lsat, path):
    """Every point of a 1-degree grid for which the published iteration
    settles is answered, however slowly it settles (by the track's turning
    points it takes dozens of evaluations; a stop far tighter than its 1e-7
    under the same cap of 51 refused some); and where it is slow the answer
    is the formula's to a millimetre, solved to convergence at 40 digits
    (the published stop itself leaves up to half a metre there)."""
    p22, alf, lam0, per_path = LANDSAT["early" if lsat < 4 else "late"]
    lam0 = lam0 + per_path * path
    pipe = f"+proj=lsat +lsat={lsat} +path={path} +ellps=WGS84"
    lon, lat = np.meshgrid(np.arange(-180.0, 180.0), np.arange(-90.0, 90.0))
    # and a point that was refused, off the grid
    lon, lat = np.append(lon.ravel(), -121.0), np.append(lat.ravel(), 15.974204871621808)
    x, y = tervane.Transformer.from_pipeline(pipe).transform(lon, lat)
    oracle = som_oracle(WGS84, p22, alf, 1.6341348883592068, lam0)
    refused, off, slow = [], [], 0
    for lo, la, gx, gy in zip(lon, lat, np.asarray(x), np.asarray(y)):
        lam = reduced(reduced(math.radians(lo)) - lam0)
        published = published_lsat_iteration(p22, alf, lam, math.radians(la))
        if published is None:
            continue
        if not (math.isfinite(gx) and math.isfinite(gy)):
            refused.append(f"({lo}, {la}) refused; the iteration settles in {published[1]} evaluations")
            continue
        if published[1] <= 24:
            continue
        slow += 1
        want = oracle(rad(lo), rad(la))
        assert want is not None, (lo, la)
        err = math.hypot(gx - float(want[0]), gy - float(want[1]))
        if not err <= MM:
            off.append(f"({lo}, {la}): ({gx:.4f}, {gy:.4f}), want ({float(want[0]):.4f}, {float(want[1]):.4f})")
    assert not refused, report(refused)
    assert not off, report(off)
    assert slow > 10  # the grid does reach the band where the iteration is slow
