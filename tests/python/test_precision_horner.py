"""The horner step against its polynomials evaluated exactly (in rationals),
for random degrees, origins and coefficients in real and complex mode; the
real mode's iterative inverse round trip; and complex mode without inv_c
having no inverse."""

import math
import random
from fractions import Fraction

import numpy as np
import pytest
import tervane

from projection_oracle import MM, report, rng_for


def real_value(coefs, d, a, b):
    """sum_i b^i sum_j coefs[o(i) + j] a^j, o(i) = i (d + 1) - i (i - 1) / 2."""
    total = Fraction(0)
    for i in range(d + 1):
        o = i * (d + 1) - i * (i - 1) // 2
        total += Fraction(b) ** i * sum(Fraction(coefs[o + j]) * Fraction(a) ** j for j in range(d + 1 - i))
    return total


def complex_value(coefs, d, e, n):
    """W = sum_k (C[2k] + i C[2k+1]) z^k, z = n + i e: (Re W, Im W)."""
    zr, zi = Fraction(n), Fraction(e)
    wr, wi = Fraction(0), Fraction(0)
    for k in range(d, -1, -1):
        wr, wi = wr * zr - wi * zi + Fraction(coefs[2 * k]), wr * zi + wi * zr + Fraction(coefs[2 * k + 1])
    return wr, wi


def fmt(values):
    return ",".join(repr(v) for v in values)


def real_case(seed):
    """A near-identity map of metres about an origin, the kind a grid of local
    corrections is fitted with: small curvature, dominated by scale 1."""
    rng = random.Random(f"horner-real/{seed}")
    d = rng.randint(1, 5)
    n = (d + 1) * (d + 2) // 2
    origin = (rng.uniform(-1e5, 1e5), rng.uniform(-1e5, 1e5))
    scale = 2e4  # the half-width of the region, in metres
    u = [0.0] * n
    v = [0.0] * n
    u[0], v[0] = rng.uniform(-1e5, 1e5), rng.uniform(-1e5, 1e5)
    u[1], v[1] = 1 + rng.uniform(-1e-3, 1e-3), 1 + rng.uniform(-1e-3, 1e-3)
    for i in range(d + 1):
        o = i * (d + 1) - i * (i - 1) // 2
        for j in range(d + 1 - i):
            if i + j >= 2 or (i, j) == (1, 0):
                u[o + j] = round(rng.uniform(-1, 1) * 1e-3 / scale ** (i + j - 1), 20)
                v[o + j] = round(rng.uniform(-1, 1) * 1e-3 / scale ** (i + j - 1), 20)
    pipe = f"+proj=horner +deg={d} +fwd_origin={origin[0]!r},{origin[1]!r} +fwd_u={fmt(u)} +fwd_v={fmt(v)}"
    if seed % 2:
        pipe += " +inv_tolerance=1e-9"  # else the default of a millimetre
    pts = [(origin[0] + rng.uniform(-scale, scale), origin[1] + rng.uniform(-scale, scale)) for _ in range(40)]
    pts.append(origin)
    return pipe, d, origin, u, v, pts


def run(pipe, xs, ys, direction="FORWARD"):
    t = tervane.Transformer.from_pipeline(pipe)
    a, b = t.transform(np.array(xs, dtype=float), np.array(ys, dtype=float), direction=direction)
    return np.asarray(a), np.asarray(b)


@pytest.mark.parametrize("seed", range(6))
def test_real_forward_and_iterative_inverse(seed):
    pipe, d, origin, u, v, pts = real_case(seed)
    fx, fy = run(pipe, [p[0] for p in pts], [p[1] for p in pts])
    bad = []
    for (x, y), gx, gy in zip(pts, fx, fy):
        dx, dy = Fraction(x) - Fraction(origin[0]), Fraction(y) - Fraction(origin[1])
        wx, wy = float(real_value(u, d, dx, dy)), float(real_value(v, d, dy, dx))
        if not math.hypot(gx - wx, gy - wy) <= MM:
            bad.append(f"{pipe} ({x!r}, {y!r}): ({gx!r}, {gy!r}), want ({wx!r}, {wy!r})")
    bx, by = run(pipe, fx, fy, "INVERSE")
    for (x, y), gx, gy in zip(pts, bx, by):
        if not math.hypot(gx - x, gy - y) <= MM:
            bad.append(f"{pipe} inverse of the image of ({x!r}, {y!r}): ({gx!r}, {gy!r})")
    assert not bad, report(bad)


@pytest.mark.parametrize("seed", range(4))
def test_complex_forward_and_no_inverse_without_inv_c(seed):
    rng = rng_for("horner-complex", seed)
    d = rng.randint(1, 6)
    c = [round(rng.uniform(-1, 1) * (1e5 if k < 2 else 10.0 ** (-3 * (k // 2 - 1))), 12) for k in range(2 * d + 2)]
    origin = (rng.uniform(-1e5, 1e5), rng.uniform(-1e5, 1e5))
    uneg, vneg = rng.random() < 0.5, rng.random() < 0.5
    pipe = f"+proj=horner +deg={d} +fwd_origin={origin[0]!r},{origin[1]!r} +fwd_c={fmt(c)}"
    pipe += " +uneg" * uneg + " +vneg" * vneg
    pts = [(origin[0] + rng.uniform(-1e4, 1e4), origin[1] + rng.uniform(-1e4, 1e4)) for _ in range(30)]
    fx, fy = run(pipe, [p[0] for p in pts], [p[1] for p in pts])
    bad = []
    for (x, y), gx, gy in zip(pts, fx, fy):
        e = Fraction(x) - Fraction(origin[0])
        n = Fraction(y) - Fraction(origin[1])
        wr, wi = complex_value(c, d, -e if uneg else e, -n if vneg else n)
        if not math.hypot(gx - float(wi), gy - float(wr)) <= MM:
            bad.append(f"{pipe} ({x!r}, {y!r}): ({gx!r}, {gy!r}), want ({float(wi)!r}, {float(wr)!r})")
    assert not bad, report(bad)
    # The polynomial has d roots; without inv_c no inverse is offered.
    t = tervane.Transformer.from_pipeline(pipe)
    with pytest.raises(tervane.ProjError):
        t.transform(float(fx[0]), float(fy[0]), direction="INVERSE", errcheck=True)
    # With inv_c the given polynomial is the inverse.
    ci = [round(rng.uniform(-1, 1), 9) for _ in range(2 * d + 2)]
    inv = tervane.Transformer.from_pipeline(pipe + f" +inv_c={fmt(ci)} +inv_origin=3,4")
    gx, gy = inv.transform(10.0, 20.0, direction="INVERSE")
    wr, wi = complex_value(ci, d, (-1 if uneg else 1) * Fraction(7), (-1 if vneg else 1) * Fraction(16))
    assert math.hypot(gx - float(wi), gy - float(wr)) <= 1e-9
