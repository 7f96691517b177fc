"""Published formulas of the world-map projections (van der Grinten, globular,
pseudocylindrical, interrupted and individual maps) evaluated with mpmath, for
the precision checks. Each function takes (lam, phi) in radians, mpmath
numbers, and answers (x, y) on the unit sphere, or None where the formula
has no value. The formulas are the textbook forms: where a term cancels or
an equation has a double root near a pole, the working precision of
projection_oracle (40 digits, more where stated) absorbs it.
"""

import mpmath

import projection_oracle  # noqa: F401  (sets the working precision first)

mp = mpmath.mp
pi = mp.pi
half_pi = pi / 2
mpf = mpmath.mpf
sin, cos, tan, sqrt = mpmath.sin, mpmath.cos, mpmath.tan, mpmath.sqrt
asin, acos, atan, atan2, log = mpmath.asin, mpmath.acos, mpmath.atan, mpmath.atan2, mpmath.log


def at_pole(phi):
    return abs(abs(phi) - half_pi) < mpf(10) ** (-mp.dps + 5)


def sgn(v):
    return -1 if v < 0 else 1


def solve(f, df, lo, hi, x0=None):
    """The root of f in [lo, hi], where f(lo) <= 0 <= f(hi): Newton's method
    kept inside a shrinking bracket, bisecting whenever a step would leave it.
    Converges to the full working precision even at a double root."""
    lo, hi = mpf(lo), mpf(hi)
    x = (lo + hi) / 2 if x0 is None else mpf(x0)
    eps = mpf(10) ** (-mp.dps + 3)
    for _ in range(400):
        fx = f(x)
        if fx == 0:
            return x
        if fx > 0:
            hi = x
        else:
            lo = x
        d = df(x)
        xn = x - fx / d if d != 0 else (lo + hi) / 2
        if not lo < xn < hi:
            xn = (lo + hi) / 2
        if abs(xn - x) <= eps * (1 + abs(x)) or hi - lo <= eps * (1 + abs(x)):
            return xn
        x = xn
    return x


def aux_angle(c, k):
    """theta in [-pi/2, pi/2] with 2 theta + sin 2 theta = c sin phi = k
    (Mollweide's auxiliary angle and its relatives); c = k_max."""
    psi = solve(lambda p: p + sin(p) - k, lambda p: 1 + cos(p), -pi, pi, x0=max(-3, min(3, k / 2 * F("1.02"))))
    return psi / 2


# --- Van der Grinten, globular and other miscellaneous world maps ----------


def vandg(lam, phi):
    # Snyder, Map Projections: A Working Manual, eqs. (29-1) to (29-8).
    if phi == 0:
        return lam, mpf(0)
    th = asin(min(abs(2 * phi / pi), mpf(1)))
    if lam == 0 or at_pole(phi):
        return mpf(0), sgn(phi) * pi * tan(th / 2)
    A = abs(pi / lam - lam / pi) / 2
    G = cos(th) / (sin(th) + cos(th) - 1)
    P = G * (2 / sin(th) - 1)
    Q = A**2 + G
    den = P**2 + A**2
    x = pi * (A * (G - P**2) + sqrt(A**2 * (G - P**2) ** 2 - den * (G**2 - P**2))) / den
    y = pi * (P * Q - A * sqrt((A**2 + 1) * den - Q**2)) / den
    return sgn(lam) * x, sgn(phi) * y


def vandg23(third):
    @mp.workdps(90)  # the textbook forms cancel to many digits near the axes
    def f(lam, phi):
        pi = mp.pi
        bt = abs(2 * phi / pi)
        ct = sqrt(max(1 - bt**2, mpf(0)))
        if lam == 0:
            return mpf(0), sgn(phi) * pi * bt / (1 + ct)
        at = abs(pi / lam - lam / pi) / 2
        if third:
            x1 = bt / (1 + ct)
            x = pi * (sqrt(at**2 + 1 - x1**2) - at)
            y = pi * x1
        else:
            x1 = (ct * sqrt(1 + at**2) - at * ct**2) / (1 + at**2 * bt**2)
            x = pi * x1
            y = pi * sqrt(max(1 - x1 * (x1 + 2 * at), mpf(0)))
        return +(sgn(lam) * x), +(sgn(phi) * y)

    return f


def vandg4(lam, phi):
    if phi == 0:
        return lam, mpf(0)
    if lam == 0 or at_pole(phi):
        return mpf(0), phi
    # Near the centre ct grows like 1/bt^2 and the terms of ft cancel to
    # many digits: evaluate with room to spare.
    with mp.workdps(160):
        lam, phi = mpf(lam), mpf(phi)
        p = mp.pi
        bt = abs(2 * phi / p)
        bt2 = bt**2
        ct = (bt * (8 - bt * (2 + bt2)) - 5) / (2 * bt2 * (bt - 1))
        ct2 = ct**2
        u = 2 * lam / p
        dt = sqrt((u + 1 / u) ** 2 - 4)
        if abs(lam) < p / 2:
            dt = -dt
        dt2 = dt**2
        x1 = (bt + ct) ** 2
        t = bt + 3 * ct
        ft = x1 * (bt2 + ct2 * dt2 - 1) + (1 - bt2) * (bt2 * (t**2 + 4 * ct2) + ct2 * (12 * bt * ct + 4 * ct2))
        x1 = (dt * (x1 + ct2 - 1) + 2 * sqrt(ft)) / (4 * x1 + dt2)
        x = p / 2 * x1
        y = p / 2 * sqrt(1 + dt * abs(x1) - x1**2)
        return +sgn(lam) * x, +sgn(phi) * y


def globular(bacon, ortel):
    def f(lam, phi):
        y = half_pi * sin(phi) if bacon else phi
        ax = abs(lam)
        if ax == 0:
            return mpf(0), y
        if ortel and ax >= half_pi:
            x = sqrt(pi**2 / 4 - phi**2) + ax - half_pi
        else:
            F = (pi**2 / 4 / ax + ax) / 2
            x = ax - F + sqrt(F**2 - y**2)
        return sgn(lam) * x, y

    return f


def nicol(lam, phi):
    if lam == 0:
        return mpf(0), phi
    if phi == 0:
        return lam, mpf(0)
    if abs(lam) == half_pi:
        return lam * cos(phi), half_pi * sin(phi)
    if at_pole(phi):
        return mpf(0), phi
    tb = half_pi / lam - lam / half_pi
    c = phi / half_pi
    sp = sin(phi)
    d = (1 - c**2) / (sp - c)
    r2 = (tb / d) ** 2
    m = (tb * sp / d - tb / 2) / (1 + r2)
    n = (sp / r2 + d / 2) / (1 + 1 / r2)
    s = sqrt(m**2 + cos(phi) ** 2 / (1 + r2))
    q = sqrt(n**2 - (sp**2 / r2 + d * sp - 1) / (1 + 1 / r2))
    return half_pi * (m + (-s if lam < 0 else s)), half_pi * (n + (-q if phi >= 0 else q))


def larr(lam, phi):
    return lam * (1 + sqrt(cos(phi))) / 2, phi / (cos(phi / 2) * cos(lam / 6))


def lask(lam, phi):
    p2, l2 = phi**2, lam**2
    x = lam * (mpf("0.975534") + p2 * (mpf("-0.119161") - mpf("0.0143059") * l2 - mpf("0.0547009") * p2))
    y = phi * (
        mpf("1.00384")
        + l2 * (mpf("0.0802894") - mpf("0.02855") * p2 + mpf("0.000199025") * l2)
        + p2 * (mpf("0.0998909") - mpf("0.0491032") * p2)
    )
    return x, y


def gins8(lam, phi):
    p2, l2 = phi**2, lam**2
    return lam * (1 - mpf("0.162388") * p2) * (mpf("0.87") - mpf("0.000952426") * l2**2), phi * (1 + p2 / 12)


def august(lam, phi):
    t = tan(phi / 2)
    c1 = sqrt(1 - t**2)
    c = 1 + c1 * cos(lam / 2)
    x1 = sin(lam / 2) * c1 / c
    y1 = t / c
    M = mpf(4) / 3
    return M * x1 * (3 + x1**2 - 3 * y1**2), M * y1 * (3 + 3 * x1**2 - y1**2)


def bertin1953(lam, phi):
    d = mpmath.radians(-42)
    lam = lam - mpmath.radians(mpf("16.5"))
    X, Y, Z = cos(lam) * cos(phi), sin(lam) * cos(phi), sin(phi)
    lr = atan2(Y, X * cos(d) - Z * sin(d))
    pr = asin(Z * cos(d) + X * sin(d))
    if lr + pr < mpf("-1.4"):
        u = (lr - pr + mpf("1.6")) * (lr + pr + mpf("1.4")) / 8
        lr, pr = lr + u, pr - mpf("0.8") * u * cos(pr)
    dd = sqrt(2 / (1 + cos(pr) * cos(lr / 2)))
    x = mpf("1.68") * dd * cos(pr) * sin(lr / 2)
    y = dd * sin(pr)
    k = (1 - cos(lr * pr)) / 12
    if y > 0:
        y = y * (1 + k / mpf("1.5") * x**2)
    elif y < 0:
        x = x * (1 + k)
    return x, y


# --- Ellipsoid helpers -------------------------------------------------------


def meridian_distance(phi, es):
    """Meridian arc from the equator, for a = 1 (exact, through the
    incomplete elliptic integral of the second kind)."""
    if es == 0:
        return phi
    s, c = sin(phi), cos(phi)
    return mpmath.ellipe(phi, es) - es * s * c / sqrt(1 - es * s**2)


def isometric_lat(phi, e):
    s = sin(phi)
    return mpmath.asinh(tan(phi)) - e * mpmath.atanh(e * s)


def lat_of_isometric(psi, e):
    return solve(lambda p: isometric_lat(p, e) - psi, lambda p: (1 - e**2) / ((1 - (e * sin(p)) ** 2) * cos(p)),
                 -half_pi, half_pi, x0=2 * atan(mpmath.exp(psi)) - half_pi)


def authalic_q(phi, e):
    s = sin(phi)
    if e == 0:
        return 2 * s
    return (1 - e**2) * (s / (1 - (e * s) ** 2) + mpmath.atanh(e * s) / e)


def calcofi(e):
    R = mpmath.radians(30)
    lam_o = mpmath.radians(mpf("-121.15"))
    phi_o = mpmath.radians(mpf("34.15"))

    def f(lam, phi):
        if at_pole(phi):
            return None
        Y = isometric_lat(phi, e)
        Yo = isometric_lat(phi_o, e)
        l1 = (Y - Yo) * tan(R)
        l2 = -lam - l1 + lam_o
        ry = l2 * cos(R) * sin(R) + Y
        lat_r = lat_of_isometric(ry, e)
        return 80 - (lat_r - phi_o) * 180 / pi * 5 / cos(R), 60 + (lat_r - phi) * 180 / pi * 15 / sin(R)

    return f


# --- Pseudocylindrical projections -------------------------------------------


def F(v):
    """A constant of a projection's definition, exactly as it is written."""
    return mpf(v)


def sinu(es):
    def f(lam, phi):
        if es == 0:
            return lam * cos(phi), phi
        s = sin(phi)
        return lam * cos(phi) / sqrt(1 - es * s**2), meridian_distance(phi, es)

    return f


def _mollweide_constants(p):
    # Snyder's construction: the parallel of latitude p bounds the part of
    # the map that keeps the shape of the globe.
    r = sqrt(2 * pi * sin(p) / (2 * p + sin(2 * p)))
    return 2 * r / pi, r / sin(p), 2 * p + sin(2 * p)


MOLL = _mollweide_constants(half_pi)
WAG4 = _mollweide_constants(pi / 3)


def mollweide(cx, cy, cp):
    cx, cy, cp = F(cx), F(cy), F(cp)

    def f(lam, phi):
        th = aux_angle(cp, cp * sin(phi))
        return cx * lam * cos(th), cy * sin(th)

    return f


def gn_sinu(m, n):
    m, n = F(m), F(n)
    cy = sqrt((m + 1) / n)
    cx = cy / (m + 1)

    def f(lam, phi):
        k = n * sin(phi)
        if m == 0:
            if abs(k) > 1:
                return None
            th = asin(k)
        else:
            top = acos(-m) if m < 1 else (n + 1) / m + 1
            g = lambda t: m * t + sin(t)
            if abs(k) > g(top):
                return None
            th = solve(lambda t: g(t) - k, lambda t: m + cos(t), -top, top)
        return cx * lam * (m + cos(th)), cy * th

    return f


def urmfps(n, cy):
    n, cy = F(n), F(cy)

    def f(lam, phi):
        th = asin(n * sin(phi))
        return F("0.8773826753") * lam * cos(th), cy * th

    return f


def urm5(n, q, alpha_deg):
    n, q = F(n), F(q)
    al = mpmath.radians(F(alpha_deg))
    m = cos(al) / sqrt(1 - (n * sin(al)) ** 2)
    rmn = 1 / (m * n)

    def f(lam, phi):
        th = asin(n * sin(phi))
        return m * lam * cos(th), rmn * th * (1 + q / 3 * th**2)

    return f


def fouc_s(n):
    n = F(n)

    def f(lam, phi):
        c = cos(phi)
        return lam * c / (n + (1 - n) * c), n * phi + (1 - n) * sin(phi)

    return f


def eck3(cx, cy, a, b):
    cx, cy, a, b = F(cx), F(cy), F(a), F(b)

    def f(lam, phi):
        return cx * lam * (a + sqrt(max(1 - b * phi**2, mpf(0)))), cy * phi

    return f


def sts(p, q, tan_mode):
    p, q = F(p), F(q)

    def f(lam, phi):
        pp = phi / q
        g = q / p * lam * cos(phi)
        if tan_mode:
            return g * cos(pp) ** 2, p * tan(pp)
        return g / cos(pp), p * sin(pp)

    return f


def eck1(lam, phi):
    Fc = sqrt(8 / (3 * pi))
    return Fc * lam * (1 - abs(phi) / pi), Fc * phi


def eck2(lam, phi):
    s = sqrt(4 - 3 * sin(abs(phi)))
    return 2 / sqrt(6 * pi) * lam * s, sgn(phi) * sqrt(2 * pi / 3) * (2 - s)


def eck4(lam, phi):
    k = (2 + half_pi) * sin(phi)
    th = solve(lambda t: t + sin(t) * cos(t) + 2 * sin(t) - k, lambda t: 2 * cos(t) * (1 + cos(t)), -half_pi, half_pi,
               x0=phi * F("0.9"))
    return 2 / sqrt(pi * (4 + pi)) * lam * (1 + cos(th)), 2 * sqrt(pi / (4 + pi)) * sin(th)


def eck5(lam, phi):
    return lam * (1 + cos(phi)) / sqrt(2 + pi), 2 * phi / sqrt(2 + pi)


def putp2(lam, phi):
    cp = pi / 3 - sqrt(3) / 4  # the top of the left side, so that the poles map
    k = cp * sin(phi)
    th = solve(lambda t: t + sin(t) * (cos(t) - 1) - k, lambda t: cos(t) * (cos(t) - 1) + 1 - sin(t) ** 2,
               -pi / 3, pi / 3, x0=phi * F("0.62"))
    return F("1.8949") * lam * (cos(th) - mpf(1) / 2), F("1.71848") * sin(th)


def putp3(a):
    a = F(a)

    def f(lam, phi):
        return F("0.79788456") * lam * (1 - a * phi**2), F("0.79788456") * phi

    return f


def putp4(fx, fy):
    fx, fy = F(fx), F(fy)

    def f(lam, phi):
        th = asin(F("0.883883476") * sin(phi))
        return fx * lam * cos(th) / cos(th / 3), fy * sin(th / 3)

    return f


def putp5(a, b):
    a, b = F(a), F(b)

    def f(lam, phi):
        return F("1.01346") * lam * (a - b * sqrt(1 + F("1.2158542") * phi**2)), F("1.01346") * phi

    return f


def putp6(cx, cy, a, b, d):
    """b = None: b is the top of the left side (the poles sit on it)."""
    cx, cy, a, d = F(cx), F(cy), F(a), F(d)
    # p (a - r) - asinh p = b sin phi rises from 0 up to r = a/2.
    top = sqrt((a / 2) ** 2 - 1)
    g = lambda p: p * (a - sqrt(1 + p**2)) - mpmath.asinh(p)
    b = g(top) if b is None else F(b)

    def f(lam, phi):
        k = b * sin(phi)
        if abs(k) > g(top):
            return None
        p = solve(lambda p: g(p) - k, lambda p: a - 2 * sqrt(1 + p**2), -top, top, x0=max(-top, min(top, F("1.1") * phi)))
        return cx * lam * (d - sqrt(1 + p**2)), cy * p

    return f


def wag2(lam, phi):
    th = asin(F("0.88022") * sin(F("0.8855") * phi))
    return F("0.92483") * lam * cos(th), F("1.38725") * th


def wag3(ts_deg):
    ts = mpmath.radians(F(ts_deg))
    cx = cos(ts) / cos(2 * ts / 3)

    def f(lam, phi):
        return cx * lam * cos(2 * phi / 3), phi

    return f


# Robinson's table, as the single-precision values that define the map.
ROBIN_X = [
    (1, 2.2199e-17, -7.15515e-05, 3.1103e-06), (0.9986, -0.000482243, -2.4897e-05, -1.3309e-06),
    (0.9954, -0.00083103, -4.48605e-05, -9.86701e-07), (0.99, -0.00135364, -5.9661e-05, 3.6777e-06),
    (0.9822, -0.00167442, -4.49547e-06, -5.72411e-06), (0.973, -0.00214868, -9.03571e-05, 1.8736e-08),
    (0.96, -0.00305085, -9.00761e-05, 1.64917e-06), (0.9427, -0.00382792, -6.53386e-05, -2.6154e-06),
    (0.9216, -0.00467746, -0.00010457, 4.81243e-06), (0.8962, -0.00536223, -3.23831e-05, -5.43432e-06),
    (0.8679, -0.00609363, -0.000113898, 3.32484e-06), (0.835, -0.00698325, -6.40253e-05, 9.34959e-07),
    (0.7986, -0.00755338, -5.00009e-05, 9.35324e-07), (0.7597, -0.00798324, -3.5971e-05, -2.27626e-06),
    (0.7186, -0.00851367, -7.01149e-05, -8.6303e-06), (0.6732, -0.00986209, -0.000199569, 1.91974e-05),
    (0.6213, -0.010418, 8.83923e-05, 6.24051e-06), (0.5722, -0.00906601, 0.000182, 6.24051e-06),
    (0.5322, -0.00677797, 0.000275608, 6.24051e-06),
]
ROBIN_Y = [
    (-5.20417e-18, 0.0124, 1.21431e-18, -8.45284e-11), (0.062, 0.0124, -1.26793e-09, 4.22642e-10),
    (0.124, 0.0124, 5.07171e-09, -1.60604e-09), (0.186, 0.0123999, -1.90189e-08, 6.00152e-09),
    (0.248, 0.0124002, 7.10039e-08, -2.24e-08), (0.31, 0.0123992, -2.64997e-07, 8.35986e-08),
    (0.372, 0.0124029, 9.88983e-07, -3.11994e-07), (0.434, 0.0123893, -3.69093e-06, -4.35621e-07),
    (0.4958, 0.0123198, -1.02252e-05, -3.45523e-07), (0.5571, 0.0121916, -1.54081e-05, -5.82288e-07),
    (0.6176, 0.0119938, -2.41424e-05, -5.25327e-07), (0.6769, 0.011713, -3.20223e-05, -5.16405e-07),
    (0.7346, 0.0113541, -3.97684e-05, -6.09052e-07), (0.7903, 0.0109107, -4.89042e-05, -1.04739e-06),
    (0.8435, 0.0103431, -6.4615e-05, -1.40374e-09), (0.8936, 0.00969686, -6.4636e-05, -8.547e-06),
    (0.9394, 0.00840947, -0.000192841, -4.2106e-06), (0.9761, 0.00616527, -0.000256, -4.2106e-06),
    (1, 0.00328947, -0.000319159, -4.2106e-06),
]


def _f32(v):
    import numpy as np

    return mpf(float(np.float32(v)))


ROBIN_X = [tuple(_f32(c) for c in row) for row in ROBIN_X]
ROBIN_Y = [tuple(_f32(c) for c in row) for row in ROBIN_Y]


def robin(lam, phi):
    deg = abs(phi) * 180 / pi
    i = min(int(mpmath.floor(deg / 5 + mpf(10) ** -30)), 18)
    u = deg - 5 * i
    X, Y = ROBIN_X[i], ROBIN_Y[i]
    x = lam * (X[0] + u * (X[1] + u * (X[2] + u * X[3]))) * F("0.8487")
    y = (Y[0] + u * (Y[1] + u * (Y[2] + u * Y[3]))) * F("1.3523")
    return x, sgn(phi) * y


def eqearth(e):
    A1, A2, A3, A4 = F("1.340264"), F("-0.081106"), F("0.000893"), F("0.003796")
    M = sqrt(3) / 2
    qp = authalic_q(half_pi, e)
    rqda = sqrt(qp / 2) if e != 0 else mpf(1)

    def f(lam, phi):
        s = authalic_q(phi, e) / qp if e != 0 else sin(phi)
        th = asin(M * s)
        t2 = th**2
        t6 = t2**3
        x = rqda * lam * cos(th) / (M * (A1 + 3 * A2 * t2 + t6 * (7 * A3 + 9 * A4 * t2)))
        y = rqda * th * (A1 + A2 * t2 + t6 * (A3 + A4 * t2))
        return x, y

    return f


def natearth(lam, phi):
    A0, A1, A2, A3, A4 = F("0.8707"), F("-0.131979"), F("-0.013791"), F("0.003971"), F("-0.001529")
    B0, B1, B2, B3, B4 = F("1.007226"), F("0.015085"), F("-0.044475"), F("0.028874"), F("-0.005916")
    p2 = phi**2
    p4 = p2**2
    return (lam * (A0 + p2 * (A1 + p2 * (A2 + p4 * p2 * (A3 + A4 * p2)))),
            phi * (B0 + p2 * (B1 + p4 * (B2 + B3 * p2 + B4 * p4))))


def natearth2(lam, phi):
    p2 = phi**2
    p4, p6, p8 = p2**2, p2**3, p2**4
    x = lam * (F("0.84719") - F("0.13063") * p2 + p6**2 * (F("-0.04515") + F("0.05494") * p2 - F("0.02326") * p4
                                                          + F("0.00331") * p6))
    y = phi * (F("1.01183") + p8 * (F("-0.02625") + F("0.01926") * p2 - F("0.00396") * p4))
    return x, y


def boggs(lam, phi):
    th = aux_angle(pi, pi * sin(phi))
    x = mpf(0) if at_pole(phi) else F("2.00276") * lam / (1 / cos(phi) + F("1.11072") / cos(th))
    return x, F("0.49931") * (phi + sqrt(2) * sin(th))


def collg(lam, phi):
    r = sqrt(1 - sin(phi))
    return 2 / sqrt(pi) * lam * r, sqrt(pi) * (1 - r)


def crast(lam, phi):
    return sqrt(3 / pi) * lam * (2 * cos(2 * phi / 3) - 1), sqrt(3 * pi) * sin(phi / 3)


def denoy(lam, phi):
    return lam * cos((F("0.95") + abs(lam) * (-mpf(1) / 12 + lam**2 / 600)) * (phi * (F("0.9") + F("0.03") * phi**4))), phi


def fahey(lam, phi):
    t = tan(phi / 2)
    return F("0.819152") * lam * sqrt(max(1 - t**2, mpf(0))), F("1.819152") * t


def hatano(lam, phi):
    c = F("2.43763") if phi < 0 else F("2.67595")
    th = aux_angle(c, c * sin(phi))
    return F("0.85") * lam * cos(th), sin(th) * (F("1.93052") if th < 0 else F("1.75859"))


def loxim(lat1_deg):
    p1 = mpmath.radians(F(lat1_deg))

    def f(lam, phi):
        y = phi - p1
        if y == 0:
            return lam * cos(p1), y
        if at_pole(phi):
            return mpf(0), y
        return lam * y / (isometric_lat(phi, 0) - isometric_lat(p1, 0)), y

    return f


def mbtfpp(lam, phi):
    th = asin(F("0.9525793444156804") * sin(phi))
    return (F("0.9258200997725514") * lam * (2 * cos(2 * th / 3) - 1), F("3.401680257083045") * sin(th / 3))


def mbtfpq(lam, phi):
    k = (1 + sqrt(2) / 2) * sin(phi)
    th = solve(lambda t: sin(t / 2) + sin(t) - k, lambda t: cos(t / 2) / 2 + cos(t), -half_pi, half_pi)
    return F("0.3124597141037825") * lam * (1 + 2 * cos(th) / cos(th / 2)), F("1.874758284622695") * sin(th / 2)


def _mbt_fps():
    C1, C2, C3 = F("0.45503"), F("1.36509"), F("1.41546")
    g = lambda t: sin(t) + C1 * sin(t / C2)
    # g rises until cos t + cos(t / C2) / 3 = 0.
    top = solve(lambda t: -(cos(t) + cos(t / C2) / 3), lambda t: sin(t) + sin(t / C2) / (3 * C2), 1, pi)

    def f(lam, phi):
        k = C3 * sin(phi)
        if abs(k) > g(top):
            return None
        th = solve(lambda t: g(t) - k, lambda t: cos(t) + C1 / C2 * cos(t / C2), -top, top, x0=phi)
        t = th / C2
        return F("0.22248") * lam * (1 + 3 * cos(th) / cos(t)), F("1.44492") * sin(t)

    return f


mbt_fps = _mbt_fps()


def nell(lam, phi):
    th = solve(lambda t: t + sin(t) - 2 * sin(phi), lambda t: 1 + cos(t), -half_pi, half_pi)
    return lam * (1 + cos(th)) / 2, th


def nell_h(lam, phi):
    return lam * (1 + cos(phi)) / 2, 2 * (phi - tan(phi / 2))


def wink1(ts_deg):
    c1 = cos(mpmath.radians(F(ts_deg)))

    def f(lam, phi):
        return lam * (cos(phi) + c1) / 2, phi

    return f


def wink2(lat1_deg):
    c1 = cos(mpmath.radians(F(lat1_deg)))

    def f(lam, phi):
        th = aux_angle(pi, pi * sin(phi))
        return lam * (cos(th) + c1) / 2, pi / 4 * (2 * phi / pi + sin(th))

    return f


def oea(m, n, theta_deg, lat0_deg):
    m, n = F(m), F(n)
    th0 = mpmath.radians(F(theta_deg))
    p0 = mpmath.radians(F(lat0_deg))

    def f(lam, phi):
        cz = sin(p0) * sin(phi) + cos(p0) * cos(phi) * cos(lam)
        if cz <= -1:
            return None
        Az = atan2(sin(lam) * cos(phi), cos(p0) * sin(phi) - sin(p0) * cos(phi) * cos(lam)) + th0
        shz = sin(acos(cz) / 2)
        M = asin(shz * sin(Az))
        a = shz * cos(Az) * cos(M) / cos(2 * M / m)
        if abs(a) > 1:
            return None
        N = asin(a)
        return m * sin(2 * M / m) * cos(N) / cos(2 * N / n), n * sin(2 * N / n)

    return f


# --- Interrupted maps ----------------------------------------------------------

_sinu1 = sinu(0)
_moll1 = mollweide(*MOLL)


def goode(lam, phi):
    if abs(phi) <= mpmath.radians(40 + mpf(44) / 60):
        return _sinu1(lam, phi)
    x, y = _moll1(lam, phi)
    return x, y - sgn(phi) * F("0.0528")


def _deg(v):
    """An angle in degrees, rounded off past the 30th digit so that a
    boundary given in whole degrees compares as equal."""
    return mpmath.nstr(v * 180 / pi, 30) and mpf(mpmath.nstr(v * 180 / pi, 30))


def _pick(bounds, lam_deg, low_inclusive=True):
    """Index of the longitude band: bounds are the upper limits of the
    bands but the last (inclusive)."""
    for i, b in enumerate(bounds):
        if lam_deg <= b:
            return i
    return len(bounds)


PHI_B = mpmath.radians(40 + 44 / mpf(60) + mpf("11.8") / 3600)


def igh_family(ocean):
    dy = _sinu1(0, PHI_B)[1] - _moll1(0, PHI_B)[1]
    if ocean:
        north, south = ([-140, -10, 130], [-90, 60]), ([-110, 20, 150], [-60, 90])
    else:
        north, south = ([-100, 30], [-40]), ([-160, -60, 20, 140], [-100, -20, 80])

    def band(meridians, limits, lam_deg, ge_last):
        # Land lobes: lam <= limit picks the west lobe. The ocean lobes use
        # lam >= limit for the east lobe.
        if ge_last and len(limits) == 2:
            if lam_deg <= limits[0]:
                return meridians[0]
            if lam_deg >= limits[1]:
                return meridians[2]
            return meridians[1]
        return meridians[_pick(limits, lam_deg)]

    def f(lam, phi):
        ld = _deg(lam)
        if phi >= 0:
            mer = band(*north, ld, ocean)
        else:
            mer = band(*south, ld, ocean)
        lam0 = mpmath.radians(mer)
        if abs(phi) >= PHI_B:
            x, y = _moll1(lam - lam0, phi)
            y += dy if phi > 0 else -dy
        else:
            x, y = _sinu1(lam - lam0, phi)
        return x + lam0, y

    return f


def imoll_family(ocean):
    mx = lambda lam: _moll1(lam, mpf(0))[0]
    if ocean:
        mers = [-140, -10, 130, -110, 20, 150]
        fits = [None, (0, -90), (1, 60), (0, -180), (1, -60), (2, 90)]
    else:
        mers = [-100, 30, -160, -60, 20, 140]
        fits = [None, (0, -40), (0, -160), (0, -100), (1, -20), (1, 80)]
    lam0 = [mpmath.radians(m) for m in mers]
    x0 = list(lam0)
    for k in range(1, 6):
        r, at = fits[k]
        at = mpmath.radians(at)
        x0[k] = mx(at - lam0[r]) + x0[r] - mx(at - lam0[k])

    def f(lam, phi):
        ld = _deg(lam)
        if ocean:
            if phi >= 0:
                z = 0 if ld <= -90 else (2 if ld >= 60 else 1)
            else:
                z = 3 if ld <= -60 else (5 if ld >= 90 else 4)
        else:
            z = _pick([-40], ld) if phi >= 0 else 2 + _pick([-100, -20, 80], ld)
        x, y = _moll1(lam - lam0[z], phi)
        return x + x0[z], y

    return f


# --- Individual maps: the oblique wrapper, two-point and three-point maps, New
# Zealand's grid, Gauss-Schreiber, Laborde, Spilhaus, IMW polyconic ---------


def rotate(phip, lam, phi):
    """Latitude and longitude about a new pole at latitude phip on the
    meridian lam = pi (the standard oblique rotation, Snyder eqs. 5-7, 5-8),
    from the rotated unit vector."""
    X = cos(phi) * sin(lam)
    Y = sin(phip) * cos(phi) * cos(lam) + cos(phip) * sin(phi)
    Z = sin(phip) * sin(phi) - cos(phip) * cos(phi) * cos(lam)
    return atan2(X, Y), atan2(Z, sqrt(X**2 + Y**2))


def ob_tran(inner, phip_deg, lamp_deg, shift_deg=0):
    """The inner map of the rotated graticule; shift_deg turns the globe
    about its axis first (the pole at geographic longitude lon_0 + 180 -
    shift)."""
    phip = mpmath.radians(F(phip_deg))
    lamp = mpmath.radians(F(lamp_deg))
    shift = mpmath.radians(F(shift_deg))

    def f(lam, phi):
        lr, pr = rotate(phip, lam + shift, phi)
        lr = lr + lamp
        lr = (lr + pi) % (2 * pi) - pi
        return inner(lr, pr)

    return f


def pole_of_two_points(l1, p1, l2, p2):
    """The pole of the great circle through two points, on the side that
    Snyder's formulas (9-1, 9-2) choose."""
    l1, p1, l2, p2 = (mpmath.radians(F(v)) for v in (l1, p1, l2, p2))
    lp = atan2(cos(p1) * sin(p2) * cos(l1) - sin(p1) * cos(p2) * cos(l2),
               sin(p1) * cos(p2) * sin(l2) - cos(p1) * sin(p2) * sin(l1))
    pp = atan(-cos(lp - l1) / tan(p1))
    return lp, pp


def pole_of_centre(lc, pc, alpha):
    lc, pc, al = (mpmath.radians(F(v)) for v in (lc, pc, alpha))
    return lc + atan2(-cos(al), -sin(al) * sin(pc)), asin(cos(pc) * sin(al))


def nzmg(lam, phi):
    B = [mpmath.mpc(F(a), F(b)) for a, b in [("0.7557853228", "0"), ("0.249204646", "0.003371507"),
                                             ("-0.001541739", "0.04105856"), ("-0.10162907", "0.01727609"),
                                             ("-0.26623489", "-0.36249218"), ("-0.6870983", "-1.1651967")]]
    TPSI = [F(v) for v in ("0.6399175073", "-0.1358797613", "0.063294409", "-0.02526853", "0.0117879",
                           "-0.0055161", "0.0026906", "-0.001333", "0.00067", "-0.00034")]
    # Latitude offset in units of 1e5 arc-seconds.
    d = (phi - mpmath.radians(-41)) * 180 * 3600 / pi / 100000
    psi = sum(c * d ** (i + 1) for i, c in enumerate(TPSI))
    z = mpmath.mpc(psi, lam)
    w = sum(b * z ** (i + 1) for i, b in enumerate(B))
    return w.imag, w.real


def great_circle(l1, p1, l2, p2):
    """Arc length between two points (haversine, exact at any separation)."""
    h = sin((p2 - p1) / 2) ** 2 + cos(p1) * cos(p2) * sin((l2 - l1) / 2) ** 2
    return 2 * asin(sqrt(min(h, mpf(1))))


def tpeqd(lat1, lon1, lat2, lon2):
    """Snyder's two-point equidistant (eqs. 20-17 to 20-19 in the form of the
    projection's frame): x along the line from point 1 to point 2, its
    origin midway, y by the triangle's height on the side of the line."""
    p1, l1, p2, l2 = (mpmath.radians(F(v)) for v in (lat1, lon1, lat2, lon2))
    lm = (l1 + l2) / 2
    l1, l2 = l1 - lm, l2 - lm
    z0 = great_circle(l1, p1, l2, p2)
    v1 = (cos(p1) * cos(l1), cos(p1) * sin(l1), sin(p1))
    v2 = (cos(p2) * cos(l2), cos(p2) * sin(l2), sin(p2))
    nrm = (v1[1] * v2[2] - v1[2] * v2[1], v1[2] * v2[0] - v1[0] * v2[2], v1[0] * v2[1] - v1[1] * v2[0])

    def f(lam, phi):
        z1 = great_circle(l1, p1, lam, phi)
        z2 = great_circle(l2, p2, lam, phi)
        x = (z1**2 - z2**2) / (2 * z0)
        h = 4 * z0**2 * z2**2 - (z0**2 - z1**2 + z2**2) ** 2
        y = sqrt(max(h, mpf(0))) / (2 * z0)
        v = (cos(phi) * cos(lam), cos(phi) * sin(lam), sin(phi))
        side = sum(a * b for a, b in zip(nrm, v))
        return x, (y if side >= 0 else -y)

    return f


def chamb(lat1, lon1, lat2, lon2, lat3, lon3, lon0=0):
    """Chamberlin trimetric: the mean of the three intersections of circles
    drawn about the three control points' places with radii their
    distances (the plane triangle of the control points' arcs)."""
    pts = [(mpmath.radians(F(lo - lon0)), mpmath.radians(F(la))) for la, lo in
           ((lat1, lon1), (lat2, lon2), (lat3, lon3))]

    def arc(a, b):
        return great_circle(a[0], a[1], b[0], b[1])

    def az(a, b):
        return atan2(cos(b[1]) * sin(b[0] - a[0]), cos(a[1]) * sin(b[1]) - sin(a[1]) * cos(b[1]) * cos(b[0] - a[0]))

    def wrap(v):
        return (v + pi) % (2 * pi) - pi

    # The layout puts point 3 on the clockwise side of the line from point 1
    # to point 2; points given in the other turn are drawn on the mirror
    # image of the globe and mirrored back across that line.
    mirrored = wrap(az(pts[0], pts[2]) - az(pts[0], pts[1])) < 0
    if mirrored:
        pts = [(-lo, la) for lo, la in pts]

    r = [arc(pts[i], pts[(i + 1) % 3]) for i in range(3)]
    own_az = [az(pts[i], pts[(i + 1) % 3]) for i in range(3)]
    beta0 = acos((r[0] ** 2 + r[2] ** 2 - r[1] ** 2) / (2 * r[0] * r[2]))
    beta1 = acos((r[0] ** 2 + r[1] ** 2 - r[2] ** 2) / (2 * r[0] * r[1]))
    beta2 = pi - beta0
    px, py = r[2] * cos(beta0) - r[0] / 2, 2 * r[2] * sin(beta0)

    def f(lam, phi):
        x, y = g(-lam if mirrored else lam, phi)
        return x, (py - y if mirrored else y)

    def g(lam, phi):
        p = (lam, phi)
        d = [arc(pts[i], p) for i in range(3)]
        for i in range(3):
            if d[i] == 0:
                return ((-r[0] / 2, r[2] * sin(beta0)), (r[0] / 2, r[2] * sin(beta0)),
                        (r[2] * cos(beta0) - r[0] / 2, mpf(0)))[i]
        a = []
        for i in range(3):
            j = (i + 1) % 3
            v = acos(max(-1, min(1, (d[i] ** 2 + r[i] ** 2 - d[j] ** 2) / (2 * d[i] * r[i]))))
            if wrap(az(pts[i], p) - own_az[i]) < 0:
                v = -v
            a.append(v)
        a[1] = beta1 - a[1]
        a[2] = beta2 - a[2]
        x = (px + d[0] * cos(a[0]) - d[1] * cos(a[1]) + d[2] * cos(a[2])) / 3
        y = (py - d[0] * sin(a[0]) - d[1] * sin(a[1]) + d[2] * sin(a[2])) / 3
        return x, y

    return f


def conformal_lat(phi, e):
    return 2 * atan(tan(pi / 4 + phi / 2) * ((1 - e * sin(phi)) / (1 + e * sin(phi))) ** (e / 2)) - half_pi


def gstmerc(lat0_deg, k0, es):
    """Gauss-Schreiber: the ellipsoid conformally on a sphere (Gauss's
    latitude with exponent n1), then the spherical transverse Mercator."""
    es, k0 = F(es), F(k0)
    e = sqrt(es)
    p0 = mpmath.radians(F(lat0_deg))
    n1 = sqrt(1 + es * cos(p0) ** 4 / (1 - es))
    pc = asin(sin(p0) / n1)
    c = isometric_lat(pc, 0) - n1 * isometric_lat(p0, e)
    n2 = k0 * sqrt(1 - es) / (1 - es * sin(p0) ** 2)

    def f(lam, phi):
        L = n1 * lam
        Ls = c + n1 * isometric_lat(phi, e)
        s = sin(L) / mpmath.cosh(Ls)
        return n2 * mpmath.atanh(s), n2 * (atan(mpmath.sinh(Ls) / cos(L)) - pc)

    return f


def labrd(lat0_deg, azi_deg, k0, es):
    """Laborde's oblique Mercator, by its published series about the
    centre (the series is the projection's definition)."""
    es, k0 = F(es), F(k0)
    e = sqrt(es)
    p0 = mpmath.radians(F(lat0_deg))
    azi = mpmath.radians(F(azi_deg))
    sinp = sin(p0)
    t = 1 - es * sinp**2
    N = 1 / sqrt(t)
    Rr = (1 - es) * N / t
    krg = k0 * sqrt(N * Rr)
    p0s = atan(sqrt(Rr / N) * tan(p0))
    A = sinp / sin(p0s)
    C = e * A / 2 * log((1 + e * sinp) / (1 - e * sinp)) - A * log(tan(pi / 4 + p0 / 2)) + log(tan(pi / 4 + p0s / 2))
    b = 1 / (12 * krg**2)
    ca = (1 - cos(2 * azi)) * b
    cb = sin(2 * azi) * b

    def f(lam, phi):
        ps = 2 * (atan(mpmath.exp(C + A * log(tan(phi / 2 + pi / 4)) - A * e / 2 * log((1 + e * sin(phi)) / (1 - e * sin(phi))))) - pi / 4)
        c, s = cos(ps), sin(ps)
        L = lam**2
        I4 = A * c
        I5 = A**3 * c * (c**2 - s**2) / 6
        I6 = A**5 * c * (5 * c**4 + s**2 * (s**2 - 18 * c**2)) / 120
        I2 = s * A / 2 * A * c
        I3 = (5 * c**2 - s**2) * A**2 * I2 / 12
        x = lam * krg * (I4 + L * (I5 + L * I6))
        y = krg * (ps - p0s + L * (I2 + L * I3))
        V1 = 3 * x * y**2 - x**3
        V2 = y**3 - 3 * x**2 * y
        return x + ca * V1 + cb * V2, y + ca * V2 - cb * V1

    return f


def spilhaus(es=0, k=1):
    """The Spilhaus world-ocean map: the globe turned about the default
    centre and azimuth (on the conformal sphere), Adams' world in a square
    II with its elliptic integral by the published Chebyshev series, turned
    by 45 degrees in the plane."""
    es = F(es)
    e = sqrt(es)
    pc = mpmath.radians(F("-49.56371678"))
    al = mpmath.radians(F("40.17823482"))
    chi = conformal_lat(pc, e) if es else pc
    sa = -cos(chi) * cos(al)
    ca = sqrt(1 - sa**2)
    l0 = atan2(tan(al), -sin(chi))
    beta = atan2(-sin(al), -tan(chi)) + pi
    factor = k * (cos(pc) / sqrt(1 - es * sin(pc) ** 2)) / cos(chi)
    rot = pi / 4
    CH = [F(v) for v in ("-8.58691003636495e-07", "2.02692115653689e-07", "3.12960480765314e-05",
                         "5.30394739921063e-05", "-0.0012804644680613", "-0.00575574836830288",
                         "0.0914203033408211")]

    def ell(u):
        y = 2 * (u * 2 / pi) ** 2 - 1
        b1 = b2 = mpf(0)
        for c in CH:
            b1, b2 = 2 * y * b1 - b2 + c, b1
        return u * (y * b1 - b2 + F("1.09587285415519"))

    def wrap(v):
        return (v + pi) % (2 * pi) - pi

    def adams(lam, phi):
        s = tan(phi / 2)
        q = sin(lam / 2) * sqrt(1 - s**2)
        a, b = acos(s), acos(max(-1, min(1, q)))
        m = asin(sqrt(min(cos(a + b), 0) + 1))
        if s + q < 0:
            m = -m
        n = asin(sqrt(abs(1 - max(cos(b - a), 0))))
        if s < q:
            n = -n
        return (ell(m) - ell(n)) / sqrt(2), (ell(m) + ell(n)) / sqrt(2)

    def f(lam, phi):
        if es:
            phi = conformal_lat(phi, e)
        d = wrap(lam - l0)
        pa = asin(sin(phi) * sa - cos(d) * cos(phi) * ca)
        la = atan2(cos(phi) * sin(d), cos(d) * cos(phi) * sa + sin(phi) * ca)
        x0, y0 = adams(wrap(beta + la), pa)
        return -factor * (x0 * cos(rot) + y0 * sin(rot)), -factor * (y0 * cos(rot) - x0 * sin(rot))

    return f


def imw_p(lat1_deg, lat2_deg, lon1_deg, es):
    """The International Map of the World's modified polyconic: each
    parallel a circle of the radius of its cone, placed between the two
    edge parallels by its meridian distance (the published construction)."""
    es = F(es)
    p1, p2 = sorted((mpmath.radians(F(lat1_deg)), mpmath.radians(F(lat2_deg))))
    l1 = mpmath.radians(F(lon1_deg))

    def radius(p):
        return 1 / (tan(p) * sqrt(1 - es * sin(p) ** 2))

    def edge(p):
        if p == 0:
            return l1, mpf(0), mpf(0), mpf(0)
        Rr = radius(p)
        Fv = l1 * sin(p)
        return Rr * sin(Fv), Rr * (1 - cos(Fv)), Rr, sin(p)

    x1, y1, r1, s1 = edge(p1)
    x2, T2, r2, s2 = edge(p2)
    m1, m2 = meridian_distance(p1, es), meridian_distance(p2, es)
    t, s = m2 - m1, x2 - x1
    y2 = y1 + sqrt(t**2 - s**2)
    c2 = y2 - T2
    P = (y1 * m2 - m1 * y2) / t
    Q = (y2 - y1) / t
    PP = (x1 * m2 - x2 * m1) / t
    QP = (x2 - x1) / t

    def f(lam, phi):
        if phi == 0:
            return lam, mpf(0)
        m = meridian_distance(phi, es)
        xa = PP + QP * m
        Rr = radius(phi)
        if Rr**2 - xa**2 < 0:
            return None
        C = sqrt(Rr**2 - xa**2) * (-1 if phi < 0 else 1)
        if p2 == 0:
            xb, yb = lam, c2
        else:
            xb, yb = r2 * sin(lam * s2), c2 + r2 * (1 - cos(lam * s2))
        if p1 == 0:
            xc, yc = lam, mpf(0)
        else:
            xc, yc = r1 * sin(lam * s1), r1 * (1 - cos(lam * s1))
        D = (xb - xc) / (yb - yc)
        C = P + m * Q + C - Rr
        B = xc + D * (Rr + C - yc)
        disc = Rr**2 * (1 + D**2) - B**2
        if disc < 0:
            return None
        x = (B - D * sqrt(disc)) / (1 + D**2) if phi > 0 else (B + D * sqrt(disc)) / (1 + D**2)
        if Rr**2 - x**2 < 0:
            return None
        w = sqrt(Rr**2 - x**2) * (-1 if phi > 0 else 1)
        return x, Rr + C + w

    return f
