"""The cylindrical family against its formulas evaluated at 40 digits, with
points packed near the central meridian, the equator, the poles and the
other singular places of each key; and every inverse round trip."""

import functools
import math
import random

import mpmath

from ellipsoid_oracle import (
    BESSEL,
    GRS80,
    WGS84,
    conformal,
    isometric,
    meridian_arc,
    nu,
    q_authalic,
    tsfn,
)
from oracle_cases import R, Case, precision_tests
from projection_oracle import mp, rad

PI = mp.pi
HALF = mp.pi / 2
rng = random.Random("cylindrical-parameters")

# The central meridian, the equator and the poles, on both sides of the globe.
CYL = [(0.0, 0.0), (0.0, 90.0), (0.0, -90.0), (180.0, 0.0), (-180.0, 0.0), (90.0, 0.0), (-90.0, 45.0)]


# ---------------------------------------------------------------- transverse Mercator


@functools.lru_cache(maxsize=None)
def krueger(el, terms=48):
    """Coefficients alpha_j of mu = chi + sum alpha_j sin(2 j chi), the
    rectifying latitude as a function of the conformal one, by a discrete
    sine transform of the exact relation; the same series continued to the
    complex plane carries the conformal sphere's transverse Mercator to the
    ellipsoid's. Near the edge of the domain (eta = 2.62) term j grows like
    e^(5.2 j), so the coefficients are taken to 140 digits."""
    with mp.workdps(140):
        e = mpmath.sqrt(el.es)
        pi = mp.pi

        def psi(p):
            return mpmath.asinh(mpmath.tan(p)) - e * mpmath.atanh(e * mpmath.sin(p))

        def arc(p):
            s, c = mpmath.sin(p), mpmath.cos(p)
            return mpmath.ellipe(p, el.es) - el.es * s * c / mpmath.sqrt(1 - el.es * s * s)

        mq = arc(pi / 2)
        N = terms + 1
        vals = []
        for k in range(1, N):
            chi = pi * k / (2 * N)
            target = mpmath.asinh(mpmath.tan(chi))
            phi = mpmath.findroot(lambda p: psi(p) - target, chi)
            vals.append(pi / 2 * arc(phi) / mq - chi)
        alpha = [2 * mpmath.fsum(vals[k - 1] * mpmath.sin(j * k * pi / N) for k in range(1, N)) / N for j in range(1, N)]
    return [+a for a in alpha], +mq


# The edge of the exact algorithm's domain.
ETA_SERIES = 2.62339


def far_from_meridian(lon, lat, lon0=0.0):
    """Points near the edge of the exact algorithm's domain, and those within
    ten degrees of its singular points on the equator 90 (1 - e) degrees from
    the central meridian: past them the map folds (and the 48-term series of
    the check no longer converges)."""
    dl = abs((lon - lon0 + 180) % 360 - 180)
    if abs(lat) < 10 and 80 < dl < 100:
        return True
    b = math.cos(math.radians(lat)) * math.sin(math.radians(dl))
    return abs(b) >= 1 or abs(math.atanh(b)) > ETA_SERIES - 0.05


def tmerc_exact(el, lat0, k0):
    alpha, mq = krueger(el)
    A = el.a * 2 * mq / PI  # the rectifying radius
    m0 = el.a * meridian_arc(rad(lat0), el)

    def f(lam, phi):
        chi = conformal(phi, el)
        xi = mpmath.atan2(mpmath.sin(chi), mpmath.cos(chi) * mpmath.cos(lam))
        eta = mpmath.asinh(mpmath.cos(chi) * mpmath.sin(lam) / mpmath.hypot(mpmath.sin(chi), mpmath.cos(chi) * mpmath.cos(lam)))
        z = mpmath.mpc(xi, eta)
        z = z + mpmath.fsum(a * mpmath.sin(2 * (j + 1) * z) for j, a in enumerate(alpha))
        if abs(z.imag) > ETA_SERIES or (abs(phi) < rad(10) and rad(80) < abs(lam) < rad(100)):
            return None
        return k0 * A * z.imag, k0 * (A * z.real - m0)

    return f


def tmerc_sphere(lat0, k0):
    def f(lam, phi):
        b = mpmath.cos(phi) * mpmath.sin(lam)
        if abs(b) >= 1:
            return None
        return R * k0 * mpmath.atanh(b), R * k0 * (mpmath.atan2(mpmath.tan(phi), mpmath.cos(lam)) - rad(lat0))

    return f


def tmerc_approx(el, lat0, k0):
    """The classic power series in the distance from the central meridian."""
    es = el.es
    esp = es / (1 - es)
    ml0 = meridian_arc(rad(lat0), el)

    def f(lam, phi):
        if abs(lam) > HALF:
            return None
        s, c = mpmath.sin(phi), mpmath.cos(phi)
        t = (s / c) ** 2 if abs(c) > mpmath.mpf(10) ** -10 else mpmath.mpf(0)
        al = c * lam
        als = al * al
        al = al / mpmath.sqrt(1 - es * s * s)
        n = esp * c * c
        x = k0 * al * (1 + als / 6 * (1 - t + n + als / 20 * (5 + t * (t - 18) + n * (14 - 58 * t) + als / 42 * (61 + t * (t * (179 - t) - 479)))))
        y = k0 * (
            meridian_arc(phi, el)
            - ml0
            + s * al * lam / 2 * (1 + als / 12 * (5 - t + n * (9 + 4 * n) + als / 30 * (61 + t * (t - 58) + n * (270 - 330 * t) + als / 56 * (1385 + t * (t * (543 - t) - 3111)))))
        )
        return el.a * x, el.a * y

    return f


def tmerc_cases():
    out = []
    for lat0 in (0.0, round(rng.uniform(-80, 80), 6)):
        k0 = round(rng.uniform(0.9996, 1.0), 6)
        out.append(Case(f"+proj=tmerc +R={R} +lat_0={lat0} +k_0={k0}", tmerc_sphere(lat0, k0), CYL + [(0.0, lat0)],
                        extra=[(0.0, 1e-7), (0.0, 1e-6), (1e-7, 0.0)]))
        out.append(
            Case(f"+proj=tmerc +ellps=WGS84 +lat_0={lat0} +k_0={k0}", tmerc_exact(WGS84, lat0, k0), CYL + [(0.0, lat0)], skip=far_from_meridian)
        )
        out.append(
            Case(f"+proj=etmerc +ellps=GRS80 +lat_0={lat0} +k_0={k0}", tmerc_exact(GRS80, lat0, k0), CYL + [(0.0, lat0)], skip=far_from_meridian)
        )
        out.append(
            Case(
                f"+proj=tmerc +approx +ellps=WGS84 +lat_0={lat0} +k_0={k0}",
                tmerc_approx(WGS84, lat0, k0),
                [(0.0, 0.0), (0.0, 90.0), (0.0, -90.0), (90.0, 0.0), (0.0, lat0)],
                lon_max=90.0,
                # The inverse is a series of its own: it gives the forward's
                # point back only near the central meridian.
                skip=lambda lon, lat: abs(lon) > 3,
            )
        )
    for zone, south in ((32, False), (rng.randint(1, 60), True)):
        lon0 = zone * 6 - 183.0
        out.append(
            Case(
                f"+proj=utm +zone={zone} +ellps=WGS84" + (" +south" if south else ""),
                tmerc_exact(WGS84, 0.0, mpmath.mpf("0.9996")),
                [(lon0, 0.0), (lon0, 90.0), (lon0, -90.0), (lon0 + 80, 0.0)],
                lon_0=lon0,
                skip=lambda lon, lat, lon0=lon0: far_from_meridian(lon, lat, lon0),
                x_0=500000.0,
                y_0=10000000.0 if south else 0.0,
            )
        )
    return out


# ---------------------------------------------------------------- Mercator and the simple cylindricals


def simple(fx, fy, scale=R):
    def f(lam, phi):
        x, y = fx(lam, phi), fy(lam, phi)
        if x is None or y is None:
            return None
        return scale * x, scale * y

    return f


def merc_ellipsoid(el, k0):
    def f(lam, phi):
        if abs(phi) == HALF:
            return None
        return el.a * k0 * lam, el.a * k0 * isometric(phi, el)

    return f


def pole_free(fn):
    """A formula with no value at the poles, where the map has none."""
    return lambda l, p: None if abs(p) == HALF else fn(l, p)


def near_pole(lon, lat):
    """Maps whose northing flattens out at the poles (sin phi, say) keep too
    few digits of the latitude there for a millimetre: dy / dphi = 0."""
    return abs(lat) > 89.9


def simple_cases():
    out = []
    asinh_tan = pole_free(lambda l, p: mpmath.asinh(mpmath.tan(p)))
    out.append(Case(f"+proj=merc +R={R}", simple(lambda l, p: l, asinh_tan), CYL))
    ts = round(rng.uniform(-80, 80), 6)
    k = mpmath.cos(rad(ts))
    out.append(
        Case(f"+proj=merc +R={R} +lat_ts={ts}", simple(lambda l, p, k=k: k * l, lambda l, p, k=k: None if abs(p) == HALF else k * asinh_tan(l, p)), CYL)
    )
    out.append(Case("+proj=merc +ellps=WGS84", merc_ellipsoid(WGS84, 1), CYL))
    ke = mpmath.cos(rad(ts)) * nu(rad(ts), WGS84)
    out.append(Case(f"+proj=merc +ellps=WGS84 +lat_ts={ts}", merc_ellipsoid(WGS84, ke), CYL))
    out.append(Case("+proj=webmerc +ellps=WGS84", simple(lambda l, p: l, asinh_tan, 6378137.0), CYL))
    k0 = round(rng.uniform(0.5, 1.5), 6)
    out.append(
        Case(
            f"+proj=tobmerc +R={R} +k_0={k0}",
            simple(pole_free(lambda l, p, k0=k0: k0 * l * mpmath.cos(p) ** 2), pole_free(lambda l, p, k0=k0: k0 * asinh_tan(l, p))),
            CYL,
            # Every meridian meets the others at the poles: longitude is lost there.
            skip=lambda lon, lat: abs(lat) > 89.99,
        )
    )
    out.append(Case(f"+proj=mill +R={R}", simple(lambda l, p: l, lambda l, p: mpmath.mpf(1.25) * mpmath.asinh(mpmath.tan(mpmath.mpf(0.8) * p))), CYL))
    out.append(
        Case(
            f"+proj=gall +R={R}",
            simple(lambda l, p: mpmath.mpf(0.7071067811865476) * l, lambda l, p: mpmath.mpf(1.7071067811865475) * mpmath.tan(p / 2)),
            CYL,
        )
    )
    out.append(Case(f"+proj=cc +R={R}", simple(lambda l, p: l, pole_free(lambda l, p: mpmath.tan(p))), CYL))

    def tcc_x(l, p):
        b = mpmath.cos(p) * mpmath.sin(l)
        return None if abs(b) >= 1 else b / mpmath.sqrt(1 - b * b)

    out.append(Case(f"+proj=tcc +R={R}", simple(tcc_x, lambda l, p: mpmath.atan2(mpmath.tan(p), mpmath.cos(l))), CYL, inverse=False))

    def times_x(l, p):
        S = mpmath.sin(PI / 4 * mpmath.tan(p / 2))
        return l * (mpmath.mpf(0.74482) - mpmath.mpf(0.34588) * S * S)

    out.append(Case(f"+proj=times +R={R}", simple(times_x, lambda l, p: mpmath.mpf(1.70711) * mpmath.tan(p / 2)), CYL))
    out.append(
        Case(
            f"+proj=comill +R={R}",
            simple(lambda l, p: l, lambda l, p: p * (mpmath.mpf(0.9902) + p * p * (mpmath.mpf(0.1604) - mpmath.mpf(0.03054) * p * p))),
            CYL,
        )
    )
    out.append(
        Case(
            f"+proj=patterson +R={R}",
            simple(
                lambda l, p: l,
                lambda l, p: p * (mpmath.mpf(1.0148) + p**4 * (mpmath.mpf(0.23185) + p * p * (mpmath.mpf(-0.14499) + mpmath.mpf(0.02406) * p * p))),
            ),
            CYL,
        )
    )
    # Equal-area and equidistant cylindricals.
    ts = round(rng.uniform(-80, 80), 6)
    k = mpmath.cos(rad(ts))
    out.append(
        Case(f"+proj=cea +R={R} +lat_ts={ts}", simple(lambda l, p, k=k: k * l, lambda l, p, k=k: mpmath.sin(p) / k), CYL, skip=near_pole)
    )
    ke = mpmath.cos(rad(ts)) * nu(rad(ts), WGS84)
    out.append(
        Case(
            f"+proj=cea +ellps=WGS84 +lat_ts={ts}",
            simple(lambda l, p, k=ke: k * l, lambda l, p, k=ke: q_authalic(mpmath.sin(p), WGS84) / (2 * k), WGS84.a),
            CYL,
            skip=near_pole,
        )
    )
    lat0 = round(rng.uniform(-60, 60), 6)
    out.append(
        Case(f"+proj=eqc +R={R} +lat_ts={ts} +lat_0={lat0}", simple(lambda l, p, k=k: k * l, lambda l, p, p0=rad(lat0): p - p0), CYL)
    )
    m0 = meridian_arc(rad(lat0), WGS84)
    out.append(
        Case(
            f"+proj=eqc +ellps=WGS84 +lat_ts={ts} +lat_0={lat0}",
            simple(lambda l, p, k=ke: k * l, lambda l, p, m0=m0: meridian_arc(p, WGS84) - m0, WGS84.a),
            CYL,
        )
    )
    k0 = round(rng.uniform(0.5, 1.5), 6)
    out.append(
        Case(
            f"+proj=tcea +R={R} +lat_0={lat0} +k_0={k0}",
            simple(
                lambda l, p, k0=k0: mpmath.cos(p) * mpmath.sin(l) / k0,
                lambda l, p, k0=k0, p0=rad(lat0): k0 * (mpmath.atan2(mpmath.tan(p), mpmath.cos(l)) - p0),
            ),
            CYL,
            # The transverse aspect's poles, 90 degrees from the central
            # meridian on the equator, are where its northing flattens out.
            skip=lambda lon, lat: abs(abs(lon) - 90) < 0.1 and abs(lat) < 0.1,
        )
    )
    return out


# ---------------------------------------------------------------- Cassini


def cass_ellipsoid(el, lat0, hyperbolic=False):
    """The ellipsoidal Cassini-Soldner series (and its hyperbolic variant)."""
    es = el.es
    m0 = meridian_arc(rad(lat0), el)

    def f(lam, phi):
        if abs(phi) == HALF:
            return None
        s, c = mpmath.sin(phi), mpmath.cos(phi)
        n2 = 1 / (1 - es * s * s)
        n = mpmath.sqrt(n2)
        tn = mpmath.tan(phi)
        T = tn * tn
        A = lam * c
        A2 = A * A
        C = es * c * c / (1 - es)
        x = n * A * (1 - A2 * T * (mpmath.mpf(1) / 6 + (8 - T + 8 * C) * A2 / 120))
        y = meridian_arc(phi, el) - m0 + n * tn * A2 * (mpmath.mpf(1) / 2 + (5 - T + 6 * C) * A2 / 24)
        if hyperbolic:
            rho = (1 - es) * n2 * n
            y = y - y**3 / (6 * rho * n)
        return el.a * x, el.a * y

    return f


def cass_cases():
    out = []
    lat0 = round(rng.uniform(-60, 60), 6)
    out.append(
        Case(
            f"+proj=cass +R={R} +lat_0={lat0}",
            simple(lambda l, p: mpmath.asin(mpmath.cos(p) * mpmath.sin(l)), lambda l, p: mpmath.atan2(mpmath.tan(p), mpmath.cos(l)) - rad(lat0)),
            CYL,
            skip=lambda lon, lat: abs(abs(lon) - 90) < 1e-3 and abs(lat) < 1e-3,
        )
    )
    for hyp in (False, True):
        box = (-5.0, 5.0, lat0 - 10, lat0 + 10)
        out.append(
            Case(
                f"+proj=cass +ellps=WGS84 +lat_0={lat0}" + (" +hyperbolic" if hyp else ""),
                cass_ellipsoid(WGS84, lat0, hyp),
                [(0.0, lat0), (0.0, 0.0)],
                box=box,
            )
        )
    return out


# ---------------------------------------------------------------- oblique cylindricals


def hotine(el, lat0, lonc, alpha=None, gamma=None, k0=1, no_off=False, two_point=None):
    """Hotine oblique Mercator (the published variant with the offset of the
    natural origin, or without it), from the centre and azimuth or from two
    points of the central line. Returns the oracle and lambda0."""
    e, es = el.e, el.es
    phic = rad(lat0)
    B = mpmath.sqrt(1 + es * mpmath.cos(phic) ** 4 / (1 - es))
    A = B * k0 * mpmath.sqrt(1 - es) / (1 - es * mpmath.sin(phic) ** 2)
    t0 = tsfn(phic, el)
    D = B * mpmath.sqrt(1 - es) / (mpmath.cos(phic) * mpmath.sqrt(1 - es * mpmath.sin(phic) ** 2))
    D2 = max(D * D, mpmath.mpf(1))
    F = D + mpmath.sign(phic) * mpmath.sqrt(D2 - 1)
    H = F * t0**B
    if two_point is None:
        G = (F - 1 / F) / 2
        if alpha is not None:
            ac = rad(alpha)
            g0 = mpmath.asin(mpmath.sin(ac) / D)
            gc = rad(gamma) if gamma is not None else ac
        else:
            gc = rad(gamma)
            g0 = gc
            ac = mpmath.asin(D * mpmath.sin(gc))
        lam0 = rad(lonc) - mpmath.asin(G * mpmath.tan(g0)) / B
    else:
        lon1, lat1, lon2, lat2 = (rad(v) for v in two_point)
        Hh = tsfn(lat1, el) ** B
        L = tsfn(lat2, el) ** B
        F = H / Hh
        p = (L - Hh) / (L + Hh)
        J = (H * H - L * Hh) / (H * H + L * Hh)
        if lon1 - lon2 < -PI:
            lon2 -= 2 * PI
        elif lon1 - lon2 > PI:
            lon2 += 2 * PI
        lam0 = (lon1 + lon2) / 2 - mpmath.atan(J * mpmath.tan(B * (lon1 - lon2) / 2) / p) / B
        d = lon1 - lam0
        d = d - 2 * PI * mpmath.floor((d + PI) / (2 * PI))
        g0 = mpmath.atan(2 * mpmath.sin(B * d) / (F - 1 / F))
        ac = mpmath.asin(D * mpmath.sin(g0))
        gc = ac
    uc = 0
    if not no_off and D * D > 1:
        uc = abs(A / B * mpmath.atan(mpmath.sqrt(D * D - 1) / mpmath.cos(ac))) * mpmath.sign(phic)

    def f(lam, phi):
        dl = lam - lam0
        dl = dl - 2 * PI * mpmath.floor((dl + PI) / (2 * PI))  # the engine reduces it to [-pi, pi)
        if abs(phi) == HALF:
            v = A / B * mpmath.log(mpmath.tan(PI / 4 - mpmath.sign(phi) * g0 / 2))
            u = A * phi / B
        else:
            Q = H / tsfn(phi, el) ** B
            S = (Q - 1 / Q) / 2
            T = (Q + 1 / Q) / 2
            V = mpmath.sin(B * dl)
            U = (S * mpmath.sin(g0) - V * mpmath.cos(g0)) / T
            if abs(U) >= 1:
                return None
            v = A * mpmath.log((1 - U) / (1 + U)) / (2 * B)
            u = A * mpmath.atan2(S * mpmath.cos(g0) + V * mpmath.sin(g0), mpmath.cos(B * dl)) / B
        u = u - uc
        x = v * mpmath.cos(gc) + u * mpmath.sin(gc)
        y = u * mpmath.cos(gc) - v * mpmath.sin(gc)
        return el.a * x, el.a * y

    return f, float(lam0 * 180 / PI), B


def wrap_lon(v):
    return (v + 180.0) % 360.0 - 180.0


def omerc_cases():
    out = []
    sets = [
        dict(lat0=45.0, lonc=10.0, alpha=30.0),
        dict(lat0=4.0, lonc=115.0, alpha=53.31580995, gamma=53.13010236, k0=0.99984),
        dict(lat0=45.0, lonc=10.0, alpha=90.0),
        dict(lat0=-40.0, lonc=-60.0, gamma=20.0, no_off=True),
    ]
    for _ in range(3):
        sets.append(dict(lat0=round(rng.uniform(-80, 80), 6), lonc=round(rng.uniform(-180, 180), 6), alpha=round(rng.uniform(-89, 89), 6), k0=round(rng.uniform(0.999, 1.0), 6)))
    for s in sets:
        f, lam0, B = hotine(
            WGS84, s["lat0"], s["lonc"], s.get("alpha"), s.get("gamma"), s.get("k0", 1), s.get("no_off", False)
        )
        pipe = f"+proj=omerc +ellps=WGS84 +lat_0={s['lat0']} +lonc={s['lonc']}"
        pipe += "".join(f" +{k}={s[k]}" for k in ("alpha", "gamma") if k in s)
        if "k0" in s:
            pipe += f" +k_0={s['k0']}"
        if s.get("no_off"):
            pipe += " +no_uoff"
        quarter = 90.0 / float(B)
        places = [(s["lonc"], s["lat0"]), (0.0, 90.0), (0.0, -90.0), (wrap_lon(lam0 + quarter), s["lat0"]), (wrap_lon(lam0 - quarter), 0.0)]
        # Half a turn from lambda0 the map has a seam: B lam reaches +-B pi
        # there, so that a sliver on each side overlaps the other.
        seam = lambda lon, lat, lam0=lam0, B=float(B): abs(wrap_lon(lon - lam0)) > 180 / B - 1e-6  # noqa: E731
        out.append(Case(pipe, f, places, extra=[(0.0, 89.9995)], skip=seam))
    lat1, lat2 = round(rng.uniform(10, 40), 6), round(rng.uniform(45, 70), 6)
    lon1, lon2 = round(rng.uniform(-30, 0), 6), round(rng.uniform(5, 40), 6)
    lat0 = round((lat1 + lat2) / 2, 6)
    f, lam0, B = hotine(WGS84, lat0, None, two_point=(lon1, lat1, lon2, lat2))
    out.append(
        Case(
            f"+proj=omerc +ellps=WGS84 +lat_0={lat0} +lon_1={lon1} +lat_1={lat1} +lon_2={lon2} +lat_2={lat2}",
            f,
            [(lon1, lat1), (lon2, lat2), (0.0, 90.0), (wrap_lon(lam0 + 90 / float(B)), 0.0)],
        )
    )
    return out


def ocea_oracle(lat0, alpha, lonc, k0):
    """Oblique cylindrical equal-area on the sphere: the pole of the oblique
    aspect from the centre and azimuth."""
    ac = rad(alpha) + PI
    phi0 = rad(lat0)
    lam_p = mpmath.atan2(-mpmath.cos(ac), -mpmath.sin(phi0) * mpmath.sin(ac)) + rad(lonc)
    phi_p = mpmath.asin(mpmath.cos(phi0) * mpmath.sin(ac))
    lon0 = lam_p + HALF
    sp, cp = mpmath.sin(phi_p), mpmath.cos(phi_p)

    def f(lam, phi):
        lam = lam - lon0
        t = mpmath.cos(lam)
        if abs(t) < mpmath.mpf(10) ** -30:
            return None
        x = mpmath.atan((mpmath.tan(phi) * cp + sp * mpmath.sin(lam)) / t) + (PI if t < 0 else 0)
        y = sp * mpmath.sin(phi) - cp * mpmath.cos(phi) * mpmath.sin(lam)
        return R * k0 * x, R * y / k0

    return f


def somerc_oracle(el, lat0, k0):
    """Swiss oblique cylindrical: conformal sphere of the origin, then an
    oblique Mercator of that sphere."""
    e, es = el.e, el.es
    phi0 = rad(lat0)
    c = mpmath.sqrt(1 + es * mpmath.cos(phi0) ** 4 / (1 - es))
    sinp0 = mpmath.sin(phi0) / c
    phip0 = mpmath.asin(sinp0)
    cosp0 = mpmath.cos(phip0)
    K = mpmath.asinh(mpmath.tan(phip0)) - c * isometric(phi0, el)
    kR = k0 * mpmath.sqrt(1 - es) / (1 - es * mpmath.sin(phi0) ** 2)

    def f(lam, phi):
        phip = mpmath.atan(mpmath.sinh(c * isometric(phi, el) + K)) if abs(phi) != HALF else phi
        lamp = c * lam
        phipp = mpmath.asin(cosp0 * mpmath.sin(phip) - sinp0 * mpmath.cos(phip) * mpmath.cos(lamp))
        lampp = mpmath.asin(mpmath.cos(phip) * mpmath.sin(lamp) / mpmath.cos(phipp))
        return el.a * kR * lampp, el.a * kR * mpmath.asinh(mpmath.tan(phipp))

    return f


def oblique_cases():
    out = omerc_cases()
    for lat0, alpha, lonc in ((45.0, 30.0, 10.0), (round(rng.uniform(-60, 60), 6), round(rng.uniform(-80, 80), 6), round(rng.uniform(-90, 90), 6))):
        k0 = round(rng.uniform(0.9, 1.1), 6)
        out.append(
            Case(
                f"+proj=ocea +R={R} +lat_0={lat0} +alpha={alpha} +lonc={lonc} +k_0={k0}",
                ocea_oracle(lat0, alpha, lonc, k0),
                CYL,
                skip=lambda lon, lat: False,
            )
        )
    for lat0 in (46.95240555555556, round(rng.uniform(-60, 60), 6)):
        out.append(
            Case(
                f"+proj=somerc +ellps=bessel +lat_0={lat0} +k_0=1",
                somerc_oracle(BESSEL, lat0, 1),
                [(0.0, lat0)],
                box=(-40.0, 40.0, max(-89.0, lat0 - 40), min(89.0, lat0 + 40)),
            )
        )
    return out


CASES = tmerc_cases() + simple_cases() + cass_cases() + oblique_cases()


test_forward_matches_formula, test_inverse_returns_the_point = precision_tests(CASES)
