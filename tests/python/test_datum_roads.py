"""CRSs that the registry does not know (PROJ strings, WKT of unnamed
datums) relate to WGS 84 as their own step does: without a shift they keep
WGS 84's latitude, longitude and ellipsoidal height, a geocentric CRS's X, Y,
Z being those of that position on its own ellipsoid, in its own unit and
about its own prime meridian; with a towgs84 list (zeros on another
ellipsoid than WGS 84's included) they go through WGS 84's X, Y, Z.

The oracle below knows nothing of the library's operations: it converts
between geographic and geocentric coordinates and applies the Helmert
transformation in 50-digit arithmetic, from the textbook formulas, with the
ellipsoid, datum, unit and prime-meridian tables written out from their
published definitions. Every road must agree with it: the direct one, the
one through EPSG:4979, both directions, and the CRS read back from its own
PROJ string and WKT."""

import math
import random

import mpmath
import pytest

import tervane
from datum_oracle import Ellps, exact_geodetic, to_cartesian
from grid_files import search_only, write_ntv2

T = tervane.Transformer
mp = mpmath.mp
mp.dps = 50
DEG = mp.pi / 180
ARCSEC = mp.pi / (180 * 3600)


@pytest.fixture(autouse=True)
def no_grids(tmp_path, monkeypatch):
    # The grids of NAD27 and potsdam are optional: absent, those datums have
    # no shift to WGS 84.
    search_only(monkeypatch, tmp_path)


# ---- the tables, from their published definitions ------------------------------

ELLIPSOIDS = {  # a, and rf or ("b", b); None for a sphere
    "MERIT": (6378137.0, 298.257), "SGS85": (6378136.0, 298.257), "GRS80": (6378137.0, 298.257222101),
    "IAU76": (6378140.0, 298.257), "airy": (6377563.396, 299.3249646), "APL4.9": (6378137.0, 298.25),
    "NWL9D": (6378145.0, 298.25), "mod_airy": (6377340.189, ("b", 6356034.446)), "andrae": (6377104.43, 300.0),
    "danish": (6377019.2563, 300.0), "aust_SA": (6378160.0, 298.25), "GRS67": (6378160.0, 298.2471674270),
    "GSK2011": (6378136.5, 298.2564151), "bessel": (6377397.155, 299.1528128),
    "bess_nam": (6377483.865, 299.1528128), "clrk66": (6378206.4, ("b", 6356583.8)),
    "clrk80": (6378249.145, 293.4663), "clrk80ign": (6378249.2, 293.4660212936269), "CPM": (6375738.7, 334.29),
    "delmbr": (6376428.0, 311.5), "engelis": (6378136.05, 298.2566), "evrst30": (6377276.345, 300.8017),
    "evrst48": (6377304.063, 300.8017), "evrst56": (6377301.243, 300.8017), "evrst69": (6377295.664, 300.8017),
    "evrstSS": (6377298.556, 300.8017), "fschr60": (6378166.0, 298.3), "fschr60m": (6378155.0, 298.3),
    "fschr68": (6378150.0, 298.3), "helmert": (6378200.0, 298.3), "hough": (6378270.0, 297.0),
    "intl": (6378388.0, 297.0), "krass": (6378245.0, 298.3), "kaula": (6378163.0, 298.24),
    "lerch": (6378139.0, 298.257), "mprts": (6397300.0, 191.0), "new_intl": (6378157.5, ("b", 6356772.2)),
    "plessis": (6376523.0, ("b", 6355863.0)), "PZ90": (6378136.0, 298.25784),
    "SEasia": (6378155.0, ("b", 6356773.3205)), "walbeck": (6376896.0, ("b", 6355834.8467)),
    "WGS60": (6378165.0, 298.3), "WGS66": (6378145.0, 298.25), "WGS72": (6378135.0, 298.26),
    "WGS84": (6378137.0, 298.257223563), "sphere": (6370997.0, None),
}

# Datum: (ellipsoid, shift to WGS 84); a datum of optional grids has none
# when they are absent.
DATUMS = {
    "WGS84": ("WGS84", (0, 0, 0)), "GGRS87": ("GRS80", (-199.87, 74.79, 246.62)), "NAD83": ("GRS80", (0, 0, 0)),
    "NAD27": ("clrk66", None), "potsdam": ("bessel", None), "carthage": ("clrk80ign", (-263.0, 6.0, 431.0)),
    "hermannskogel": ("bessel", (577.326, 90.129, 463.919, 5.137, 1.474, 5.297, 2.4232)),
    "ire65": ("mod_airy", (482.530, -130.596, 564.557, -1.042, -0.214, -0.631, 8.15)),
    "nzgd49": ("intl", (59.47, -5.04, 187.44, 0.47, -0.1, 1.024, -4.5993)),
    "OSGB36": ("airy", (446.448, -125.157, 542.060, 0.1502, 0.2470, 0.8421, -20.4894)),
}

# The datums of the table whose shift is one of the registry's
# transformations of that registry datum to WGS 84: a string of one names
# the registry's relation and is the registry's CRS, on the registry's roads,
# which this oracle does not model. A list of its own (none of the
# registry's) takes its place here.
REGISTRY_RELATIONS = {"GGRS87", "carthage", "hermannskogel", "nzgd49"}

UNITS = {"km": 1000, "m": 1, "dm": 0.1, "cm": 0.01, "mm": 0.001, "kmi": 1852, "in": 0.0254, "ft": 0.3048,
         "yd": 0.9144, "mi": 1609.344, "fath": 1.8288, "ch": 20.1168, "link": 0.201168,
         "us-in": mpmath.mpf(1) / mpmath.mpf("39.37"), "us-ft": mpmath.mpf(1200) / 3937,
         "us-yd": mpmath.mpf(3600) / 3937, "us-ch": mpmath.mpf(79200) / 3937, "us-mi": mpmath.mpf(6336000) / 3937,
         "ind-yd": 0.91439523, "ind-ft": 0.30479841, "ind-ch": 20.11669506}

# Degrees, minutes and seconds east of Greenwich.
PRIME_MERIDIANS = {"greenwich": (0, 0, 0), "lisbon": (-9, 7, 54.862), "paris": (2, 20, 14.025),
                   "bogota": (-74, 4, 51.3), "madrid": (-3, 41, 16.58), "rome": (12, 27, 8.4),
                   "bern": (7, 26, 22.5), "jakarta": (106, 48, 27.79), "ferro": (-17, 40, 0),
                   "brussels": (4, 22, 4.71), "stockholm": (18, 3, 29.8), "athens": (23, 42, 58.815),
                   "oslo": (10, 43, 22.5), "copenhagen": (12, 34, 40.35)}


def dms(d, m, s):
    sign = -1 if d < 0 else 1
    return sign * (abs(mpmath.mpf(d)) + mpmath.mpf(m) / 60 + mpmath.mpf(str(s)) / 3600)


def ellipsoid(a, second):
    """An oracle ellipsoid from a and rf, ("b", b) or None (a sphere)."""
    if isinstance(second, tuple):
        f = 1 - mpmath.mpf(str(second[1])) / mpmath.mpf(str(a))
        return Ellps(a, 1 / f, "ellipsoid")
    return Ellps(a, second, "ellipsoid")


WGS84 = ellipsoid(*ELLIPSOIDS["WGS84"])


# ---- the CRS model and the oracle ----------------------------------------------


class Model:
    """What a CRS says: its kind, ellipsoid, prime meridian (degrees), unit
    (metres or degrees per coordinate unit) and shift to WGS 84 (None, or 3
    or 7 numbers). A geographic CRS without a height axis carries the third
    coordinate as its ellipsoidal height all the same."""

    def __init__(self, text, geocentric, el, pm_deg=0, unit=1, shift=None):
        self.text, self.geocentric, self.el = text, geocentric, el
        self.pm = mpmath.mpf(pm_deg)
        self.unit = mpmath.mpf(unit)
        self.shift = shift

    def __repr__(self):
        return self.text

    def crs(self):
        return tervane.CRS(self.text)


def moves(shift, el):
    """Whether the shift takes coordinates through WGS 84's X, Y, Z: any
    list but zeros on WGS 84's own shape."""
    if shift is None:
        return False
    return any(v != 0 for v in shift) or not (el.a == WGS84.a and abs(el.es - WGS84.es) < mpmath.mpf("1e-15"))


def helmert(xyz, shift, inverse=False):
    """Position-vector Helmert as IOGP writes it (method 9606: the
    small-angle rotation matrix); seven numbers in metres, arc-seconds and
    parts per million, or three translations. Backwards, the exact inverse of
    that formula."""
    t = [mpmath.mpf(str(v)) for v in shift[:3]]
    if len(shift) == 3:
        return tuple(xyz[i] - t[i] if inverse else xyz[i] + t[i] for i in range(3))
    rx, ry, rz = (mpmath.mpf(str(v)) * ARCSEC for v in shift[3:6])
    mu = 1 + mpmath.mpf(str(shift[6])) * mpmath.mpf("1e-6")
    r = mpmath.matrix([[1, -rz, ry], [rz, 1, -rx], [-ry, rx, 1]])
    if not inverse:
        v = r * mpmath.matrix(list(xyz))
        return tuple(t[i] + mu * v[i] for i in range(3))
    v = mpmath.lu_solve(r, mpmath.matrix([(xyz[i] - t[i]) / mu for i in range(3)]))
    return tuple(v[i] for i in range(3))


def to_wgs84(m, c):
    """The CRS's coordinates (always_xy order, its units) to WGS 84
    longitude, latitude (radians, Greenwich) and ellipsoidal height."""
    c = [mpmath.mpf(v) for v in c]
    if m.geocentric:
        lam, phi, h = exact_geodetic(*(v * m.unit for v in c), m.el)
    else:
        lam, phi, h = c[0] * m.unit * DEG, c[1] * m.unit * DEG, c[2]
    lam += m.pm * DEG
    if moves(m.shift, m.el):
        return exact_geodetic(*helmert(to_cartesian(lam, phi, h, m.el), m.shift), WGS84)
    return lam, phi, h


def from_wgs84(m, lam, phi, h):
    if moves(m.shift, m.el):
        lam, phi, h = exact_geodetic(*helmert(to_cartesian(lam, phi, h, WGS84), m.shift, inverse=True), m.el)
    lam -= m.pm * DEG
    if m.geocentric:
        return tuple(v / m.unit for v in to_cartesian(lam, phi, h, m.el))
    lam = (lam + mp.pi) % (2 * mp.pi) - mp.pi
    return lam / DEG / m.unit, phi / DEG / m.unit, h


def differs(m, got, want):
    """How far a result lies from the oracle's, against the tolerances
    (1e-9 degrees, 1 mm): above 1 means too far."""
    if not all(math.isfinite(v) for v in got[:3]):
        return math.inf
    if m.geocentric:
        return float(max(abs(mpmath.mpf(g) - w) for g, w in zip(got, want)) * m.unit / mpmath.mpf("0.001"))
    dlon = (mpmath.mpf(got[0]) - want[0]) * m.unit
    dlon = (dlon + 180) % 360 - 180
    worst = max(abs(dlon), abs(mpmath.mpf(got[1]) - want[1]) * m.unit) / mpmath.mpf("1e-9")
    return float(max(worst, abs(mpmath.mpf(got[2]) - want[2]) / mpmath.mpf("0.001")))


# ---- the generated CRSs ----------------------------------------------------------


def random_shift(rng):
    return rng.choice([None, (0, 0, 0),
                       tuple(round(rng.uniform(-500, 500), 3) for _ in range(3)),
                       tuple(round(rng.uniform(-500, 500), 3) for _ in range(3))
                       + tuple(round(rng.uniform(-10, 10), 4) for _ in range(3)) + (round(rng.uniform(-20, 20), 4),)])


def shift_text(shift):
    return "" if shift is None else " +towgs84=" + ",".join(repr(v) for v in shift)


def proj_model(rng):
    """A geographic or geocentric CRS from a PROJ string: any ellipsoid or
    datum of the tables or given by numbers, any towgs84 list, prime
    meridian and (geocentric) unit."""
    geocentric = rng.random() < 0.5
    words = [rng.choice(["+proj=geocent", "+proj=cart"]) if geocentric
             else rng.choice(["+proj=longlat", "+proj=latlong", "+proj=lonlat"])]
    how = rng.choice(["ellps", "ellps", "datum", "numbers"])
    shift = None
    if how == "ellps":
        name = rng.choice(sorted(ELLIPSOIDS))
        words.append(f"+ellps={name}")
        el = ellipsoid(*ELLIPSOIDS[name])
        shift = random_shift(rng)
    elif how == "datum":
        name = rng.choice(sorted(DATUMS))
        words.append(f"+datum={name}")
        el = ellipsoid(*ELLIPSOIDS[DATUMS[name][0]])
        shift = DATUMS[name][1]
        if rng.random() < 0.2 or name in REGISTRY_RELATIONS:
            shift = random_shift(rng) or shift  # its own list takes the datum's place
            while name in REGISTRY_RELATIONS and shift == DATUMS[name][1]:
                shift = random_shift(rng) or shift
    else:
        a = round(rng.uniform(6370000, 6380000), 3)
        form = rng.choice(["rf", "b", "R"])
        if form == "rf":
            rf = round(rng.uniform(250, 320), 6)
            words.append(f"+a={a!r} +rf={rf!r}")
            el = ellipsoid(a, rf)
        elif form == "b":
            b = round(a * (1 - 1 / rng.uniform(250, 320)), 3)
            words.append(f"+a={a!r} +b={b!r}")
            el = ellipsoid(a, ("b", b))
        else:
            words.append(f"+R={a!r}")
            el = ellipsoid(a, None)
        shift = random_shift(rng)
    words.append(shift_text(shift) if how != "datum" or shift != DATUMS[words[-1][7:]][1] else "")
    pm = 0
    r = rng.random()
    if r < 0.3:
        name = rng.choice(sorted(PRIME_MERIDIANS))
        words.append(f"+pm={name}")
        pm = dms(*PRIME_MERIDIANS[name])
    elif r < 0.45:
        pm = rng.choice([0.0000001, 2.5, -3.25, round(rng.uniform(-20, 20), 6)])
        words.append(f"+pm={pm!r}")
    unit = 1
    if geocentric:
        r = rng.random()
        if r < 0.5:
            name = rng.choice(sorted(UNITS))
            words.append(f"+units={name}")
            unit = UNITS[name]
        elif r < 0.65:
            unit = rng.choice([2, 0.5, 1000.0, 0.3048])
            words.append(f"+to_meter={unit!r}")
    text = " ".join(w for w in words if w) + " +type=crs"
    return Model(text, geocentric, el, pm, unit, shift)


def wkt_model(rng):
    """A geographic (2D or 3D) or geocentric CRS of an unnamed datum in WKT2
    or WKT1: an ellipsoid given by numbers, a prime meridian in degrees or
    grads, angles in degrees or grads, geocentric lengths in another unit,
    and in WKT1 perhaps a TOWGS84."""
    a = round(rng.uniform(6370000, 6380000), 3)
    rf = round(rng.uniform(250, 320), 6)
    el = ellipsoid(a, rf)
    geocentric = rng.random() < 0.4
    pm_deg = rng.choice([0, 0, 2.5, -17.6666666667, round(rng.uniform(-30, 30), 6)])
    if rng.random() < 0.5:
        # WKT2: units everywhere they may be.
        grads = rng.random() < 0.4
        angle = 'ANGLEUNIT["grad",0.015707963267948967]' if grads else 'ANGLEUNIT["degree",0.0174532925199433]'
        pm_value = repr(pm_deg / 0.9) if grads else repr(pm_deg)
        datum = (f'DATUM["unnamed",ELLIPSOID["unnamed",{a!r},{rf!r},LENGTHUNIT["metre",1]]],'
                 f'PRIMEM["unnamed",{pm_value},{angle}]')
        if geocentric:
            name, factor = rng.choice([("metre", 1), ("kilometre", 1000), ("foot", 0.3048), ("US survey foot",
                                                                                        1200 / 3937)])
            unit = f'LENGTHUNIT["{name}",{factor!r}]'
            text = (f'GEODCRS["unnamed",{datum},CS[Cartesian,3],AXIS["(X)",geocentricX,{unit}],'
                    f'AXIS["(Y)",geocentricY,{unit}],AXIS["(Z)",geocentricZ,{unit}]]')
            return Model(text, True, el, pm_deg, factor)
        three_d = rng.random() < 0.5
        axes = (f'AXIS["latitude",north,{angle}],AXIS["longitude",east,{angle}]')
        if three_d:
            axes += ',AXIS["ellipsoidal height (h)",up,LENGTHUNIT["metre",1]]'
        text = f'GEOGCRS["unnamed",{datum},CS[ellipsoidal,{3 if three_d else 2}],{axes}]'
        return Model(text, False, el, pm_deg, 0.9 if grads else 1)
    # WKT1: the prime meridian and angles in degrees.
    shift = random_shift(rng)
    towgs84 = "" if shift is None else ",TOWGS84[" + ",".join(repr(v) for v in (shift + (0,) * (7 - len(shift)))) + "]"
    datum = f'DATUM["unnamed",SPHEROID["unnamed",{a!r},{rf!r}]{towgs84}],PRIMEM["unnamed",{pm_deg!r}]'
    if geocentric:
        name, factor = rng.choice([("metre", 1), ("kilometre", 1000), ("foot", 0.3048)])
        text = (f'GEOCCS["unnamed",{datum},UNIT["{name}",{factor!r}],AXIS["X",OTHER],AXIS["Y",EAST],'
                f'AXIS["Z",NORTH]]')
        return Model(text, True, el, pm_deg, factor, shift)
    text = f'GEOGCS["unnamed",{datum},UNIT["degree",0.0174532925199433]]'
    return Model(text, False, el, pm_deg, 1, shift)


WGS84_CRSS = {
    "EPSG:4326": Model("EPSG:4326", False, WGS84),
    "EPSG:4979": Model("EPSG:4979", False, WGS84),
    "EPSG:4978": Model("EPSG:4978", True, WGS84),
}


def models(seed, count):
    rng = random.Random(seed)
    return [wkt_model(rng) if rng.random() < 0.25 else proj_model(rng) for _ in range(count)]


def start_point(rng, m):
    """A WGS 84 position and the CRS's coordinates of it."""
    lam = mpmath.mpf(rng.uniform(-179, 179)) * DEG
    phi = mpmath.mpf(rng.uniform(-80, 80)) * DEG
    h = mpmath.mpf(rng.uniform(-200, 3000))
    return tuple(float(v) for v in from_wgs84(m, lam, phi, h))


def run(transformer, c, **kwargs):
    return transformer.transform(*c, **kwargs)


# ---- the checks ------------------------------------------------------------------


def test_the_issue_examples():
    intl = tervane.CRS("+proj=geocent +ellps=intl +type=crs")
    xyz = T.from_crs("EPSG:4979", intl).transform(50, 10, 0)
    assert xyz == pytest.approx((4045649.321, 713357.130, 4862882.427), abs=1e-3)
    km = T.from_crs("EPSG:4979", tervane.CRS("+proj=geocent +ellps=intl +units=km +type=crs")).transform(50, 10, 0)
    assert km == pytest.approx(tuple(v / 1000 for v in xyz), abs=1e-6)
    assert T.from_crs(intl, "EPSG:4979").transform(*xyz) == pytest.approx((50, 10, 0), abs=1e-9)
    # Three roads to a geocentric CRS with zeros on Bessel's ellipsoid: one point.
    zeros = "+proj=geocent +ellps=bessel +towgs84=0,0,0"
    a = T.from_crs(tervane.CRS("+proj=longlat +ellps=intl +type=crs"), tervane.CRS(zeros + " +units=km +type=crs"),
                   always_xy=True).transform(10, 50, 0)
    b = T.from_crs(tervane.CRS("+proj=longlat +ellps=intl +type=crs"), tervane.CRS(zeros + " +type=crs"),
                   always_xy=True).transform(10, 50, 0)
    c = T.from_crs("EPSG:4326", tervane.CRS(zeros + " +type=crs"), always_xy=True).transform(10, 50, 0)
    assert tuple(v * 1000 for v in a) == pytest.approx(c, abs=1e-3)
    assert b == pytest.approx(c, abs=1e-3)
    # A datum of absent optional grids is its ellipsoid without a shift.
    for datum, ellps in (("potsdam", "bessel"), ("NAD27", "clrk66")):
        g = T.from_crs("EPSG:4326", tervane.CRS(f"+proj=geocent +datum={datum} +type=crs"), always_xy=True)
        e = T.from_crs("EPSG:4326", tervane.CRS(f"+proj=geocent +ellps={ellps} +type=crs"), always_xy=True)
        assert g.transform(10, 50, 0) == pytest.approx(e.transform(10, 50, 0), abs=1e-3)
    # A side with a shift and one without, on other ellipsoids.
    for source, target, point in [
        ("+proj=longlat +ellps=WGS84 +towgs84=-119.682,307.748,0.06", "+proj=longlat +ellps=clrk66", (10, 50, 0)),
        ("+proj=longlat +ellps=bessel +towgs84=100,200,300", "+proj=longlat +ellps=intl", (10, 50, 0)),
    ]:
        s, t = tervane.CRS(source + " +type=crs"), tervane.CRS(target + " +type=crs")
        direct = T.from_crs(s, t, always_xy=True).transform(*point)
        through = T.from_crs("EPSG:4979", t, always_xy=True).transform(
            *T.from_crs(s, "EPSG:4979", always_xy=True).transform(*point))
        assert direct[:2] == pytest.approx(through[:2], abs=1e-9)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_every_road_agrees_with_the_oracle(seed):
    rng = random.Random(1000 + seed)
    crss = models(seed, 400)
    wrong, checked = [], 0
    to_hub, from_hub = {}, {}
    hub = "EPSG:4979"

    def leg(cache, key, make):
        if key not in cache:
            cache[key] = make()
        return cache[key]

    def note(what, m, got, want, c):
        nonlocal checked
        checked += 1
        d = differs(m, got, want)
        if not d <= 1:
            wrong.append(f"{what}: {c} gives {got}, the oracle {tuple(float(v) for v in want)} ({d:.3g} x tol)")

    for i, a in enumerate(crss):
        b = rng.choice(crss + list(WGS84_CRSS.values()))
        if b is a:
            continue
        pair = f"{a!r} -> {b!r}"
        ca, cb = a.crs(), b.crs()
        p = start_point(rng, a)
        want = from_wgs84(b, *to_wgs84(a, p))
        ab = T.from_crs(ca, cb, always_xy=True)
        got = run(ab, p)
        note(pair, b, got, want, p)
        # Through WGS 84: into it and out of it, both as the oracle says.
        via = run(leg(to_hub, a.text, lambda: T.from_crs(ca, hub, always_xy=True)), p)
        note(f"{a!r} -> {hub}", WGS84_CRSS[hub], via,
             tuple(v / DEG if k < 2 else v for k, v in enumerate(to_wgs84(a, p))), p)
        through = run(leg(from_hub, b.text, lambda: T.from_crs(hub, cb, always_xy=True)), via)
        note(f"{pair} through {hub}", b, through, want, p)
        # Back: the reverse transformer and the inverse direction.
        if all(math.isfinite(v) for v in got):
            back_want = from_wgs84(a, *to_wgs84(b, got))
            note(f"{b!r} -> {a!r}", a, run(T.from_crs(cb, ca, always_xy=True), got), back_want, got)
            note(f"{pair} inverse", a, run(ab, got, direction="INVERSE"), back_want, got)
        # Read back from its own PROJ string and WKT, the CRS takes the same
        # road (a PROJ string writes geographic coordinates in degrees).
        if i % 3 == 0:
            for form in ("PROJ", "WKT2_2019", "WKT1_GDAL")[0 if a.geocentric or a.unit == 1 else 1:]:
                again = tervane.CRS(ca.to_proj4() if form == "PROJ" else ca.to_wkt(form))
                note(f"{pair} read back from {form}", b, run(T.from_crs(again, cb, always_xy=True), p), want, p)
    assert wrong == [], f"{len(wrong)} of {checked} wrong:\n" + "\n".join(wrong[:40])
    assert checked > 2000


@pytest.mark.parametrize("seed", [4, 5])
def test_a_unit_or_prime_meridian_only_rewrites_the_coordinates(seed):
    """A geocentric CRS in another unit about another meridian names the
    same point as the same CRS in metres about Greenwich, from either side."""
    rng = random.Random(seed)
    wrong = []
    for _ in range(60):
        el_name = rng.choice(sorted(ELLIPSOIDS))
        shift = shift_text(random_shift(rng))
        unit = rng.choice(sorted(UNITS))
        pm = rng.choice(sorted(PRIME_MERIDIANS))
        plain = tervane.CRS(f"+proj=geocent +ellps={el_name}{shift} +type=crs")
        dressed = tervane.CRS(f"+proj=geocent +ellps={el_name}{shift} +units={unit} +pm={pm} +type=crs")
        other = rng.choice(["EPSG:4979", "+proj=longlat +ellps=intl +type=crs",
                            "+proj=longlat +ellps=clrk66 +towgs84=-8,160,176 +type=crs"])
        other = tervane.CRS(other) if other.startswith("+") else other
        p = (rng.uniform(-179, 179), rng.uniform(-80, 80), rng.uniform(0, 3000))
        x = T.from_crs(other, plain, always_xy=True).transform(*p)
        y = T.from_crs(other, dressed, always_xy=True).transform(*p)
        # Turn and rescale the dressed coordinates back to metres on Greenwich.
        f, w = float(UNITS[unit]), float(dms(*PRIME_MERIDIANS[pm]) * DEG)
        yx, yy = y[0] * f * math.cos(w) - y[1] * f * math.sin(w), y[0] * f * math.sin(w) + y[1] * f * math.cos(w)
        if math.dist(x, (yx, yy, y[2] * f)) > 1e-3:
            wrong.append(f"{unit} {pm} from {other}: {x} against {(yx, yy, y[2] * f)}")
        back = T.from_crs(dressed, other, always_xy=True).transform(*y)
        if max(abs(back[0] - p[0]), abs(back[1] - p[1])) > 1e-9 or abs(back[2] - p[2]) > 1e-3:
            wrong.append(f"{unit} {pm} back to {other}: {back} against {p}")
    assert wrong == [], "\n".join(wrong)


PROJECTED = ["+proj=utm +zone=32 +ellps=intl", "+proj=tmerc +lon_0=10 +ellps=bessel +towgs84=0,0,0",
             "+proj=lcc +lat_1=45 +lat_2=55 +lon_0=10 +ellps=clrk66 +towgs84=-8,160,176",
             "+proj=merc +ellps=bessel +towgs84=577.326,90.129,463.919,5.137,1.474,5.297,2.4232 +pm=ferro",
             "+proj=utm +zone=32 +datum=potsdam", "+proj=sterea +lat_0=52 +lon_0=5 +ellps=airy +units=ft"]
OTHERS = ["EPSG:4326", "EPSG:4979", "EPSG:4978", "EPSG:32632", "+proj=geocent +ellps=intl +units=km",
          "+proj=longlat +ellps=clrk80ign +pm=paris", "+proj=cart +ellps=bessel +towgs84=1,2,3",
          "+proj=longlat +ellps=GRS80 +towgs84=0,0,0"]


def crs_of(text):
    return text if text.startswith("EPSG:") else tervane.CRS(text + " +type=crs")


@pytest.mark.parametrize("projected", PROJECTED)
def test_projected_and_compound_roads_go_through_wgs84(projected):
    """Between a projected CRS of such a datum and geographic, geocentric and
    WGS 84 CRSs, the direct road is the road through EPSG:4979 and comes
    back; so with heights in a compound CRS."""
    rng = random.Random(projected)
    source = crs_of(projected)
    lon0 = 10.0 if "zone=32" in projected or "lon_0=10" in projected else 5.0
    geographic = T.from_crs("EPSG:4979", source, always_xy=True)
    for other in OTHERS:
        target = crs_of(other)
        direct = T.from_crs(source, target, always_xy=True)
        out = T.from_crs(source, "EPSG:4979", always_xy=True)
        into = T.from_crs("EPSG:4979", target, always_xy=True)
        back = T.from_crs(target, source, always_xy=True)
        for _ in range(5):
            p = geographic.transform(lon0 + rng.uniform(-3, 3), rng.uniform(45, 55), rng.uniform(0, 1000))
            got = direct.transform(*p)
            assert got == pytest.approx(into.transform(*out.transform(*p)), abs=1e-3), other
            assert back.transform(*got) == pytest.approx(p, abs=1e-3), other
            assert direct.transform(*got, direction="INVERSE") == pytest.approx(p, abs=1e-3), other
    # A compound CRS of it with heights taken as they are (gravity-related
    # heights, which no shift carries): back from X, Y, Z to the few
    # millimetres that the height a shift gives moves a point.
    horizontal = tervane.CRS(projected + " +type=crs")
    compound = tervane.CRS('COMPOUNDCRS["c",' + horizontal.to_wkt() + ',VERTCRS["h",VDATUM["v"],CS[vertical,1],'
                           'AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]]]]')
    p = geographic.transform(lon0 + 1, 50, 250)
    for other in ("EPSG:4978", "+proj=geocent +ellps=intl +units=km"):
        target = crs_of(other)
        direct = T.from_crs(compound, target, always_xy=True).transform(*p)
        through = T.from_crs("EPSG:4979", target, always_xy=True).transform(
            *T.from_crs(compound, "EPSG:4979", always_xy=True).transform(*p))
        assert direct == pytest.approx(through, abs=1e-3), other
        back = T.from_crs(target, compound, always_xy=True).transform(*direct)
        assert back[:2] == pytest.approx(p[:2], abs=0.02) and back[2] == pytest.approx(p[2], abs=1e-6)


def test_registry_operations_take_a_geocentric_crs_in_its_own_unit():
    """WKT of EPSG:4978 in kilometres keeps the registry's identifier, and so
    the registry's regional operations: they meet its coordinates in metres."""
    wkt = tervane.CRS("EPSG:4978").to_wkt()
    head, tail = wkt.split("CS[Cartesian,3]")
    km = tervane.CRS(head + "CS[Cartesian,3]" + tail.replace('LENGTHUNIT["metre",1]', 'LENGTHUNIT["kilometre",1000]'))
    to_xyz = T.from_crs("EPSG:4979", "EPSG:4978", always_xy=True)
    metres = T.from_crs("EPSG:4978", "EPSG:4230", always_xy=True)
    kilometres = T.from_crs(km, "EPSG:4230", always_xy=True)
    back = T.from_crs("EPSG:4230", km, always_xy=True)
    for lon, lat in [(-3.7, 40.4), (10.7, 59.9), (23.7, 37.9), (2.3, 48.8), (-8.6, 41.1)]:
        xyz = to_xyz.transform(lon, lat, 0)
        want = metres.transform(*xyz)
        got = kilometres.transform(*(v / 1000 for v in xyz))
        assert got[:2] == pytest.approx(want[:2], abs=1e-11) and got[2] == pytest.approx(want[2], abs=1e-6)
        assert back.transform(*want) == pytest.approx(tuple(v / 1000 for v in xyz), abs=1e-6)


def test_two_crss_of_one_grid_datum_skip_wgs84_where_the_grids_hold(tmp_path):
    """Between two CRSs whose datums have the same grids the grids are not
    applied and undone: inside them that is the road through WGS 84; outside
    them, where no road to WGS 84 exists, the conversion of one datum still
    answers."""
    write_ntv2(tmp_path / "shift.gsb", 45.0, 55.0, 5.0, 15.0, 1.0, 3.6, 7.2, dlat_per_row=0.01, dlon_per_col=0.02)
    grids = "+ellps=GRS80 +nadgrids=shift.gsb +type=crs"
    crss = [tervane.CRS(f"{kind} {grids}") for kind in
            ("+proj=longlat", "+proj=geocent +units=km", "+proj=utm +zone=32 +units=ft")]
    rng = random.Random(7)
    for a in crss:
        for b in crss:
            if a is b:
                continue
            into = T.from_crs("EPSG:4979", a, always_xy=True)
            direct = T.from_crs(a, b, always_xy=True)
            reverse = T.from_crs(b, a, always_xy=True)
            out, back_in = T.from_crs(a, "EPSG:4979", always_xy=True), T.from_crs("EPSG:4979", b, always_xy=True)
            for _ in range(5):
                p = into.transform(rng.uniform(6, 14), rng.uniform(46, 54), rng.uniform(0, 1000))
                got = direct.transform(*p)
                assert got == pytest.approx(back_in.transform(*out.transform(*p)), abs=1e-3)
                assert reverse.transform(*got) == pytest.approx(p, abs=1e-3)
    outside = T.from_crs(crss[0], crss[1], always_xy=True).transform(30, 50, 100, errcheck=True)
    same = T.from_crs(tervane.CRS("+proj=longlat +ellps=GRS80 +type=crs"),
                      tervane.CRS("+proj=geocent +units=km +ellps=GRS80 +type=crs"), always_xy=True)
    assert outside == pytest.approx(same.transform(30, 50, 100), abs=1e-9)
