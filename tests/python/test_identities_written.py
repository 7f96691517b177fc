"""Identities kept, and what an identified CRS writes.

A datum or vertical datum spelt as the docs list (blanks, parentheses and a
"+" as underscores, a "D_" before it), with or without a code of its own, is
the registry's datum of that name. A CRS that is a registry CRS writes that
CRS's PROJ string, and one on a registry datum of the PROJ datum table
without a shift of its own (or with the registry's relation) names the datum
there, so that the string reads back on the same roads.
"""

import random
import re

import pytest

import tervane
from grid_files import search_only

T = tervane.Transformer


@pytest.fixture(autouse=True)
def no_grids(tmp_path, monkeypatch):
    # The registry's operations by grids are left out: the roads below are
    # those of its Helmert transformations.
    search_only(monkeypatch, tmp_path)


def without_ids(text):
    text = re.sub(r',\s*USAGE\[(?:[^\[\]]|\[[^\[\]]*\])*\]', "", text)
    text = re.sub(r',\s*ID\["EPSG",\d+\]', "", text)
    return re.sub(r',\s*AUTHORITY\["EPSG","\d+"\]', "", text)


def with_datum_name(code, name, version="WKT1_GDAL"):
    """The registry CRS's WKT without identifiers, its datum so named."""
    text = without_ids(tervane.CRS(f"EPSG:{code}").to_wkt(version))
    return re.sub(r'DATUM\["[^"]*"', f'DATUM["{name}"', text, count=1)


HEIGHT = '"gravity-related height (H)",up,LENGTHUNIT["metre",1]'


def vertcrs(name, datum, code=None):
    own = f',ID["EPSG",{code}]' if code else ""
    return f'VERTCRS["{name}",VDATUM["{datum}"],CS[vertical,1],AXIS[{HEIGHT}]{own}]'


def dhhn92_compound(code=None):
    horizontal = without_ids(tervane.CRS("EPSG:25833").to_wkt())
    return (f'COMPOUNDCRS["ETRS89 / UTM zone 33N + DHHN92 height",{horizontal},'
            f'{vertcrs("DHHN92 height", "Deutsches_Haupthoehennetz_1992", code)}]')


# text, the code it is
IDENTITIES = [
    # Every spelling of the Black Sea datum, with the CRS's code or without.
    (vertcrs("Black Sea height", "Black_Sea", 5735), 5735),
    (vertcrs("Black Sea height", "Black_Sea"), 5735),
    (vertcrs("Black Sea height", "Black Sea", 5735), 5735),
    (vertcrs("Black Sea height", "black sea"), 5735),
    # A code that another datum's CRS has picks no roads: the text is the
    # Black Sea's CRS, and takes its roads.
    (vertcrs("Black Sea height", "Black_Sea", 5705), 5735),
    (lambda: dhhn92_compound(5783), 5556),
    (lambda: dhhn92_compound(), 5556),
    # A "+" spelt as an underscore; the name that leaves stays the datum whose
    # name it is (CH1903, not CH1903+).
    (lambda: with_datum_name(11464, "Dart_26_Intermediate_Reference_Frame"), 11464),
    (lambda: with_datum_name(11464, "D_Dart_26_Intermediate_Reference_Frame"), 11464),
    (lambda: with_datum_name(11464, "Dart+26 Intermediate Reference Frame"), 11464),
    (lambda: with_datum_name(4150, "CH1903+"), 4150),
    (lambda: with_datum_name(4150, "CH1903_"), 4149),
    (lambda: with_datum_name(4149, "CH1903"), 4149),
]


@pytest.mark.parametrize("text, code", IDENTITIES, ids=[
    "Black_Sea with its code", "Black_Sea", "Black Sea with its code", "black sea", "Black_Sea with another code",
    "DHHN92 with its code", "DHHN92", "Dart 26 underscores", "Dart 26 D_", "Dart+26", "CH1903+", "CH1903_",
    "CH1903"])
def test_a_datum_in_every_spelling_is_the_registrys(text, code):
    text = text() if callable(text) else text
    crs = tervane.CRS(text)
    assert crs.to_epsg() == code
    if code is None:
        return
    registry = tervane.CRS(f"EPSG:{code}")
    assert crs == registry and registry == crs
    # Each spelling takes its code's roads.
    if crs.is_vertical:
        for target in ("EPSG:5705", "EPSG:5735"):
            want = T.from_crs(registry, target).transform(0, 0, 10)
            assert T.from_crs(crs, target).transform(0, 0, 10) == pytest.approx(want, abs=1e-9), target


# ---- PROJ strings of identified CRSs ------------------------------------------------

# The datums of the PROJ datum table, each with a registry geographic CRS of it.
TABLE_DATUMS = [("WGS84", 4326), ("GGRS87", 4121), ("NAD83", 4269), ("NAD27", 4267), ("potsdam", 4314),
                ("carthage", 4223), ("hermannskogel", 4312), ("ire65", 4299), ("nzgd49", 4272), ("OSGB36", 4277)]


@pytest.mark.parametrize("datum, code", TABLE_DATUMS, ids=[d for d, _ in TABLE_DATUMS])
@pytest.mark.parametrize("version", ["WKT2_2019", "WKT1_GDAL"])
def test_a_registry_crs_read_from_its_wkt_writes_its_proj_string(datum, code, version):
    """The WKT of a registry CRS read back is that CRS: it writes its PROJ
    string, which reads back as the registry's string does."""
    registry = tervane.CRS(f"EPSG:{code}")
    for text in (registry.to_wkt(version), without_ids(registry.to_wkt(version))):
        crs = tervane.CRS(text)
        assert crs.to_epsg() == code
        assert crs.to_proj4() == registry.to_proj4()
        assert (tervane.CRS(crs.to_proj4()) == crs) == (tervane.CRS(registry.to_proj4()) == registry)


@pytest.mark.parametrize("datum, code", TABLE_DATUMS, ids=[d for d, _ in TABLE_DATUMS])
def test_a_projection_on_a_table_datum_names_it_where_that_reads_back(datum, code):
    """A projection the registry does not hold, on a registry datum: its
    string names the datum by the table's identifier where that string reads
    back on the registry datum, and then reads back as the same CRS, taking
    the same roads; so does the geographic CRS of the datum's PROJ string."""
    base = without_ids(tervane.CRS(f"EPSG:{code}").to_wkt("WKT1_GDAL"))
    text = (f'PROJCS["mine",{base},PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],'
            'PARAMETER["central_meridian",10.5],PARAMETER["scale_factor",0.9995],PARAMETER["false_easting",300000],'
            'PARAMETER["false_northing",0],UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH]]')
    crs = tervane.CRS(text)
    assert crs.to_epsg() is None
    table = tervane.CRS(f"+proj=longlat +datum={datum} +type=crs")
    names_it = table == tervane.CRS(f"EPSG:{code}")
    written = crs.to_proj4()
    assert (f"+datum={datum} " in written) == names_it, written
    again = tervane.CRS(written)
    assert (again == crs) == names_it
    if names_it:
        for target in ("EPSG:4326", "EPSG:4230"):
            want = T.from_crs(crs, target, always_xy=True).transform(310000.0, 5300000.0)
            got = T.from_crs(again, target, always_xy=True).transform(310000.0, 5300000.0)
            assert got == pytest.approx(want, abs=1e-9), target


NAD83_PRJ = ('GEOGCS["NAD83",DATUM["North_American_Datum_1983",SPHEROID["GRS 1980",6378137,298.257222101],'
             'TOWGS84[{}]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
NAD83_UTM = ('PROJCS["mine",' + NAD83_PRJ + ',PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],'
             'PARAMETER["central_meridian",-94.5],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],'
             'PARAMETER["false_northing",0],UNIT["metre",1]]')


@pytest.mark.parametrize("text, point", [
    (NAD83_PRJ.format("1,1,-1,0,0,0,0"), (-95.0, 40.0)),
    (NAD83_PRJ.format("-2,0,4,0,0,0,0"), (-95.0, 40.0)),
    (NAD83_UTM.format("1,1,-1,0,0,0,0"), (500000.0, 4400000.0)),
    (NAD83_UTM.format("0,0,0,0,0,0,0"), (500000.0, 4400000.0)),
], ids=["1252", "1251", "projected 1252", "projected 1188"])
def test_a_registry_relation_is_written_as_the_datum(text, point):
    """A shift that is the registry's relation of NAD83 names that relation:
    written, it is +datum=NAD83, which reads back on the same roads (it was
    "+ellps=GRS80 +towgs84=1,1,-1", 1.7 m off, and the CRS of 4269's WKT went
    to EPSG:4267 22 m away)."""
    crs = tervane.CRS(text)
    written = crs.to_proj4()
    assert "+datum=NAD83 " in written and "+towgs84" not in written, written
    again = tervane.CRS(written)
    assert again == crs
    for target in ("EPSG:4267", "EPSG:4326", "EPSG:4269"):
        want = T.from_crs(crs, target, always_xy=True).transform(*point)
        assert T.from_crs(again, target, always_xy=True).transform(*point) == pytest.approx(want, abs=1e-9), target


def test_nad83_read_from_its_wkt_writes_nad83():
    c = tervane.CRS(tervane.CRS(4269).to_wkt())
    assert c == tervane.CRS(4269) and c.to_epsg() == 4269
    assert c.to_proj4() == tervane.CRS(4269).to_proj4() == "+proj=longlat +datum=NAD83 +no_defs +type=crs"
    again = tervane.CRS(c.to_proj4())
    assert again == tervane.CRS(4269) and again.to_epsg() == 4269
    want = T.from_crs("EPSG:4269", "EPSG:4267").transform(40.0, -95.0)
    assert T.from_crs(again, "EPSG:4267").transform(40.0, -95.0) == pytest.approx(want, abs=1e-9)


def registry_sample(seed, count):
    """Random registry codes whose CRSs have a PROJ string."""
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        code = rng.choice([rng.randint(2000, 4999), rng.randint(20000, 32767), rng.randint(3000, 9999)])
        try:
            crs = tervane.CRS(f"EPSG:{code}")
            crs.to_proj4()
        except (tervane.CRSError, tervane.ProjError):
            continue
        out.append(code)
    return out


@pytest.mark.parametrize("seed", [1, 2])
def test_registry_crss_read_from_their_wkt_write_their_proj_strings(seed):
    for code in registry_sample(seed, 60):
        registry = tervane.CRS(f"EPSG:{code}")
        for version in ("WKT2_2019", "WKT1_GDAL"):
            try:
                text = registry.to_wkt(version)
            except tervane.CRSError:
                continue
            assert tervane.CRS(text).to_proj4() == registry.to_proj4(), (code, version)
