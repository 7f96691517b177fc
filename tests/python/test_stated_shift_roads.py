"""A CRS that states its own relation to WGS 84 (towgs84, a datum of the
datum table that has one, nadgrids, a grid datum with its grids, TOWGS84 in
WKT1, a BOUNDCRS in WKT2) meets every registry CRS of another datum through
WGS 84: its own shift, then the registry's operations between WGS 84 and
that datum, chosen point by point as between two registry CRSs.

The check builds no operation of its own and asks the factory nothing about
the pair: its oracle is the road through EPSG:4979, two transformers built
apart (the CRS to EPSG:4979, EPSG:4979 to the registry CRS), against which
the direct transformer must agree to a millimetre, heights included, and the
reverse transformer and the inverse direction must bring the point back. A
registry compound CRS's gravity-related heights go with no shift: there the
oracle is the road to its horizontal CRS, the heights taken over as given.
A CRS written as WKT must also transform as the plain PROJ string that
states the same shift (a coordinate-frame rotation is a position-vector one
with its signs turned)."""

import math
import random
import re

import pytest

import tervane
from grid_files import write_ntv2
from test_crs import DHDN_GK3_PRJ
from test_datum_roads import DATUMS, ELLIPSOIDS, REGISTRY_RELATIONS

T = tervane.Transformer
HUB = "EPSG:4979"

# Grids the test writes over the whole world: one of a name of its own, and
# those of the grid datums of the datum table (potsdam, NAD27), which some of
# the registry's operations (DHDN and NAD27 to other datums) name as well.
GRIDS = ("shift_test.gsb", "BETA2007.gsb", "ntv2_0.gsb")


@pytest.fixture(scope="module")
def world_grids(tmp_path_factory):
    folder = tmp_path_factory.mktemp("grids")
    for k, name in enumerate(GRIDS):
        write_ntv2(folder / name, -90.0, 90.0, -180.0, 180.0, 2.0, 1.5 + k, -2.5 + k,
                   dlat_per_row=0.01, dlon_per_col=0.005)
    patch = pytest.MonkeyPatch()
    for name in ("PROJ_LIB", "XDG_DATA_HOME", "HOME"):
        patch.delenv(name, raising=False)
    patch.setenv("PROJ_DATA", str(folder))
    yield
    patch.undo()


# ---- the registry CRSs the CRSs meet ---------------------------------------------

KINDS = ("geographic 2D", "geographic 3D", "geocentric", "projected", "compound")


def kind_of(crs):
    if crs.is_compound:
        return "compound"
    if crs.is_geocentric:
        return "geocentric"
    if crs.is_projected:
        return "projected"
    if crs.is_geographic:
        return "geographic 3D" if len(crs.axis_info) == 3 else "geographic 2D"
    return None


def gravity_heights(crs):
    """A registry compound CRS's horizontal CRS and metres up per unit of its
    gravity-related height (negative for a depth); None for other CRSs."""
    if not crs.is_compound:
        return None
    horizontal, vertical = crs.to_wkt().split("VERTCRS[", 1)
    code = re.findall(r'ID\["EPSG",(\d+)\]', horizontal)[-1]
    axis = re.search(r'AXIS\["[^"]*",\s*(up|down),\s*LENGTHUNIT\["[^"]*",\s*([^\]]+)\]', vertical)
    return f"EPSG:{code}", float(axis.group(2)) * (1 if axis.group(1) == "up" else -1)


def angular(crs):
    """Whether the CRS's first two coordinates are angles (a compound CRS's
    horizontal CRS decides)."""
    if crs.is_compound:
        first = re.search(r"(PROJCRS|GEOGCRS|GEODCRS)", crs.to_wkt().split("COMPOUNDCRS[", 1)[1])
        return first is not None and first.group(1) != "PROJCRS"
    return crs.is_geographic


def registry_pool(rng, per_kind=40):
    """Registry CRSs of every kind whose datum is not WGS 84's, each with an
    area of use, found by trying codes of the ranges CRSs use."""
    pool = {kind: [] for kind in KINDS}
    tries = 0
    while min(len(v) for v in pool.values()) < per_kind and tries < 200000:
        tries += 1
        code = rng.choice([rng.randint(2000, 10999), rng.randint(20000, 32767)])
        try:
            crs = tervane.CRS(f"EPSG:{code}")
        except tervane.CRSError:
            continue
        kind = kind_of(crs)
        area = crs.area_of_use
        if kind is None or len(pool[kind]) >= per_kind or area is None:
            continue
        if "World Geodetic System 1984" in (crs.datum_name or "") or "WGS 84" in crs.name:
            continue
        pool[kind].append(f"EPSG:{code}")
    return pool


_POOL = {}


def pool_of(seed):
    if seed not in _POOL:
        _POOL[seed] = registry_pool(random.Random(seed))
    return _POOL[seed]


def inside(rng, crs):
    """Longitude and latitude inside the CRS's area of use, away from its edges."""
    west, south, east, north = crs.area_of_use[:4]
    if west > east:
        east += 360
    lon = west + (east - west) * rng.uniform(0.1, 0.9)
    lat = south + (north - south) * rng.uniform(0.1, 0.9)
    return (lon + 180) % 360 - 180, lat


# ---- the CRSs that state their shift ---------------------------------------------------

# The ellipsoids of the table (UTM takes no sphere).
ELLIPSOID_NAMES = sorted(e for e in ELLIPSOIDS if e != "sphere")
# Datums of the table with a shift (the grid datums with the grids above).
# The zeros of WGS84 and NAD83 are what their names say, and the shifts of
# the datums whose shift is one of the registry's name its relation: a
# string of any of them is that registry datum, which meets the registry's
# CRSs as its own CRSs do (test_datum_identity.py).
SHIFTED_DATUMS = [d for d, (_, shift) in DATUMS.items()
                  if shift is not None and any(shift) and d not in REGISTRY_RELATIONS] + ["potsdam", "NAD27"]
# Datum names as GIS tools write them, of the registry and of nothing.
DATUM_NAMES = ["Deutsches_Hauptdreiecksnetz", "OSGB_1936", "European_Datum_1950", "Amersfoort", "CH1903",
               "Reseau_Geodesique_Francais_1993", "D_Local", "unnamed", "Datum_7"]


def random_shift(rng, seven):
    shift = [round(rng.uniform(-600, 600), 3) for _ in range(3)]
    if seven:
        shift += [round(rng.uniform(-5, 5), 4) for _ in range(3)] + [round(rng.uniform(-20, 20), 4)]
    return shift


def projection(rng, lon, lat):
    """A projection whose centre lies near the point, or none (geographic or
    geocentric coordinates)."""
    lon0, lat0 = round(lon + rng.uniform(-2, 2), 4), round(lat + rng.uniform(-2, 2), 4)
    zone = int((lon + 180) // 6) % 60 + 1
    lat1, lat2 = round(lat0 - 2, 4), round(lat0 + 2, 4)
    choices = [
        "+proj=longlat", "+proj=longlat", "+proj=geocent", "+proj=cart +units=km",
        f"+proj=utm +zone={zone}" + (" +south" if lat < 0 else ""),
        f"+proj=tmerc +lat_0=0 +lon_0={lon0} +k=0.9996 +x_0=500000 +y_0=0",
        f"+proj=tmerc +lat_0={lat0} +lon_0={lon0} +k=1 +x_0=3500000 +units=ft",
        f"+proj=lcc +lat_0={lat0} +lon_0={lon0} +lat_1={lat1} +lat_2={lat2} +x_0=700000 +y_0=6600000",
        f"+proj=sterea +lat_0={lat0} +lon_0={lon0} +k=0.9999079 +x_0=155000 +y_0=463000",
        f"+proj=laea +lat_0={lat0} +lon_0={lon0} +x_0=4321000 +y_0=3210000",
        f"+proj=merc +lon_0={lon0} +x_0=0 +y_0=0",
        f"+proj=aea +lat_0={lat0} +lon_0={lon0} +lat_1={lat1} +lat_2={lat2}",
    ]
    if abs(lat) < 80:
        choices.append(f"+proj=somerc +lat_0={lat0} +lon_0={lon0} +k_0=1 +x_0=2600000 +y_0=1200000")
    if abs(lat) > 60:
        pole = 90 if lat > 0 else -90
        choices.append(f"+proj=stere +lat_0={pole} +lat_ts={71 if lat > 0 else -71} +lon_0={lon0}")
    return rng.choice(choices)


class Stated:
    """A CRS that states its shift: its text, and the plain PROJ string that
    states the same (its twin), or None when the text is that string."""

    def __init__(self, text, twin=None):
        self.text, self.twin = text, twin

    def __repr__(self):
        return self.text if self.twin is None else f"{self.text!r} (as {self.twin})"

    def crs(self):
        return tervane.CRS(self.text)


def proj_string(rng, lon, lat):
    """A PROJ string: an ellipsoid with towgs84 of 3 or 7 values, a datum of
    the table, grids of the test, or an ellipsoid by numbers."""
    words = [projection(rng, lon, lat)]
    how = rng.choice(["ellps", "ellps", "datum", "grids", "numbers"])
    if how == "ellps":
        words.append(f"+ellps={rng.choice(ELLIPSOID_NAMES)}")
    elif how == "numbers":
        words.append(f"+a={round(rng.uniform(6376000, 6379000), 3)!r} +rf={round(rng.uniform(290, 310), 6)!r}")
    if how == "datum":
        words.append(f"+datum={rng.choice(SHIFTED_DATUMS)}")
    elif how == "grids":
        words.append(f"+ellps={rng.choice(ELLIPSOID_NAMES)} +nadgrids={rng.choice(['@', ''])}shift_test.gsb")
    else:
        words.append("+towgs84=" + ",".join(map(repr, random_shift(rng, rng.random() < 0.5))))
    return Stated(" ".join(words) + " +type=crs")


def wkt1(rng, lon, lat):
    """WKT1 with TOWGS84 as GIS tools write it: a datum name of the registry
    or of nothing, AUTHORITY clauses or not."""
    ellps = rng.choice(ELLIPSOID_NAMES)
    shift = random_shift(rng, rng.random() < 0.6)
    twin = f"{projection(rng, lon, lat)} +ellps={ellps} +towgs84={','.join(map(repr, shift))} +type=crs"
    text = tervane.CRS(twin).to_wkt("WKT1_GDAL")
    text = text.replace('DATUM["Unknown"', f'DATUM["{rng.choice(DATUM_NAMES)}"', 1)
    if rng.random() < 0.5:
        # Identifiers of registry objects, which a stated shift overrides.
        text = re.sub(r'(TOWGS84\[[^\]]*\])', r'\1,AUTHORITY["EPSG","6314"]', text, count=1)
        text = re.sub(r'(UNIT\["degree",[^\]]*)\]', r'\1],AUTHORITY["EPSG","4314"]', text, count=1)
        if text.startswith("PROJCS") and rng.random() < 0.5:
            text = text[:-1] + ',AUTHORITY["EPSG","31467"]]'
    return Stated(text, twin)


METHODS = {  # BOUNDCRS methods: name, code, and the sign their rotations take against a position vector
    "Geocentric translations (geog2D domain)": ("9603", 1),
    "Position Vector transformation (geog2D domain)": ("9606", 1),
    "Coordinate Frame rotation (geog2D domain)": ("9607", -1),
}


def wkt2_bound(rng, lon, lat):
    """WKT2 BOUNDCRS to WGS 84 with one of the three Helmert methods."""
    method = rng.choice(sorted(METHODS))
    code, sign = METHODS[method]
    ellps = rng.choice(ELLIPSOID_NAMES)
    shift = random_shift(rng, code != "9603")
    twin = f"{projection(rng, lon, lat)} +ellps={ellps} +towgs84={','.join(map(repr, shift))} +type=crs"
    head, transformation = tervane.CRS(twin).to_wkt().split("ABRIDGEDTRANSFORMATION")
    transformation = re.sub(r'METHOD\["[^"]*",\s*ID\["EPSG",\d+\]\]', f'METHOD["{method}",ID["EPSG",{code}]]',
                            transformation)
    text = head + "ABRIDGEDTRANSFORMATION" + transformation
    if sign < 0:
        for axis in "XYZ":
            text = re.sub(rf'(PARAMETER\["{axis}-axis rotation",)(-?[0-9.eE+-]+)',
                          lambda m: m.group(1) + repr(-float(m.group(2))), text)
    return Stated(text, twin)


def stated(rng, lon, lat):
    r = rng.random()
    if r < 0.55:
        return proj_string(rng, lon, lat)
    return wkt1(rng, lon, lat) if r < 0.8 else wkt2_bound(rng, lon, lat)


# ---- comparing points ---------------------------------------------------------------------


def miss(is_angular, got, want):
    """How far two points are against the tolerances (1e-8 of an angle unit,
    about a millimetre; 1 mm or its unit's thousandth): above 1 is too far.
    Both failing agree."""
    finite = [all(map(math.isfinite, p)) for p in (got, want)]
    if not any(finite):
        return 0.0
    if not all(finite):
        return math.inf
    dx = abs(got[0] - want[0])
    if is_angular:
        dx = min(dx, abs(dx - 360), abs(dx - 400))
    tol = 1e-8 if is_angular else 1e-3
    return max(dx / tol, abs(got[1] - want[1]) / tol, abs(got[2] - want[2]) / 1e-3)


def proj_string_of(crs):
    """The CRS's PROJ string; None for heights of a named vertical datum,
    which have none."""
    try:
        return crs.to_proj4()
    except tervane.CRSError:
        return None


# ---- the checks ------------------------------------------------------------------------------


@pytest.fixture
def no_grids(tmp_path, monkeypatch):
    # The registry's operations by grids are left out: the figures below are
    # those of its Helmert transformations.
    for name in ("PROJ_LIB", "XDG_DATA_HOME", "HOME"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("PROJ_DATA", str(tmp_path))


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_a_stated_shift_meets_the_registry_through_wgs84(seed, world_grids):
    rng = random.Random(seed)
    pool = pool_of(seed)
    wrong, checked = [], 0

    def note(what, is_angular, got, want, within=1):
        nonlocal checked
        checked += 1
        d = miss(is_angular, got, want) / within
        if not d <= 1:
            wrong.append(f"{what}: {got} against {want} ({d:.3g} x tol)")

    for _ in range(300):
        b_text = rng.choice(pool[rng.choice(KINDS)])
        b = tervane.CRS(b_text)
        lon, lat = inside(rng, b)
        a_model = stated(rng, lon, lat)
        a = a_model.crs()
        if a.to_proj4() == proj_string_of(b):
            continue  # one CRS to what the string says
        a_angular, b_angular = a.is_geographic, angular(b)
        pair = f"{a_model!r} -> {b_text}"
        p = T.from_crs(HUB, a, always_xy=True).transform(lon, lat, rng.uniform(-50, 800))
        direct = T.from_crs(a, b, always_xy=True)
        got = direct.transform(*p)
        road = T.from_crs(HUB, b, always_xy=True).transform(*T.from_crs(a, HUB, always_xy=True).transform(*p))
        # A registry compound CRS's heights are gravity-related, which no
        # shift carries: its road is its horizontal CRS's, the heights set
        # aside and taken over as they are (a geocentric CRS's as the
        # ellipsoidal heights of its datum). Each direction's horizontal
        # shift is that at its own source's height: there and back misses
        # by what the height the shift gives moves a point.
        gravity = gravity_heights(b)
        within = 1
        if gravity is not None:
            horizontal, metres = gravity
            road = T.from_crs(a, horizontal, always_xy=True).transform(*p)
            road = road[:2] + (got[2] if a.is_geocentric else p[2] / metres,)
            if a.is_geocentric:
                # From X, Y, Z the road is the one towards them run
                # backwards, whose shift takes the height on the compound
                # CRS's side: it meets the horizontal CRS's road from X, Y, Z
                # to what that height moves a point (and both directions
                # come back to the start, below).
                within = 1e4
        note(f"{pair} at {p}", b_angular, got, road, within)
        if a_model.twin is not None:
            twin = tervane.CRS(a_model.twin)
            note(f"{pair} against its twin at {p}", b_angular,
                 got, T.from_crs(twin, b, always_xy=True).transform(*p))
        if all(map(math.isfinite, got)):
            # Back as the road through EPSG:4979 comes back, and to the point
            # itself, to a millimetre; from a compound CRS as its horizontal
            # CRS comes back from the height given.
            back = T.from_crs(b, a, always_xy=True).transform(*got)
            inverse = direct.transform(*got, direction="INVERSE")
            road_back = T.from_crs(HUB, a, always_xy=True).transform(
                *T.from_crs(b, HUB, always_xy=True).transform(*got))
            if gravity is not None:
                road_back = T.from_crs(horizontal, a, always_xy=True).transform(got[0], got[1], got[2] * metres)
                road_back = road_back[:2] + (got[2] * metres,)
            for what, q in ((f"{b_text} -> {a_model!r}", back), (f"{pair} inverse", inverse)):
                if gravity is None:
                    note(f"{what} at {got}", a_angular, q, road_back)
                    note(f"{what} at {got}, the start", a_angular, q, p)
                elif q is inverse or a.is_geocentric:
                    # The transformer's inverse finds the height its shift
                    # gave, and comes back to the start; so do the two
                    # directions between a compound and a geocentric CRS.
                    note(f"{what} at {got}, the start", a_angular, q, p)
                else:
                    # (The start is missed by what the height the shift
                    # gives moves a point: metres on the test's far-fetched
                    # ellipsoids at heights of kilometres.)
                    note(f"{what} at {got}", a_angular, q, road_back)
    assert wrong == [], f"{len(wrong)} of {checked} wrong:\n" + "\n".join(wrong[:30])
    assert checked > 900


@pytest.mark.parametrize("text", [
    "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,-600,0.202,0.045,-2.455,6.7 +type=crs",
    "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=intl +towgs84=-87,-98,-721 +type=crs",
])
def test_the_point_takes_the_operation_that_holds_where_it_lies_on_wgs84(text, no_grids):
    """Across the border between two regional operations of the registry the
    direct road chooses as the road through WGS 84 does: by where the point
    lies on WGS 84, hundreds of metres from where its own coordinates,
    taken as WGS 84's, would put it."""
    a = tervane.CRS(text)
    into, direct = T.from_crs(HUB, a, always_xy=True), T.from_crs(a, "EPSG:31467", always_xy=True)
    out, back_in = T.from_crs(a, HUB, always_xy=True), T.from_crs(HUB, "EPSG:31467", always_xy=True)
    wrong = []
    for k in range(400):
        for lat0 in (47.2, 50.13):  # two borders between DHDN's operations to WGS 84 along 10 degrees east
            p = into.transform(10.0, lat0 + k * 0.0005, 100.0)
            got, want = direct.transform(*p), back_in.transform(*out.transform(*p))
            if miss(False, got, want) > 1:
                wrong.append(f"{p}: {got} against {want}")
    assert wrong == [], f"{len(wrong)} wrong:\n" + "\n".join(wrong[:10])


# The CRS texts of GIS data: PROJ strings of spatial tables and the .prj
# that GIS tools write, at a point of the registry CRS they describe.
# The .prj GIS tools write for DHDN / 3-degree Gauss-Kruger zone 3, with
# and without its code.
DHDN_PRJ_NO_CODE = DHDN_GK3_PRJ.replace(',AUTHORITY["EPSG","31467"]]', "]")
OSGB36 = "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +datum=OSGB36 +units=m"
SWISS = "+proj=somerc +lat_0=46.95240555555556 +lon_0=7.439583333333333 +k_0=1 +ellps=bessel"
GIS_CASES = [  # text, registry CRS, point, metres from the point at most (across, in height)
    ("+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
     "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs", "EPSG:31467", (3500000, 5500000),
     (0.001, 0.001)),
    (DHDN_PRJ_NO_CODE, "EPSG:31467", (3500000, 5500000), (0.001, 0.001)),
    (DHDN_GK3_PRJ, "EPSG:31467", (3500000, 5500000), (0.001, 0.001)),
    (OSGB36, "EPSG:27700", (400000, 300000), (0.01, 0.01)),
    # The height of a compound CRS without the registry's geoid: the height
    # given, as from EPSG:27700.
    (OSGB36, "EPSG:7405", (400000, 300000), (0.01, 1e-6)),
    ("+proj=utm +zone=32 +ellps=intl +towgs84=-87,-98,-121 +units=m +no_defs", "EPSG:23032", (500000, 5500000),
     (2, 5)),
    (SWISS + " +x_0=2600000 +y_0=1200000 +towgs84=674.374,15.056,405.346,0,0,0,0 +units=m +no_defs", "EPSG:2056",
     (2600000, 1200000), (0.001, 0.001)),
    (SWISS + " +x_0=600000 +y_0=200000 +towgs84=674.4,15.1,405.3,0,0,0,0 +units=m +no_defs", "EPSG:21781",
     (600000, 200000), (0.5, 0.05)),
    ("+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 "
     "+ellps=bessel +towgs84=565.417,50.3319,465.552,-0.398957,0.343988,-1.8774,4.0725 +units=m +no_defs",
     "EPSG:28992", (155000, 463000), (11, 30)),
]


@pytest.mark.parametrize("text, code, point, near", GIS_CASES,
                         ids=["31467", "31467 .prj", "31467 .prj with its code", "27700", "7405", "23032", "2056",
                              "21781", "28992"])
def test_gis_texts_transform_to_their_registry_crs_through_wgs84(text, code, point, near, no_grids):
    """Each meets its registry CRS as the road through EPSG:4979 does, heights
    included (so without the height its own shift gives where the registry's
    operation takes it back), comes back, and lands as near where it started
    as its shift is to the registry's operation there (the Swiss and Dutch
    strings round the registry's numbers, or state another of its
    operations; ED50's three numbers are one of many)."""
    a = tervane.CRS(text)
    p = (*point, 0.0)
    direct = T.from_crs(a, code, always_xy=True)
    got = direct.transform(*p)
    road = T.from_crs(HUB, code, always_xy=True).transform(*T.from_crs(a, HUB, always_xy=True).transform(*p))
    if gravity_heights(tervane.CRS(code)) is not None:
        road = road[:2] + (p[2],)
    assert miss(False, got, road) <= 1, (got, road)
    assert math.dist(got[:2], point) < near[0] and abs(got[2]) < near[1]
    assert T.from_crs(code, a, always_xy=True).transform(*got) == pytest.approx(p, abs=1e-3)
    assert direct.transform(*got, direction="INVERSE") == pytest.approx(p, abs=1e-3)
    # A 2D call is the same road.
    assert direct.transform(*point) == pytest.approx(road[:2], abs=1e-3)


# Texts on a registry datum with a shift that datum has in the registry
# (NAD83's zeros, DHDN's EPSG:1777), their registry CRS, a registry CRS of
# that datum and a point: in Hawaii the registry's NAD83 to WGS 84 is not
# null, so the road through WGS 84 would move the point by 0.7 m.
SAME_DATUM_CASES = [
    ("+proj=longlat +datum=NAD83 +type=crs", "EPSG:4269", "EPSG:26904", (-157.8, 21.3)),
    ("+proj=utm +zone=4 +datum=NAD83 +type=crs", "EPSG:26904", "EPSG:4269", (624470.0, 2355823.0)),
    (DHDN_PRJ_NO_CODE, "EPSG:31467", "EPSG:4314", (3500000, 5250000)),
    (DHDN_GK3_PRJ, "EPSG:31467", "EPSG:5677", (3500000, 5900000)),
]


@pytest.mark.parametrize("text, twin, code, point", SAME_DATUM_CASES,
                         ids=["NAD83 longlat", "NAD83 UTM", "DHDN .prj", "DHDN .prj with its code"])
def test_a_text_on_a_registry_datum_converts_to_its_crss_as_its_registry_crs(text, twin, code, point, no_grids):
    """One datum, related to WGS 84 as the registry relates it: the text meets
    the registry's CRSs of that datum by the conversion alone, both ways."""
    got = T.from_crs(text, code, always_xy=True).transform(*point)
    assert got == pytest.approx(T.from_crs(twin, code, always_xy=True).transform(*point), abs=1e-6)
    assert T.from_crs(code, text, always_xy=True).transform(*got) == pytest.approx(point, abs=1e-6)
    assert T.from_crs(text, twin, always_xy=True).transform(*point) == pytest.approx(point, abs=1e-6)


def test_registry_geocentric_crss_without_an_operation_between_them_meet_through_wgs84(no_grids):
    """Where the registry has no operation between two datums, a geocentric
    CRS's X, Y, Z are WGS 84's as on the road through EPSG:4979: between two
    geocentric CRSs they stay, and a geographic side reaches them on WGS 84's
    ellipsoid."""
    cases = [("EPSG:5828", "EPSG:5352", (4045519.708, 713334.275, 4862865.642)),
             ("EPSG:4968", "EPSG:11085", (5000000.0, 600000.0, 3900000.0)),
             ("EPSG:5830", "EPSG:5352", (-63.59, -16.29, 100.0)),
             ("EPSG:5828", "EPSG:5354", (2723492.068, -5484035.700, -1777410.032))]
    for source, target, p in cases:
        got = T.from_crs(source, target, always_xy=True).transform(*p)
        road = T.from_crs(HUB, target, always_xy=True).transform(*T.from_crs(source, HUB, always_xy=True).transform(*p))
        assert miss(tervane.CRS(target).is_geographic, got, road) <= 1, (source, target, got, road)
        assert T.from_crs(target, source, always_xy=True).transform(*got) == pytest.approx(p, abs=1e-3)
    assert T.from_crs("EPSG:5828", "EPSG:5352").transform(*cases[0][2]) == pytest.approx(cases[0][2], abs=1e-6)


def test_a_registry_geocentric_crs_in_another_unit_or_about_another_meridian_only_rewrites_coordinates(no_grids):
    """EPSG:4936 written in kilometres or feet, or about Paris, takes the
    registry's operations (the per-point choice among them included) on its
    coordinates in metres on Greenwich: only the unit and the meridian
    change what is written, there and back."""
    wkt = tervane.CRS("EPSG:4936").to_wkt()
    head, tail = wkt.split("CS[Cartesian,3]")

    def in_unit(name, factor):
        return head + "CS[Cartesian,3]" + tail.replace('LENGTHUNIT["metre",1]', f'LENGTHUNIT["{name}",{factor}]')

    paris = math.radians(2.33722917)
    forms = [
        (in_unit("kilometre", 1000), lambda x, y, z: (x / 1000, y / 1000, z / 1000)),
        (in_unit("foot", 0.3048), lambda x, y, z: (x / 0.3048, y / 0.3048, z / 0.3048)),
        ('GEOCCS["ETRS89",DATUM["European Terrestrial Reference System 1989 ensemble",SPHEROID["GRS 1980",6378137,'
         '298.257222101]],PRIMEM["Paris",2.33722917],UNIT["metre",1],AUTHORITY["EPSG","4936"]]',
         lambda x, y, z: (x * math.cos(paris) + y * math.sin(paris), y * math.cos(paris) - x * math.sin(paris), z)),
    ]
    metres = T.from_crs("EPSG:4230", "EPSG:4936", always_xy=True)
    for text, rewrite in forms:
        crs = tervane.CRS(text)
        there, back = T.from_crs("EPSG:4230", crs, always_xy=True), T.from_crs(crs, "EPSG:4230", always_xy=True)
        for lon, lat in [(8.77, 53.35), (-3.7, 40.4), (10.7, 59.9), (23.7, 37.9), (2.3, 48.8), (4.5, 57.5)]:
            want = rewrite(*metres.transform(lon, lat, 0))
            got = there.transform(lon, lat, 0)
            assert max(abs(g - w) for g, w in zip(got, want)) < 1e-6 * max(map(abs, want)) + 1e-6, (text[:20], got)
            lon_b, lat_b, h_b = back.transform(*got)
            assert (lon_b, lat_b) == pytest.approx((lon, lat), abs=1e-9) and abs(h_b) < 1e-6, (text[:20], lon, lat)
