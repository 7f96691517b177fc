"""A CRS read back from any of its own texts transforms as the CRS, and `==`
never calls two CRSs equal whose roads differ.

The generated check draws, for every datum of the PROJ datum table (by its
`datum`, or by its ellipsoid alone), without a shift, with `+nadgrids=@null`,
with a `towgs84` of its own or the registry's relation of its datum, with a
grid that is there and optional grids that are not, a set of projections,
with the datum table's grids (BETA2007.gsb, ntv2_0.gsb, written here) there
and absent. Each CRS is written by every writer and read back; the read-back
must give the CRS's coordinates (to 1 mm) from and to EPSG:4326 and
EPSG:4979, equal the CRS and answer its EPSG code. Among all of them, any
two that are equal must transform alike; roads are compared point by point,
never by the library's own notion of them.
"""

import itertools
import math

import pytest

import tervane
from grid_files import search_only, write_ntv2

T = tervane.Transformer


@pytest.fixture(scope="module")
def grid_dirs(tmp_path_factory):
    present = tmp_path_factory.mktemp("present")
    # The grids the datum table names for potsdam and NAD27, over the places
    # below, and a grid of the texts' own over the world.
    write_ntv2(present / "BETA2007.gsb", 46.0, 56.0, 5.0, 16.0, 0.5, 1.2, 2.3, dlat_per_row=0.01, dlon_per_col=0.02)
    write_ntv2(present / "ntv2_0.gsb", 30.0, 50.0, -110.0, -80.0, 0.5, 0.3, -2.1, dlat_per_row=0.01,
               dlon_per_col=0.02)
    write_ntv2(present / "mine.gsb", -80.0, 80.0, -180.0, 180.0, 2.0, 0.7, 0.4, dlat_per_row=0.001,
               dlon_per_col=0.001)
    absent = tmp_path_factory.mktemp("absent")
    (absent / "mine.gsb").write_bytes((present / "mine.gsb").read_bytes())
    return {"present": present, "absent": absent}


# ---- The examples ------------------------------------------------------------------


def test_a_string_of_a_grid_datum_without_its_grids_reads_back_from_wkt1_as_itself(grid_dirs, monkeypatch):
    """Its WKT1 was read as EPSG:4314 (DHDN): 130 m off at (10, 51), 500 m at
    (-143.8, -69.4), and equal to the CRS."""
    search_only(monkeypatch, grid_dirs["absent"])
    c = tervane.CRS("+proj=longlat +datum=potsdam +nadgrids=@null +type=crs")
    wkt1 = c.to_wkt("WKT1_GDAL")
    assert 'DATUM["potsdam"' in wkt1 and "+datum=potsdam +nadgrids=@null" in wkt1
    for text in [wkt1, c.to_wkt("WKT2_2015"), c.to_wkt("WKT2_2019"), c.to_proj4()]:
        rb = tervane.CRS(text)
        assert rb.to_epsg(min_confidence=0) is None and c.to_epsg(min_confidence=0) is None
        for p in [(10.0, 51.0), (-143.8, -69.4)]:
            assert T.from_crs("EPSG:4326", rb, always_xy=True).transform(*p) == pytest.approx(p, abs=1e-12)
        assert c == rb
    # A projection on it alike (2.7 km off at most before).
    utm = tervane.CRS("+proj=utm +zone=32 +datum=potsdam +nadgrids=@null +type=crs")
    want = T.from_pipeline("+proj=utm +zone=32 +ellps=bessel").transform(10.0, 51.0)
    rb = tervane.CRS(utm.to_wkt("WKT1_GDAL"))
    assert T.from_crs("EPSG:4326", rb, always_xy=True).transform(10.0, 51.0) == pytest.approx(want, abs=1e-6)


@pytest.mark.parametrize("name, ellipsoid, place", [
    ("potsdam", 'SPHEROID["Bessel 1841",6377397.155,299.1528128]', (10.0, 51.0)),
    ("NAD27", 'SPHEROID["Clarke 1866",6378206.4,294.9786982138982]', (-95.0, 40.0)),
])
def test_a_grid_datum_named_in_wkt1_without_its_grids_is_its_ellipsoid_alone(name, ellipsoid, place, grid_dirs,
                                                                               monkeypatch):
    """A WKT1 datum named as the table's grid datum with only absent optional
    grids took the registry datum's roads (EPSG:4314, EPSG:4267) while its
    WKT2 read back as its ellipsoid alone; as `+datum=potsdam +nadgrids=@null`
    it is its ellipsoid alone in every text."""
    search_only(monkeypatch, grid_dirs["absent"])
    proj = "+ellps=bessel" if name == "potsdam" else "+ellps=clrk66"
    text = (f'GEOGCS["g",DATUM["{name}",{ellipsoid}],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],'
            f'EXTENSION["PROJ4","+proj=longlat {proj} +nadgrids=@null +type=crs"]]')
    crs = tervane.CRS(text)
    assert crs.to_epsg(min_confidence=0) is None
    for v in ["WKT1_GDAL", "WKT2_2015", "WKT2_2019"]:
        rb = tervane.CRS(crs.to_wkt(v))
        assert rb == crs and rb.to_epsg(min_confidence=0) is None
        assert T.from_crs("EPSG:4326", rb, always_xy=True).transform(*place) == pytest.approx(place, abs=1e-12)
    assert T.from_crs("EPSG:4326", crs, always_xy=True).transform(*place) == pytest.approx(place, abs=1e-12)


@pytest.mark.parametrize("registry, text", [
    ("EPSG:4277", "+proj=longlat +ellps=airy +type=crs"),
    ("EPSG:4314", "+proj=longlat +ellps=bessel +type=crs"),
    ("EPSG:27700", None),  # its own PROJ string, which names no registry datum
])
def test_equal_definitions_on_other_registry_datums_are_not_equal(registry, text):
    """They were equal, their roads 100 m apart."""
    a = tervane.CRS(registry)
    b = tervane.CRS(text or a.to_proj4())
    assert a != b and b != a
    apart = 1.0 if a.is_projected else 1e-5  # metres, or degrees
    assert T.from_crs("EPSG:4326", a, always_xy=True).transform(-2.0, 53.0) != pytest.approx(
        T.from_crs("EPSG:4326", b, always_xy=True).transform(-2.0, 53.0), abs=apart)


def test_a_datum_named_with_the_registrys_relation_equals_the_registry_crs():
    """The table's shift of hermannskogel is EPSG:1618, MGI's: the string and
    the WKT of MGI's name without a shift take the same roads, and are equal."""
    wkt = ('GEOGCS["g",DATUM["hermannskogel",SPHEROID["Bessel 1841",6377397.155,299.1528128]],PRIMEM["Greenwich",0],'
           'UNIT["degree",0.0174532925199433]]')
    assert tervane.CRS(wkt) == tervane.CRS("+proj=longlat +datum=hermannskogel +type=crs") == tervane.CRS("EPSG:4312")
    # A shift of its own takes the roads through WGS 84 whatever the datum's
    # name: equal to the same shift on a datum of no name.
    own = wkt.replace("299.1528128]", "299.1528128],TOWGS84[1,2,3,0,0,0,0]")
    assert tervane.CRS(own) == tervane.CRS("+proj=longlat +ellps=bessel +towgs84=1,2,3,0,0,0,0 +type=crs")
    assert tervane.CRS(own) != tervane.CRS("EPSG:4312")


# ---- The generated check --------------------------------------------------------------

DATUMS = {"WGS84": "WGS84", "GGRS87": "GRS80", "NAD83": "GRS80", "NAD27": "clrk66", "potsdam": "bessel",
          "carthage": "clrk80ign", "hermannskogel": "bessel", "ire65": "mod_airy", "nzgd49": "intl", "OSGB36": "airy"}
# The registry's Helmert transformations to WGS 84 of some of their datums
# (EPSG:1777, 1173, 1314, 1151), which name the registry's relation.
REGISTRY_SHIFTS = {"potsdam": "598.1,73.7,418.2,0.202,0.045,-2.455,6.7", "NAD27": "-8,160,176",
                   "OSGB36": "446.448,-125.157,542.06,0.15,0.247,0.842,-20.489", "nzgd49": "84,-22,209"}
PLACES = {"WGS84": (10, 51), "GGRS87": (23, 38), "NAD83": (-95, 40), "NAD27": (-95, 40), "potsdam": (10, 51),
          "carthage": (10, 35), "hermannskogel": (15, 47), "ire65": (-8, 53), "nzgd49": (174, -41),
          "OSGB36": (-2, 53)}
SHIFTS = ["", "+nadgrids=@null", "+towgs84=1,2,3", "+towgs84=5,-6,7,0.1,0.2,-0.3,1.5", "registry",
          "+nadgrids=mine.gsb", "+nadgrids=@absent.gsb,@null", "+nadgrids=@BETA2007.gsb,@ntv2_0.gsb"]
PROJECTIONS = ["+proj=longlat", "+proj=geocent", "+proj=utm +zone=32",
               "+proj=lcc +lat_1=45 +lat_2=55 +lat_0=50 +lon_0=10 +x_0=700000"]
WRITERS = [("PROJ", lambda c: c.to_proj4())] + [(v, lambda c, v=v: c.to_wkt(v))
                                                for v in ("WKT1_GDAL", "WKT2_2015", "WKT2_2019")]
# Registry CRSs of some of the datums, with the drawn CRSs of their kind.
REGISTRY = {"+proj=longlat": ["EPSG:4326", "EPSG:4314", "EPSG:4267", "EPSG:4277", "EPSG:4312", "EPSG:4272",
                              "EPSG:4121"],
            "+proj=geocent": ["EPSG:4978"], "+proj=utm +zone=32": ["EPSG:32632", "EPSG:25832"]}


def drawn():
    """(text, place) of every drawn CRS: on each datum of the table, and on
    each of their ellipsoids alone."""
    named = [(f"+datum={d}", d) for d in DATUMS]
    named += [(f"+ellps={e}", next(d for d in DATUMS if DATUMS[d] == e)) for e in dict.fromkeys(DATUMS.values())]
    for (token, datum), shift, proj in itertools.product(named, SHIFTS, PROJECTIONS):
        if shift == "registry":
            if datum not in REGISTRY_SHIFTS:
                continue
            shift = "+towgs84=" + REGISTRY_SHIFTS[datum]
        yield " ".join(filter(None, [proj, token, shift, "+type=crs"])), PLACES[datum]


def run(t, p, direction):
    try:
        r = t.transform(*p, direction=direction, errcheck=True)
    except tervane.ProjError:
        return None
    return r if all(map(math.isfinite, r)) else None


def roads_apart(a, b, place, geographic):
    """Where CRSs a and b transform otherwise, from and to EPSG:4326 and
    EPSG:4979 (both failing alike is agreeing)."""
    tolerance = (1e-8, 1e-8, 1e-3) if geographic else (1e-3, 1e-3, 1e-3)
    lon, lat = place
    out = []
    for source in ("EPSG:4326", "EPSG:4979"):
        ta, tb = (T.from_crs(source, c, always_xy=True) for c in (a, b))
        for p in [(lon, lat), (lon + 0.7, lat - 0.4), (-143.8, -69.4)]:
            p = p + (100.0,) if source == "EPSG:4979" else p
            pa, pb = run(ta, p, "FORWARD"), run(tb, p, "FORWARD")
            if (pa is None) != (pb is None) or (pa and any(not abs(x - y) <= t for x, y, t in zip(pa, pb, tolerance))):
                out.append(f"from {source} at {p}: {pa} and {pb}")
            elif pa:
                qa, qb = run(ta, pa, "INVERSE"), run(tb, pa, "INVERSE")
                if (qa is None) != (qb is None) or (qa and any(not abs(x - y) <= t
                                                               for x, y, t in zip(qa, qb, (1e-8, 1e-8, 1e-3)))):
                    out.append(f"to {source} from {pa}: {qa} and {qb}")
    return out


@pytest.mark.parametrize("grids", ["present", "absent"])
def test_every_crs_reads_back_from_its_texts_as_itself_and_equals_only_its_roads(grids, grid_dirs, monkeypatch):
    search_only(monkeypatch, grid_dirs[grids])
    failures = []
    pool = {p: [(r, tervane.CRS(r), PLACES["WGS84"]) for r in REGISTRY.get(p, [])] for p in PROJECTIONS}
    for text, place in drawn():
        proj = text[:text.index(" +datum=") if "+datum=" in text else text.index(" +ellps=")]
        geographic = proj == "+proj=longlat"
        c = tervane.CRS(text)
        pool[proj].append((text, c, place))
        for name, write in WRITERS:
            written = write(c)
            rb = tervane.CRS(written)
            pool[proj].append((f"{text} as {name}", rb, place))
            apart = roads_apart(c, rb, place, geographic)
            if apart:
                failures.append(f"{text}\n  {name}: {written}\n  transforms otherwise {apart[0]}")
            if c != rb or rb != c:
                failures.append(f"{text}\n  {name}: {written}\n  reads back as another CRS")
            if c.to_epsg() != rb.to_epsg():
                failures.append(f"{text}\n  {name}: {written}\n  answers {rb.to_epsg()}, not {c.to_epsg()}")
    # Any two CRSs of a projection that are equal take the same roads: each
    # is compared with the first of the CRSs it equals.
    classes = 0
    for proj, items in pool.items():
        geographic = proj == "+proj=longlat"
        firsts = []
        for ta, a, place in items:
            first = next(((tb, b) for tb, b in firsts if a == b), None)
            if first is None:
                firsts.append((ta, a))
                continue
            tb, b = first
            if b != a:
                failures.append(f"{ta} == {tb} but not the other way round")
            apart = roads_apart(a, b, place, geographic)
            if apart:
                failures.append(f"{ta} == {tb}, which transform otherwise {apart[0]}")
        classes += len(firsts)
    assert not failures, f"{len(failures)} failures:\n" + "\n".join(failures[:8])
    # (The draws are not all alike.)
    assert classes > 100
