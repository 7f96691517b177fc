"""Latitudes and distances of the ellipsoid at 40 digits, for the projection
oracles: the conformal, isometric and authalic latitudes, the meridian arc,
and a few shared pieces of the azimuthal projections, each in its textbook
form (the elliptic integral for the meridian arc, the closed forms for the
auxiliary latitudes)."""

import mpmath

from projection_oracle import mp

R = 6370997.0  # the sphere of the checks


class Ellps:
    """An ellipsoid from its semi-major axis and inverse flattening, with the
    quantities the formulas name (es = e^2)."""

    def __init__(self, a, rf, name):
        self.a = mpmath.mpf(a)
        self.f = 1 / mpmath.mpf(rf) if rf else mpmath.mpf(0)
        self.es = self.f * (2 - self.f)
        self.e = mpmath.sqrt(self.es)
        self.name = name
        self.qp = q_authalic(mpmath.mpf(1), self) if rf else mpmath.mpf(2)

    def __repr__(self):
        return self.name




def isometric(phi, el):
    """Isometric latitude psi = asinh(tan phi) - e atanh(e sin phi)."""
    return mpmath.asinh(mpmath.tan(phi)) - el.e * mpmath.atanh(el.e * mpmath.sin(phi))


def conformal(phi, el):
    """Conformal latitude chi: gd(psi)."""
    if abs(abs(phi) - mp.pi / 2) < mpmath.mpf(10) ** -35:
        return phi
    return mpmath.atan(mpmath.sinh(isometric(phi, el)))


def q_authalic(sinphi, el):
    """Snyder's q: (1 - e^2) [sin phi / (1 - e^2 sin^2 phi) - ln((1 - e sin phi)/(1 + e sin phi)) / (2e)]."""
    e, es = el.e, el.es
    return (1 - es) * (sinphi / (1 - es * sinphi**2) - mpmath.log((1 - e * sinphi) / (1 + e * sinphi)) / (2 * e))


def authalic(phi, el):
    """Authalic latitude beta = asin(q / qp)."""
    return mpmath.asin(q_authalic(mpmath.sin(phi), el) / el.qp)


def meridian_arc(phi, el):
    """Distance along the meridian from the equator, in units of a:
    E(phi | e^2) - e^2 sin phi cos phi / sqrt(1 - e^2 sin^2 phi)."""
    s, c = mpmath.sin(phi), mpmath.cos(phi)
    return mpmath.ellipe(phi, el.es) - el.es * s * c / mpmath.sqrt(1 - el.es * s * s)


def tsfn(phi, el):
    """Snyder's t = tan(pi/4 - phi/2) / ((1 - e sin phi)/(1 + e sin phi))^(e/2) = exp(-psi)."""
    return mpmath.exp(-isometric(phi, el))


def nu(phi, el):
    """Prime-vertical radius of curvature in units of a."""
    return 1 / mpmath.sqrt(1 - el.es * mpmath.sin(phi) ** 2)


def azimuthal(phi0, lam, phi):
    """Great-circle geometry from the centre (0, phi0) of an azimuthal map:
    (c, X, Y) with c the angular distance of (lam, phi) and (X, Y) = sin c
    times the unit vector of its azimuth (east, north)."""
    sp0, cp0 = mpmath.sin(phi0), mpmath.cos(phi0)
    sp, cp = mpmath.sin(phi), mpmath.cos(phi)
    X = cp * mpmath.sin(lam)
    Y = cp0 * sp - sp0 * cp * mpmath.cos(lam)
    Z = sp0 * sp + cp0 * cp * mpmath.cos(lam)
    return mpmath.atan2(mpmath.hypot(X, Y), Z), X, Y


def radial(c, X, Y, rho):
    """(x, y) at distance rho from the centre along the azimuth of (X, Y)."""
    h = mpmath.hypot(X, Y)
    if h == 0:
        return mpmath.mpf(0), mpmath.mpf(0)
    return rho * X / h, rho * Y / h


def geodesic_direct(el, lat1, azi1, s12):
    """The end of the geodesic of length s12 (metres) from latitude lat1 with
    azimuth azi1 (radians), as (lat2, lon2 - lon1): Bessel's auxiliary
    sphere, the distance an elliptic integral of the second kind, the
    longitude correction an integral taken by quadrature."""
    f = el.f
    b = el.a * (1 - f)
    ep2 = el.es / (1 - el.es)
    beta1 = mpmath.atan2((1 - f) * mpmath.sin(lat1), mpmath.cos(lat1))
    sa0 = mpmath.sin(azi1) * mpmath.cos(beta1)
    ca0 = mpmath.hypot(mpmath.cos(azi1), mpmath.sin(azi1) * mpmath.sin(beta1))
    sig1 = mpmath.atan2(mpmath.sin(beta1), mpmath.cos(azi1) * mpmath.cos(beta1))
    k2 = ep2 * ca0 * ca0
    i1 = mpmath.ellipe(sig1, -k2)
    sig2 = mpmath.findroot(lambda sg: b * (mpmath.ellipe(sg, -k2) - i1) - s12, sig1 + s12 / b)
    beta2 = mpmath.atan2(ca0 * mpmath.sin(sig2), mpmath.hypot(sa0, ca0 * mpmath.cos(sig2)))
    lat2 = mpmath.atan2(mpmath.sin(beta2), (1 - f) * mpmath.cos(beta2))

    def omega(sg):
        w = mpmath.atan2(abs(sa0) * mpmath.sin(sg), mpmath.cos(sg))
        w += 2 * mp.pi * mpmath.nint((sg - w) / (2 * mp.pi))
        return w if sa0 >= 0 else -w

    corr = mpmath.quad(lambda sg: (2 - f) / (1 + (1 - f) * mpmath.sqrt(1 + k2 * mpmath.sin(sg) ** 2)), [sig1, sig2])
    return lat2, omega(sig2) - omega(sig1) - f * sa0 * corr


WGS84 = Ellps(6378137.0, 298.257223563, "WGS84")
GRS80 = Ellps(6378137.0, 298.257222101, "GRS80")
BESSEL = Ellps(6377397.155, 299.1528128, "bessel")
CLARKE66 = Ellps(6378206.4, 294.9786982138982, "clrk66")
SPHERE = Ellps(R, None, "sphere")
