"""A compound CRS's heights follow one rule whatever the shift of its
horizontal CRS to WGS 84: the registry's own relation of its datum, the same
numbers a millimetre or a millionth of an arc-second off, or numbers of its
own.

- Heights of a named vertical datum without a geoid model (one the registry
  knows, or any other) are gravity-related: no operation converts them, and
  every road takes them over unchanged, as the registry's compound CRSs'
  roads do (EPSG:7405 to EPSG:4979 keeps its height).
- Heights of the unnamed vertical datum (a PROJ string's vertical unit, or
  VDATUM["unknown"]) are ellipsoidal heights of the horizontal datum: the
  datum shift carries them with the point.
- Heights above a geoid model are ellipsoidal heights once its grid is
  added, but meet gravity-related heights of another datum unchanged.

The compound CRSs are drawn at random and written here in WKT2 (the shift
bound to the horizontal CRS inside the compound CRS, or around it), in WKT1
and, for unnamed heights, as PROJ strings; all forms of one draw transform
alike. The oracle of a shift of its own is the Helmert formula evaluated at
50 digits (datum_oracle.py); a registry relation takes the registry CRS's
roads, the oracle then being that CRS's road to EPSG:4979. Continuity: the
height moves between a registry shift and the same shift a hair off by no
more than the point itself does."""

import math
import random

import mpmath
import pytest

import tervane
from datum_oracle import ARCSEC, Ellps, exact_geodetic, helmert, to_cartesian
from grid_files import search_only, write_gtx

T = tervane.Transformer
DEG = 'ANGLEUNIT["degree",0.0174532925199433]'
EARTH = 6371000.0

# Registry datums with one of the registry's Helmert transformations to
# WGS 84 (position-vector signs): the datum's name, its ellipsoid, the
# shift, its geographic 2D CRS, a place inside its area.
DATUMS = [
    ("Ordnance Survey of Great Britain 1936", ("Airy 1830", 6377563.396, 299.3249646),
     (446.448, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489), 4277, (-2.0, 53.0)),
    ("Deutsches Hauptdreiecksnetz", ("Bessel 1841", 6377397.155, 299.1528128),
     (598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7), 4314, (10.0, 51.0)),
    ("European Datum 1950", ("International 1924", 6378388, 297), (-87, -98, -121), 4230, (5.0, 50.0)),
    ("CH1903+", ("Bessel 1841", 6377397.155, 299.1528128), (674.374, 15.056, 405.346), 4150, (8.0, 46.8)),
    ("Carthage", ("Clarke 1880 (IGN)", 6378249.2, 293.4660212936265), (-263.0, 6.0, 431.0), 4223, (10.0, 35.0)),
    ("Militar-Geographische Institut", ("Bessel 1841", 6377397.155, 299.1528128),
     (577.326, 90.129, 463.919, 5.137, 1.474, 5.297, 2.4232), 4312, (14.0, 47.5)),
]
# EPSG:27700's projection: with OSGB36's shift and ODN heights the compound
# CRS is EPSG:7405.
BRITISH_GRID = (49, -2, 0.9996012717, 400000, -100000)
ODN = ("Ordnance Datum Newlyn", 5101)
# Vertical datums: of the registry (by name and identifier), of nothing
# (named), and unnamed.
VERTICAL_DATUMS = [ODN, ("Normaal Amsterdams Peil", 5109), ("Probe vertical datum", None), ("unknown", None)]
FEET = ("foot", 0.3048, "ft")
METRE = ("metre", 1.0, "m")

NAMES = ["X-axis translation", "Y-axis translation", "Z-axis translation", "X-axis rotation", "Y-axis rotation",
         "Z-axis rotation", "Scale difference"]
UNITS = ['LENGTHUNIT["metre",1]'] * 3 + ['ANGLEUNIT["arc-second",4.84813681109536E-06]'] * 3 + [
    'SCALEUNIT["parts per million",1E-06]']
W84 = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,'
       f'LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,{DEG}],CS[ellipsoidal,2],AXIS["latitude",north,{DEG}],'
       f'AXIS["longitude",east,{DEG}],ID["EPSG",4326]]')


class Draw:
    """One compound CRS: datum (an entry of DATUMS), shift, projection
    (None for geographic coordinates), vertical datum and unit."""

    def __init__(self, datum, shift, projection, vertical, unit):
        self.datum, self.shift, self.projection, self.vertical, self.unit = datum, shift, projection, vertical, unit

    @property
    def gravity(self):
        return self.vertical[0] != "unknown"

    def __repr__(self):
        return f"{self.datum[0]} {self.shift} {self.projection} {self.vertical} {self.unit[0]}"

    # ---- in words ----

    def horizontal_wkt2(self):
        name, (ename, a, rf) = self.datum[0], self.datum[1]
        datum = f'DATUM["{name}",ELLIPSOID["{ename}",{a},{rf},LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,{DEG}]'
        if self.projection is None:
            return (f'GEOGCRS["g",{datum},CS[ellipsoidal,2],AXIS["longitude",east,ORDER[1],{DEG}],'
                    f'AXIS["latitude",north,ORDER[2],{DEG}]]')
        lat0, lon0, k, x0, y0 = self.projection
        values = [("Latitude of natural origin", lat0, DEG), ("Longitude of natural origin", lon0, DEG),
                  ("Scale factor at natural origin", k, 'SCALEUNIT["unity",1]'),
                  ("False easting", x0, 'LENGTHUNIT["metre",1]'), ("False northing", y0, 'LENGTHUNIT["metre",1]')]
        params = ",".join(f'PARAMETER["{n}",{v!r},{u}]' for n, v, u in values)
        return (f'PROJCRS["p",BASEGEOGCRS["b",{datum}],CONVERSION["c",METHOD["Transverse Mercator",ID["EPSG",9807]],'
                f'{params}],CS[Cartesian,2],AXIS["(E)",east,LENGTHUNIT["metre",1]],'
                'AXIS["(N)",north,LENGTHUNIT["metre",1]]]')

    def vertical_wkt2(self):
        name, code = self.vertical
        ident = f',ID["EPSG",{code}]' if code else ""
        return (f'VERTCRS["v",VDATUM["{name}"{ident}],CS[vertical,1],'
                f'AXIS["gravity-related height (H)",up,LENGTHUNIT["{self.unit[0]}",{self.unit[1]}]]]')

    def bound(self, source):
        seven = len(self.shift) == 7
        method = ("Position Vector transformation (geog2D domain)", 9606) if seven else \
            ("Geocentric translations (geog2D domain)", 9603)
        params = ",".join(f'PARAMETER["{n}",{v!r},{u}]' for n, v, u in zip(NAMES, self.shift, UNITS))
        return (f'BOUNDCRS[SOURCECRS[{source}],TARGETCRS[{W84}],'
                f'ABRIDGEDTRANSFORMATION["t",METHOD["{method[0]}",ID["EPSG",{method[1]}]],{params}]]')

    def wkt2_inner(self):
        return f'COMPOUNDCRS["c",{self.bound(self.horizontal_wkt2())},{self.vertical_wkt2()}]'

    def wkt2_outer(self):
        return self.bound(f'COMPOUNDCRS["c",{self.horizontal_wkt2()},{self.vertical_wkt2()}]')

    def wkt1(self):
        name, (ename, a, rf) = self.datum[0], self.datum[1]
        towgs84 = ",".join(repr(v) for v in (list(self.shift) + [0] * 4)[:7])
        geogcs = (f'GEOGCS["g",DATUM["{name}",SPHEROID["{ename}",{a},{rf}],TOWGS84[{towgs84}]],'
                  'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
        if self.projection is None:
            horizontal = geogcs
        else:
            lat0, lon0, k, x0, y0 = self.projection
            horizontal = (f'PROJCS["p",{geogcs},PROJECTION["Transverse_Mercator"],'
                          f'PARAMETER["latitude_of_origin",{lat0!r}],PARAMETER["central_meridian",{lon0!r}],'
                          f'PARAMETER["scale_factor",{k!r}],PARAMETER["false_easting",{x0!r}],'
                          f'PARAMETER["false_northing",{y0!r}],UNIT["metre",1]]')
        vname, code = self.vertical
        authority = f',AUTHORITY["EPSG","{code}"]' if code else ""
        return (f'COMPD_CS["c",{horizontal},VERT_CS["v",VERT_DATUM["{vname}",2005{authority}],'
                f'UNIT["{self.unit[0]}",{self.unit[1]}],AXIS["H",UP]]]')

    def horizontal_step(self):
        _, a, rf = self.datum[1]
        words = [f"+a={a} +rf={rf}"]
        if self.projection is None:
            return "+proj=longlat " + words[0]
        lat0, lon0, k, x0, y0 = self.projection
        return f"+proj=tmerc +lat_0={lat0!r} +lon_0={lon0!r} +k={k!r} +x_0={x0!r} +y_0={y0!r} " + words[0]

    def proj_string(self):
        return (f"{self.horizontal_step()} +towgs84={','.join(repr(v) for v in self.shift)} "
                f"+vunits={self.unit[2]} +type=crs")

    def texts(self, registry=False):
        """The CRS in every form that states it whole: a PROJ string names
        no vertical datum, nor a registry datum."""
        out = [self.wkt2_inner(), self.wkt2_outer(), self.wkt1()]
        if not self.gravity and not registry:
            out.append(self.proj_string())
        return out

    def coordinates(self, lon, lat, metres):
        """The point's coordinates in the CRS, the height in its unit."""
        h = metres / self.unit[1]
        if self.projection is None:
            return lon, lat, h
        x, y = T.from_pipeline(self.horizontal_step()).transform(lon, lat)
        return x, y, h


def off(shift, rng):
    """The shift a millimetre or a millionth of an arc-second away."""
    s = list(shift) + ([0.0] * 4 if len(shift) == 3 and rng.random() < 0.5 else [])
    if len(s) == 7 and rng.random() < 0.5:
        s[3 + rng.randrange(3)] += 1e-6
    else:
        s[rng.randrange(3)] += 0.001
    return tuple(s)


def arbitrary(rng):
    shift = [round(rng.uniform(-300, 300), 3) for _ in range(3)]
    if rng.random() < 0.5:
        shift += [round(rng.uniform(-3, 3), 4) for _ in range(3)] + [round(rng.uniform(-10, 10), 4)]
    return tuple(shift)


def oracle(draw, lon, lat, metres):
    """Where the stated Helmert shift takes the point (its height on the
    datum's ellipsoid): WGS 84 longitude, latitude, ellipsoidal height, and
    how far the shift moves the point in space."""
    with mpmath.workdps(50):
        _, a, rf = draw.datum[1]
        source, wgs84 = Ellps(a, rf, "source"), Ellps(6378137, 298.257223563, "WGS 84")
        s = list(draw.shift) + [0] * (7 - len(draw.shift))
        hp = {"T": [mpmath.mpf(v) for v in s[:3]], "dT": [0, 0, 0], "P": [0, 0, 0],
              "w": [mpmath.mpf(v) * ARCSEC for v in s[3:6]], "dw": [0, 0, 0], "s": mpmath.mpf(s[6]), "ds": 0,
              "exact": False, "pv": True}
        xyz = to_cartesian(mpmath.radians(lon), mpmath.radians(lat), mpmath.mpf(metres), source)
        moved = helmert(xyz, hp)
        lam, phi, h = exact_geodetic(*moved, wgs84)
        return (float(mpmath.degrees(lam)), float(mpmath.degrees(phi)), float(h),
                float(mpmath.sqrt(sum((m - x) ** 2 for m, x in zip(moved, xyz)))))


def metres_apart(p, q):
    """Metres between two WGS 84 positions (longitude, latitude in degrees)
    near each other, heights apart."""
    k = math.pi / 180 * 6378137
    return math.hypot((p[0] - q[0]) * k * math.cos(math.radians(p[1])), (p[1] - q[1]) * k)


def to_wgs84(text, coordinates):
    return T.from_crs(tervane.CRS(text), "EPSG:4979", always_xy=True).transform(*coordinates)


def draws(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        datum = rng.choice(DATUMS)
        if datum[3] == 4277 and rng.random() < 0.5:
            projection = BRITISH_GRID
        elif rng.random() < 0.5:
            projection = (0, float(round(datum[4][0])), 0.9996, 500000, 0)
        else:
            projection = None
        vertical = rng.choice(VERTICAL_DATUMS)
        unit = rng.choice([METRE, METRE, FEET])
        lon = datum[4][0] + rng.uniform(-1, 1)
        lat = datum[4][1] + rng.uniform(-1, 1)
        metres = rng.uniform(-50, 2000)
        yield rng, Draw(datum, datum[2], projection, vertical, unit), lon, lat, metres


@pytest.mark.parametrize("seed", range(4))
def test_a_compound_crss_height_follows_one_rule_whatever_its_shift(seed):
    wrong = []
    for rng, registry, lon, lat, metres in draws(seed, 15):
        at = registry.coordinates(lon, lat, metres)
        results = {}
        for kind, shift in (("registry", registry.shift), ("off", off(registry.shift, rng)),
                            ("own", arbitrary(rng))):
            draw = Draw(registry.datum, shift, registry.projection, registry.vertical, registry.unit)
            texts = draw.texts(kind == "registry")
            outs = [to_wgs84(text, at) for text in texts]
            # Every form of the CRS is one CRS.
            for text, out in zip(texts[1:], outs[1:]):
                if metres_apart(out, outs[0]) > 1e-6 or abs(out[2] - outs[0][2]) > 1e-6:
                    wrong.append(f"{draw!r} {kind}: {text[:60]}... gives {out}, another form {outs[0]}")
            out = outs[0]
            results[kind] = out
            # The rule. A registry relation takes its registry CRS's road
            # (the registry's operation at the point); another shift its own.
            if kind == "registry":
                want = T.from_crs(f"EPSG:{draw.datum[3]}", "EPSG:4979", always_xy=True).transform(lon, lat, metres)
            else:
                want = oracle(draw, lon, lat, metres)[:3]
            if draw.gravity:
                want = want[:2] + (metres,)
            if metres_apart(out, want) > 1e-3 or abs(out[2] - want[2]) > 1e-3:
                wrong.append(f"{draw!r} {kind} at {at}: {out}, want {want}")
            # And back: an ellipsoidal height to the point itself; a
            # gravity-related height as it was, the point to what the
            # height the shift gives moves it by.
            crs = tervane.CRS(draw.wkt2_inner())
            back = T.from_crs("EPSG:4979", crs, always_xy=True).transform(*out)
            _, _, carried, moved = oracle(draw, lon, lat, metres)
            miss = 1e-3 + (2 * moved * abs(carried - metres) / EARTH if draw.gravity else 0)
            scale = 1.0 if draw.projection else math.pi / 180 * 6378137
            if math.hypot((back[0] - at[0]) * scale, (back[1] - at[1]) * scale) > miss or \
                    abs(back[2] - at[2]) * draw.unit[1] > (1e-6 if draw.gravity else 1e-3):
                wrong.append(f"{draw!r} {kind}: back from {out} to {back}, want {at} (within {miss:.3g} m)")
        # Continuity: a hair off the registry's shift, a gravity-related
        # height does not move; an ellipsoidal one moves no more than the
        # registry's operation at the point moves it from where the shift's
        # numbers put it.
        a, b = results["registry"], results["off"]
        stated = oracle(registry, lon, lat, metres)
        allowed = 0.0 if registry.gravity else math.hypot(metres_apart(a, stated), a[2] - stated[2]) + 2e-3
        if not abs(a[2] - b[2]) <= allowed:
            wrong.append(f"{registry!r}: the height jumps from {a[2]} to {b[2]} for a shift a hair off")
    assert wrong == [], f"{len(wrong)} wrong:\n" + "\n".join(wrong[:20])


def test_the_issues_compound_crs_keeps_its_height_a_hair_off_the_registrys_shift():
    """OSGB36 bound to WGS 84 by EPSG:1314's numbers, then by the same with
    an X translation a millimetre larger: the height stays 80 with a named
    vertical datum (the registry's compound CRS EPSG:7405 keeps it too), and
    goes with the point as an ellipsoidal height with the unnamed one."""
    osgb = DATUMS[0]
    heights = {}
    for vertical in (("Probe vertical datum", None), ODN, ("unknown", None)):
        for shift in (osgb[2], (446.449,) + osgb[2][1:]):
            draw = Draw(osgb, shift, None, vertical, METRE)
            heights[vertical[0], shift[0]] = to_wgs84(draw.wkt2_inner(), (-3, 53, 80))[2]
    assert heights["Probe vertical datum", 446.448] == heights["Probe vertical datum", 446.449] == 80.0
    assert heights["Ordnance Datum Newlyn", 446.448] == heights["Ordnance Datum Newlyn", 446.449] == 80.0
    assert heights["unknown", 446.448] == pytest.approx(130.9563, abs=1e-3)
    assert heights["unknown", 446.449] == pytest.approx(130.9569, abs=1e-3)
    # British National Grid with ODN heights is EPSG:7405, on every road.
    draw = Draw(osgb, osgb[2], BRITISH_GRID, ODN, METRE)
    at = draw.coordinates(-2.5, 52.5, 120.0)
    crs = tervane.CRS(draw.wkt2_inner())
    for target in ("EPSG:4979", "EPSG:4326", "EPSG:4277", "EPSG:4937", "EPSG:4978", "EPSG:7405"):
        want = T.from_crs("EPSG:7405", target, always_xy=True).transform(*at)
        assert T.from_crs(crs, target, always_xy=True).transform(*at) == pytest.approx(want, abs=1e-6), target
        off_draw = Draw(osgb, (446.449,) + osgb[2][1:], BRITISH_GRID, ODN, METRE)
        got = T.from_crs(tervane.CRS(off_draw.wkt2_inner()), target, always_xy=True).transform(*at)
        assert got == pytest.approx(want, abs=0.01), target


def test_gravity_related_heights_reach_a_geocentric_crs_as_its_ellipsoidal_heights():
    """Towards X, Y, Z a gravity-related height is the ellipsoidal height of
    the geocentric CRS's datum, as towards its geographic 3D CRS: before,
    EPSG:7405 to EPSG:4978 carried it through the shift as OSGB36's and
    landed 51 m from EPSG:7405 to EPSG:4979 to EPSG:4978."""
    at = Draw(DATUMS[0], DATUMS[0][2], BRITISH_GRID, ODN, METRE).coordinates(-3, 53, 80)
    for source in ("EPSG:7405", Draw(DATUMS[0], (446.449,) + DATUMS[0][2][1:], BRITISH_GRID, ODN, METRE).wkt2_outer()):
        crs = tervane.CRS(source)
        direct = T.from_crs(crs, "EPSG:4978", always_xy=True).transform(*at)
        through = T.from_crs("EPSG:4979", "EPSG:4978", always_xy=True).transform(
            *T.from_crs(crs, "EPSG:4979", always_xy=True).transform(*at))
        assert direct == pytest.approx(through, abs=1e-6)
        back = T.from_crs("EPSG:4978", crs, always_xy=True).transform(*direct)
        assert back[2] == pytest.approx(80, abs=1e-6) and back[:2] == pytest.approx(at[:2], abs=0.01)


def test_heights_above_a_geoid_meet_gravity_related_heights_unchanged(tmp_path, monkeypatch):
    """Between heights above a geoid model and gravity-related heights of
    another datum there is no operation: they are taken over as they are,
    as between two vertical CRSs (before, the geoid's 10 m were added or
    taken off as though the other heights were ellipsoidal). Towards
    ellipsoidal heights the geoid applies."""
    write_gtx(tmp_path / "ten.gtx", 40.0, -10.0, 1.0, 30, 30, 10.0)
    search_only(monkeypatch, tmp_path)
    horizontal = Draw(DATUMS[0], DATUMS[0][2], None, ODN, METRE).horizontal_wkt2()
    geoid = tervane.CRS(f'COMPOUNDCRS["c",{horizontal},VERTCRS["v",VDATUM["some"],CS[vertical,1],'
                        'AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]],GEOIDMODEL["ten.gtx"]]]')
    at = (-3, 53, 80)
    for other in (tervane.CRS(Draw(DATUMS[0], DATUMS[0][2], None, ("Probe vertical datum", None), METRE).wkt2_inner()),
                  tervane.CRS("EPSG:7405")):
        there = T.from_crs(geoid, other, always_xy=True).transform(*at)
        assert there[2] == 80
        assert T.from_crs(other, geoid, always_xy=True).transform(*there)[2] == 80
    # The registry's OSGB36 to WGS 84 carries the ellipsoidal height 90.
    want = T.from_crs("EPSG:4277", "EPSG:4979", always_xy=True).transform(-3, 53, 90)
    assert T.from_crs(geoid, "EPSG:4979", always_xy=True).transform(*at) == pytest.approx(want, abs=1e-6)


def test_a_wkt1_vertical_datum_of_ellipsoidal_heights_carries_them():
    """WKT1's VERT_DATUM of the type 2002 holds ellipsoidal heights (GIS
    tools write VERT_DATUM["Ellipsoid",2002]): they go with the point as
    those of the unnamed datum do, where a named datum's are kept."""
    draw = Draw(DATUMS[0], (446.449,) + DATUMS[0][2][1:], None, ("unknown", None), METRE)
    unnamed = to_wgs84(draw.wkt1(), (-3, 53, 80))
    ellipsoidal = draw.wkt1().replace('VERT_DATUM["unknown",2005]', 'VERT_DATUM["Ellipsoid",2002]')
    assert to_wgs84(ellipsoidal, (-3, 53, 80)) == pytest.approx(unnamed, abs=1e-9)
    assert unnamed[2] == pytest.approx(130.9569, abs=1e-3)
    crs = tervane.CRS(ellipsoidal)
    assert crs == tervane.CRS(draw.proj_string())
    for text in (crs.to_wkt("WKT1_GDAL"), crs.to_wkt(), crs.to_proj4()):
        assert to_wgs84(text, (-3, 53, 80)) == pytest.approx(unnamed, abs=1e-9)
    named = draw.wkt1().replace('VERT_DATUM["unknown",2005]', 'VERT_DATUM["Mean sea level",2005]')
    assert to_wgs84(named, (-3, 53, 80))[2] == 80


ISSUE_WKT1 = ('COMPD_CS["c",GEOGCS["g",DATUM["d",SPHEROID["International 1924",6378388,297],'
              'TOWGS84[-87,-98,-121,0,0,0,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
              'VERT_CS["v",VERT_DATUM["Mean sea level",2005],UNIT["metre",1],AXIS["H",UP]]]')


@pytest.mark.parametrize("seed", range(2))
def test_a_proj_string_is_written_only_for_heights_it_reads_back(seed):
    """A PROJ string names no vertical datum: its vertical unit reads back
    as the unnamed datum's ellipsoidal heights. So a named datum's
    gravity-related heights have no PROJ string (before, the issue's
    compound CRS kept 100 m towards EPSG:4979 and its string read back
    gave 143.567); the unnamed datum's string reads back the same."""
    crs = tervane.CRS(ISSUE_WKT1)
    assert T.from_crs(crs, "EPSG:4979", always_xy=True).transform(5, 50, 100)[2] == 100
    with pytest.raises(tervane.CRSError, match='vertical datum "Mean sea level" of the compound CRS "c"'):
        crs.to_proj4()
    for code in ("EPSG:7405", "EPSG:5715", "EPSG:6360"):
        with pytest.raises(tervane.CRSError, match="cannot state the vertical datum"):
            tervane.CRS(code).to_proj4()
    wrong = []
    for rng, registry, lon, lat, metres in draws(100 + seed, 12):
        # (A PROJ string names no registry datum either: the shift is one
        # of the CRS's own.)
        draw = Draw(registry.datum, off(registry.shift, rng), registry.projection, registry.vertical, registry.unit)
        at = draw.coordinates(lon, lat, metres)
        for text in draw.texts():
            crs = tervane.CRS(text)
            try:
                written = crs.to_proj4()
            except tervane.CRSError as e:
                if not draw.gravity or f'vertical datum "{draw.vertical[0]}"' not in str(e):
                    wrong.append(f"{draw!r}: {text[:60]}... not written: {e}")
                continue
            if draw.gravity:
                wrong.append(f"{draw!r}: {text[:60]}... written as {written}")
                continue
            for target in ("EPSG:4979", "EPSG:4978", "EPSG:4937"):
                want = T.from_crs(crs, target, always_xy=True).transform(*at)
                got = T.from_crs(tervane.CRS(written), target, always_xy=True).transform(*at)
                if got != pytest.approx(want, abs=1e-6):
                    wrong.append(f"{draw!r}: {written} to {target} gives {got}, the CRS {want}")
    assert wrong == [], f"{len(wrong)} wrong:\n" + "\n".join(wrong[:20])


def as_depth(text):
    """The same CRS with a depth axis in place of the height axis."""
    out = (text.replace('AXIS["gravity-related height (H)",up,', 'AXIS["depth (D)",down,')
           .replace('AXIS["H",UP]', 'AXIS["D",DOWN]'))
    if text.startswith("+"):
        out = out.replace(" +type=crs", " +axis=end +type=crs")
    assert out != text
    return out


@pytest.mark.parametrize("unit", [METRE, FEET])
def test_a_depth_of_the_unnamed_datum_is_carried_as_its_height(unit):
    """The unnamed datum's heights are ellipsoidal heights the horizontal
    datum's shift carries, a depth with its direction turned: before, a
    depth on a registry datum (OSGB36 by its ID, or by EPSG:1314's
    numbers) was taken over unchanged, landing 50.96 m off towards
    EPSG:4978."""
    osgb = DATUMS[0]
    # The issue's CRS: EPSG:4277's own WKT2 with a depth of no datum.
    vertical = (f'VERTCRS["v",VDATUM["unknown"],CS[vertical,1],'
                f'AXIS["depth (D)",down,LENGTHUNIT["{unit[0]}",{unit[1]}]]]')
    issue = tervane.CRS(f'COMPOUNDCRS["c",{tervane.CRS("EPSG:4277").to_wkt()},{vertical}]')
    assert T.from_crs(issue, "EPSG:4979").transform(53, -3, -80 / unit[1])[2] == pytest.approx(130.956, abs=1e-3)
    wrong = []
    for shift in (osgb[2], (446.449,) + osgb[2][1:], (400.0, -100.0, 500.0)):
        for projection in (None, BRITISH_GRID):
            draw = Draw(osgb, shift, projection, ("unknown", None), unit)
            at = draw.coordinates(-2.5, 53.5, 120.0)
            texts = draw.texts()
            texts.append(draw.wkt1().replace('VERT_DATUM["unknown",2005]', 'VERT_DATUM["unknown",2002]'))
            if projection is None and shift == osgb[2]:
                texts.append(f'COMPOUNDCRS["c",{tervane.CRS("EPSG:4277").to_wkt()},{draw.vertical_wkt2()}]')
            for text in texts:
                height, depth = tervane.CRS(text), tervane.CRS(as_depth(text))
                down = at[:2] + (-at[2],)
                for target in ("EPSG:4979", "EPSG:4978", "EPSG:4937", "EPSG:4277"):
                    want = T.from_crs(height, target, always_xy=True).transform(*at)
                    there = T.from_crs(depth, target, always_xy=True)
                    got = there.transform(*down)
                    if got != pytest.approx(want, abs=1e-6):
                        wrong.append(f"{draw!r} to {target}: {as_depth(text)[:70]}... gives {got}, the height {want}")
                    back = there.transform(*got, direction="INVERSE")
                    if target != "EPSG:4277" and back != pytest.approx(down, abs=1e-3):
                        wrong.append(f"{draw!r} to {target} and back: {back}, want {down}")
    assert wrong == [], f"{len(wrong)} wrong:\n" + "\n".join(wrong[:20])
