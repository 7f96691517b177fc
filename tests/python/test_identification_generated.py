"""to_epsg() against an oracle of its own.

Random CRSs (PROJ strings over the datum table and ellipsoids; the WKT of
registry CRSs in every version and their PROJ strings, changed in units,
axes, heights, prime meridian, parameters, datum and shift to WGS 84) are
identified, and every answer is checked without the identification code:

- the answered registry CRS lies on the datum the text states, on the same
  ellipsoid;
- the text's shift to WGS 84 is none, moves nothing, or is one of the
  registry's transformations of that datum (the table below, read from the
  EPSG dataset);
- with the shifts taken away and without identifiers, the CRS and the
  answered CRS give the same coordinates (to 1 mm) to random places in the
  answered CRS's area, and transforming between them changes nothing (to 1
  mm), both ways.

Unchanged registry texts with their code must answer that code.
"""

import math
import random
import re

import pytest

import tervane
from wkt_grammar import element_end

# The registry's Helmert transformations to WGS 84 of the datums used here,
# seven numbers each in the position-vector convention (coordinate-frame
# ones with their rotations' signs turned), as the EPSG dataset gives them.
ZEROS = (0.0,) * 7
REGISTRY_SHIFTS = {
    "World Geodetic System 1984 ensemble": [],
    "North American Datum 1983": [ZEROS, (-2, 0, 4, 0, 0, 0, 0), (1, 1, -1, 0, 0, 0, 0)],  # 1188, 1251, 1252
    "European Terrestrial Reference System 1989 ensemble": [ZEROS],  # 1149
    "New Zealand Geodetic Datum 2000": [ZEROS],  # 1565
    "Deutsches Hauptdreiecksnetz": [
        (598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7),  # 1777
        (582, 105, 414, 1.04, 0.35, -3.08, 8.3),  # 1673, coordinate frame
        (612.4, 77, 440.2, -0.054, 0.057, -2.797, 2.55),  # 15869
    ],
    "Ordnance Survey of Great Britain 1936": [
        (446.448, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489),  # 1314
        (375, -111, 431, 0, 0, 0, 0),  # 1195
    ],
    "European Datum 1950": [(-87, -98, -121, 0, 0, 0, 0), (-89.5, -93.8, -123.1, 0, 0, -0.156, 1.2)],  # 1133, 1311
    "Militar-Geographische Institut": [(577.326, 90.129, 463.919, 5.137, 1.474, 5.297, 2.4232)],  # 1618
    "New Zealand Geodetic Datum 1949": [
        (59.47, -5.04, 187.44, 0.47, -0.1, 1.024, -4.5993),  # 1564, coordinate frame
        (84, -22, 209, 0, 0, 0, 0),  # 1151
    ],
    "North American Datum 1927": [(-8, 160, 176, 0, 0, 0, 0)],  # 1173
    "Greek Geodetic Reference System 1987": [(-199.87, 74.79, 246.62, 0, 0, 0, 0)],  # 1272
}

# The datum table of PROJ strings: the token, the registry datum it names,
# the shift it carries ("grids" for a datum defined by grids) and its
# ellipsoid. An ellipsoid alone names no datum, but WGS 84's without a shift
# is WGS 84.
OSGB36_TABLE = (446.448, -125.157, 542.060, 0.1502, 0.2470, 0.8421, -20.4894)
PROJ_DATUMS = [
    ("+datum=WGS84", "World Geodetic System 1984 ensemble", ZEROS, "WGS84"),
    ("+datum=NAD83", "North American Datum 1983", ZEROS, "GRS80"),
    ("+datum=NAD27", "North American Datum 1927", "grids", "clrk66"),
    ("+datum=potsdam", "Deutsches Hauptdreiecksnetz", "grids", "bessel"),
    ("+datum=OSGB36", "Ordnance Survey of Great Britain 1936", OSGB36_TABLE, "airy"),
    ("+datum=hermannskogel", "Militar-Geographische Institut", (577.326, 90.129, 463.919, 5.137, 1.474, 5.297, 2.4232),
     "bessel"),
    ("+datum=nzgd49", "New Zealand Geodetic Datum 1949", (59.47, -5.04, 187.44, 0.47, -0.1, 1.024, -4.5993), "intl"),
    ("+datum=GGRS87", "Greek Geodetic Reference System 1987", (-199.87, 74.79, 246.62, 0, 0, 0, 0), "GRS80"),
    ("+ellps=WGS84", "World Geodetic System 1984 ensemble", None, "WGS84"),
    ("+ellps=GRS80", None, None, "GRS80"),
    ("+ellps=bessel", None, None, "bessel"),
    ("+ellps=intl", None, None, "intl"),
    ("+ellps=airy", None, None, "airy"),
]
WGS84_SHAPE = (6378137.0, 298.257223563)

PROJECTIONS = [
    "+proj=utm +zone=32",
    "+proj=utm +zone=17",
    "+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000",
    "+proj=tmerc +lon_0=9 +k=1 +x_0=3500000",
    "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000",
    "+proj=tmerc +lon_0=13.3333333333333 +k=1 +x_0=450000 +y_0=-5000000",
    "+proj=tmerc +lon_0=24 +k=0.9996 +x_0=500000",
    "+proj=nzmg +lat_0=-41 +lon_0=173 +x_0=2510000 +y_0=6023150",
]

# Registry CRSs of every kind: geographic 2D and 3D (one in a written form
# of degrees), geocentric, projected (grads and Paris, northing first in the
# registry), vertical and compound.
REGISTRY_CODES = [4326, 4979, 4978, 4258, 4937, 4936, 4314, 31467, 5677, 4277, 27700, 4230, 23032, 4267, 26717,
                  4269, 26917, 32632, 25832, 4807, 27572, 4272, 27200, 4312, 31258, 4121, 2100, 2193, 4327, 5703,
                  7405, 9518]

LINEAR_UNITS = [("metre", 1.0, "m"), ("foot", 0.3048, "ft"), ("US survey foot", 0.304800609601219, "us-ft"),
                ("kilometre", 1000.0, "km")]

# A geographic 3D CRS on WGS 84's ellipsoid without a shift and without a
# registry code: every CRS without a shift meets it by the ballpark, which
# keeps latitude, longitude and height.
PLACE = tervane.CRS(
    'GEOGCRS["place",DATUM["none",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],'
    'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,3],'
    'AXIS["lat",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
    'AXIS["lon",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],'
    'AXIS["h",up,ORDER[3],LENGTHUNIT["metre",1]]]')


class Case:
    """A text, the same text without its shift, and what it states."""

    def __init__(self, text, unshifted, datum, shift, expected_code=None, id_of_another_datum=False):
        self.text = text
        self.unshifted = unshifted  # the text without the shift (identifiers stripped later)
        self.datum = datum  # the registry datum name the text states, or None
        self.shift = shift  # None, "grids" or seven numbers
        self.expected_code = expected_code  # an unchanged registry text's code
        # Its datum renamed, it keeps the identifier of a CRS of another datum.
        self.id_of_another_datum = id_of_another_datum


# ---- WKT surgery -----------------------------------------------------------

def compact(wkt):
    return re.sub(r"\s*\n\s*", "", wkt)


def axes(text):
    return [(m.start(), element_end(text, m.start())) for m in re.finditer(r"\bAXIS\[", text)]


def edit_axes(text, edit):
    """The text with edit(index, axis text) in place of each axis."""
    out, last = [], 0
    for n, (s, e) in enumerate(axes(text)):
        out += [text[last:s], edit(n, text[s:e])]
        last = e
    return "".join(out) + text[last:]


def without_ids(text):
    return re.sub(r",\s*(ID|AUTHORITY)\[[^\[\]]*\]", "", text)


def shift_tokens(shift):
    return "+towgs84=" + ",".join(repr(float(v)) for v in shift)


def bound_wkt2(text, shift):
    names = ["X-axis translation", "Y-axis translation", "Z-axis translation", "X-axis rotation",
             "Y-axis rotation", "Z-axis rotation", "Scale difference"]
    units = ['LENGTHUNIT["metre",1]'] * 3 + ['ANGLEUNIT["arc-second",4.84813681109536E-06]'] * 3 + \
        ['SCALEUNIT["parts per million",1E-06]']
    params = ",".join(f'PARAMETER["{n}",{v!r},{u}]' for n, v, u in zip(names, map(float, shift), units))
    return (f"BOUNDCRS[SOURCECRS[{text}],TARGETCRS[{compact(tervane.CRS('EPSG:4326').to_wkt())}],"
            f'ABRIDGEDTRANSFORMATION["shift",METHOD["Position Vector transformation (geog2D domain)",'
            f'ID["EPSG",9606]],{params}]]')


def towgs84_wkt1(text, shift):
    start = text.index("SPHEROID[")
    end = element_end(text, start)
    return text[:end] + "," + "TOWGS84[" + ",".join(repr(float(v)) for v in shift) + "]" + text[end:]


# ---- generation ------------------------------------------------------------

def random_shift(rng, datum):
    """None, zeros, one of the registry's for the datum, one near it, or any."""
    registry = REGISTRY_SHIFTS.get(datum) or []
    pick = rng.random()
    if pick < 0.25:
        return None
    if pick < 0.35:
        return ZEROS
    if pick < 0.65 and registry:
        return rng.choice(registry)
    if pick < 0.75 and registry:
        near = list(rng.choice(registry))
        near[rng.randrange(7)] += rng.choice([-1, 1]) * rng.choice([0.001, 0.01, 1.0])
        return tuple(near)
    values = [rng.uniform(-500, 500) for _ in range(3)]
    if rng.random() < 0.5:
        values += [rng.uniform(-5, 5) for _ in range(3)] + [rng.uniform(-10, 10)]
    else:
        values += [0.0] * 4
    return tuple(round(v, 3) for v in values)


def proj_case(rng):
    token, datum, base_shift, ellps = rng.choice(PROJ_DATUMS)
    own = random_shift(rng, datum) if rng.random() < 0.6 else None
    shift = own if own is not None else base_shift
    if datum is not None and token.startswith("+ellps") and shift is not None and any(shift):
        datum = None  # a shift on an unnamed datum names none
    kind = rng.choice(["longlat", "geocent", "projected", "projected"])
    parts = []
    if kind == "longlat":
        parts.append("+proj=longlat")
        if rng.random() < 0.3:
            parts.append("+axis=neu")
        if rng.random() < 0.15:
            parts.append(rng.choice(["+vunits=ft", "+vunits=m"]))
    elif kind == "geocent":
        parts.append(rng.choice(["+proj=geocent", "+proj=cart"]))
        parts.append("+units=" + rng.choice(LINEAR_UNITS)[2])
    else:
        projection = rng.choice(PROJECTIONS)
        if rng.random() < 0.15:
            projection += " +y_0=1" if "y_0" not in projection else ""
        parts.append(projection)
        parts.append("+units=" + rng.choice(LINEAR_UNITS[:3])[2] if rng.random() < 0.4 else "+units=m")
        if rng.random() < 0.2:
            parts.append(rng.choice(["+axis=neu", "+axis=wsu"]))
    if kind != "projected" and rng.random() < 0.1:
        parts.append("+pm=paris")
    body = " ".join(parts)
    text = f"{body} {token}" + (f" {shift_tokens(own)}" if own is not None else "") + " +type=crs"
    unshifted = f"{body} +ellps={ellps} +type=crs"
    return Case(text, unshifted, datum, shift)


def wkt_units_in_axes(text, unit, factor, which):
    keyword = 'LENGTHUNIT["metre",1]'
    return edit_axes(text, lambda n, a: a.replace(keyword, f'LENGTHUNIT["{unit}",{factor!r}]') if which(a) else a)


def registry_case(rng):
    code = rng.choice(REGISTRY_CODES)
    source = tervane.CRS(f"EPSG:{code}")
    wkt2 = compact(source.to_wkt())
    datum = source.datum_name or (re.search(r'\b(?:DATUM|ENSEMBLE)\["([^"]*)"', wkt2) or [None, None])[1]
    form = rng.choice(["WKT2_2019", "WKT2_2015", "WKT1_GDAL", "PROJ"])
    if form == "PROJ" and (source.is_vertical or source.is_compound):
        # Heights of a named vertical datum have no PROJ string.
        with pytest.raises(tervane.CRSError, match="cannot state the vertical datum"):
            source.to_proj4()
        form = rng.choice(["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
    if form == "PROJ":
        # A registry PROJ string names few datums (those of the datum table
        # that read back as its registry datum): its ellipsoid alone is WGS
        # 84's datum only for WGS 84 itself.
        text = source.to_proj4()
        shift = random_shift(rng, datum) if rng.random() < 0.5 and datum is not None else None
        shifted = text.replace(" +type=crs", f" {shift_tokens(shift)} +type=crs") if shift else text
        ellipsoids = {token[len("+datum="):]: ellps for token, _, _, ellps in PROJ_DATUMS if token.startswith("+datum=")}
        unshifted = re.sub(r"\+datum=(\w+)", lambda m: "+ellps=" + ellipsoids[m[1]], text)
        return Case(shifted, unshifted, datum if "+datum=" in text else None, shift)
    text = compact(source.to_wkt(form))
    wkt1 = form == "WKT1_GDAL"
    changes = rng.sample(["ids", "unit", "height", "angle", "swap", "meridian", "easting", "rename"],
                         k=rng.choice([0, 0, 1, 1, 2]))
    if "ids" in changes:
        text = without_ids(text)
    if "unit" in changes:
        unit, factor, _ = rng.choice(LINEAR_UNITS[1:])
        if wkt1:
            text = text.replace('UNIT["metre",1]', f'UNIT["{unit}",{factor!r}]', 1)
        else:
            text = wkt_units_in_axes(text, unit, factor, lambda a: ",up," not in a and ",down," not in a)
    if "height" in changes and not wkt1:
        if rng.random() < 0.5:
            unit, factor, _ = rng.choice(LINEAR_UNITS[1:3])
            text = wkt_units_in_axes(text, unit, factor, lambda a: ",up," in a)
        else:
            text = edit_axes(text, lambda n, a: a.replace(",up,", ",down,"))
    if "angle" in changes:
        degree = 'UNIT["degree",0.0174532925199433]'
        grad = 'UNIT["grad",0.015707963267949]'
        text = text.replace(degree, grad) if wkt1 else edit_axes(text, lambda n, a: a.replace(degree, grad))
    if "swap" in changes and not wkt1:
        swap = {",north,": ",east,", ",east,": ",north,"}
        text = edit_axes(text, lambda n, a: re.sub(r",(north|east),", lambda m: swap[m[0]], a) if n < 2 else a)
    if "meridian" in changes:
        text = re.sub(r'PRIMEM\["Greenwich",0', 'PRIMEM["Paris",2.33722917', text)
    if "easting" in changes:
        text = re.sub(r'(PARAMETER\["(?:False easting|false_easting)",)(-?[0-9.]+)',
                      lambda m: m[1] + repr(float(m[2]) + 1.0), text)
    if "rename" in changes and re.search(r'\bDATUM\["', text):
        datum = rng.choice(["European Datum 1950", "Deutsches Hauptdreiecksnetz", "North American Datum 1927"])
        text = re.sub(r'\bDATUM\["[^"]*"', f'DATUM["{datum}"', text)
    unshifted = text
    shift = random_shift(rng, datum) if rng.random() < 0.5 and datum is not None else None
    if shift is not None:
        text = towgs84_wkt1(text, shift) if wkt1 else bound_wkt2(text, shift)
    expected = code if not changes and shift is None else None
    return Case(text, unshifted, datum, shift, expected, "rename" in changes and "ids" not in changes)


# ---- the oracle --------------------------------------------------------------

def registry_datum_name(crs):
    if crs.datum_name:
        return crs.datum_name
    found = re.search(r'\b(?:DATUM|ENSEMBLE)\["([^"]*)"', compact(crs.to_wkt()))
    return found[1] if found else None


def ellipsoid_of(crs):
    """Semi-major axis and inverse flattening (a compound CRS's from its WKT)."""
    if crs.ellipsoid:
        return crs.ellipsoid.semi_major_metre, crs.ellipsoid.inverse_flattening
    found = re.search(r'\b(?:ELLIPSOID|SPHEROID)\["[^"]*",([-+0-9.eE]+),([-+0-9.eE]+)', compact(crs.to_wkt()))
    return (float(found[1]), float(found[2])) if found else None


def shift_fits(shift, datum, ellipsoid):
    if shift is None:
        return True
    if shift == "grids":
        return False
    if not any(shift) and ellipsoid == WGS84_SHAPE:
        return True  # moves nothing
    return any(all(abs(a - b) <= (1e-6 if i < 3 else 1e-9) for i, (a, b) in enumerate(zip(shift, r)))
               for r in REGISTRY_SHIFTS.get(datum, []))


def axis_tolerances(crs):
    """Per coordinate, what 1 mm is in its unit; from the CRS's WKT. A
    vertical CRS's height is the third coordinate."""
    out = [math.inf, math.inf] if crs.is_vertical else []
    text = compact(crs.to_wkt())
    for s, e in axes(text):
        unit = re.search(r'(ANGLEUNIT|LENGTHUNIT)\["[^"]*",([-+0-9.eE]+)', text[s:e])
        kind, factor = (unit[1], float(unit[2])) if unit else ("LENGTHUNIT", 1.0)
        out.append(1e-3 / factor if kind == "LENGTHUNIT" else 1e-3 / 6.4e6 / factor)
    return out


def points_in(box, rng, n):
    west, south, east, north = box
    if east < west:
        east += 360
    for _ in range(n):
        lon = west + (east - west) * rng.uniform(0.1, 0.9)
        yield (south + (north - south) * rng.uniform(0.1, 0.9), (lon + 180) % 360 - 180, rng.uniform(-50, 500))


def close(a, b, tolerances):
    return all(math.isfinite(x) and abs(x - y) <= t for x, y, t in zip(a, b, tolerances))


def figure_gap(x, y):
    """How far apart (metres) two ellipsoids' semi-major and semi-minor axes lie, together."""
    def minor(e):
        return e[0] * (1 - 1 / e[1]) if e[1] else e[0]
    return abs(x[0] - y[0]) + abs(minor(x) - minor(y))


def why_not_the_same(case, own, code, rng):
    """None when the registry CRS `code` is the CRS of the case, else why."""
    registry = tervane.CRS(f"EPSG:{code}")
    mine, theirs = ellipsoid_of(own), ellipsoid_of(registry)
    datum = case.datum
    # Zeros on Greenwich from a figure within 1 mm of WGS 84's (GRS 80's)
    # move no point by more than that figure does: such a text is on WGS 84.
    if datum is None and case.shift is not None and not any(case.shift) and mine is not None and \
            figure_gap(mine, WGS84_SHAPE) <= 1e-3 and "+pm=" not in case.text and "PRIMEM[\"Paris\"" not in case.text:
        datum, mine = "World Geodetic System 1984 ensemble", WGS84_SHAPE
    if datum is not None or registry.datum_name is not None or registry.is_compound:
        if datum is None:
            return "the text names no registry datum"
        if registry_datum_name(registry) != datum:
            return f"datum {registry_datum_name(registry)!r}, not {datum!r}"
    if mine != theirs and (mine is None or theirs is None or abs(mine[0] - theirs[0]) > 1e-3
                           or abs(mine[1] - theirs[1]) > 1e-6):
        return f"ellipsoid {theirs}, not {mine}"
    if not shift_fits(case.shift, datum, mine):
        return f"shift {case.shift} is not one of the datum's"
    mine = tervane.CRS(without_ids(case.unshifted))
    theirs = tervane.CRS(without_ids(compact(registry.to_wkt())))
    tolerances = axis_tolerances(theirs)
    if len(axis_tolerances(mine)) != len(tolerances):
        return "another number of axes"
    from_place = [tervane.Transformer.from_crs(PLACE, c) for c in (mine, theirs)]
    there = tervane.Transformer.from_crs(mine, theirs)
    back = tervane.Transformer.from_crs(theirs, mine)
    # The CRS itself, its shift included, meets its code by the conversion
    # alone: one datum, related to WGS 84 as the registry relates it. (A
    # text that keeps the identifier of a CRS of another datum takes that
    # CRS's registry operations: not checked here.)
    to_code = None if case.id_of_another_datum else tervane.Transformer.from_crs(own, registry)
    compared = 0
    for lat, lon, h in points_in(registry.area_of_use, rng, 4):
        a = from_place[0].transform(lat, lon, h)
        b = from_place[1].transform(lat, lon, h)
        if not all(map(math.isfinite, b)):
            continue  # beyond the answered CRS's projection
        if theirs.is_vertical:
            a, b = (0.0, 0.0, a[2]), (0.0, 0.0, b[2])  # heights alone
        compared += 1
        if not close(a, b, tolerances):
            return f"at {lat, lon, h}: {a} against {b}"
        if not close(there.transform(*a), b, tolerances) or not close(back.transform(*b), a, tolerances):
            return f"at {lat, lon, h}: the transformation between them moves {a}"
        if to_code is not None and not close(to_code.transform(*a), b, tolerances):
            return f"at {lat, lon, h}: the text's transformation to its code moves {a}"
    return None if compared else "no point to compare"


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_to_epsg_names_only_a_crs_that_transforms_the_same(seed):
    rng = random.Random(seed)
    cases = [proj_case(rng) for _ in range(100)] + [registry_case(rng) for _ in range(200)]
    answered = expected_found = 0
    failures = []
    for case in cases:
        try:
            crs = tervane.CRS(case.text)
        except tervane.CRSError:
            continue  # a change the reader refuses
        code = crs.to_epsg()
        if case.expected_code is not None:
            expected_found += 1
            if code != case.expected_code:
                failures.append(f"{case.text}\n  answers {code}, not its own {case.expected_code}")
                continue
        if code is None:
            assert crs.to_authority() is None
            continue
        answered += 1
        assert crs.to_authority() == ("EPSG", str(code))
        why = why_not_the_same(case, crs, code, rng)
        if why:
            failures.append(f"{case.text}\n  answers {code}: {why}")
    assert not failures, f"{len(failures)} of {len(cases)}:\n" + "\n".join(failures[:10])
    # The check is not empty: many texts are registry CRSs.
    assert answered >= 60 and expected_found >= 20, (answered, expected_found)
