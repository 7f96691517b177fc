"""The geocentric, topocentric, Helmert, Molodensky and affine formulas,
written from their textbook definitions for the datum-shift checks: each
function takes and returns mpmath numbers (radians and metres) and works at
the caller's precision (the checks use 50 digits)."""

import mpmath

ARCSEC = mpmath.mpf(4.84813681109536e-06)  # the engine's radians per arc-second, as a double
HALF_PI = mpmath.mpf(1.5707963267948966)


class Ellps:
    """An ellipsoid from its semi-major axis and inverse flattening (0 for a
    sphere), with es = e^2 and e2s = e'^2."""

    def __init__(self, a, rf, name):
        with mpmath.workdps(50):
            self.a = mpmath.mpf(a)
            self.f = 1 / mpmath.mpf(rf) if rf else mpmath.mpf(0)
            self.es = self.f * (2 - self.f)
            self.e2s = self.es / (1 - self.es)
        self.name = name

    def __repr__(self):
        return self.name


def prime_vertical(phi, el):
    return el.a / mpmath.sqrt(1 - el.es * mpmath.sin(phi) ** 2)


def meridian(phi, el):
    return el.a * (1 - el.es) / (1 - el.es * mpmath.sin(phi) ** 2) ** mpmath.mpf(1.5)


def to_cartesian(lam, phi, h, el):
    n = prime_vertical(phi, el)
    return ((n + h) * mpmath.cos(phi) * mpmath.cos(lam), (n + h) * mpmath.cos(phi) * mpmath.sin(lam),
            ((1 - el.es) * n + h) * mpmath.sin(phi))


def surface_height(p, z, phi, el):
    """The height of (p, z) above the surface along the normal at latitude
    phi: p cos phi + z sin phi - a sqrt(1 - es sin^2 phi), which holds at
    every latitude, the poles included."""
    return p * mpmath.cos(phi) + z * mpmath.sin(phi) - el.a * mpmath.sqrt(1 - el.es * mpmath.sin(phi) ** 2)


def _bowring_step(p, z, c, el, sbeta, cbeta):
    """One update of the latitude from the parametric latitude of the foot
    point, coordinates in units of a: (num, den) with tan phi = num / den."""
    return z + el.e2s * c * sbeta**3, p - el.es * cbeta**3


def one_step_geodetic(x, y, z, el):
    """Longitude, latitude and height from one closed-form step from the
    parametric latitude of the point itself, with the polar rules for a
    point on or inside the evolute (den <= 0) and for cos phi < 1e-6."""
    X, Y, Z = x / el.a, y / el.a, z / el.a
    p = mpmath.sqrt(X * X + Y * Y)
    c = 1 - el.f
    d = Z * Z + (c * p) ** 2
    cbeta, sbeta = (c * p / mpmath.sqrt(d), Z / mpmath.sqrt(d)) if d else (mpmath.mpf(1), mpmath.mpf(0))
    num, den = _bowring_step(p, Z, c, el, sbeta, cbeta)
    lam = mpmath.atan2(Y, X)
    if den > 0:
        phi = mpmath.atan(num / den)
        cphi, sphi = mpmath.cos(phi), mpmath.sin(phi)
        if cphi >= mpmath.mpf("1e-6"):
            return lam, phi, p * el.a / cphi - prime_vertical(phi, el)
    else:
        phi = HALF_PI if z >= 0 else -HALF_PI
        cphi, sphi = mpmath.mpf(0), mpmath.mpf(1 if z >= 0 else -1)
    c2 = c * c
    h = abs(z) - el.a * mpmath.sqrt((cphi**2 + c2 * c2 * sphi**2) / (cphi**2 + c2 * sphi**2))
    return lam, phi, h


def exact_geodetic(x, y, z, el):
    """Longitude, latitude and height of the foot of the normal through the
    point, by the parametric-latitude update iterated to its fixed point.
    Inside the evolute near the centre the foot is not unique; only points
    outside it (den > 0 at the fixed point) are meant."""
    X, Y, Z = x / el.a, y / el.a, z / el.a
    p = mpmath.sqrt(X * X + Y * Y)
    c = 1 - el.f
    lam = mpmath.atan2(Y, X)
    if p == 0:
        phi = HALF_PI if z >= 0 else -HALF_PI
        return lam, phi, abs(z) - el.a * c
    phi = mpmath.atan2(Z, p * c * c)
    eps = mpmath.mpf(10) ** (-mpmath.mp.dps + 5)
    for _ in range(500):
        beta = mpmath.atan2(c * mpmath.sin(phi), mpmath.cos(phi))
        num, den = _bowring_step(p, Z, c, el, mpmath.sin(beta), mpmath.cos(beta))
        new = mpmath.atan2(num, den)
        if abs(new - phi) < eps:
            phi = new
            break
        phi = new
    return lam, phi, surface_height(p * el.a, z, phi, el)


def topocentric(xyz, origin_xyz, lam0, phi0, inverse=False):
    sl, cl, sp, cp = mpmath.sin(lam0), mpmath.cos(lam0), mpmath.sin(phi0), mpmath.cos(phi0)
    rows = ((-sl, cl, 0), (-sp * cl, -sp * sl, cp), (cp * cl, cp * sl, sp))
    if not inverse:
        d = [v - o for v, o in zip(xyz, origin_xyz)]
        return tuple(sum(r[j] * d[j] for j in range(3)) for r in rows)
    return tuple(origin_xyz[i] + sum(rows[j][i] * xyz[j] for j in range(3)) for i in range(3))


def rotation(omega, exact, position_vector):
    """The matrix applied to X - P, rotations in radians: the coordinate-frame
    rotation (exact or small-angle), transposed for the position-vector
    convention."""
    wx, wy, wz = omega
    if exact:
        sx, cx, sy, cy, sz, cz = (mpmath.sin(wx), mpmath.cos(wx), mpmath.sin(wy), mpmath.cos(wy), mpmath.sin(wz),
                                  mpmath.cos(wz))
        r = [[cy * cz, cx * sz + sx * sy * cz, sx * sz - cx * sy * cz],
             [-cy * sz, cx * cz - sx * sy * sz, sx * cz + cx * sy * sz],
             [sy, -sx * cy, cx * cy]]
    else:
        r = [[1, wz, -wy], [-wz, 1, wx], [wy, -wx, 1]]
    m = mpmath.matrix(r)
    return m.T if position_vector else m


def helmert(xyz, hp, dt=0, inverse=False):
    """The seven- or fifteen-parameter similarity at dt after the epoch.
    hp: dict with T, dT, P, w, dw (radians), s, ds (ppm), exact, pv. The
    inverse is the forward solved exactly (the matrix's own inverse)."""
    t = [hp["T"][i] + hp["dT"][i] * dt for i in range(3)]
    w = [hp["w"][i] + hp["dw"][i] * dt for i in range(3)]
    mu = 1 + (hp["s"] + hp["ds"] * dt) * mpmath.mpf("1e-6")
    m = rotation(w, hp["exact"], hp["pv"])
    p = hp["P"]
    if not inverse:
        v = m * mpmath.matrix([xyz[i] - p[i] for i in range(3)])
        return tuple(t[i] + mu * v[i] for i in range(3))
    v = mpmath.lu_solve(m, mpmath.matrix([(xyz[i] - t[i]) / mu for i in range(3)]))
    return tuple(p[i] + v[i] for i in range(3))


def four_param(x, y, hp, dt=0, inverse=False):
    th = hp["theta"] + hp["dtheta"] * dt
    s = hp["s"] + hp["ds"] * dt
    c, sn = mpmath.cos(th), mpmath.sin(th)
    if not inverse:
        return hp["x"] + s * (x * c + y * sn), hp["y"] + s * (-x * sn + y * c)
    u, v = x - hp["x"], y - hp["y"]
    return (u * c - v * sn) / s, (u * sn + v * c) / s


def molodensky_deltas(lam, phi, h, el, dx, dy, dz, da, df, abridged):
    """(dlam, dphi, dh) of the standard or abridged Molodensky formulas at the
    point, on the source ellipsoid el."""
    sl, cl, sp, cp = mpmath.sin(lam), mpmath.cos(lam), mpmath.sin(phi), mpmath.cos(phi)
    a, f, es = el.a, el.f, el.es
    rho, nu = meridian(phi, el), prime_vertical(phi, el)
    if abridged:
        k = a * df + f * da
        return ((-dx * sl + dy * cl) / (nu * cp),
                (-dx * sp * cl - dy * sp * sl + dz * cp + k * mpmath.sin(2 * phi)) / rho,
                dx * cp * cl + dy * cp * sl + dz * sp - da + k * sp * sp)
    return ((-dx * sl + dy * cl) / ((nu + h) * cp),
            (-dx * sp * cl - dy * sp * sl + dz * cp + nu * es * sp * cp * da / a
             + sp * cp * (rho / (1 - f) + nu * (1 - f)) * df) / (rho + h),
            dx * cp * cl + dy * cp * sl + dz * sp - a / nu * da + nu * (1 - f) * sp * sp * df)


def affine(xyz, off, s, inverse=False):
    """x' = off + S x; the inverse solves S x = x' - off."""
    m = mpmath.matrix(s)
    if not inverse:
        v = m * mpmath.matrix(list(xyz))
        return tuple(off[i] + v[i] for i in range(3))
    v = mpmath.lu_solve(m, mpmath.matrix([xyz[i] - off[i] for i in range(3)]))
    return tuple(v[i] for i in range(3))
