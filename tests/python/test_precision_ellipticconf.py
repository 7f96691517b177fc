"""The elliptic conformal family (Guyou, Peirce quincuncial in its layouts,
Adams' hemisphere and world in a square, Lagrange) against its formulas
evaluated at 40 digits, and every inverse round trip. The elliptic integral
of modulus^2 1/2 is the published Chebyshev series that defines these
forwards, evaluated at 40 digits like the rest."""

import random

import mpmath

from oracle_cases import R, Case, precision_tests
from projection_oracle import mp, rad

PI = mp.pi
HALF = mp.pi / 2
K = mpmath.mpf("1.8540746773013719")
RT = 1 / mpmath.sqrt(2)
CHEB = [mpmath.mpf(c) for c in ("-8.58691003636495e-07", "2.02692115653689e-07", "3.12960480765314e-05", "5.30394739921063e-05",
                                 "-0.0012804644680613", "-0.00575574836830288", "0.0914203033408211")]
rng = random.Random("ellipticconf-parameters")


def ell_f(p):
    """F(p | 1/2) as its Chebyshev series in p."""
    t = p * 2 / PI
    t = 2 * t * t - 1
    t2 = 2 * t
    d1 = d2 = mpmath.mpf(0)
    for c in CHEB:
        d1, d2 = t2 * d1 - d2 + c, d1
    return p * (t * d1 - d2 + mpmath.mpf("1.09587285415519"))


def aacos(v):
    return mpmath.acos(max(-1, min(1, v)))


def aasin(v):
    return mpmath.asin(max(-1, min(1, v)))


def adams(mode, shape=None, scrollx=0, scrolly=0):
    def f(lam, phi):
        if mode == "guyou":
            if abs(lam) > HALF:
                return None
            if abs(phi) == HALF:
                return mpmath.mpf(0), R * mpmath.mpf("1.85407") * mpmath.sign(phi)
            a = aacos((mpmath.cos(phi) * mpmath.sin(lam) - mpmath.sin(phi)) * RT)
            b = aacos((mpmath.cos(phi) * mpmath.sin(lam) + mpmath.sin(phi)) * RT)
            sm, sn = lam < 0, phi < 0
        elif mode == "peirce_q":
            if shape == "nhemisphere" and phi < 0:
                return None
            if shape == "shemisphere" and phi >= 0:
                return None
            a = aacos(mpmath.cos(phi) * (mpmath.sin(lam) + mpmath.cos(lam)) * RT)
            b = aacos(mpmath.cos(phi) * (mpmath.sin(lam) - mpmath.cos(lam)) * RT)
            sm, sn = mpmath.sin(lam) < 0, mpmath.cos(lam) > 0
        elif mode == "adams_hemi":
            if abs(lam) > HALF:
                return None
            s = mpmath.cos(phi) * mpmath.sin(lam)
            sm, sn = mpmath.sin(phi) + s < 0, mpmath.sin(phi) < s
            a, b = aacos(s), HALF - phi
        else:
            sp = mpmath.tan(phi / 2)
            c = mpmath.cos(aasin(sp)) * mpmath.sin(lam / 2)
            if mode == "adams_ws1":
                a, b = aacos((c - sp) * RT), aacos((c + sp) * RT)
                sm, sn = lam < 0, phi < 0
            else:
                sm, sn = sp + c < 0, sp < c
                a, b = aacos(c), aacos(sp)
        m = aasin(mpmath.sqrt(1 + min(mpmath.cos(a + b), 0)))
        n = aasin(mpmath.sqrt(abs(1 - max(mpmath.cos(a - b), 0))))
        if sm:
            m = -m
        if sn:
            n = -n
        x, y = ell_f(m), ell_f(n)
        if mode in ("adams_hemi", "adams_ws2"):
            x, y = (x - y) * RT, (x + y) * RT
        elif mode == "peirce_q" and shape in ("diamond", "square"):
            if phi < 0:
                if lam < -3 * PI / 4:
                    y = 2 * K - y
                elif lam < -PI / 4:
                    x = -2 * K - x
                elif lam < PI / 4:
                    y = -2 * K - y
                elif lam < 3 * PI / 4:
                    x = 2 * K - x
                else:
                    y = 2 * K - y
            if shape == "square":
                x, y = (x - y) * RT, (x + y) * RT
        elif mode == "peirce_q" and shape == "horizontal":
            x = (2 * K - x if phi < 0 else x) - K
            if scrollx:
                x = x + 4 * K * scrollx
                x = x - 4 * K if x >= 2 * K else (x + 4 * K if x < -2 * K else x)
        elif mode == "peirce_q" and shape == "vertical":
            y = (2 * K - y if phi < 0 else y) - K
            if scrolly:
                y = y + 4 * K * scrolly
                y = y - 4 * K if y >= 2 * K else (y + 4 * K if y < -2 * K else y)
        return R * x, R * y

    return f


def lagrng_oracle(w, lat1):
    w = mpmath.mpf(w)
    s1 = mpmath.sin(rad(lat1))
    a1 = ((1 - s1) / (1 + s1)) ** (1 / (2 * w))

    def f(lam, phi):
        s = mpmath.sin(phi)
        if abs(phi) == HALF:
            return mpmath.mpf(0), R * 2 * mpmath.sign(phi)
        v = a1 * ((1 + s) / (1 - s)) ** (1 / (2 * w))
        c = (v + 1 / v) / 2 + mpmath.cos(lam / w)
        if c <= 0:
            return None
        return R * 2 * mpmath.sin(lam / w) / c, R * (v - 1 / v) / c

    return f


WORLD = [(0.0, 0.0), (0.0, 90.0), (0.0, -90.0), (180.0, 0.0), (-180.0, 0.0), (90.0, 0.0), (-90.0, 0.0), (45.0, 0.0), (135.0, -30.0)]


def cases():
    out = [
        Case(f"+proj=guyou +R={R}", adams("guyou"), WORLD, lon_max=90.0, inverse=False),
        Case(f"+proj=adams_hemi +R={R}", adams("adams_hemi"), WORLD, lon_max=90.0, inverse=False),
        Case(f"+proj=adams_ws1 +R={R}", adams("adams_ws1"), WORLD, inverse=False),
        Case(f"+proj=adams_ws2 +R={R}", adams("adams_ws2"), WORLD, skip=lambda lon, lat: abs(lon) > 179.999 or abs(lat) > 89.999),
    ]
    for shape in ("diamond", "square"):
        out.append(
            Case(
                f"+proj=peirce_q +R={R} +shape={shape}",
                adams("peirce_q", shape),
                WORLD,
                # The southern hemisphere is folded out across the northern
                # square's edges at 2K, while the series puts the equator at
                # F(pi/2) = K + 4e-8: a sliver 25 cm wide on each edge is the
                # image of both sides of the equator.
                skip=lambda lon, lat: abs(lat) < 1e-5,
            )
        )
    for shape in ("nhemisphere", "shemisphere"):
        out.append(Case(f"+proj=peirce_q +R={R} +shape={shape}", adams("peirce_q", shape), WORLD, inverse=False))
    sx = round(rng.uniform(-1, 1), 6)
    out.append(Case(f"+proj=peirce_q +R={R} +shape=horizontal +scrollx={sx}", adams("peirce_q", "horizontal", scrollx=sx), WORLD, inverse=False))
    sy = round(rng.uniform(-1, 1), 6)
    out.append(Case(f"+proj=peirce_q +R={R} +shape=vertical +scrolly={sy}", adams("peirce_q", "vertical", scrolly=sy), WORLD, inverse=False))
    for w, lat1 in ((2.0, 0.0), (round(rng.uniform(1, 3), 6), round(rng.uniform(-60, 60), 6))):
        out.append(
            Case(
                f"+proj=lagrng +R={R} +W={w} +lat_1={lat1}",
                lagrng_oracle(w, lat1),
                WORLD,
                # The meridian opposite the central one bounds the map; the
                # poles are single points of it.
                skip=lambda lon, lat: abs(lon) > 179.999 or abs(lat) > 89.999,
            )
        )
    return out


CASES = cases()


test_forward_matches_formula, test_inverse_returns_the_point = precision_tests(CASES)
