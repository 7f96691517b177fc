"""The azimuthal family against its formulas evaluated at 40 digits: every
aspect of each key, on the sphere and on an ellipsoid, with points packed
near the centre, the poles and the antipode; and every inverse round trip."""

import random

import mpmath
import pytest

from ellipsoid_oracle import (
    BESSEL,
    CLARKE66,
    GRS80,
    SPHERE,
    WGS84,
    authalic,
    azimuthal,
    conformal,
    geodesic_direct,
    meridian_arc,
    nu,
    q_authalic,
    radial,
    tsfn,
)
from oracle_cases import R, Case, precision_tests
from projection_oracle import _run, ground_distance, mp, rad, report, rng_for

PI = mp.pi
HALF = mp.pi / 2


def ell_str(el):
    return f"+ellps={el.name}"


def arc_from(lat0):
    """Angular distance (degrees, float) of a point from the centre (0, lat0)."""

    def arc(lon, lat):
        c, _, _ = azimuthal(rad(lat0), rad(lon), rad(lat))
        return float(c * 180 / PI)

    return arc


def places_for(lat0):
    return [(0.0, lat0), (180.0, -lat0), (-180.0, -lat0), (0.0, 90.0), (0.0, -90.0), (90.0, 0.0), (180.0, 0.0)]


# ---------------------------------------------------------------- sphere


def sphere_radial(lat0, rho_of_c, visible=None, k=1.0):
    """An azimuthal map of the sphere R: rho(c) along the azimuth."""
    phi0 = rad(lat0)

    def f(lam, phi):
        c, X, Y = azimuthal(phi0, lam, phi)
        if visible is not None and not visible(c):
            return None
        rho = rho_of_c(c)
        if rho is None:
            return None
        x, y = radial(c, X, Y, rho * R * k)
        return x, y

    return f


rng = random.Random("azimuthal-parameters")
LAT0S = [90.0, -90.0, 0.0, 45.0] + [round(rng.uniform(-89.9, 89.9), 6) for _ in range(3)]


def stere_sphere_cases():
    out = []
    for lat0 in LAT0S:
        k0 = round(rng.uniform(0.9, 1.1), 6)
        pipe = f"+proj=stere +R={R} +lat_0={lat0} +k_0={k0}"
        out.append(
            Case(pipe, (sphere_radial(lat0, lambda c: 2 * mpmath.tan(c / 2), lambda c: c < PI, k0)), places_for(lat0))
        )
    # Polar with a true-scale latitude: rho = cos ts tan(c/2) / tan(pi/4 - |ts|/2).
    for lat0 in (90.0, -90.0):
        ts = round(rng.uniform(-89, 89), 6)
        scale = mpmath.cos(rad(ts)) / mpmath.tan(PI / 4 - abs(rad(ts)) / 2)
        pipe = f"+proj=stere +R={R} +lat_0={lat0} +lat_ts={ts}"
        out.append(
            Case(pipe, (sphere_radial(lat0, lambda c, s=scale: s * mpmath.tan(c / 2), lambda c: c < PI)), places_for(lat0))
        )
    return out


def stere_ellipsoid(el, lat0, k0, ts=None):
    phi0 = rad(lat0)
    e = el.e
    a = el.a
    polar = abs(lat0) == 90.0

    def f(lam, phi):
        if polar:
            south = lat0 < 0
            p = -phi if south else phi
            if p == -HALF:
                return None
            t = tsfn(p, el)
            if ts is None or abs(ts) == 90.0:
                rho = 2 * a * k0 * t / mpmath.sqrt((1 + e) ** (1 + e) * (1 - e) ** (1 - e))
            else:
                pc = abs(rad(ts))
                mc = mpmath.cos(pc) * nu(pc, el)
                rho = a * mc * t / tsfn(pc, el)
            x = rho * mpmath.sin(lam)
            y = rho * mpmath.cos(lam) if south else -rho * mpmath.cos(lam)
            return x, y
        chi = conformal(phi, el)
        chi1 = conformal(phi0, el)
        m1 = mpmath.cos(phi0) * nu(phi0, el)
        den = mpmath.cos(chi1) * (1 + mpmath.sin(chi1) * mpmath.sin(chi) + mpmath.cos(chi1) * mpmath.cos(chi) * mpmath.cos(lam))
        if den == 0:
            return None
        A = 2 * a * k0 * m1 / den
        x = A * mpmath.cos(chi) * mpmath.sin(lam)
        y = A * (mpmath.cos(chi1) * mpmath.sin(chi) - mpmath.sin(chi1) * mpmath.cos(chi) * mpmath.cos(lam))
        return x, y

    return (f)


def stere_ellipsoid_cases():
    out = []
    for lat0 in LAT0S:
        k0 = round(rng.uniform(0.9, 1.1), 6)
        out.append(
            Case(f"+proj=stere {ell_str(WGS84)} +lat_0={lat0} +k_0={k0}", stere_ellipsoid(WGS84, lat0, k0), places_for(lat0))
        )
    for lat0 in (90.0, -90.0):
        ts = round(rng.uniform(-89, 89), 6)
        out.append(
            Case(f"+proj=stere {ell_str(GRS80)} +lat_0={lat0} +lat_ts={ts}", stere_ellipsoid(GRS80, lat0, 1, ts), places_for(lat0))
        )
    for south in (False, True):
        lat0 = -90.0 if south else 90.0
        out.append(
            Case(
                f"+proj=ups +ellps=WGS84{' +south' if south else ''}",
                stere_ellipsoid(WGS84, lat0, mpmath.mpf("0.994")),
                places_for(lat0),
                x_0=2000000.0,
                y_0=2000000.0,
            )
        )
    return out


def sterea_oracle(el, lat0, k0):
    """Oblique stereographic on the conformal sphere of Gauss (the published
    double stereographic: n, c and chi0 from the origin, w = c (Sa Sb^e)^n)."""
    phi0 = rad(lat0)
    e, es = el.e, el.es
    s0 = mpmath.sin(phi0)
    rho0 = (1 - es) / (1 - es * s0 * s0) ** mpmath.mpf(1.5)
    nu0 = 1 / mpmath.sqrt(1 - es * s0 * s0)
    Rc = mpmath.sqrt(rho0 * nu0)
    n = mpmath.sqrt(1 + es * mpmath.cos(phi0) ** 4 / (1 - es))
    chi0 = mpmath.asin(s0 / n)
    # c from the origin: the isometric latitudes of the sphere and the ellipsoid.
    logc = mpmath.asinh(mpmath.tan(chi0)) - n * (mpmath.asinh(mpmath.tan(phi0)) - e * mpmath.atanh(e * s0))

    def f(lam, phi):
        if abs(phi) == HALF:
            chi = phi
        else:
            psi = mpmath.asinh(mpmath.tan(phi)) - e * mpmath.atanh(e * mpmath.sin(phi))
            chi = mpmath.atan(mpmath.sinh(n * psi + logc))
        L = n * lam
        B = 1 + mpmath.sin(chi) * mpmath.sin(chi0) + mpmath.cos(chi) * mpmath.cos(chi0) * mpmath.cos(L)
        if B == 0:
            return None
        x = 2 * Rc * k0 * mpmath.cos(chi) * mpmath.sin(L) / B
        y = 2 * Rc * k0 * (mpmath.sin(chi) * mpmath.cos(chi0) - mpmath.cos(chi) * mpmath.sin(chi0) * mpmath.cos(L)) / B
        return el.a * x, el.a * y

    return (f)


def sterea_cases():
    out = []
    for lat0 in [52.15616055555555, -33.0, 0.0] + [round(rng.uniform(-85, 85), 6) for _ in range(2)]:
        k0 = round(rng.uniform(0.999, 1.0), 6)
        out.append(
            Case(
                f"+proj=sterea +ellps=bessel +lat_0={lat0} +k_0={k0}",
                sterea_oracle(BESSEL, lat0, k0),
                places_for(lat0),
                lon_max=179.0,  # the conformal sphere's longitudes n lam pass pi beyond
                skip=lambda lon, lat: abs(lon) > 170,
            )
        )
    return out


# ---------------------------------------------------------------- laea


def laea_ellipsoid(el, lat0):
    phi0 = rad(lat0)
    a = el.a
    qp = el.qp
    Rq = a * mpmath.sqrt(qp / 2)
    polar = abs(lat0) == 90.0
    b1 = authalic(phi0, el)
    m1 = mpmath.cos(phi0) * nu(phi0, el)
    D = a * m1 / (Rq * mpmath.cos(b1)) if not polar else None

    def f(lam, phi):
        if polar:
            if phi == -rad(lat0):
                return None  # the opposite pole: refused
            q = q_authalic(mpmath.sin(phi), el)
            if lat0 > 0:
                rho = a * mpmath.sqrt(qp - q)
                return rho * mpmath.sin(lam), -rho * mpmath.cos(lam)
            rho = a * mpmath.sqrt(qp + q)
            return rho * mpmath.sin(lam), rho * mpmath.cos(lam)
        beta = authalic(phi, el)
        den = 1 + mpmath.sin(b1) * mpmath.sin(beta) + mpmath.cos(b1) * mpmath.cos(beta) * mpmath.cos(lam)
        if den < mpmath.mpf(10) ** -30:
            return None
        B = Rq * mpmath.sqrt(2 / den)
        x = B * D * mpmath.cos(beta) * mpmath.sin(lam)
        y = (B / D) * (mpmath.cos(b1) * mpmath.sin(beta) - mpmath.sin(b1) * mpmath.cos(beta) * mpmath.cos(lam))
        return x, y

    return f


def laea_cases():
    out = []
    for lat0 in LAT0S + [-20.0]:
        out.append(
            Case(
                f"+proj=laea +R={R} +lat_0={lat0}",
                sphere_radial(lat0, lambda c: 2 * mpmath.sin(c / 2), lambda c: c < PI),
                places_for(lat0),
                skip=lambda lon, lat, arc=arc_from(lat0): arc(lon, lat) > 179.9,
            )
        )
        out.append(
            Case(
                f"+proj=laea +ellps=WGS84 +lat_0={lat0}",
                laea_ellipsoid(WGS84, lat0),
                places_for(lat0),
                skip=lambda lon, lat, arc=arc_from(lat0): arc(lon, lat) > 179.5,
                extra=[(180.0, 20.001), (0.0, 89.999999), (0.0, -89.999999)],
            )
        )
    return out


# ---------------------------------------------------------------- aeqd, gnom


def aeqd_polar_ellipsoid(el, lat0):
    mp_ = meridian_arc(HALF, el)

    def f(lam, phi):
        if lat0 > 0:
            rho = el.a * (mp_ - meridian_arc(phi, el))
            return rho * mpmath.sin(lam), -rho * mpmath.cos(lam)
        rho = el.a * (mp_ + meridian_arc(phi, el))
        return rho * mpmath.sin(lam), rho * mpmath.cos(lam)

    return f


def guam_oracle(el, lat0):
    m1 = meridian_arc(rad(lat0), el)

    def f(lam, phi):
        w = mpmath.sqrt(1 - el.es * mpmath.sin(phi) ** 2)
        x = lam * mpmath.cos(phi) / w
        y = meridian_arc(phi, el) - m1 + x * x * mpmath.tan(phi) * w / 2
        return el.a * x, el.a * y

    return f


def aeqd_cases():
    out = []
    for lat0 in LAT0S:
        out.append(
            Case(
                f"+proj=aeqd +R={R} +lat_0={lat0}",
                sphere_radial(lat0, lambda c: c, lambda c: c < PI),
                places_for(lat0),
                extra=[(179.9999, 0.0), (179.99999, 0.0), (179.999997, 0.0)],
                skip=lambda lon, lat, arc=arc_from(lat0): arc(lon, lat) > 179.9999,
            )
        )
    for lat0 in (90.0, -90.0):
        out.append(
            Case(f"+proj=aeqd +ellps=WGS84 +lat_0={lat0}", aeqd_polar_ellipsoid(WGS84, lat0), places_for(lat0))
        )
    for lat0 in (13.47246635277778, round(rng.uniform(-80, 80), 6)):
        out.append(
            Case(
                f"+proj=aeqd +guam +ellps=clrk66 +lat_0={lat0}",
                guam_oracle(CLARKE66, lat0),
                [(0.0, lat0)],
                box=(-3.0, 3.0, lat0 - 3, lat0 + 3),
                inverse=False,  # three passes of a fixed-point iteration: the definition of its inverse
            )
        )
    return out


def geodesic_cases():
    """Ellipsoidal oblique aeqd and gnom go through the geodesic solver: their
    round trips here, their forwards in test_geodesic_aeqd_forward below."""
    out = []
    for lat0 in (0.0, 45.0, round(rng.uniform(-89, 89), 6)):
        out.append(
            Case(
                f"+proj=aeqd +ellps=WGS84 +lat_0={lat0}",
                None,
                places_for(lat0),
                # Near the antipode several geodesics are shortest.
                skip=lambda lon, lat, arc=arc_from(lat0): arc(lon, lat) > 179,
            )
        )
        out.append(
            Case(
                f"+proj=gnom +ellps=WGS84 +lat_0={lat0}",
                None,
                places_for(lat0),
                skip=lambda lon, lat, arc=arc_from(lat0): arc(lon, lat) > 89.9,
            )
        )
    return out


def gnom_cases():
    out = []
    for lat0 in LAT0S:
        out.append(
            Case(
                f"+proj=gnom +R={R} +lat_0={lat0}",
                (sphere_radial(lat0, lambda c: mpmath.tan(c), lambda c: c < HALF)),
                places_for(lat0),
                # Near the horizon the map is one-to-one but stretched beyond
                # what a double's x and y can give back.
                skip=lambda lon, lat, arc=arc_from(lat0): arc(lon, lat) > 89.9,
            )
        )
    return out


# ---------------------------------------------------------------- ortho, nsper, tpers, geos


def ortho_ellipsoid(el, lat0, k0, alpha):
    phi0 = rad(lat0)
    sp0, cp0 = mpmath.sin(phi0), mpmath.cos(phi0)
    nu0 = nu(phi0, el)
    ca, sa = mpmath.cos(rad(alpha)), mpmath.sin(rad(alpha))

    def f(lam, phi):
        c, _, _ = azimuthal(phi0, lam, phi)
        if c > HALF:
            return None
        n = nu(phi, el)
        sp, cp = mpmath.sin(phi), mpmath.cos(phi)
        x0 = n * cp * mpmath.sin(lam)
        y0 = n * (sp * cp0 - cp * sp0 * mpmath.cos(lam)) + el.es * (nu0 * sp0 - n * sp) * cp0
        return el.a * k0 * (x0 * ca - y0 * sa), el.a * k0 * (x0 * sa + y0 * ca)

    return f


def ortho_sphere(lat0, k0, alpha):
    base = sphere_radial(lat0, lambda c: mpmath.sin(c), lambda c: c <= HALF)
    ca, sa = mpmath.cos(rad(alpha)), mpmath.sin(rad(alpha))

    def f(lam, phi):
        v = base(lam, phi)
        if v is None:
            return None
        return k0 * (v[0] * ca - v[1] * sa), k0 * (v[0] * sa + v[1] * ca)

    return f


def ortho_cases():
    out = []
    for lat0 in LAT0S:
        k0 = round(rng.uniform(0.9, 1.1), 6)
        alpha = round(rng.uniform(-180, 180), 6)
        skip = lambda lon, lat, arc=arc_from(lat0): arc(lon, lat) > 89.9  # noqa: E731
        out.append(Case(f"+proj=ortho +R={R} +lat_0={lat0} +k_0={k0} +alpha={alpha}", ortho_sphere(lat0, k0, alpha), places_for(lat0), skip=skip))
        out.append(
            Case(
                f"+proj=ortho +ellps=WGS84 +lat_0={lat0} +k_0={k0} +alpha={alpha}",
                ortho_ellipsoid(WGS84, lat0, k0, alpha),
                places_for(lat0),
                skip=skip,
            )
        )
    return out


def nsper_oracle(lat0, h, tilt=None, azi=None):
    P = 1 + mpmath.mpf(h) / R

    def f(lam, phi):
        c, X, Y = azimuthal(rad(lat0), lam, phi)
        if mpmath.cos(c) < 1 / P:
            return None
        kk = (P - 1) / (P - mpmath.cos(c))
        x, y = R * kk * X, R * kk * Y
        if tilt is None:
            return x, y
        g, w = rad(azi), rad(tilt)
        H = R * (P - 1)
        A = ((y * mpmath.cos(g) + x * mpmath.sin(g)) * mpmath.sin(w) / H) + mpmath.cos(w)
        if A <= 0:
            return None  # behind the plane of the tilted view
        return (x * mpmath.cos(g) - y * mpmath.sin(g)) * mpmath.cos(w) / A, (y * mpmath.cos(g) + x * mpmath.sin(g)) / A

    return f


def nsper_cases():
    out = []
    for lat0 in LAT0S:
        h = round(10 ** rng.uniform(3, 8), 3)
        horizon = float(mpmath.acos(1 / (1 + mpmath.mpf(h) / R)) * 180 / PI)
        skip = lambda lon, lat, arc=arc_from(lat0), hz=horizon: arc(lon, lat) > hz - 0.1  # noqa: E731
        places = places_for(lat0)
        out.append(Case(f"+proj=nsper +R={R} +lat_0={lat0} +h={h}", nsper_oracle(lat0, h), places, skip=skip))
        tilt = round(rng.uniform(-60, 60), 6)
        azi = round(rng.uniform(-180, 180), 6)
        out.append(
            Case(
                f"+proj=tpers +R={R} +lat_0={lat0} +h={h} +tilt={tilt} +azi={azi}",
                (nsper_oracle(lat0, h, tilt, azi)),
                places,
                skip=skip,
            )
        )
    return out


def geos_oracle(el, h, sweep_x):
    a = el.a
    rg = 1 + mpmath.mpf(h) / a

    def f(lam, phi):
        n = nu(phi, el)
        px = n * mpmath.cos(phi) * mpmath.cos(lam)
        py = n * mpmath.cos(phi) * mpmath.sin(lam)
        pz = n * (1 - el.es) * mpmath.sin(phi)
        # Seen from the satellite at (rg, 0, 0): hidden behind the limb when
        # the line of sight meets the surface from below.
        if (rg - px) * px - py * py - pz * pz / (1 - el.es) < 0:
            return None
        dx = rg - px
        if sweep_x:
            x = mpmath.atan(py / mpmath.hypot(pz, dx))
            y = mpmath.atan(pz / dx)
        else:
            x = mpmath.atan(py / dx)
            y = mpmath.atan(pz / mpmath.hypot(py, dx))
        return mpmath.mpf(h) * x, mpmath.mpf(h) * y

    return f


def geos_cases():
    out = []
    for sweep in ("x", "y"):
        for el in (WGS84, SPHERE):
            h = 35785831.0
            pipe = f"+proj=geos +h={h} +sweep={sweep} " + (f"+R={R}" if el is SPHERE else "+ellps=WGS84")
            out.append(
                Case(
                    pipe,
                    geos_oracle(el, h, sweep == "x"),
                    [(0.0, 0.0), (0.0, 81.0), (81.0, 0.0)],
                    lon_max=80.0,
                    lat_max=80.0,
                )
            )
    return out


# ---------------------------------------------------------------- airy, rouss, hammer, aitoff, wintri, wag7


def airy_oracle(lat0, latb):
    beta = (HALF - rad(latb)) / 2
    cb = mpmath.log(mpmath.cos(beta)) / mpmath.tan(beta) ** 2 if beta != 0 else mpmath.mpf(-0.5)

    def rho(c):
        z = c / 2
        if z == 0:
            return mpmath.mpf(0)
        return -2 * (mpmath.log(mpmath.cos(z)) / mpmath.tan(z) + mpmath.tan(z) * cb)

    return sphere_radial(lat0, rho, lambda c: c <= HALF)


def rouss_oracle(el, lat0, k0):
    """Roussilhe's oblique stereographic as its published power series in the
    meridian distance s and al = lam cos phi / W."""
    phi0 = rad(lat0)
    es = el.es
    s = mpmath.sin(phi0)
    es2 = es * s * s
    N0 = 1 / mpmath.sqrt(1 - es2)
    R2 = (1 - es2) ** 2 / (1 - es)
    R4 = R2 * R2
    t = mpmath.tan(phi0)
    t2 = t * t
    a1 = R2 / 4
    a2 = R2 * (2 * t2 - 1 - 2 * es2) / 12
    a3 = R2 * t * (1 + 4 * t2) / (12 * N0)
    a4 = R4 / 24
    a5 = R4 * (-1 + t2 * (11 + 12 * t2)) / 24
    a6 = R4 * (-2 + t2 * (11 - 2 * t2)) / 240
    b1 = t / (2 * N0)
    b2 = R2 / 12
    b3 = R2 * (1 + 2 * t2 - 2 * es2) / 4
    b4 = R2 * t * (2 - t2) / (24 * N0)
    b5 = R2 * t * (5 + 4 * t2) / (8 * N0)
    b6 = R4 * (-2 + t2 * (-5 + 6 * t2)) / 48
    b7 = R4 * (5 + t2 * (19 + 12 * t2)) / 24
    b8 = R4 / 120
    s0 = meridian_arc(phi0, el)

    def f(lam, phi):
        w = mpmath.sqrt(1 - es * mpmath.sin(phi) ** 2)
        al = lam * mpmath.cos(phi) / w
        d = meridian_arc(phi, el) - s0
        al2, d2 = al * al, d * d
        x = k0 * al * (1 + d2 * (a1 + d2 * a4) - al2 * (a2 + d * a3 + d2 * a5 + al2 * a6))
        y = k0 * (al2 * (b1 + al2 * b4) + d * (1 + al2 * (b3 - al2 * b6) + d2 * (b2 + d2 * b8) + d * al2 * (b5 + d * b7)))
        return el.a * x, el.a * y

    return f


def hammer_oracle(w, m):
    w, m = mpmath.mpf(w), mpmath.mpf(m)

    def f(lam, phi):
        c = mpmath.cos(phi) * mpmath.cos(w * lam)
        if 1 + c == 0:
            return None
        d = mpmath.sqrt(2 / (1 + c))
        return R * (m / w) * d * mpmath.cos(phi) * mpmath.sin(w * lam), R * d * mpmath.sin(phi) / m

    return f


def aitoff_oracle(cosphi1=None):
    def f(lam, phi):
        al = mpmath.acos(mpmath.cos(phi) * mpmath.cos(lam / 2))
        sinc = mpmath.sin(al) / al if al != 0 else mpmath.mpf(1)
        x = 2 * mpmath.cos(phi) * mpmath.sin(lam / 2) / sinc
        y = mpmath.sin(phi) / sinc
        if cosphi1 is not None:
            x = (x + lam * cosphi1) / 2
            y = (y + phi) / 2
        return R * x, R * y

    return f


def wag7_oracle(lam, phi):
    s = mpmath.mpf("0.9063077870366499") * mpmath.sin(phi)
    c0 = mpmath.sqrt(1 - s * s)
    t = lam / 3
    d = 1 / mpmath.sqrt((1 + c0 * mpmath.cos(t)) / 2)
    return R * mpmath.mpf("2.66723") * c0 * mpmath.sin(t) * d, R * mpmath.mpf("1.24104") * s * d


WORLD = [(0.0, 0.0), (0.0, 90.0), (0.0, -90.0), (180.0, 0.0), (-180.0, 0.0), (180.0, 90.0), (-180.0, -90.0)]


def world_cases():
    out = []
    for lat0 in LAT0S:
        latb = round(rng.uniform(0, 89), 6)
        out.append(Case(f"+proj=airy +R={R} +lat_0={lat0} +lat_b={latb}", airy_oracle(lat0, latb), places_for(lat0), inverse=False))
    out.append(Case(f"+proj=airy +R={R} +lat_0=30 +lat_b=90", airy_oracle(30.0, 90.0), places_for(30.0), inverse=False))
    for lat0 in (0.0, 45.0, round(rng.uniform(-80, 80), 6)):
        k0 = round(rng.uniform(0.99, 1.0), 6)
        out.append(
            Case(
                f"+proj=rouss +ellps=WGS84 +lat_0={lat0} +k_0={k0}",
                rouss_oracle(WGS84, lat0, k0),
                [(0.0, lat0)],
                box=(-8.0, 8.0, max(-89.0, lat0 - 8), min(89.0, lat0 + 8)),
            )
        )
    for w, m in ((0.5, 1.0), (round(rng.uniform(0.1, 1), 6), 1.0), (0.5, 2.0), (round(rng.uniform(0.1, 1), 6), round(rng.uniform(0.5, 3), 6))):
        out.append(
            Case(f"+proj=hammer +R={R} +W={w} +M={m}", hammer_oracle(w, m), WORLD, skip=lambda lon, lat: abs(lon) > 179.999)
        )
    out.append(Case(f"+proj=aitoff +R={R}", aitoff_oracle(), WORLD, skip=lambda lon, lat: abs(lat) > 89.999999))
    for lat1 in (None, 0.0, 50.4597762521898, round(rng.uniform(-89, 89), 6)):
        cosphi1 = mpmath.mpf(2) / PI if lat1 is None else mpmath.cos(rad(lat1))
        pipe = f"+proj=wintri +R={R}" + ("" if lat1 is None else f" +lat_1={lat1}")
        out.append(Case(pipe, aitoff_oracle(cosphi1), WORLD))
    out.append(Case(f"+proj=wag7 +R={R}", wag7_oracle, WORLD, inverse=False))
    return out


CASES = (
    stere_sphere_cases()
    + stere_ellipsoid_cases()
    + sterea_cases()
    + laea_cases()
    + aeqd_cases()
    + gnom_cases()
    + geodesic_cases()
    + ortho_cases()
    + nsper_cases()
    + geos_cases()
    + world_cases()
)


test_forward_matches_formula, test_inverse_returns_the_point = precision_tests(CASES)


@pytest.mark.parametrize("lat0", [0.0, 45.0, -71.3])
def test_geodesic_aeqd_forward(lat0):
    """The ellipsoidal aeqd's image (x, y) is the geodesic of length
    hypot(x, y) and azimuth atan2(x, y) from the centre: its end, found at 40
    digits, is the point projected."""
    r = rng_for(f"aeqd-geodesic/{lat0}")
    pts = [(r.uniform(-180, 180), r.uniform(-90, 90)) for _ in range(12)]
    pts += [(10 ** r.uniform(-9, 0) * r.choice((-1, 1)), lat0 + 10 ** r.uniform(-9, 0) * r.choice((-1, 1))) for _ in range(8)]
    pts = [p for p in pts if abs(p[1]) <= 90 and float(azimuthal(rad(lat0), rad(p[0]), rad(p[1]))[0]) < 3.1]
    pipe = f"+proj=aeqd +ellps=WGS84 +lat_0={lat0}"
    xs, ys = _run(pipe, [p[0] for p in pts], [p[1] for p in pts])
    bad = []
    for (lon, lat), x, y in zip(pts, xs, ys):
        lat2, lon2 = geodesic_direct(WGS84, rad(lat0), mpmath.atan2(x, y), mpmath.hypot(x, y))
        err = ground_distance(lon, lat, float(lon2 * 180 / PI), float(lat2 * 180 / PI), 6378137.0)
        if not err <= 1e-3:
            bad.append(f"{pipe} ({lon!r}, {lat!r}): ({x!r}, {y!r}) ends {err:.3g} m away")
    assert not bad, report(bad)
