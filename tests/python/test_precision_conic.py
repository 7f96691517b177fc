"""The conic family against its formulas evaluated at 40 digits: random
standard parallels and origins on the sphere and the ellipsoid, points
packed near the apex and the opposite pole, the cut opposite the central
meridian, the standard parallels and the origin; and every inverse round
trip."""

import random

import mpmath

from ellipsoid_oracle import BESSEL, GRS80, WGS84, meridian_arc, nu, q_authalic, tsfn
from oracle_cases import R, Case, precision_tests
from projection_oracle import mp, rad

PI = mp.pi
HALF = mp.pi / 2
rng = random.Random("conic-parameters")


def cone(n, rho_of, rho0, scale):
    """x = rho sin(n lam), y = rho0 - rho cos(n lam), times scale."""

    def f(lam, phi):
        rho = rho_of(phi)
        if rho is None:
            return None
        return scale * rho * mpmath.sin(n * lam), scale * (rho0 - rho * mpmath.cos(n * lam))

    return f


def places(lat1, lat2, lat0):
    return [(0.0, lat0), (0.0, lat1), (0.0, lat2), (180.0, lat1), (-180.0, lat0), (0.0, 90.0), (0.0, -90.0), (180.0, 0.0)]


def seam(lon, lat):
    """Opposite the central meridian the cone is cut: the two edges are one
    meridian, and at the apex every meridian meets."""
    return abs(lon) > 179.999


def equal_area_seam(lon, lat):
    """An equal-area cone also flattens out at a pole that is not its apex:
    its radius there is quadratic in the distance from the pole, so that
    rounding of 1e-16 in it hides the last millimetre of latitude."""
    return seam(lon, lat) or abs(lat) > 89.999


# ---------------------------------------------------------------- Lambert conformal and Albers


def lcc_oracle(el, lat1, lat2, lat0, k0):
    p1, p2, p0 = rad(lat1), rad(lat2), rad(lat0)
    if el is None:
        t = lambda p: mpmath.tan(PI / 4 - p / 2)  # noqa: E731
        m = lambda p: mpmath.cos(p)  # noqa: E731
        a = R
    else:
        t = lambda p: tsfn(p, el)  # noqa: E731
        m = lambda p: mpmath.cos(p) * nu(p, el)  # noqa: E731
        a = el.a
    if lat1 == lat2:
        n = mpmath.sin(p1)
    else:
        n = mpmath.log(m(p1) / m(p2)) / mpmath.log(t(p1) / t(p2))
    F = m(p1) / (n * t(p1) ** n)

    def rho(p):
        if abs(p) == HALF:
            return None if p * n < 0 else mpmath.mpf(0)
        return F * t(p) ** n

    return cone(n, rho, rho(p0) if abs(p0) != HALF else 0, a * k0), n


def aea_oracle(el, lat1, lat2, lat0):
    p1, p2, p0 = rad(lat1), rad(lat2), rad(lat0)
    if el is None:
        q = lambda p: 2 * mpmath.sin(p)  # noqa: E731
        m = lambda p: mpmath.cos(p)  # noqa: E731
        a = R
    else:
        q = lambda p: q_authalic(mpmath.sin(p), el)  # noqa: E731
        m = lambda p: mpmath.cos(p) * nu(p, el)  # noqa: E731
        a = el.a
    n = mpmath.sin(p1) if lat1 == lat2 else (m(p1) ** 2 - m(p2) ** 2) / (q(p2) - q(p1))
    C = m(p1) ** 2 + n * q(p1)

    def rho(p):
        r = C - n * q(p)
        if r < 0:
            return None
        return mpmath.sqrt(r) / n

    return cone(n, rho, rho(p0), a), n


def surface(el):
    """The meridian distance M and the radius m of a parallel, in units of
    the radius, and that radius: of the sphere R (el None) or the ellipsoid."""
    if el is None:
        return (lambda p: p), mpmath.cos, R
    return (lambda p: meridian_arc(p, el)), (lambda p: mpmath.cos(p) * nu(p, el)), el.a


def eqdc_oracle(el, lat1, lat2, lat0):
    p1, p2, p0 = rad(lat1), rad(lat2), rad(lat0)
    M, m, a = surface(el)
    n = mpmath.sin(p1) if lat1 == lat2 else (m(p1) - m(p2)) / (M(p2) - M(p1))
    G = m(p1) / n + M(p1)
    return cone(n, lambda p: G - M(p), G - M(p0), a), n


def secant_parallels():
    lat1 = round(rng.uniform(-80, 80), 6)
    lat2 = round(rng.uniform(-80, 80), 6)
    if abs(lat1 + lat2) < 1:
        lat2 = -lat2 + 10
    return lat1, lat2, round(rng.uniform(-80, 80), 6)


def lambert_albers_cases():
    out = []
    for i in range(4):
        lat1, lat2, lat0 = secant_parallels() if i else (33.0, 45.0, 23.0)
        if i == 3:
            lat2 = lat1  # a tangent cone
        k0 = round(rng.uniform(0.999, 1.0), 6)
        for el in (None, WGS84):
            ell = f"+R={R}" if el is None else f"+ellps={el.name}"
            f, n = lcc_oracle(el, lat1, lat2, lat0, k0)
            out.append(Case(f"+proj=lcc {ell} +lat_1={lat1} +lat_2={lat2} +lat_0={lat0} +k_0={k0}", f, places(lat1, lat2, lat0), skip=seam))
            f, n = aea_oracle(el, lat1, lat2, lat0)
            out.append(Case(f"+proj=aea {ell} +lat_1={lat1} +lat_2={lat2} +lat_0={lat0}", f, places(lat1, lat2, lat0), skip=equal_area_seam))
            f, n = eqdc_oracle(el, lat1, lat2, lat0)
            out.append(Case(f"+proj=eqdc {ell} +lat_1={lat1} +lat_2={lat2} +lat_0={lat0}", f, places(lat1, lat2, lat0), skip=seam))
    for south in (False, True):
        lat1 = round(rng.uniform(-60, 60), 6)
        lat0 = round(rng.uniform(-60, 60), 6)
        pole = -90.0 if south else 90.0
        f, n = aea_oracle(GRS80, pole, lat1, lat0)
        out.append(
            Case(
                f"+proj=leac +ellps=GRS80 +lat_1={lat1} +lat_0={lat0}" + (" +south" if south else ""),
                f,
                places(lat1, pole, lat0),
                skip=lambda lon, lat, p=pole: seam(lon, lat) or (abs(lat) > 89.9999 and lat * p < 0),
            )
        )
    return out


# ---------------------------------------------------------------- simple conics


def sconic_oracle(kind, lat1, lat2, lat0):
    p1, p2, p0 = rad(lat1), rad(lat2), rad(lat0)
    dl = (p2 - p1) / 2
    sig = (p2 + p1) / 2
    c1 = c2 = 0
    if kind == "euler":
        n = mpmath.sin(sig) * mpmath.sin(dl) / dl
        rc = dl / 2 / (mpmath.tan(dl / 2) * mpmath.tan(sig)) + sig
        r0 = rc - p0
    elif kind == "murd1":
        rc = mpmath.sin(dl) / (dl * mpmath.tan(sig)) + sig
        r0 = rc - p0
        n = mpmath.sin(sig)
    elif kind == "murd2":
        cs = mpmath.sqrt(mpmath.cos(dl))
        rc = cs / mpmath.tan(sig)
        r0 = rc + mpmath.tan(sig - p0)
        n = mpmath.sin(sig) * cs
    elif kind == "murd3":
        rc = dl / (mpmath.tan(sig) * mpmath.tan(dl)) + sig
        r0 = rc - p0
        n = mpmath.sin(sig) * mpmath.sin(dl) * mpmath.tan(dl) / dl**2
    elif kind == "pconic":
        n = mpmath.sin(sig)
        c2 = mpmath.cos(dl)
        c1 = 1 / mpmath.tan(sig)
        r0 = c2 * (c1 - mpmath.tan(p0 - sig))
        rc = 0
    elif kind == "tissot":
        # Tissot's conic is equal-area: rho^2 falls linearly with sin phi.
        n = mpmath.sin(sig)
        cs = mpmath.cos(dl)
        rc = n / cs + cs / n
        r0 = mpmath.sign(n) * mpmath.sqrt((rc - 2 * mpmath.sin(p0)) / n)
    else:  # vitk1
        cs = mpmath.tan(dl)
        n = cs * mpmath.sin(sig) / dl
        rc = dl / (cs * mpmath.tan(sig)) + sig
        r0 = rc - p0

    def rho(p):
        if kind == "murd2":
            return rc + mpmath.tan(sig - p)
        if kind == "pconic":
            return c2 * (c1 - mpmath.tan(p - sig))
        if kind == "tissot":
            return mpmath.sign(n) * mpmath.sqrt((rc - 2 * mpmath.sin(p)) / n)
        return rc - p

    return cone(n, rho, r0, R)


def simple_conic_cases():
    out = []
    for kind in ("euler", "murd1", "murd2", "murd3", "pconic", "tissot", "vitk1"):
        lat1 = round(rng.uniform(10, 40), 6)
        lat2 = round(rng.uniform(45, 70), 6)
        if kind in ("murd2", "pconic"):
            lat0 = round(rng.uniform(20, 60), 6)
            box = (-180.0, 180.0, -30.0, 89.0)  # their tangent grows without bound 90 degrees from sig
        else:
            lat0 = round(rng.uniform(-10, 60), 6)
            box = None
        out.append(
            Case(
                f"+proj={kind} +R={R} +lat_1={lat1} +lat_2={lat2} +lat_0={lat0}",
                sconic_oracle(kind, lat1, lat2, lat0),
                places(lat1, lat2, lat0),
                box=box,
                # Tissot's is equal-area: at the poles its radius flattens out.
                skip=lambda lon, lat, k=kind: seam(lon, lat) or (k == "tissot" and abs(lat) > 89.999),
            )
        )
    # Central conic: r = cot phi1 - tan(phi - phi1).
    lat1 = round(rng.uniform(20, 70), 6)
    p1 = rad(lat1)
    ct = 1 / mpmath.tan(p1)
    out.append(
        Case(
            f"+proj=ccon +R={R} +lat_1={lat1}",
            cone(mpmath.sin(p1), lambda p: ct - mpmath.tan(p - p1), ct, R),
            places(lat1, lat1, lat1),
            box=(-180.0, 180.0, lat1 - 60, min(89.0, lat1 + 60)),
            skip=seam,
        )
    )
    return out


# ---------------------------------------------------------------- lcca, poly, rpoly, bonne


def lcca_oracle(el, lat0, k0):
    p0 = rad(lat0)
    s = mpmath.sin(p0)
    m0 = meridian_arc(p0, el)
    N0 = 1 / mpmath.sqrt(1 - el.es * s * s)
    r0 = N0 / mpmath.tan(p0)
    c = 1 / (6 * (1 - el.es) * N0**4)

    def f(lam, phi):
        S = meridian_arc(phi, el) - m0
        r = r0 - S * (1 + c * S * S)
        return el.a * k0 * r * mpmath.sin(lam * s), el.a * k0 * (r0 - r * mpmath.cos(lam * s))

    return f


def poly_oracle(el, lat0):
    M, m, a = surface(el)
    M0 = M(rad(lat0))

    def f(lam, phi):
        if phi == 0:
            return a * lam, -a * M0
        ncot = m(phi) / mpmath.sin(phi)  # N cot phi, the radius of the parallel's circle
        E = lam * mpmath.sin(phi)
        return a * ncot * mpmath.sin(E), a * (M(phi) - M0 + ncot * (1 - mpmath.cos(E)))

    return f


def rpoly_oracle(lat_ts, lat0):
    p1 = abs(rad(lat_ts))
    fxb = mpmath.sin(p1) / 2 if lat_ts else 0

    def f(lam, phi):
        fa = mpmath.tan(lam * fxb) / (2 * fxb) if lat_ts else lam / 2
        if phi == 0:
            return R * 2 * fa, -R * rad(lat0)
        cot = 1 / mpmath.tan(phi)
        fa2 = 2 * mpmath.atan(fa * mpmath.sin(phi))
        return R * mpmath.sin(fa2) * cot, R * (phi - rad(lat0) + (1 - mpmath.cos(fa2)) * cot)

    return f


def bonne_oracle(el, lat1):
    p1 = rad(lat1)
    M, m, a = surface(el)
    top = m(p1) / mpmath.sin(p1)

    def f(lam, phi):
        rho = top + M(p1) - M(phi)
        if rho == 0:
            return mpmath.mpf(0), mpmath.mpf(0)
        E = m(phi) * lam / rho
        return a * rho * mpmath.sin(E), a * (top - rho * mpmath.cos(E))

    return f


def other_cases():
    out = []
    for lat0 in (round(rng.uniform(10, 70), 6), round(rng.uniform(-70, -10), 6)):
        k0 = round(rng.uniform(0.999, 1.0), 6)
        out.append(
            Case(
                f"+proj=lcca +ellps=WGS84 +lat_0={lat0} +k_0={k0}",
                lcca_oracle(WGS84, lat0, k0),
                [(0.0, lat0)],
                box=(-20.0, 20.0, max(-89.0, lat0 - 20), min(89.0, lat0 + 20)),
            )
        )
    for el in (None, WGS84):
        lat0 = round(rng.uniform(-60, 60), 6)
        ell = f"+R={R}" if el is None else "+ellps=WGS84"
        out.append(
            Case(
                f"+proj=poly {ell} +lat_0={lat0}",
                poly_oracle(el, lat0),
                [(0.0, 0.0), (0.0, lat0), (90.0, 0.0), (0.0, 89.0)],
                box=(-90.0, 90.0, -89.0, 89.0),
            )
        )
    for lat_ts in (0, round(rng.uniform(10, 60), 6)):
        lat0 = round(rng.uniform(-30, 30), 6)
        pipe = f"+proj=rpoly +R={R} +lat_0={lat0}" + (f" +lat_ts={lat_ts}" if lat_ts else "")
        out.append(Case(pipe, rpoly_oracle(lat_ts, lat0), [(0.0, 0.0), (0.0, 89.0)], box=(-150.0, 150.0, -89.0, 89.0), inverse=False))
    for el in (None, WGS84):
        for lat1 in (round(rng.uniform(10, 80), 6), round(rng.uniform(-80, -10), 6)):
            ell = f"+R={R}" if el is None else "+ellps=WGS84"
            out.append(
                Case(
                    f"+proj=bonne {ell} +lat_1={lat1}",
                    bonne_oracle(el, lat1),
                    [(0.0, lat1), (0.0, 90.0), (0.0, -90.0), (180.0, 0.0)],
                    skip=lambda lon, lat: abs(lon) > 179.999 or abs(lat) > 89.999,
                )
            )
    return out


# ---------------------------------------------------------------- bipolar oblique conic


def bipc_oracle(noskew):
    """Miller and Briesemeister's bipolar oblique conic conformal projection
    of the Americas, in the published steps with its published constants."""
    c = {k: mpmath.mpf(v) for k, v in dict(
        lamB=-0.3489497672625068, n=0.6305584488127469, F=1.8972474256746104, Azab=0.8165004367468637,
        Azba=1.8226184385618593, T=1.27246578267089, rhoc=1.2070912152156872, cAzc=0.6969152303867837,
        sAzc=0.7171535133114361, R110=1.9198621771937625, R104=1.8151424220741028).items()}
    # The poles' sines and cosines exactly: rounded, they are no unit vector,
    # and the arccosine of the distance from a pole magnifies that.
    c.update(C45=mpmath.cos(PI / 4), S45=mpmath.sin(PI / 4), C20=mpmath.cos(rad(20)), S20=mpmath.sin(rad(-20)))

    def f(lam, phi):
        sphi, cphi = mpmath.sin(phi), mpmath.cos(phi)
        d = c["lamB"] - lam
        if abs(phi) == HALF:
            Az = PI if phi < 0 else mpmath.mpf(0)
            tphi = None
        else:
            tphi = sphi / cphi
            Az = mpmath.atan2(mpmath.sin(d), c["C45"] * (tphi - mpmath.cos(d)))
        tag = Az > c["Azba"]
        if tag:
            d = lam + c["R110"]
            z = c["S20"] * sphi + c["C20"] * cphi * mpmath.cos(d)
            if tphi is not None:
                Az = mpmath.atan2(mpmath.sin(d), c["C20"] * tphi - c["S20"] * mpmath.cos(d))
            Av, y0 = c["Azab"], c["rhoc"]
        else:
            z = c["S45"] * (sphi + cphi * mpmath.cos(c["lamB"] - lam))
            Av, y0 = c["Azba"], -c["rhoc"]
        z = mpmath.acos(max(-1, min(1, z)))
        t = mpmath.tan(z / 2) ** c["n"]
        r = c["F"] * t
        h = (c["R104"] - z) / 2
        if h < 0:
            return None
        al = mpmath.acos(max(-1, min(1, (t + mpmath.tan(h) ** c["n"]) / c["T"])))
        t = c["n"] * (mpmath.fmod(Av - Az + 3 * PI, 2 * PI) - PI if tag else Av - Az)  # an angle: mod 2 pi
        if abs(t) < al:
            r = r / mpmath.cos(al + t if tag else al - t)
        x = r * mpmath.sin(t)
        y = y0 + (-r if tag else r) * mpmath.cos(t)
        if noskew:
            x, y = -x * c["cAzc"] - y * c["sAzc"], x * c["sAzc"] - y * c["cAzc"]
        return R * x, R * y

    return f


def bipc_cases():
    out = []
    for ns in (False, True):
        out.append(
            Case(
                f"+proj=bipc +R={R}" + (" +ns" if ns else ""),
                bipc_oracle(ns),
                [(-110.0, -20.0), (-19.99333, 45.0), (-90.0, 10.0), (-60.0, 20.0), (-100.0, 60.0)],
                box=(-170.0, -10.0, -60.0, 75.0),
            )
        )
    return out


# ---------------------------------------------------------------- Krovak and Colombia urban


def krovak_oracle(a, lat0, k0, modified, czech, x_0=0.0, y_0=0.0):
    """The published Krovak on Bessel 1841 with the cone axis at
    0.5286277629901566 (and, modified, its correction polynomial), rescaled
    to the step's semi-major axis; east-north unless czech."""
    el = BESSEL
    e, es = el.e, el.es
    aB = mpmath.mpf(6377397.155)
    p0 = rad(lat0)
    alpha = mpmath.sqrt(1 + es * mpmath.cos(p0) ** 4 / (1 - es))
    u0 = mpmath.asin(mpmath.sin(p0) / alpha)
    g = ((1 + e * mpmath.sin(p0)) / (1 - e * mpmath.sin(p0))) ** (alpha * e / 2)
    k = mpmath.tan(u0 / 2 + PI / 4) / mpmath.tan(p0 / 2 + PI / 4) ** alpha * g
    n = mpmath.mpf(0.9799247046208299)
    s0 = mpmath.asin(n)
    ad = mpmath.mpf(0.5286277629901566)
    nu0 = mpmath.sqrt(1 - es) / (1 - es * mpmath.sin(p0) ** 2)
    rho0 = k0 * nu0 / mpmath.tan(s0)
    C = [mpmath.mpf(v) for v in ("0.02946529277", "0.02515965696", "1.193845912e-07", "-4.668270147e-07",
                                  "9.233980362e-12", "1.523735715e-12", "1.696780024e-18", "4.408314235e-18",
                                  "-8.331083518e-24", "-3.689471323e-24")]

    def f(lam, phi):
        U = 2 * mpmath.atan(k * (mpmath.tan(phi / 2 + PI / 4) * ((1 - e * mpmath.sin(phi)) / (1 + e * mpmath.sin(phi))) ** (e / 2)) ** alpha) - HALF
        dv = -lam * alpha
        s = mpmath.asin(mpmath.cos(ad) * mpmath.sin(U) + mpmath.sin(ad) * mpmath.cos(U) * mpmath.cos(dv))
        d = mpmath.asin(mpmath.cos(U) * mpmath.sin(dv) / mpmath.cos(s))
        eps = n * d
        rho = rho0 * mpmath.tan(s0 / 2 + PI / 4) ** n / mpmath.tan(s / 2 + PI / 4) ** n
        x = rho * mpmath.sin(eps) * aB
        y = rho * mpmath.cos(eps) * aB
        if modified:
            Xr, Yr = y - 1089000, x - 654000
            dX = (C[0] + C[2] * Xr - C[3] * Yr - 2 * C[5] * Xr * Yr + C[4] * (Xr**2 - Yr**2) + C[6] * Xr * (Xr**2 - 3 * Yr**2)
                  - C[7] * Yr * (3 * Xr**2 - Yr**2) + 4 * C[8] * Xr * Yr * (Xr**2 - Yr**2) + C[9] * (Xr**4 + Yr**4 - 6 * Xr**2 * Yr**2))
            dY = (C[1] + C[2] * Yr + C[3] * Xr + 2 * C[4] * Xr * Yr + C[5] * (Xr**2 - Yr**2) + C[7] * Xr * (Xr**2 - 3 * Yr**2)
                  + C[6] * Yr * (3 * Xr**2 - Yr**2) - 4 * C[9] * Xr * Yr * (Xr**2 - Yr**2) + C[8] * (Xr**4 + Yr**4 - 6 * Xr**2 * Yr**2))
            x, y = x - dY, y - dX
        if czech:
            return x, y
        return -x - 2 * x_0, -y - 2 * y_0

    return f


def col_urban_oracle(el, lat0, h0):
    p0 = rad(lat0)
    es = el.es
    s0 = mpmath.sin(p0)
    N0 = 1 / mpmath.sqrt(1 - es * s0 * s0)
    rho0 = (1 - es) / (1 - es * s0 * s0) ** mpmath.mpf(1.5)
    hn = mpmath.mpf(h0) / el.a
    A = 1 + hn / N0
    B = mpmath.tan(p0) / (2 * rho0 * N0)

    def f(lam, phi):
        s = mpmath.sin(phi)
        nu_ = 1 / mpmath.sqrt(1 - es * s * s)
        rho_m = (1 - es) / (1 - es * mpmath.sin((phi + p0) / 2) ** 2) ** mpmath.mpf(1.5)
        L = nu_ * mpmath.cos(phi) * lam
        return el.a * A * L, el.a * rho0 * (1 + hn / rho_m) * ((phi - p0) + B * L * L)

    return f


def national_cases():
    out = []
    lon0 = 24.833333333333332
    for modified in (False, True):
        for czech in (False, True):
            key = "mod_krovak" if modified else "krovak"
            pipe = f"+proj={key} +ellps=bessel" + (" +czech" if czech else "")
            out.append(
                Case(
                    pipe,
                    krovak_oracle(6377397.155, 49.5, mpmath.mpf(0.9999), modified, czech),
                    [(lon0, 49.5), (lon0 + 5, 50.0)],
                    lon_0=lon0,
                    # The cone's apex, the oblique pole, lies near 59.7 N on
                    # the central meridian: beyond it the map folds over.
                    box=(lon0 - 15, lon0 + 15, 40.0, 56.0),
                )
            )
    lat0 = 4.68048611111111
    out.append(
        Case(
            f"+proj=col_urban +ellps=GRS80 +lat_0={lat0} +lon_0=-74.14659166666667 +h_0=2550",
            col_urban_oracle(GRS80, lat0, 2550),
            [(-74.14659166666667, lat0)],
            lon_0=-74.14659166666667,
            box=(-75.0, -73.3, 3.8, 5.5),
        )
    )
    return out


CASES = lambert_albers_cases() + simple_conic_cases() + other_cases() + bipc_cases() + national_cases()


test_forward_matches_formula, test_inverse_returns_the_point = precision_tests(CASES)
