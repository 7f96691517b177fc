"""`==` and to_epsg() against the roads themselves.

Two CRSs are equal when every road of one is a road of the other, and a CRS
is a registry CRS when it takes that CRS's roads. This check asks the roads
and nothing else: texts are drawn around registry CRSs (their WKT in every
version and their PROJ strings, with and without identifiers; with one of
the registry's Helmert transformations of their datum as TOWGS84, BOUNDCRS
or +towgs84, or one a little off; a hair off in a projection parameter, the
ellipsoid or the prime meridian, far below a millimetre or well above it;
in other units and axis orders; vertical and compound CRSs with their
datums spelt otherwise, with or without an identifier), together with
registry CRSs near them (another datum, another dimension, another height).

Every text of a group is sent to a set of registry CRSs of several datums
(geographic 2D and 3D, geocentric, projected; vertical CRSs for heights) at
the corners, the middle and random places of the group's area, from the
same coordinates (geocentric and projected texts only where the point is a
place of the area for one of the two: kilometres or feet read as metres lie
deep inside the Earth or far off the area; heights alone come with
longitude and latitude, as vertical CRSs take them). Two texts agree when all their results lie within 1 mm
(horizontally and in height) of each other, a point failing for both (inf)
agreeing. Then for every two texts of a group:

- `a == b` holds exactly when they agree, and `b == a` answers the same;
- `a == a`, and `a` equals its own text read again;
- equality is transitive over the group;

and for every text, `to_epsg()` answers the code it was drawn from exactly
when it agrees with that registry CRS (or a registry CRS equal to it), and
any other code it answers is a registry CRS it agrees with.

A text that answers a code writes PROJ strings and WKT that read back as
the registry CRS's own texts do (the same roads); where the registry CRS's
own text reads back as another CRS, no text can be held to that, and such a
text is counted, not asserted. Roads cannot show a
stated number that the reader drops for a registry CRS's (a Transverse
Mercator taken for a UTM zone): a WKT2 Transverse Mercator also projects as
a PROJ operation of its own stated numbers does, to 1 mm.

No road converts a compound CRS's named heights, so a compound CRS's
results include those of its vertical CRS alone. A geographic or geocentric
CRS (or a compound CRS of a geographic one) whose ellipsoid or prime
meridian moved off its registry datum's meets
every registry CRS without a shift, by roads that do not show its figure:
two such CRSs, which no road tells apart, are counted, not asserted; so is
a pair whose results lie within a hair of 1 mm (0.8 to 1.25 mm).
EQUALITY_CHECK_GROUPS=n draws n groups per seed instead of the 96 of the
ordinary run.
"""

import math
import os
import random
import re
from collections import defaultdict

import pytest

import tervane
from wkt_grammar import element_end

T = tervane.Transformer
MM = 1e-3
GREY = (0.8e-3, 1.25e-3)
DEGREE = math.pi / 180
METRES_PER_DEGREE = 111_320.0

# ---- the registry CRSs drawn, and what they are sent to ----------------------------

GEOGRAPHIC_2D = [4326, 4258, 4314, 4277, 4230, 4269, 4267, 4272, 4312, 4807, 4121, 4313]
GEOGRAPHIC_3D = [4979, 4937]
GEOCENTRIC = [4978, 4936]
PROJECTED = [32632, 25832, 31467, 5677, 27700, 2193, 31370, 3857, 2100, 27572, 26917, 23032, 3035, 31258]
# Vertical CRSs whose datums the registry relates to others by offsets, so
# that roads tell them apart.
VERTICAL = [5701, 5709, 5783, 5705, 5735, 5786, 5720, 5730, 5621, 5611, 7652, 7837]
COMPOUND = [7405, 5556, 8360]
KIND_OF = {**{c: "geographic" for c in GEOGRAPHIC_2D}, **{c: "geographic3d" for c in GEOGRAPHIC_3D},
           **{c: "geocentric" for c in GEOCENTRIC}, **{c: "projected" for c in PROJECTED},
           **{c: "vertical" for c in VERTICAL + [3855]}, **{c: "compound" for c in COMPOUND}}
# Registry CRSs close to another: the same place on another datum, in
# another dimension, with another axis order or another height.
NEIGHBOURS = {
    4326: [4979, 4258, 4269], 4258: [4326, 4937], 4314: [4258, 4312], 4277: [4326], 4230: [4326, 4258],
    4269: [4326, 4267], 4267: [4269], 4272: [4326], 4312: [4314], 4807: [4326], 4121: [4326], 4313: [4258],
    4979: [4326, 4937], 4937: [4258, 4979], 4978: [4936], 4936: [4978],
    32632: [25832, 23032], 25832: [32632, 31467], 31467: [5677], 5677: [31467, 25832], 27700: [32632],
    2193: [4272], 31370: [4313], 3857: [32632], 2100: [4121], 27572: [4807], 26917: [32632], 23032: [32632],
    3035: [25832], 31258: [4312],
    5701: [5730], 5709: [5730], 5783: [5730, 5621, 7837], 5705: [5735, 5611], 5735: [5705], 5786: [5621],
    5720: [5730], 5730: [5621, 5783], 5621: [5730], 5611: [5705], 7652: [3855], 7837: [5783],
    7405: [27700], 5556: [25832], 8360: [4258],
}

# Where texts are sent: (code, how its coordinates read). "geographic":
# latitude and longitude in degrees (and a height); "metres": every
# coordinate in metres; "projected": in metres, compared only near the
# projection's area (far off, a projection's numbers tell nothing).
# Datums: WGS 84, European 1950, DHDN, NZGD49, NAD27, NAD83, OSGB36 and
# ETRS89.
HORIZONTAL_TARGETS = [(4979, "geographic"), (4978, "metres"), (4230, "geographic"), (4314, "geographic"),
                      (4272, "geographic"), (4267, "geographic"), (4269, "geographic"), (27700, "projected"),
                      (3035, "projected")]
NEAR = 10.0  # degrees around a projection's area
VERTICAL_TARGETS = [(5730, "metres"), (5621, "metres"), (5705, "metres"), (5735, "metres"), (5783, "metres"),
                    (3855, "metres"), (7652, "metres")]

# The registry's Helmert transformations to WGS 84 of the datums drawn, in
# the position-vector convention (coordinate-frame ones with their
# rotations' signs turned), from the EPSG dataset.
ZEROS = (0.0,) * 7
REGISTRY_SHIFTS = {
    4326: [ZEROS],
    4258: [ZEROS],  # EPSG:1149
    4269: [ZEROS, (1, 1, -1, 0, 0, 0, 0)],  # EPSG:1188, 1252
    4314: [(598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7)],  # EPSG:1777
    4277: [(446.448, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489)],  # EPSG:1314
    4230: [(-87, -98, -121, 0, 0, 0, 0)],  # EPSG:1133
    4272: [(59.47, -5.04, 187.44, 0.47, -0.1, 1.024, -4.5993)],  # EPSG:1564
    4312: [(577.326, 90.129, 463.919, 5.137, 1.474, 5.297, 2.4232)],  # EPSG:1618
    4121: [(-199.87, 74.79, 246.62, 0, 0, 0, 0)],  # EPSG:1272
    4267: [(-8, 160, 176, 0, 0, 0, 0)],  # EPSG:1173
}
BASE_OF = {4979: 4326, 4978: 4326, 4937: 4258, 4936: 4258, 32632: 4326, 25832: 4258, 31467: 4314, 5677: 4314,
           27700: 4277, 3857: 4326, 2100: 4121, 26917: 4269, 23032: 4230, 3035: 4258, 31258: 4312, 2193: None,
           31370: None, 27572: None}

# A geographic 3D CRS on WGS 84's ellipsoid of no registry datum: it meets
# every CRS without a shift, and so places points in any text's coordinates.
PLACE = tervane.CRS(
    'GEOGCRS["place",DATUM["none",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],'
    'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,3],'
    'AXIS["lat",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
    'AXIS["lon",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],'
    'AXIS["h",up,ORDER[3],LENGTHUNIT["metre",1]]]')


# ---- WKT surgery ---------------------------------------------------------------------

def compact(wkt):
    return re.sub(r"\s*\n\s*", "", wkt)


def without_ids(text):
    return re.sub(r",\s*(ID|AUTHORITY)\[[^\[\]]*\]", "", text)


def children(text, keyword):
    """(start, end) of the elements `keyword[...]` directly inside the root."""
    out, depth, quoted, i = [], 0, False, 0
    while i < len(text):
        c = text[i]
        if c == '"':
            quoted = not quoted
        elif not quoted and c == "[":
            depth += 1
        elif not quoted and c == "]":
            depth -= 1
        elif not quoted and depth == 1 and text.startswith(keyword + "[", i) and text[i - 1] in ",[":
            end = element_end(text, i)
            out.append((i, end))
            i = end
            continue
        i += 1
    return out


def replace_spans(text, spans, pieces):
    out, last = [], 0
    for (s, e), piece in sorted(zip(spans, pieces)):
        out += [text[last:s], piece]
        last = e
    return "".join(out) + text[last:]


def swap_first_axes(text):
    axes = children(text, "AXIS")
    if len(axes) < 2:
        return None
    first, second = (text[s:e] for s, e in axes[:2])
    first, second = first.replace("ORDER[1]", "ORDER[2]"), second.replace("ORDER[2]", "ORDER[1]")
    return replace_spans(text, axes[:2], [second, first])


def with_axis_unit(text, linear, unit, factor):
    """The root's axes (or its WKT1 UNIT) of linear or angular unit in another unit."""
    keyword = "LENGTHUNIT" if linear else "ANGLEUNIT"
    spans = children(text, "AXIS")
    pieces = [re.sub(keyword + r'\["[^"]*",[-+0-9.eE]+\]', f'{keyword}["{unit}",{factor!r}]', text[s:e])
              for s, e in spans]
    changed = replace_spans(text, spans, pieces)
    if changed == text:  # WKT1: one unit for the root's axes
        units = children(text, "UNIT")
        if not units:
            return None
        s, e = units[-1]
        changed = text[:s] + f'UNIT["{unit}",{factor!r}]' + text[e:]
    return changed if changed != text else None


POSITION_VECTOR_NAMES = ["X-axis translation", "Y-axis translation", "Z-axis translation", "X-axis rotation",
                         "Y-axis rotation", "Z-axis rotation", "Scale difference"]
POSITION_VECTOR_UNITS = ['LENGTHUNIT["metre",1]'] * 3 + ['ANGLEUNIT["arc-second",4.84813681109536E-06]'] * 3 + \
    ['SCALEUNIT["parts per million",1E-06]']


def bound_wkt2(text, shift):
    params = ",".join(f'PARAMETER["{n}",{float(v)!r},{u}]'
                      for n, v, u in zip(POSITION_VECTOR_NAMES, shift, POSITION_VECTOR_UNITS))
    return (f"BOUNDCRS[SOURCECRS[{text}],TARGETCRS[{compact(tervane.CRS('EPSG:4326').to_wkt())}],"
            f'ABRIDGEDTRANSFORMATION["to WGS 84",METHOD["Position Vector transformation (geog2D domain)",'
            f'ID["EPSG",9606]],{params}]]')


def towgs84_wkt1(text, shift):
    found = re.search(r"\b(SPHEROID|ELLIPSOID)\[", text)
    end = element_end(text, found.start())
    return text[:end] + ",TOWGS84[" + ",".join(repr(float(v)) for v in shift) + "]" + text[end:]


# The sizes of a hair, by the unit of what it changes: far below a
# millimetre's effect, or well above it (a few centimetres and more).
HAIRS = {
    "tiny": {"angle": [1e-10 * DEGREE, 1e-9 * DEGREE], "length": [1e-5, 1e-4], "scale": [1e-12, 1e-11],
             "flattening": [1e-9]},
    "small": {"angle": [5e-7 * DEGREE, 1e-6 * DEGREE, 5e-6 * DEGREE], "length": [0.02, 0.05], "scale": [1e-7],
              "flattening": [1e-3]},
}
UNIT_KIND = {"ANGLEUNIT": "angle", "LENGTHUNIT": "length", "SCALEUNIT": "scale"}
NUMBER = r"[-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?"


def hair_candidates(text):
    """(start, end, value, kind, unit factor, what) of every number a hair can move."""
    out = []
    for m in re.finditer(rf'PARAMETER\["([^"]*)",({NUMBER}),(ANGLEUNIT|LENGTHUNIT|SCALEUNIT)\["[^"]*",({NUMBER})',
                         text):
        out.append((m.start(2), m.end(2), float(m[2]), UNIT_KIND[m[3]], float(m[4]), m[1]))
    for m in re.finditer(rf'ELLIPSOID\["[^"]*",({NUMBER}),({NUMBER}),LENGTHUNIT\["[^"]*",({NUMBER})', text):
        out.append((m.start(1), m.end(1), float(m[1]), "length", float(m[3]), "semi-major axis"))
        if float(m[2]) != 0:
            out.append((m.start(2), m.end(2), float(m[2]), "flattening", 1.0, "inverse flattening"))
    for m in re.finditer(rf'PRIMEM\["[^"]*",({NUMBER}),ANGLEUNIT\["[^"]*",({NUMBER})', text):
        out.append((m.start(1), m.end(1), float(m[1]), "angle", float(m[2]), "prime meridian"))
    return out


def with_hair(rng, text, size, before=None):
    """The text with one number (before the index `before`) a hair off, and which; None where no such text
    reads."""
    candidates = [c for c in hair_candidates(text) if before is None or c[0] < before]
    rng.shuffle(candidates)
    for start, end, value, kind, factor, what in candidates[:3]:
        step = rng.choice(HAIRS[size][kind]) / factor
        for sign in rng.sample([1, -1], 2):
            changed = text[:start] + repr(value + sign * step) + text[end:]
            try:
                tervane.CRS(changed)
            except tervane.CRSError:
                continue
            return changed, what
    return None, None


# ---- the texts of a group ------------------------------------------------------------

class Item:
    def __init__(self, text, family, code, elsewhere=None):
        self.text = text
        self.family = family  # how it was drawn
        self.code = code  # the registry CRS it was drawn from
        self.elsewhere = elsewhere  # a registry CRS whose area it is also tried in
        self.crs = tervane.CRS(text)
        # No road converts a compound CRS's named heights: its vertical CRS
        # alone shows which they are.
        self.heights = None
        if self.crs.is_compound:
            found = re.search(r"\b(VERTCRS|VERT_CS)\[", text)
            if not found:  # a code or a PROJ string
                text = compact(self.crs.to_wkt())
                found = re.search(r"\bVERTCRS\[", text)
            self.heights = tervane.CRS(text[found.start():element_end(text, found.start())])

    def __repr__(self):
        return f"{self.family} of EPSG:{self.code}: {self.text}"


def registry_text(code, form):
    crs = tervane.CRS(f"EPSG:{code}")
    return crs.to_proj4() if form == "PROJ" else compact(crs.to_wkt(form))


def horizontal_variant(rng, code):
    kind = KIND_OF[code]
    family = rng.choice(["writer", "writer", "helmert", "helmert off", "hair tiny", "hair small", "hair small",
                         "units", "axes"])
    keep_ids = rng.random() < 0.3
    if family == "writer":
        form = rng.choice(["WKT2_2019", "WKT2_2015", "WKT1_GDAL", "PROJ"])
        text = registry_text(code, form)
        return text if rng.random() < 0.5 else without_ids(text), f"writer {form}"
    if family.startswith("helmert"):
        shifts = REGISTRY_SHIFTS.get(BASE_OF.get(code, code))
        if not shifts:
            return None
        shift = list(rng.choice(shifts))
        if family == "helmert off":
            shift[rng.randrange(7)] += rng.choice([-1, 1]) * rng.choice([0.02, 0.5])
        form = rng.choice(["WKT2_2019", "WKT1_GDAL", "PROJ"])
        text = registry_text(code, form)
        if form == "PROJ":
            if "+towgs84=" in text or "+datum=" in text or "+nadgrids=" in text:
                return None
            return text.replace(" +type=crs", " +towgs84=" + ",".join(repr(float(v)) for v in shift)
                                + " +type=crs"), f"{family} PROJ"
        text = text if keep_ids else without_ids(text)
        return (towgs84_wkt1(text, shift) if form == "WKT1_GDAL" else bound_wkt2(text, shift)), f"{family} {form}"
    if family.startswith("hair"):
        text = registry_text(code, "WKT2_2019")
        changed, what = with_hair(rng, text if keep_ids else without_ids(text), family.split()[1])
        return changed, f"{family} ({what})"
    if family == "units":
        text = registry_text(code, rng.choice(["WKT2_2019", "WKT1_GDAL"]))
        text = text if keep_ids else without_ids(text)
        if kind == "geographic" or (kind == "geographic3d" and rng.random() < 0.5):
            return with_axis_unit(text, False, "grad", 0.015707963267948967), "units grad"
        unit, factor = rng.choice([("foot", 0.3048), ("US survey foot", 0.304800609601219), ("kilometre", 1000.0)])
        return with_axis_unit(text, True, unit, factor), "units " + unit
    text = registry_text(code, rng.choice(["WKT2_2019", "WKT1_GDAL"]))
    return swap_first_axes(text if keep_ids else without_ids(text)), "axes"


VERTCRS = re.compile(r'VERTCRS\["[^"]*"')
VDATUM = re.compile(r'VDATUM\["([^"]*)"(,ID\["EPSG",\d+\])?')


def vertical_datum_variant(rng, text):
    """A VERTCRS text's datum spelt otherwise, its identifier kept or not."""
    found = VDATUM.search(text)
    if not found:
        return None, None
    name, ident = found[1], found[2] or ""
    how = rng.choice(["underscores", "probe with id", "probe", "no id"])
    if how == "underscores":
        spelt = re.sub(r"[^0-9A-Za-z]+", "_", name)
        new = f'VDATUM["{spelt}"' + (ident if rng.random() < 0.5 else "")
    elif how == "probe with id":
        if not ident:
            return None, None
        new = f'VDATUM["Probe"{ident}'
    elif how == "probe":
        new = 'VDATUM["Probe"'
    else:
        new = f'VDATUM["{name}"'
    renamed = VERTCRS.sub('VERTCRS["v"', without_ids(text[:found.start()]), count=1)
    return renamed + new + without_ids(text[found.end():]), "vdatum " + how


def vertical_variant(rng, code):
    family = rng.choice(["writer", "writer", "vdatum", "vdatum", "units", "axes"])
    if family == "writer":
        form = rng.choice(["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
        text = registry_text(code, form)
        return (text if rng.random() < 0.4 else without_ids(text)), f"writer {form}"
    text = registry_text(code, "WKT2_2019")
    if family == "vdatum":
        return vertical_datum_variant(rng, text)
    text = text if rng.random() < 0.3 else without_ids(text)
    if family == "units":
        unit, factor = rng.choice([("foot", 0.3048), ("US survey foot", 0.304800609601219)])
        return with_axis_unit(text, True, unit, factor), "units " + unit
    return text.replace(",up,", ",down,").replace("height (H)", "depth (D)"), "axes down"


def compound_variant(rng, code):
    family = rng.choice(["writer", "writer", "vertical part", "horizontal part", "other heights"])
    crs = tervane.CRS(f"EPSG:{code}")
    text = registry_text(code, "WKT2_2019")
    if family == "writer":
        form = rng.choice(["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
        text = registry_text(code, form)
        return (text if rng.random() < 0.4 else without_ids(text)), f"writer {form}"
    vertical = re.search(r"VERTCRS\[", text)
    v_start, v_end = vertical.start(), element_end(text, vertical.start())
    head, v_text, tail = text[:v_start], text[v_start:v_end], text[v_end:]
    if family == "vertical part":
        changed, how = vertical_datum_variant(rng, v_text)
        if changed is None:
            return None, None
        return without_ids(head) + changed + without_ids(tail), "compound " + how
    if family == "horizontal part":
        size = rng.choice(["tiny", "small"])
        head = without_ids(head)
        changed, what = with_hair(rng, head + without_ids(v_text + tail), size, len(head))
        return changed, f"compound hair {size} ({what})"
    other = rng.choice(VERTICAL)
    name = crs.name or "c"
    v_other = compact(tervane.CRS(f"EPSG:{other}").to_wkt())
    horizontal = head[head.index("[", 0) + 1:].split(",", 1)[1].rstrip(",")
    return (f'COMPOUNDCRS["{name}",{without_ids(horizontal)},{without_ids(v_other)}]', "compound other heights",
            other)


def draw_group(rng, code, size):
    items = [Item(f"EPSG:{code}", "registry", code)]
    for neighbour in rng.sample(NEIGHBOURS.get(code, []), k=min(2, len(NEIGHBOURS.get(code, [])))):
        items.append(Item(f"EPSG:{neighbour}", "neighbour", neighbour))
    variant = {"vertical": vertical_variant, "compound": compound_variant}.get(KIND_OF[code], horizontal_variant)
    tries = 0
    while len(items) < size and tries < 4 * size:
        tries += 1
        drawn = variant(rng, code)
        if drawn is None or drawn[0] is None:
            continue
        text, family = drawn[:2]
        try:
            items.append(Item(text, family, code, *drawn[2:]))
        except tervane.CRSError:
            continue  # a change the reader refuses
    return items


# ---- the roads -------------------------------------------------------------------------

def dimension(crs):
    if crs.is_vertical:
        return 1
    if crs.is_compound:
        return 3
    return len(crs.axis_info)


def places(rng, box, n_random):
    """Latitude, longitude and height at the corners, the middle and random places of an area."""
    west, south, east, north = box
    if east < west:
        east += 360
    spots = [(0.02, 0.02), (0.02, 0.98), (0.98, 0.02), (0.98, 0.98), (0.5, 0.5)]
    spots += [(rng.uniform(0.05, 0.95), rng.uniform(0.05, 0.95)) for _ in range(n_random)]
    out = []
    for u, v in spots:
        lon = west + (east - west) * u
        out.append((south + (north - south) * v, (lon + 180) % 360 - 180, rng.uniform(-500, 9000)))
    return out


def coordinates_in(crs, spots):
    """The spots in the CRS's own coordinates (heights as they are for heights alone)."""
    if crs.is_vertical:
        # Heights alone come with longitude and latitude.
        return [((spot[1], spot[0], spot[2]), spot) for spot in spots]
    try:
        to = T.from_crs(PLACE, crs)
    except tervane.ProjError:
        return []
    lats, lons, hs = zip(*spots)
    return [(p, spot) for p, spot in zip(zip(*to.transform(list(lats), list(lons), list(hs))), spots)
            if all(map(math.isfinite, p))]


def near(target, spot):
    code, reads = target
    if reads != "projected":
        return True
    west, south, east, north = TARGET_CRS[code].area_of_use
    lat, lon = spot[:2]
    return south - NEAR <= lat <= north + NEAR and west - NEAR <= lon <= east + NEAR


def roads(crs, points, targets):
    """Per target, the results at the points (None where no transformer is built)."""
    xs, ys, zs = (list(c) for c in zip(*points))
    out = []
    for code, _ in targets:
        try:
            target = TARGET_CRS.setdefault(code, tervane.CRS(f"EPSG:{code}"))
            out.append(T.from_crs(crs, target).transform(xs, ys, zs))
        except tervane.ProjError:
            out.append(None)
    return out


TARGET_CRS = {}


WHERE = {}


def distance(ra, rb, targets, masks):
    """The greatest distance in metres between two texts' results (where the mask of the target holds); inf
    where one fails alone. WHERE tells the target and the results of the worst point."""
    worst = 0.0
    for a, b, (code, reads), mask in zip(ra, rb, targets, masks):
        if a is None or b is None:
            if a is not b:
                WHERE.update(target=code, results=(a, b))
                return math.inf
            continue
        for pa, pb, m in zip(zip(*a), zip(*b), mask):
            if not m:
                continue
            fa, fb = all(map(math.isfinite, pa)), all(map(math.isfinite, pb))
            if fa != fb:
                WHERE.update(target=code, results=(pa, pb))
                return math.inf
            if not fa:
                continue
            if reads == "geographic":
                dlon = (pa[1] - pb[1] + 180) % 360 - 180
                d = max(abs(pa[0] - pb[0]) * METRES_PER_DEGREE,
                        abs(dlon) * METRES_PER_DEGREE * math.cos(math.radians(pa[0])), abs(pa[2] - pb[2]))
            else:
                d = max(abs(x - y) for x, y in zip(pa, pb))
            if d > worst:
                worst = d
                WHERE.update(target=code, results=(pa, pb))
    return worst


def placed(crs, points, box):
    """Per point, whether the CRS puts it within a degree of the area `box` and 100 km of the ellipsoid's
    surface: a point in another text's units (kilometres or feet read as metres) lies elsewhere, deep inside
    the Earth or far off the projection's area, no place of the area."""
    west, south, east, north = box
    if east < west:
        east += 360
    xs, ys, zs = (list(c) for c in zip(*points))
    out = []
    for lat, lon, h in zip(*T.from_crs(crs, PLACE).transform(xs, ys, zs)):
        if not (math.isfinite(lat) and math.isfinite(lon) and math.isfinite(h)):
            out.append(False)
            continue
        lon = lon + 360 if lon < west - 1 else lon
        out.append(south - 1 <= lat <= north + 1 and west - 1 <= lon <= east + 1 and abs(h) < 1e5)
    return out


def figure_moved(item):
    """A geographic or geocentric CRS (or a compound CRS of a geographic one) whose ellipsoid or prime
    meridian a hair moved."""
    geographic = KIND_OF[item.code] in ("geographic", "geographic3d", "geocentric") or \
        (KIND_OF[item.code] == "compound" and re.match(r'COMPOUNDCRS\["[^"]*",GEOGCRS\[', item.text) is not None)
    return item.family.startswith(("hair", "compound hair")) and geographic \
        and any(w in item.family for w in ("semi-major", "flattening", "meridian"))


def pair_family(*items):
    """What drew a pair: the families but the registry's, writers' and neighbours' where another is there."""
    families = {item.family for item in items} - {"registry"}
    drawn = {f for f in families if not f.startswith(("writer", "neighbour"))}
    return " / ".join(sorted(drawn or families)) or "registry"


def verdict(d):
    if GREY[0] < d < GREY[1]:
        return "grey"
    return "agree" if d <= MM else "differ"


# ---- a Transverse Mercator's own numbers ---------------------------------------------------

TM_PARAMETERS = {"Latitude of natural origin": "lat_0", "Longitude of natural origin": "lon_0",
                 "Scale factor at natural origin": "k", "False easting": "x_0", "False northing": "y_0"}


def own_numbers(text):
    """A WKT2 Transverse Mercator in metres as a PROJ operation of its stated numbers, and a geographic CRS on
    its ellipsoid of no datum; None for any other text. (Axes pointing north and east are easting and
    northing, in that order.)"""
    if not text.startswith("PROJCRS[") or 'METHOD["Transverse Mercator"' not in text or "BOUNDCRS" in text:
        return None
    axes = children(text, "AXIS")
    if len(axes) != 2 or any('LENGTHUNIT["metre",1]' not in text[s:e] for s, e in axes):
        return None
    figure = re.search(rf'ELLIPSOID\["[^"]*",({NUMBER}),({NUMBER}),LENGTHUNIT\["metre",1\]', text)
    meridian = re.search(rf'PRIMEM\["[^"]*",({NUMBER}),ANGLEUNIT\["degree",0.0174532925199433\]', text)
    if not figure or not meridian:
        return None
    stated = {}
    for m in re.finditer(rf'PARAMETER\["([^"]*)",({NUMBER}),(?:ANGLEUNIT\["degree",0.0174532925199433\]|'
                         rf'LENGTHUNIT\["metre",1\]|SCALEUNIT\["unity",1\])', text):
        if m[1] in TM_PARAMETERS:
            stated[TM_PARAMETERS[m[1]]] = float(m[2])
    if len(stated) != 5:
        return None
    stated["lon_0"] += float(meridian[1])
    operation = "+proj=tmerc " + " ".join(f"+{k}={v!r}" for k, v in stated.items()) + \
        f" +a={figure[1]} +rf={figure[2]}"
    place = tervane.CRS(
        f'GEOGCRS["place",DATUM["none",ELLIPSOID["e",{figure[1]},{figure[2]},LENGTHUNIT["metre",1]]],'
        'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],'
        'AXIS["lat",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
        'AXIS["lon",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]]]')
    return operation, place


def own_numbers_apart(item, spots):
    """How far (metres) the text's projection lands from its own stated numbers, or None."""
    found = own_numbers(item.text)
    if found is None:
        return None
    operation, place = found
    lats, lons = [s[0] for s in spots], [s[1] for s in spots]
    mine = T.from_crs(place, item.crs).transform(lats, lons)
    stated = T.from_pipeline(operation).transform(lons, lats)
    return max((abs(a - b) for a, b in zip(mine[0] + mine[1], stated[0] + stated[1])
                if math.isfinite(a) and math.isfinite(b)), default=0.0)


# ---- the check -------------------------------------------------------------------------

def check_group(rng, code, size):
    items = draw_group(rng, code, size)
    kind = KIND_OF[code]
    targets = VERTICAL_TARGETS if kind == "vertical" else \
        VERTICAL_TARGETS[:3] + HORIZONTAL_TARGETS if kind == "compound" else HORIZONTAL_TARGETS
    spots = places(rng, tervane.CRS(f"EPSG:{code}").area_of_use, 2)
    for other in sorted({item.elsewhere or item.code for item in items} - {code}):
        spots += places(rng, tervane.CRS(f"EPSG:{other}").area_of_use, 1)[4:]
    points, origins = [], []
    for item in items:
        for p, spot in coordinates_in(item.crs, spots):
            if p not in points:
                points.append(p)
                origins.append(spot)
    assert points, f"no point of EPSG:{code}'s area in any of its texts"

    def all_roads(item):
        result = roads(item.crs, points, targets)
        if kind != "compound":
            return result
        if item.heights is None:
            return result + [None] * len(VERTICAL_TARGETS)
        return result + roads(item.heights, [(lon, lat, h) for lat, lon, h in spots], VERTICAL_TARGETS)

    results = [all_roads(item) for item in items]
    compared = targets + (VERTICAL_TARGETS if kind == "compound" else [])
    for target in compared:
        TARGET_CRS.setdefault(target[0], tervane.CRS(f"EPSG:{target[0]}"))
    masks = [[near(t, spot) for spot in origins] for t in targets] + \
        [[True] * len(spots)] * (len(compared) - len(targets))
    dims = [dimension(item.crs) for item in items]
    # Geocentric and projected texts are compared where the points are
    # places of the area for one of the two at least.
    box = tervane.CRS(f"EPSG:{code}").area_of_use
    where = [placed(item.crs, points, box) for item in items] if kind in ("geocentric", "projected") else None

    def masks_of(*indices):
        if where is None:
            return masks
        return [[m and any(where[i][k] for i in indices) for k, m in enumerate(mask)] for mask in masks]

    def apart(i, j):
        return math.inf if dims[i] != dims[j] else distance(results[i], results[j], compared, masks_of(i, j))

    failures, grey, unseen, pairs = [], 0, 0, 0
    n = len(items)
    registry = {item.code: k for k, item in enumerate(items) if item.family in ("registry", "neighbour")}
    # A geographic or geocentric CRS whose figure moved off its registry
    # datum's meets every registry CRS without a shift, by roads that do not
    # show its figure: two such CRSs are not told apart by roads.
    unseen_figure = [KIND_OF[item.code] != "projected" and verdict(apart(i, registry[item.code])) == "differ"
                     for i, item in enumerate(items)]
    equal = [[False] * n for _ in range(n)]
    for i in range(n):
        a = items[i]
        if not (a.crs == a.crs) or (a.family != "registry" and not (a.crs == tervane.CRS(a.text))):
            failures.append(("reflexivity " + a.family, f"{a!r} is not equal to itself"))
        for j in range(i + 1, n):
            b = items[j]
            pairs += 1
            ab, ba = a.crs == b.crs, b.crs == a.crs
            equal[i][j] = equal[j][i] = ab
            if ab != ba:
                failures.append((f"symmetry: {pair_family(a, b)}", f"a == b is {ab}, b == a is {ba}\n"
                                 f"    a = {a!r}\n    b = {b!r}"))
            d = apart(i, j)
            said = verdict(d)
            if said == "grey":
                grey += 1
            elif said == "agree" and not ab and unseen_figure[i] and unseen_figure[j] and \
                    (figure_moved(a) or figure_moved(b)):
                unseen += 1
            elif ab != (said == "agree"):
                failures.append((f"{'equal' if ab else 'unequal'}: {pair_family(a, b)}",
                                 f"a == b is {ab}, their roads are {d * 1000:.3g} mm apart (to EPSG:"
                                 f"{WHERE['target']}: {WHERE['results'][0]} against {WHERE['results'][1]})\n"
                                 f"    a = {a!r}\n    b = {b!r}"))
    for i in range(n):
        for j in range(n):
            for k in range(n):
                if i < k and equal[i][j] and equal[j][k] and not equal[i][k]:
                    failures.append((f"transitivity: {pair_family(items[i], items[k])}",
                                     f"a == b == c but a != c\n    a = {items[i]!r}\n    b = {items[j]!r}\n"
                                     f"    c = {items[k]!r}"))
    # to_epsg(): the code drawn from, or another registry CRS of the same
    # roads.
    for i, item in enumerate(items):
        answered = item.crs.to_epsg()
        own = registry[item.code]
        said = "agree" if i == own else verdict(apart(i, own))
        if said == "grey":
            continue
        if answered == item.code and said == "differ":
            failures.append((f"to_epsg() of roads apart: {item.family}",
                             f"answers {answered}, {apart(i, own) * 1000:.3g} mm away from it\n    {item!r}"))
        elif answered != item.code and said == "agree":
            other = answered is not None and tervane.CRS(f"EPSG:{answered}") == items[own].crs
            if not other:
                failures.append((f"to_epsg() lost: {item.family}", f"answers {answered}, not {item.code}, whose "
                                 f"roads it takes\n    {item!r}"))
        if answered is not None and answered != item.code:
            answer = Item(f"EPSG:{answered}", "registry", answered)
            d = math.inf if dimension(answer.crs) != dims[i] else \
                distance(results[i], all_roads(answer), compared, masks_of(i))
            if verdict(d) == "differ":
                failures.append((f"to_epsg() of roads apart: {item.family}",
                                 f"answers {answered}, {d * 1000:.3g} mm away from it\n    {item!r}"))
    # A CRS that is a registry CRS writes texts that read back as the
    # registry CRS's own texts do.
    for i, item in enumerate(items):
        answered = item.crs.to_epsg()
        if answered is None or item.family in ("registry", "neighbour"):
            continue
        registry_crs = tervane.CRS(f"EPSG:{answered}")
        for form in ["PROJ", "WKT1_GDAL", "WKT2_2019"]:
            texts = []
            for crs in (item.crs, registry_crs):
                try:
                    texts.append(crs.to_proj4() if form == "PROJ" else crs.to_wkt(form))
                except tervane.CRSError:
                    texts.append(None)
            if None in texts:
                if texts[0] is not texts[1]:
                    failures.append((f"writers of an equal CRS: {form} {item.family}",
                                     f"writes {texts[0]!r}, EPSG:{answered} {texts[1]!r}\n    {item!r}"))
                continue
            mine, theirs = (Item(t, "written", answered) for t in texts)
            if dimension(mine.crs) != dimension(theirs.crs):
                d = math.inf
            else:
                d = distance(all_roads(mine), all_roads(theirs), compared, masks_of(i))
            shown = dict(WHERE)
            # Where the registry CRS's own text reads back as another CRS (a
            # PROJ string names few registry datums: EPSG:4314's reads back
            # on none, hundreds of metres off), no text can be held to read
            # back as that one does: such a text is counted, not asserted.
            if verdict(d) == "differ" and dimension(theirs.crs) == dimension(registry_crs):
                itself = all_roads(Item(f"EPSG:{answered}", "registry", answered))
                if verdict(distance(all_roads(theirs), itself, compared, masks_of(i))) == "differ":
                    grey += 1
                    continue
            if verdict(d) == "differ":
                failures.append((f"writers of an equal CRS: {form} {item.family}",
                                 f"answers {answered}, but its {form} reads back {d * 1000:.3g} mm from "
                                 f"EPSG:{answered}'s (to EPSG:{shown.get('target')})\n    writes {texts[0]}\n"
                                 f"    EPSG:{answered} writes {texts[1]}\n    {item!r}"))

    # Every stated number is applied: a Transverse Mercator projects as its
    # own numbers do.
    for item in items:
        d = own_numbers_apart(item, spots)
        if d is not None and d > MM:
            failures.append((f"own numbers dropped: {item.family}", f"lands {d * 1000:.3g} mm from its own "
                             f"numbers (to_proj4() {item.crs.to_proj4()})\n    {item!r}"))
    return failures, pairs, grey, unseen, n


@pytest.mark.parametrize("seed", [1, 2])
def test_equal_exactly_where_the_roads_agree(seed):
    rng = random.Random(seed)
    # Every kind in each round: geographic, geocentric, projected, vertical, compound.
    pools = [GEOGRAPHIC_2D + GEOGRAPHIC_3D, GEOCENTRIC, PROJECTED, PROJECTED, VERTICAL, COMPOUND]
    count = int(os.environ.get("EQUALITY_CHECK_GROUPS", "0")) or 16 * len(pools)
    codes = [rng.choice(pools[k % len(pools)]) for k in range(count)]
    failures, pairs, grey, unseen, texts = [], 0, 0, 0, 0
    for code in codes:
        f, p, g, u, n = check_group(rng, code, 8)
        failures += f
        pairs, grey, unseen, texts = pairs + p, grey + g, unseen + u, texts + n
    by_family = defaultdict(list)
    for family, example in failures:
        by_family[family].append(example)
    report = "\n".join(f"{len(examples)} x {family}; for one:\n  {examples[0]}"
                       for family, examples in sorted(by_family.items(), key=lambda kv: -len(kv[1])))
    assert not failures, f"{len(failures)} failures in {pairs} pairs of {texts} texts ({grey} within a hair " \
        f"of 1 mm, {unseen} of figures no road sees), groups {codes}:\n{report}"
    # The check is not empty, and few pairs decide nothing.
    assert pairs >= 20 * len(codes) and grey + unseen <= pairs // 20, (pairs, grey, unseen)
