"""The modified stereographic maps (an oblique stereographic projection of
the conformal sphere followed by a complex polynomial) against their
published formulas and coefficients evaluated at 40 digits, over their
regions and beyond; and every inverse round trip."""

import mpmath

from ellipsoid_oracle import WGS84
from oracle_cases import R, Case, precision_tests
from projection_oracle import mp, rad

HALF = mp.pi / 2
E_ALASKA = mpmath.mpf("0.08227186639429059")

COEFFS = {
    "mil_os": [(0.9245, 0), (0, 0), (0.01943, 0)],
    "lee_os": [(0.721316, 0), (0, 0), (-0.0088162, -0.00617325)],
    "gs48": [(0.98879, 0), (0, 0), (-0.050909, 0), (0, 0), (0.075528, 0)],
    "alsk": [(0.9972523, 0), (0.0052513, -0.0041175), (0.0074606, 0.0048125), (-0.0153783, -0.1968253),
             (0.0636871, -0.1408027), (0.3660976, -0.2937382)],
    "alsk_e": [(0.9945303, 0), (0.0052083, -0.0027404), (0.0072721, 0.0048181), (-0.0151089, -0.1932526),
               (0.0642675, -0.1381226), (0.3582802, -0.2884586)],
    "gs50": [(0.984299, 0), (0.0211642, 0.0037608), (-0.1036018, -0.0575102), (-0.0329095, -0.0320119),
             (0.0499471, 0.1223335), (0.026046, 0.0899805), (0.0007388, -0.1435792), (0.0075848, -0.1334108),
             (-0.0216473, 0.0776645), (-0.0225161, 0.0853673)],
    "gs50_e": [(0.9827497, 0), (0.0210669, 0.0053804), (-0.1031415, -0.0571664), (-0.0323337, -0.0322847),
               (0.0502303, 0.1211983), (0.0251805, 0.0895678), (-0.0012315, -0.1416121), (0.0072202, -0.1317091),
               (-0.0194029, 0.0759677), (-0.0210072, 0.0834037)],
}
CENTRES = {"mil_os": (20.0, 18.0), "lee_os": (-165.0, -10.0), "gs48": (-96.0, 39.0), "alsk": (-152.0, 64.0), "gs50": (-120.0, 45.0)}


def conformal_e(phi, e):
    if e == 0 or abs(phi) == HALF:
        return phi
    return 2 * mpmath.atan(mpmath.tan(mp.pi / 4 + phi / 2) * ((1 - e * mpmath.sin(phi)) / (1 + e * mpmath.sin(phi))) ** (e / 2)) - HALF


def mod_ster(coeffs, lon0, lat0, e, a):
    cs = [mpmath.mpc(mpmath.mpf(r), mpmath.mpf(i)) for r, i in coeffs]
    chi0 = conformal_e(rad(lat0), e)
    s0, c0 = mpmath.sin(chi0), mpmath.cos(chi0)

    def f(lam, phi):
        lam = lam - rad(lon0)
        chi = conformal_e(phi, e)
        d = 1 + s0 * mpmath.sin(chi) + c0 * mpmath.cos(chi) * mpmath.cos(lam)
        if d == 0:
            return None
        z = mpmath.mpc(2 * mpmath.cos(chi) * mpmath.sin(lam), 2 * (c0 * mpmath.sin(chi) - s0 * mpmath.cos(chi) * mpmath.cos(lam))) / d
        w = z * mpmath.fsum(c * z**k for k, c in enumerate(cs))
        return a * w.real, a * w.imag

    return f


def cases():
    out = []
    for key in ("mil_os", "lee_os", "gs48", "alsk", "gs50"):
        lon0, lat0 = CENTRES[key]
        for ell in (False, True):
            ellipsoidal = ell and key in ("alsk", "gs50")
            coeffs = COEFFS[key + "_e"] if ellipsoidal else COEFFS[key]
            e = E_ALASKA if ellipsoidal else 0
            pipe = f"+proj={key} " + ("+ellps=WGS84" if ell else f"+R={R}")
            out.append(
                Case(
                    pipe,
                    mod_ster(coeffs, lon0, lat0, e, WGS84.a if ell else R),
                    [(lon0, lat0), (lon0, min(89.0, lat0 + 20))],
                    # Over the region each map is made for and well beyond: far
                    # out the polynomial folds the plane over itself.
                    box=(lon0 - 30, lon0 + 30, max(-89.0, lat0 - 25), min(90.0, lat0 + 25)),
                )
            )
    return out


CASES = cases()


test_forward_matches_formula, test_inverse_returns_the_point = precision_tests(CASES)
