"""Every unit and axis a WKT text states is applied, or the text is refused.

Random WKT1 and WKT2 texts, drawn by a small writer of this file's own with
units in every place the two grammars allow (after the axes, inside each
axis, inside parameters, the ellipsoid and the prime meridian, or left out
where a unit is implied) and axes in either order, are each compared with
the same CRS given as a PROJ string in degrees and metres: points go through
both ways and must agree to a millimetre or 1e-9 degree. Texts spoiled in
one place (a unit unknown by name, of the wrong kind, an axis of a foreign or
unknown direction, ...) must be refused."""

import math
import random
import re

import pytest

import tervane

DEG = math.pi / 180

# (name, factor) of units the reader knows by name, so that a text may leave
# the factor out; the factors are those of their definitions.
ANGLES = [("degree", DEG), ("grad", math.pi / 200), ("gon", math.pi / 200), ("arc-minute", math.pi / 10800),
          ("radian", 1.0)]
LENGTHS = [("metre", 1.0), ("foot", 0.3048), ("US survey foot", 1200 / 3937), ("kilometre", 1000.0),
           ("link", 0.201168), ("chain", 20.1168), ("yard", 0.9144)]
SCALES = [("unity", 1.0), ("parts per million", 1e-6)]

ELLIPSOIDS = [("GRS 1980", 6378137.0, 298.257222101), ("Bessel 1841", 6377397.155, 299.1528128),
              ("Airy 1830", 6377563.396, 299.3249646), ("Test sphere", 6371000.0, 0.0)]
MERIDIANS = [("Greenwich", 0.0), ("Paris", 2.33722917), ("Ferro", -17.666666666666668)]

# Projections: the PROJ name, the parameters in order as (PROJ key, WKT2
# name, WKT1 name, kind), the WKT2 method and the WKT1 projection.
METHODS = {
    "tmerc": ("Transverse Mercator", "Transverse_Mercator", [
        ("lat_0", "Latitude of natural origin", "latitude_of_origin", "angle"),
        ("lon_0", "Longitude of natural origin", "central_meridian", "angle"),
        ("k_0", "Scale factor at natural origin", "scale_factor", "scale"),
        ("x_0", "False easting", "false_easting", "length"),
        ("y_0", "False northing", "false_northing", "length")]),
    "lcc": ("Lambert Conic Conformal (2SP)", "Lambert_Conformal_Conic_2SP", [
        ("lat_0", "Latitude of false origin", "latitude_of_origin", "angle"),
        ("lon_0", "Longitude of false origin", "central_meridian", "angle"),
        ("lat_1", "Latitude of 1st standard parallel", "standard_parallel_1", "angle"),
        ("lat_2", "Latitude of 2nd standard parallel", "standard_parallel_2", "angle"),
        ("x_0", "Easting at false origin", "false_easting", "length"),
        ("y_0", "Northing at false origin", "false_northing", "length")]),
    "merc": ("Mercator (variant A)", "Mercator_1SP", [
        ("lon_0", "Longitude of natural origin", "central_meridian", "angle"),
        ("k_0", "Scale factor at natural origin", "scale_factor", "scale"),
        ("x_0", "False easting", "false_easting", "length"),
        ("y_0", "False northing", "false_northing", "length")]),
}

# The ways a text is spoiled; each must make the reader refuse it.
SPOILS = ["unknown unit", "wrong kind", "unknown direction", "foreign direction", "two of one direction",
          "west or south", "mixed angle units", "axis count", "cs type"]


def num(v):
    return repr(float(v))


class Writer:
    """Draws one CRS as WKT (with units chosen at random) and as a PROJ
    string in degrees and metres. `spoil` names one place to get wrong."""

    def __init__(self, rng, spoil=None):
        self.rng = rng
        self.spoil = spoil
        self.spoiled = False

    def chance(self, p):
        return self.rng.random() < p

    def take_spoil(self, kinds, p=0.5):
        """Whether to spoil this place: once per text, when the spoil is of
        one of these kinds."""
        if self.spoil in kinds and not self.spoiled and self.chance(p):
            self.spoiled = True
            return True
        return False

    def unit(self, keyword, unit, generic=True, kind_keyword=None):
        """A unit element: the specific keyword or (where allowed) UNIT,
        with the factor or, for a unit known by name, without."""
        name, factor = unit
        if self.take_spoil(["unknown unit"], 0.2):
            return f'{keyword}["furlong"]'
        if kind_keyword and self.take_spoil(["wrong kind"], 0.2):
            return f'{kind_keyword}["{name}",{num(factor)}]'
        if generic and self.chance(0.3):
            keyword = "UNIT"
        if self.chance(0.3):
            return f'{keyword}["{name}"]'
        return f'{keyword}["{name}",{num(factor)}]'

    def draw_frame(self):
        self.ellipsoid = self.rng.choice(ELLIPSOIDS)
        self.meridian = self.rng.choice(MERIDIANS)

    def proj_frame(self):
        name, a, rf = self.ellipsoid
        ell = f"+a={num(a)} +b={num(a)}" if rf == 0 else f"+a={num(a)} +rf={num(rf)}"
        pm = f" +pm={num(self.meridian[1])}" if self.meridian[1] else ""
        return ell + pm

    def ellipsoid_wkt(self, wkt2):
        name, a, rf = self.ellipsoid
        keyword = self.rng.choice(["ELLIPSOID", "SPHEROID"]) if wkt2 else "SPHEROID"
        if wkt2 and self.chance(0.5):
            unit = self.rng.choice(LENGTHS)
            lu = self.unit("LENGTHUNIT", unit, kind_keyword="ANGLEUNIT")
            return f'{keyword}["{name}",{num(a / unit[1])},{num(rf)},{lu}]'
        return f'{keyword}["{name}",{num(a)},{num(rf)}]'

    def datum_wkt(self, wkt2):
        keyword = self.rng.choice(["DATUM", "GEODETICDATUM", "TRF"]) if wkt2 else "DATUM"
        return f'{keyword}["Test datum",{self.ellipsoid_wkt(wkt2)}]'

    def primem_wkt(self, wkt2, cs_angle):
        """The meridian in its own unit (WKT2), else in the CRS's unit."""
        name, deg = self.meridian
        if wkt2:
            keyword = self.rng.choice(["PRIMEM", "PRIMEMERIDIAN"])
            if self.chance(0.5):
                unit = self.rng.choice(ANGLES)
                au = self.unit("ANGLEUNIT", unit, kind_keyword="LENGTHUNIT")
                return f'{keyword}["{name}",{num(deg * DEG / unit[1])},{au}]'
            return f'{keyword}["{name}",{num(deg * DEG / cs_angle[1])}]'
        return f'PRIMEM["{name}",{num(deg * DEG / cs_angle[1])}]'

    def direction(self, word, foreign, turned_allowed=False):
        """An axis direction, or a spoiled one. Geographic axes pointing
        south or west are refused; projected ones are honoured."""
        if self.take_spoil(["unknown direction"], 0.3):
            return "sideways"
        if self.take_spoil(["foreign direction"], 0.3):
            return self.rng.choice(foreign)
        if word in ("north", "east") and not turned_allowed and self.take_spoil(["west or south"], 0.3):
            return {"north": "south", "east": "west"}[word]
        return word

    # ---- geographic CRSs

    def geographic(self, wkt2, three_d):
        """WKT of a geographic CRS, its PROJ string and the units its
        coordinates are in (radians per angle unit, metres per height unit,
        whether longitude comes first)."""
        self.draw_frame()
        angle = self.rng.choice(ANGLES)
        height = self.rng.choice(LENGTHS)
        lon_first = self.chance(0.3)
        proj = f"+proj=longlat {self.proj_frame()} +no_defs +type=crs"
        # Where the units stand: inside each axis, or once after the axes.
        in_axes = self.chance(0.5)
        foreign = ["northEast", "up", "geocentricX", "future"] if not three_d else ["northEast", "geocentricZ"]
        lat_dir = self.direction("north", foreign)
        lon_dir = self.direction("east", foreign)
        if self.take_spoil(["two of one direction"]):
            lon_dir = "north"
        if wkt2:
            lat_unit = lon_unit = ""
            if in_axes:
                lat_unit = "," + self.unit("ANGLEUNIT", angle, kind_keyword="LENGTHUNIT")
                other = angle
                if self.take_spoil(["mixed angle units"], 1.0):
                    other = next(u for u in ANGLES if abs(u[1] - angle[1]) > 1e-12)
                lon_unit = "," + self.unit("ANGLEUNIT", other, kind_keyword="LENGTHUNIT")
            axes = [f'AXIS["geodetic latitude (Lat)",{lat_dir}{lat_unit}]',
                    f'AXIS["geodetic longitude (Lon)",{lon_dir}{lon_unit}]']
            if lon_first:
                axes.reverse()
            dim = 3 if three_d else 2
            if three_d:
                hu = ""
                if in_axes or self.chance(0.5):
                    hu = "," + self.unit("LENGTHUNIT", height, generic=False, kind_keyword="ANGLEUNIT")
                    cs_height = ""
                else:
                    cs_height = "," + self.unit("LENGTHUNIT", height, generic=False, kind_keyword="SCALEUNIT")
                axes.append(f'AXIS["ellipsoidal height (h)",{self.direction("up", ["northEast", "future"])}{hu}]')
            else:
                cs_height = ""
            if self.take_spoil(["axis count"], 1.0):
                dim = 3 if dim == 2 else 2
            cs_type = "ellipsoidal"
            if self.take_spoil(["cs type"], 1.0):
                cs_type = self.rng.choice(["spherical", "Cartesian", "vertical"])
            # After the axes of a 3D system a LENGTHUNIT is the height's unit,
            # not a unit of the wrong kind.
            cs_unit = "" if in_axes else "," + self.unit("ANGLEUNIT", angle,
                                                         kind_keyword=None if three_d else "LENGTHUNIT")
            keyword = self.rng.choice(["GEOGCRS", "GEOGRAPHICCRS", "GEODCRS", "GEODETICCRS"])
            text = (f'{keyword}["Test",{self.datum_wkt(True)},{self.primem_wkt(True, angle)},'
                    f'CS[{cs_type},{dim}],{",".join(axes)}{cs_unit}{cs_height}]')
        else:
            # WKT1: one UNIT for the angles (and the meridian), axes optional.
            # Three axes are no WKT1: its geographic CRSs are 2D.
            three_d = False
            axes = [f'AXIS["Lat",{lat_dir.upper()}]', f'AXIS["Long",{lon_dir.upper()}]']
            if lon_first:
                axes.reverse()
            if not lon_first and not self.spoil and self.chance(0.3):
                axes = []
            unit_text = self.unit("UNIT", angle, generic=False, kind_keyword="LENGTHUNIT")
            text = (f'GEOGCS["Test",{self.datum_wkt(False)},{self.primem_wkt(False, angle)},{unit_text}'
                    + "".join("," + a for a in axes) + "]")
        return text, proj, (angle[1], height[1] if three_d else 1.0, lon_first, three_d)

    # ---- projected CRSs

    def parameter_value(self, kind, value, wkt2, base_angle, cs_length):
        """A parameter's value and unit element in a random unit (WKT2), or
        in the unit WKT implies for it: the base CRS's angle unit, the CS's
        length unit."""
        if wkt2 and self.chance(0.6):
            if kind == "angle":
                unit = self.rng.choice(ANGLES)
                return num(value * DEG / unit[1]), "," + self.unit("ANGLEUNIT", unit, kind_keyword="LENGTHUNIT")
            if kind == "length":
                unit = self.rng.choice(LENGTHS)
                return num(value / unit[1]), "," + self.unit("LENGTHUNIT", unit, kind_keyword="ANGLEUNIT")
            unit = self.rng.choice(SCALES)
            return num(value / unit[1]), "," + self.unit("SCALEUNIT", unit, kind_keyword="LENGTHUNIT")
        if kind == "angle":
            return num(value * DEG / base_angle[1]), ""
        if kind == "length":
            return num(value / cs_length[1]), ""
        return num(value), ""

    def projected(self, wkt2):
        self.draw_frame()
        method = self.rng.choice(sorted(METHODS))
        wkt2_method, wkt1_method, params = METHODS[method]
        rng = self.rng
        lat0 = 0.0 if method == "merc" else round(rng.uniform(-60, 60), 4)
        values = {"lat_0": lat0, "lon_0": round(rng.uniform(-20, 20), 6), "k_0": rng.choice([0.9996, 1.0, 0.99987]),
                  "x_0": rng.choice([0.0, 500000.0, 300000.0, 1500000.25]),
                  "y_0": rng.choice([0.0, 10000000.0, -200000.0]),
                  "lat_1": lat0 - 2.5 if lat0 > -50 else lat0 + 2.5, "lat_2": lat0 + 3.25 if lat0 < 50 else lat0 - 3.25}
        proj = (f"+proj={method} " + " ".join(f"+{key}={num(values[key])}" for key, *_ in params)
                + f" {self.proj_frame()} +units=m +no_defs +type=crs")
        base_angle = rng.choice(ANGLES) if (wkt2 and self.chance(0.5)) or not wkt2 else ANGLES[0]
        length = rng.choice(LENGTHS)
        north_first = self.chance(0.3)
        foreign = ["up", "northEast", "geocentricY"]
        e_dir = self.direction("east", foreign, True)
        n_dir = self.direction("north", foreign, True)
        if self.take_spoil(["two of one direction"]):
            n_dir = "east"
        if wkt2:
            base_unit = ""
            if base_angle is not ANGLES[0] or self.chance(0.3):
                base_unit = "," + self.unit("ANGLEUNIT", base_angle, kind_keyword="LENGTHUNIT")
            base_keyword = rng.choice(["BASEGEOGCRS", "BASEGEODCRS"])
            base = f'{base_keyword}["Base",{self.datum_wkt(True)},{self.primem_wkt(True, base_angle)}{base_unit}]'
            ps = []
            for key, name, _, kind in params:
                value, unit = self.parameter_value(kind, values[key], True, base_angle, length)
                ps.append(f'PARAMETER["{name}",{value}{unit}]')
            conversion = f'CONVERSION["c",METHOD["{wkt2_method}"],{",".join(ps)}]'
            in_axes = self.chance(0.5)
            eu = nu = ""
            if in_axes:
                eu = "," + self.unit("LENGTHUNIT", length, kind_keyword="ANGLEUNIT")
                nu = "," + self.unit("LENGTHUNIT", length, kind_keyword="ANGLEUNIT")
            axes = [f'AXIS["easting (E)",{e_dir}{eu}]', f'AXIS["northing (N)",{n_dir}{nu}]']
            if north_first:
                axes.reverse()
            dim = 2
            if self.take_spoil(["axis count"], 1.0):
                dim = 3
            cs_type = "Cartesian"
            if self.take_spoil(["cs type"], 1.0):
                cs_type = rng.choice(["ellipsoidal", "vertical", "spherical"])
            cs_unit = "" if in_axes else "," + self.unit("LENGTHUNIT", length, kind_keyword="ANGLEUNIT")
            keyword = rng.choice(["PROJCRS", "PROJECTEDCRS"])
            text = f'{keyword}["Test",{base},{conversion},CS[{cs_type},{dim}],{",".join(axes)}{cs_unit}]'
        else:
            geog_unit = self.unit("UNIT", base_angle, generic=False, kind_keyword="LENGTHUNIT")
            geogcs = (f'GEOGCS["Base",{self.datum_wkt(False)},{self.primem_wkt(False, base_angle)},{geog_unit}]')
            ps = []
            for key, _, name, kind in params:
                value, _ = self.parameter_value(kind, values[key], False, base_angle, length)
                ps.append(f'PARAMETER["{name}",{value}]')
            if method == "merc":
                ps.insert(0, 'PARAMETER["latitude_of_origin",0]')
            unit_text = self.unit("UNIT", length, generic=False, kind_keyword="ANGLEUNIT")
            axes = [f'AXIS["Easting",{e_dir.upper()}]', f'AXIS["Northing",{n_dir.upper()}]']
            if north_first:
                axes.reverse()
            if not self.spoil and self.chance(0.3):
                axes = []
            text = (f'PROJCS["Test",{geogcs},PROJECTION["{wkt1_method}"],{",".join(ps)},{unit_text}'
                    + "".join("," + a for a in axes) + "]")
        geog = f"+proj=longlat {self.proj_frame()} +no_defs +type=crs"
        return text, proj, geog, length[1], values

    # ---- vertical CRSs, in a compound CRS

    def vertical(self, wkt2):
        """WKT of a vertical CRS of heights or depths in a random unit, the
        metres per unit and whether it counts down."""
        unit = self.rng.choice(LENGTHS)
        down = self.chance(0.3)
        word = self.direction("down" if down else "up", ["east", "north", "geocentricZ"])
        if wkt2:
            in_axis = self.chance(0.5)
            au = "," + self.unit("LENGTHUNIT", unit, kind_keyword="ANGLEUNIT") if in_axis else ""
            cs_unit = "" if in_axis else "," + self.unit("LENGTHUNIT", unit, kind_keyword="ANGLEUNIT")
            dim = 1
            if self.take_spoil(["axis count"], 1.0):
                dim = 2
            cs_type = "vertical"
            if self.take_spoil(["cs type"], 1.0):
                cs_type = self.rng.choice(["ellipsoidal", "Cartesian"])
            keyword = self.rng.choice(["VERTCRS", "VERTICALCRS"])
            text = (f'{keyword}["Heights",VDATUM["Test level"],CS[{cs_type},{dim}],'
                    f'AXIS["gravity-related height (H)",{word}{au}]{cs_unit}]')
        else:
            unit_text = self.unit("UNIT", unit, generic=False, kind_keyword="ANGLEUNIT")
            text = f'VERT_CS["Heights",VERT_DATUM["Test level",2005],{unit_text},AXIS["H",{word.upper()}]]'
        return text, unit[1], down


def draw(seed, spoil=None):
    """One case of the seed: (kind, WKT, PROJ string, details), or, with a
    spoil, a WKT text spoiled in one place (None when the draw had no place
    for that spoil)."""
    rng = random.Random(seed)
    w = Writer(rng, spoil)
    wkt2 = rng.random() < 0.6
    compound = rng.random() < 0.25
    if rng.random() < 0.5:
        text, proj, units = w.geographic(wkt2, not compound and rng.random() < 0.4)
        case = ["geographic", text, proj, units, None]
    else:
        text, proj, geog, length, values = w.projected(wkt2)
        case = ["projected", text, proj, (geog, length, values), None]
    if compound:
        vertical, factor, down = w.vertical(wkt2)
        keyword = rng.choice(["COMPOUNDCRS", "COMPD_CS"]) if wkt2 else "COMPD_CS"
        case[1] = f'{keyword}["Test with heights",{case[1]},{vertical}]'
        case[2] = case[2].replace(" +no_defs", " +vunits=m +no_defs")
        case[4] = (factor, down)
    if spoil and not w.spoiled:
        return None
    return tuple(case)


def mismatches(case, points=4):
    """What goes wrong with one valid case: a refusal, or points that do not
    come out as the PROJ string's CRS gives them."""
    kind, text, proj, details, vertical = case
    rng = random.Random(text)
    try:
        t = tervane.Transformer.from_crs(text, proj, always_xy=True)
    except tervane.ProjError as e:
        return [f"refused: {e}"]
    # Heights in metres up, and as the CRS gives them: in its ellipsoidal
    # height's unit or its vertical axis's unit and direction.
    if kind == "geographic":
        angle, height, _, three_d = details
        per_degree = DEG / angle
        per_unit = [per_degree, per_degree]
    else:
        geog, length, values = details
        to_proj = tervane.Transformer.from_crs(geog, proj, always_xy=True)
        lat_lo = max(-70.0, values["lat_0"] - 8)
        three_d, height = False, 1.0
        per_unit = [1 / length, 1 / length]
    if vertical:
        three_d, height = True, vertical[0] * (-1 if vertical[1] else 1)
    per_unit.append(1 / height)
    out = []
    for _ in range(points):
        h = rng.uniform(-100, 3000)
        if kind == "geographic":
            x, y = rng.uniform(-30, 30), rng.uniform(-70, 70)
            tol = 1e-9
        else:
            x, y = to_proj.transform(values["lon_0"] + rng.uniform(-3, 3), rng.uniform(lat_lo, min(70.0, lat_lo + 16)))
            tol = 1e-3
        want = (x, y, h) if three_d else (x, y)
        given = tuple(v * u for v, u in zip(want, per_unit))
        got = t.transform(*given)
        back = t.transform(*want, direction="INVERSE")
        back_as_want = tuple(b / u for b, u in zip(back, per_unit))
        for label, a, b in (("forward", got, want), ("inverse", back_as_want, want)):
            if any(abs(p - q) > (1e-3 if i == 2 else tol) for i, (p, q) in enumerate(zip(a, b))):
                out.append(f"{label} of {given if label == 'forward' else want}: {a}, want {b}")
    return out


SEEDS = range(0, 400)


@pytest.mark.parametrize("block", range(4))
def test_random_wkt_gives_the_points_its_units_say(block):
    failures = []
    for seed in SEEDS[block::4]:
        case = draw(seed)
        for m in mismatches(case):
            failures.append(f"seed {seed}: {case[1]}\n    {m}")
    assert not failures, f"{len(failures)} failures:\n" + "\n".join(failures[:10])


@pytest.mark.parametrize("spoil", SPOILS)
def test_random_wkt_spoiled_in_one_place_is_refused(spoil):
    accepted, tried = [], 0
    for seed in range(300):
        case = draw(seed, spoil)
        if case is None:
            continue
        tried += 1
        try:
            tervane.CRS(case[1])
        except tervane.CRSError:
            continue
        accepted.append(f"seed {seed}: {case[1]}")
    assert tried >= 20
    assert not accepted, f"{len(accepted)} of {tried} accepted:\n" + "\n".join(accepted[:10])


# Hand-written texts of the forms above, each with the point its units say:
# (8, 50) and (9, 45) degrees from WGS 84, in the CRS's own axis order.
D = 'DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]]'
GRAD = 'ANGLEUNIT["grad",0.015707963267948967]'


def tm(lon0='9,ANGLEUNIT["degree",0.0174532925199433]', k='0.9996,SCALEUNIT["unity",1]'):
    return ('CONVERSION["tm",METHOD["Transverse Mercator"],'
            'PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],'
            f'PARAMETER["Longitude of natural origin",{lon0}],PARAMETER["Scale factor at natural origin",{k}],'
            'PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],'
            'PARAMETER["False northing",0,LENGTHUNIT["metre",1]]]')


def projcrs(conversion=None, cs_tail='LENGTHUNIT["metre",1]', datum=D):
    return (f'PROJCRS["p",BASEGEOGCRS["b",{datum}],{conversion or tm()},CS[Cartesian,2],'
            f'AXIS["E",east],AXIS["N",north],{cs_tail}]')


def geogcrs(axes, dim=2, keyword="GEOGCRS"):
    return f'{keyword}["g",{D},CS[ellipsoidal,{dim}],{axes}]'


# Easting and northing of (8, 50) in the TM zone of 9 degrees, in metres.
E8, N50 = 428333.5524965641, 5539109.815298798

APPLIED = [
    (projcrs(cs_tail='LENGTHUNIT["foot",0.3048]'), (8, 50), (E8 / 0.3048, N50 / 0.3048), 1e-3),
    (projcrs(tm(k='999600,SCALEUNIT["parts per million",1E-06]')), (8, 50), (E8, N50), 1e-3),
    (projcrs(tm(lon0='10,UNIT["grad",0.015707963267948967]')), (8, 50), (E8, N50), 1e-3),
    (projcrs(datum='DATUM["d",ELLIPSOID["GRS 1980",6378.137,298.257222101,LENGTHUNIT["kilometre",1000]]]'),
     (8, 50), (E8, N50), 1e-3),
    (projcrs(cs_tail='LENGTHUNIT["foot"]'), (8, 50), (E8 / 0.3048, N50 / 0.3048), 1e-3),
    (projcrs(cs_tail='LENGTHUNIT["US survey foot"]'), (8, 50), (E8 * 3937 / 1200, N50 * 3937 / 1200), 1e-3),
    (geogcrs('AXIS["lat",north],AXIS["lon",east],UNIT["grad",0.015707963267948967]'), (9, 45), (50, 10), 1e-9),
    (geogcrs('AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["grad"]'), (9, 45), (50, 10), 1e-9),
    (geogcrs('AXIS["lon",east],AXIS["lat",north],ANGLEUNIT["gon"]', keyword="GEOGRAPHICCRS"), (9, 45), (10, 50),
     1e-9),
    (geogcrs('AXIS["lat",north,ANGLEUNIT["degree",0.0174532925199433]],'
             'AXIS["lon",east,ANGLEUNIT["degree",0.0174532925199433]],AXIS["h",up,LENGTHUNIT["foot",0.3048]]', 3),
     (9, 45, 100), (45, 9, 100 / 0.3048), 1e-6),
    (f'PROJECTEDCRS["p",BASEGEOGCRS["b",{D}],{tm()},CS[Cartesian,2],AXIS["E",east],AXIS["N",north],'
     'LENGTHUNIT["metre",1]]', (8, 50), (E8, N50), 1e-3),
]


@pytest.mark.parametrize("text,lonlat,want,tol", APPLIED)
def test_hand_written_units_are_applied(text, lonlat, want, tol):
    t = tervane.Transformer.from_crs("EPSG:4979" if len(lonlat) == 3 else "EPSG:4326", text, always_xy=True)
    got = t.transform(*lonlat)
    # always_xy gives the east-west axis first; `want` is in the CRS's order.
    crs = tervane.CRS(text)
    if crs.is_geographic and crs.axis_info[0].direction == "north":
        got = (got[1], got[0]) + tuple(got[2:])
    assert got == pytest.approx(want, abs=tol)


REFUSED = [
    (geogcrs('AXIS["lat",north],AXIS["lon",west],ANGLEUNIT["grad",0.015707963267948967]'), "points west"),
    (geogcrs('AXIS["lat",south],AXIS["lon",east]'), "points south"),
    (geogcrs('AXIS["lat",north,ANGLEUNIT["degree",0.0174532925199433]],AXIS["lon",east,' + GRAD + ']'),
     "different units"),
    (geogcrs('AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["furlong"]'), 'unit "furlong" has no conversion factor'),
    (projcrs(cs_tail='LENGTHUNIT["league"]'), 'unit "league" has no conversion factor'),
    (geogcrs('AXIS["lat",north],AXIS["lon",northeast]'), "no direction of an ellipsoidal coordinate system"),
    (geogcrs('AXIS["lat",north],AXIS["lon",sideways]'), 'unknown direction "sideways"'),
    (geogcrs('AXIS["lat",north],AXIS["lat2",north]'), "two axes point north"),
    (geogcrs('AXIS["lat",north],AXIS["lon",east]', 3), "3 dimensions has 2 axes"),
    (geogcrs('AXIS["lat",north,LENGTHUNIT["metre",1]],AXIS["lon",east,LENGTHUNIT["metre",1]]'), "a length unit"),
    (projcrs(tm(lon0='9,LENGTHUNIT["metre",1]')), "is given in a length unit where an angular unit is needed"),
    (projcrs(cs_tail='ANGLEUNIT["degree",0.0174532925199433]'), "no unit of a projected coordinate system"),
]


@pytest.mark.parametrize("text,reason", REFUSED)
def test_hand_written_units_and_axes_that_cannot_be_kept_are_refused(text, reason):
    with pytest.raises(tervane.CRSError, match=re.escape(reason)):
        tervane.CRS(text)


def esri_vertcs(direction, shift="0.0", extra=""):
    return (f'VERTCS["v",VDATUM["North_American_Vertical_Datum_1988"],PARAMETER["Vertical_Shift",{shift}],'
            f'PARAMETER["Direction",{direction}],UNIT["Foot_US",0.3048006096012192]{extra}]')


def test_esri_vertical_direction_is_read_and_a_shift_refused():
    # Direction -1 is a depth: 10 m of height is 32.8 US feet of depth.
    metres = 'VERTCRS["m",VDATUM["North_American_Vertical_Datum_1988"],CS[vertical,1],AXIS["h",up,LENGTHUNIT["metre",1]]]'
    for direction, want in [("1.0", 10 * 3937 / 1200), ("-1", -10 * 3937 / 1200)]:
        crs = tervane.CRS(esri_vertcs(direction))
        assert crs.axis_info[0].direction == ("down" if want < 0 else "up")
        assert tervane.Transformer.from_crs(metres, crs).transform(0, 0, 10)[2] == pytest.approx(want, abs=1e-9)
        assert tervane.CRS(crs.to_wkt()) == crs
    for text, reason in [
        (esri_vertcs("2"), "Direction of a vertical CRS is 1 or -1"),
        (esri_vertcs("1.0", shift="5.0"), "vertical shift is not supported"),
        (esri_vertcs("-1.0", extra=',AXIS["Up",UP]'), "Direction of a vertical CRS contradicts its axis"),
        (esri_vertcs("1.0", extra=',PARAMETER["Foo",5.0]'), 'no parameter "Foo"'),
    ]:
        with pytest.raises(tervane.CRSError, match=re.escape(reason)):
            tervane.CRS(text)


@pytest.mark.parametrize("text,kind", [
    (geogcrs('AXIS["lat",north],AXIS["lon",east]', keyword="GEOGRAPHICCRS"), "is_geographic"),
    (geogcrs('AXIS["lat",north],AXIS["lon",east]', keyword="GeodeticCRS"), "is_geographic"),
    (projcrs().replace("PROJCRS", "PROJECTEDCRS", 1), "is_projected"),
    ('VERTICALCRS["v",VDATUM["d"],CS[vertical,1],AXIS["h",up,LENGTHUNIT["foot"]]]', "is_vertical"),
    ('VERTCS["v",VDATUM["d"]]', "is_vertical"),
    ('ENGINEERINGCRS["e",EDATUM["site"]]', None),
    ('PARAMETRICCRS["p"]', "error"),
    ('DERIVEDPROJCRS["d"]', "error"),
])
def test_every_crs_keyword_is_read_as_wkt(text, kind):
    # Never handed to the PROJ-string reader, whose error would say that an
    # operation parameter is missing.
    if kind == "error":
        with pytest.raises(tervane.CRSError) as info:
            tervane.CRS(text)
        assert "operation parameter" not in str(info.value)
        return
    crs = tervane.CRS(text)
    if kind:
        assert getattr(crs, kind)
