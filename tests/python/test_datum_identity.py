"""A text of a datum the registry knows (by an identifier or by a name the
EPSG dataset gives that datum, on its ellipsoid and prime meridian) is that
datum: without a shift of its own it meets every CRS as the registry's CRSs
of that datum do, and to_epsg() names the registry CRS it is in full. A datum
the registry does not know keeps the ballpark, and its CRS is written under a
name no registry datum has."""

import re

import pytest

import tervane
from wkt_grammar import element_end

T = tervane.Transformer


@pytest.fixture(autouse=True)
def no_grids(tmp_path, monkeypatch):
    # The registry's operations by grids are left out: the roads below are
    # those of its Helmert transformations.
    for name in ("PROJ_LIB", "XDG_DATA_HOME", "HOME"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("PROJ_DATA", str(tmp_path))


# The .prj that GIS tools write for EPSG:27700, with the registry's own
# EPSG:1314 shift, and its parts.
BNG_PRJ = (
    'PROJCS["OSGB 1936 / British National Grid",GEOGCS["OSGB 1936",DATUM["OSGB_1936",'
    'SPHEROID["Airy 1830",6377563.396,299.3249646,AUTHORITY["EPSG","7001"]],'
    'TOWGS84[446.448,-125.157,542.06,0.15,0.247,0.842,-20.489],AUTHORITY["EPSG","6277"]],'
    'PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],'
    'AUTHORITY["EPSG","4277"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",49],'
    'PARAMETER["central_meridian",-2],PARAMETER["scale_factor",0.9996012717],PARAMETER["false_easting",400000],'
    'PARAMETER["false_northing",-100000],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],'
    'AXIS["Northing",NORTH],AUTHORITY["EPSG","27700"]]')


def without(text, *elements):
    for element in elements:
        if element == "TOWGS84":
            text = re.sub(r',TOWGS84\[[^\]]*\]', "", text)
        else:
            text = re.sub(rf',AUTHORITY\["EPSG","{element}"\]', "", text)
    return text


def wkt2_without_ids(code):
    text = tervane.CRS(f"EPSG:{code}").to_wkt()
    text = re.sub(r',\s*USAGE\[(?:[^\[\]]|\[[^\[\]]*\])*\]', "", text)
    return re.sub(r',\s*ID\["EPSG",\d+\]', "", text)


ALL_IDS = ("7001", "6277", "8901", "9122", "4277", "9001", "27700")
KUSAIE = ('GEOGCS["Kusaie 1951",DATUM["Kusaie_1951",SPHEROID["International 1924",6378388,297]],'
          'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
RGF93 = ('GEOGCS["RGF93",DATUM["Reseau_Geodesique_Francais_1993",SPHEROID["GRS 1980",6378137,298.257222101],'
         'TOWGS84[0,0,0,0,0,0,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
ETRS89 = RGF93.replace("Reseau_Geodesique_Francais_1993", "European_Terrestrial_Reference_System_1989")
LAEA = ('PROJCS["ETRS89 / LAEA Europe",GEOGCS["ETRS89",DATUM["European_Terrestrial_Reference_System_1989",'
        'SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
        'PROJECTION["Lambert_Azimuthal_Equal_Area"],PARAMETER["latitude_of_center",52],'
        'PARAMETER["longitude_of_center",10],PARAMETER["false_easting",4321000],'
        'PARAMETER["false_northing",3210000],UNIT["metre",1]]')
LAMBERT93 = ('PROJCS["RGF93 / Lambert-93",GEOGCS["RGF93",DATUM["Reseau_Geodesique_Francais_1993",'
             'SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
             'PROJECTION["Lambert_Conformal_Conic_2SP"],PARAMETER["standard_parallel_1",49],'
             'PARAMETER["standard_parallel_2",44],PARAMETER["latitude_of_origin",46.5],'
             'PARAMETER["central_meridian",3],PARAMETER["false_easting",700000],'
             'PARAMETER["false_northing",6600000],UNIT["metre",1]]')

# text, the code it is, a point in its coordinates, a registry CRS of another
# datum it must meet as its code does
CASES = [
    (BNG_PRJ, 27700, (530000, 180000), "EPSG:4258"),
    (without(BNG_PRJ, *ALL_IDS), 27700, (530000, 180000), "EPSG:4230"),
    # An identifier on the datum alone, or on the GEOGCS alone.
    (without(BNG_PRJ, "TOWGS84", "7001", "8901", "9122", "4277", "9001", "27700"), 27700, (530000, 180000),
     "EPSG:4230"),
    (without(BNG_PRJ, "TOWGS84", "7001", "6277", "8901", "9122", "9001", "27700"), 27700, (530000, 180000),
     "EPSG:4230"),
    # Its datum by its former name alone, and its WKT2 without identifiers.
    (without(BNG_PRJ, "TOWGS84", *ALL_IDS), 27700, (530000, 180000), "EPSG:4230"),
    (wkt2_without_ids(27700), 27700, (530000, 180000), "EPSG:4230"),
    (KUSAIE, 4735, (162.98, 5.33), "EPSG:4322"),
    (RGF93, 4171, (2.35, 48.85), "EPSG:4230"),
    (LAMBERT93, 2154, (652000, 6862000), "EPSG:4230"),
    (ETRS89, 4258, (10.0, 52.0), "EPSG:4314"),
    (LAEA, 3035, (4321000, 3210000), "EPSG:4314"),
]


@pytest.mark.parametrize("text, code, point, other", CASES,
                         ids=["27700 prj", "27700 prj without ids", "datum id", "GEOGCS id", "former name",
                              "27700 WKT2", "Kusaie", "RGF93", "Lambert-93", "ETRS89", "LAEA Europe"])
def test_a_text_of_a_registry_datum_takes_its_codes_roads(text, code, point, other):
    """Without a shift of its own, or with the registry's own shift of its
    datum (a TOWGS84 that is one of the registry's transformations of the
    datum to WGS 84, which names the registry's relation), every road of its
    code, both ways."""
    crs = tervane.CRS(text)
    assert crs.to_epsg() == code
    assert crs.to_authority() == ("EPSG", str(code))
    for target in ("EPSG:4326", other):
        want = T.from_crs(f"EPSG:{code}", target, always_xy=True).transform(*point)
        got = T.from_crs(crs, target, always_xy=True).transform(*point)
        assert got == pytest.approx(want, abs=1e-9), target
        back = T.from_crs(target, crs, always_xy=True).transform(*got)
        want_back = T.from_crs(target, f"EPSG:{code}", always_xy=True).transform(*got)
        assert back == pytest.approx(want_back, abs=1e-9), target


def test_texts_without_identifiers_land_where_their_registry_crs_does():
    # 125 m from EPSG:27700 once, and 2.2 km from EPSG:4735.
    wkt2 = tervane.CRS(wkt2_without_ids(27700))
    assert T.from_crs(wkt2, "EPSG:4326", always_xy=True).transform(530000, 180000) == pytest.approx(
        T.from_crs("EPSG:27700", "EPSG:4326", always_xy=True).transform(530000, 180000), abs=1e-9)
    assert T.from_crs(KUSAIE, "EPSG:4326", always_xy=True).transform(162.98, 5.33) == pytest.approx(
        (162.96296, 5.31981), abs=1e-5)


def test_a_projection_the_registry_does_not_hold_on_a_registry_datum():
    """No code, but the datum's roads: the conversion to the datum's own
    geographic CRS, then the registry's operations from it."""
    text = ('PROJCS["mine",GEOGCS["OSGB 1936",DATUM["OSGB_1936",SPHEROID["Airy 1830",6377563.396,299.3249646]],'
            'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
            'PARAMETER["latitude_of_origin",52],PARAMETER["central_meridian",-1.5],PARAMETER["scale_factor",1],'
            'PARAMETER["false_easting",100000],PARAMETER["false_northing",200000],UNIT["metre",1]]')
    crs = tervane.CRS(text)
    assert crs.to_epsg() is None
    for xy in [(100000, 200000), (160000, 130000)]:
        lonlat = T.from_crs(crs, "EPSG:4277", always_xy=True).transform(*xy)
        for target in ("EPSG:4326", "EPSG:4258"):
            assert T.from_crs(crs, target, always_xy=True).transform(*xy) == pytest.approx(
                T.from_crs("EPSG:4277", target, always_xy=True).transform(*lonlat), abs=1e-9)


def test_two_registry_datums_of_one_projection_string_are_not_one_crs():
    dhdn = tervane.CRS('GEOGCS["g",DATUM["Deutsches_Hauptdreiecksnetz",SPHEROID["Bessel 1841",6377397.155,'
                       '299.1528128]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
    # S-JTSK, as DHDN, is a Bessel datum that no datum of the PROJ datum
    # table names (MGI's string names it: +datum=hermannskogel).
    sjtsk = tervane.CRS(re.sub("Deutsches_Hauptdreiecksnetz", "System_of_the_Unified_Trigonometrical_Cadastral_Network",
                               dhdn.to_wkt("WKT1_GDAL")))
    assert dhdn.to_proj4() == sjtsk.to_proj4()
    p = (13.0, 47.8)
    assert T.from_crs(dhdn, sjtsk, always_xy=True).transform(*p) == pytest.approx(
        T.from_crs("EPSG:4314", "EPSG:4156", always_xy=True).transform(*p), abs=1e-9)
    assert T.from_crs(dhdn, sjtsk, always_xy=True).transform(*p) != pytest.approx(p, abs=1e-6)


@pytest.mark.parametrize("text, why", [
    # A registry datum's name on another ellipsoid, or about another
    # meridian, names no registry datum.
    (KUSAIE.replace("6378388,297", "6378137,298.257223563"), "another ellipsoid"),
    (KUSAIE.replace('PRIMEM["Greenwich",0]', 'PRIMEM["Paris",2.33722917]'), "another meridian"),
    # A name of another datum than its identifier names.
    (without(BNG_PRJ, "TOWGS84", "7001", "8901", "9122", "4277", "9001", "27700").replace(
        "OSGB_1936", "Deutsches_Hauptdreiecksnetz"), "a name contradicting the identifier"),
    # An alias two datums of one figure share.
    ('GEOGCS["g",DATUM["Graciosa",SPHEROID["International 1924",6378388,297]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]]', "an alias of two datums"),
    ('GEOGCS["g",DATUM["unknown",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]]', "no name"),
])
def test_a_datum_the_registry_does_not_know_keeps_the_ballpark(text, why):
    """It transforms as the same text of a datum of no name does, and names
    no code."""
    crs = tervane.CRS(text)
    assert crs.to_epsg(min_confidence=0) is None, why
    unnamed = tervane.CRS(re.sub(r',AUTHORITY\["EPSG","6277"\]', "", re.sub(r'DATUM\["[^"]*"', 'DATUM["no datum"', text)))
    p = (-2.0, 53.0) if crs.is_geographic else (530000, 180000)
    for target in ("EPSG:4326", "EPSG:4277", "EPSG:27700"):
        assert T.from_crs(crs, target, always_xy=True).transform(*p) == pytest.approx(
            T.from_crs(unnamed, target, always_xy=True).transform(*p), abs=1e-12), (why, target)


def test_the_text_of_a_datum_on_wgs_84s_ellipsoid_is_not_wgs_84():
    """EPSG:4030's datum, "Not specified (based on WGS 84 ellipsoid)", is
    the registry's datum 6030 and no WGS 84: its .prj takes EPSG:4030's
    roads and names no other code (EPSG:4030 is deprecated: none)."""
    text = re.sub(r',\s*AUTHORITY\["EPSG","\d+"\]', "", tervane.CRS("EPSG:4030").to_wkt("WKT1_GDAL"))
    assert "AUTHORITY" not in text
    crs = tervane.CRS(text)
    assert crs.to_epsg(min_confidence=0) in (4030, None)
    for target in ("EPSG:4326", "EPSG:4979", "EPSG:4277", "EPSG:27700"):
        assert T.from_crs(crs, target, always_xy=True).transform(-2.0, 53.0) == pytest.approx(
            T.from_crs("EPSG:4030", target, always_xy=True).transform(-2.0, 53.0), abs=1e-12), target


@pytest.mark.parametrize("proj", ["+proj=longlat +ellps=WGS84 +type=crs", "+proj=utm +zone=30 +ellps=WGS84 +type=crs",
                                  "+proj=geocent +ellps=WGS84 +type=crs", "+proj=longlat +ellps=intl +type=crs"])
@pytest.mark.parametrize("version", ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
def test_a_datum_the_registry_does_not_know_reads_back_as_none(proj, version):
    crs = tervane.CRS(proj)
    text = crs.to_wkt(version)
    again = tervane.CRS(text)
    assert "World Geodetic System 1984" not in text and "WGS_1984" not in text
    assert crs.to_epsg() is None and again.to_epsg() is None
    for source in ("EPSG:4277", "EPSG:4326"):
        lonlat = (-2.0, 53.0)
        assert T.from_crs(source, again, always_xy=True).transform(*lonlat) == pytest.approx(
            T.from_crs(source, crs, always_xy=True).transform(*lonlat), abs=1e-9), source


def test_zeros_to_wgs84_on_its_ellipsoid_are_wgs84():
    crs = tervane.CRS("+proj=utm +zone=32 +ellps=WGS84 +towgs84=0,0,0 +type=crs")
    assert crs.to_epsg() == 32632
    for version in ["WKT2_2019", "WKT1_GDAL"]:
        assert tervane.CRS(crs.to_wkt(version)).to_epsg() == 32632


@pytest.mark.parametrize("version", ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
def test_a_registry_datum_is_written_with_its_identifier(version):
    text = tervane.CRS("EPSG:27700").to_wkt(version)
    start = text.index('DATUM["Ordnance Survey of Great Britain 1936"')
    datum = text[start:element_end(text, start)]
    assert re.search(r'(ID\["EPSG",6277\]|AUTHORITY\["EPSG","6277"\])\]$', datum), datum


@pytest.mark.parametrize("proj", ["+proj=longlat +datum=NAD83 +type=crs", "+proj=utm +zone=4 +datum=NAD83 +type=crs",
                                  "+proj=longlat +datum=GGRS87 +type=crs"])
def test_a_string_of_a_datum_of_the_table_reads_back_from_its_wkt_as_itself(proj):
    """+datum=NAD83 is the registry's NAD83, its zeros those of its name:
    written, the name gives the datum back, and a shift of the table
    (GGRS87's) is written and read back as the datum's own."""
    crs = tervane.CRS(proj)
    for version in ["WKT2_2019", "WKT1_GDAL"]:
        again = tervane.CRS(crs.to_wkt(version))
        assert again.to_epsg() == crs.to_epsg()
        for target in ("EPSG:4326", "EPSG:4617", "+proj=longlat +ellps=intl +type=crs"):
            p = (-157.8, 21.3) if crs.is_geographic else (624470.0, 2355823.0)
            if "GGRS87" in proj:
                p = (23.7, 37.9)
            assert T.from_crs(again, target, always_xy=True).transform(*p) == pytest.approx(
                T.from_crs(crs, target, always_xy=True).transform(*p), abs=1e-9), (version, target)


@pytest.mark.parametrize("proj", ["+proj=longlat +datum=hermannskogel +type=crs",
                                  "+proj=tmerc +lon_0=16.3333333333333 +y_0=-5000000 +datum=hermannskogel +type=crs"])
def test_a_datum_of_the_table_is_its_registry_datum_in_wkt1_too(proj):
    """The WKT1 of +datum=hermannskogel names its datum by the table's name,
    with EPSG:1618's TOWGS84: MGI with the registry's own shift, which meets
    MGI's CRSs by the conversion alone, as the string and its WKT2 do.
    Before, the WKT1 was read as a datum the registry does not know and went
    through WGS 84: 0.82 m off at (15.5, 46), 2.85 m at (21, 44.8)."""
    crs = tervane.CRS(proj)
    wkt1 = crs.to_wkt("WKT1_GDAL")
    assert 'DATUM["hermannskogel"' in wkt1
    for text in [crs.to_wkt(), wkt1]:
        again = tervane.CRS(text)
        assert again == crs
        for other in ["EPSG:4312", "EPSG:4326"]:
            t = T.from_crs(other, again, always_xy=True)
            want = T.from_crs(other, crs, always_xy=True)
            for lonlat in [(15.5, 46.0), (21.0, 44.8)]:
                assert t.transform(*lonlat) == pytest.approx(want.transform(*lonlat), abs=1e-9), (text, other)
                if crs.is_geographic and other == "EPSG:4312":
                    assert t.transform(*lonlat) == pytest.approx(lonlat, abs=1e-12)


@pytest.mark.parametrize("unit, metres", [("m", 1.0), ("km", 1000.0), ("ft", 0.3048)])
def test_heights_of_a_string_on_a_registry_datum_are_its_geographic_3d_crss(unit, metres):
    """A PROJ string's height unit on a longitude and latitude makes them the
    geographic 3D CRS's: they take its roads, heights moved with the datum,
    in the string's unit."""
    crs = tervane.CRS(f"+proj=longlat +datum=WGS84 +vunits={unit} +type=crs")
    assert crs.to_epsg() == (4979 if unit == "m" else None)
    for source in ("EPSG:4314", "EPSG:4937"):
        want = T.from_crs(source, "EPSG:4979", always_xy=True).transform(9.0, 50.0, 1000.0)
        got = T.from_crs(source, crs, always_xy=True).transform(9.0, 50.0, 1000.0)
        assert got == pytest.approx((want[0], want[1], want[2] / metres), abs=1e-9), source
        back = T.from_crs(crs, source, always_xy=True).transform(*got)
        assert back == pytest.approx((9.0, 50.0, 1000.0), abs=1e-6), source


# ---- Vertical datums ------------------------------------------------------------

def vertcrs(datum, axis='"gravity-related height (H)",up,LENGTHUNIT["metre",1]'):
    return f'VERTCRS["x",VDATUM[{datum}],CS[vertical,1],AXIS[{axis}]]'


@pytest.mark.parametrize("text, code, height", [
    # The datum's identifier was not read: the heights were kept (10.0) and
    # to_epsg() was None, while EPSG:5735 to EPSG:5705 gives 9.6.
    (vertcrs('"Black Sea",ID["EPSG",5134]'), 5735, 9.6),
    (vertcrs('"Black Sea"'), 5735, 9.6),
    ('VERT_CS["x",VERT_DATUM["Black_Sea",2005,AUTHORITY["EPSG","5134"]],UNIT["metre",1],AXIS["H",UP]]', 5735, 9.6),
    (vertcrs('"Black Sea",ID["EPSG",5134]', '"depth (D)",down,LENGTHUNIT["metre",1]'), 5336, -10.4),
    # No registry CRS of the datum has this axis: no code, but the datum's
    # roads, the unit applied (10 ft is 3.048 m).
    (vertcrs('"Black Sea",ID["EPSG",5134]', '"H",up,LENGTHUNIT["foot",0.3048]'), None, 2.648),
])
def test_a_vertical_datum_the_registry_knows_takes_its_roads(text, code, height):
    crs = tervane.CRS(text)
    assert crs.to_epsg() == code
    assert T.from_crs(crs, "EPSG:5705").transform(0, 0, 10)[2] == pytest.approx(height, abs=1e-9)
    for version in ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"]:
        assert tervane.CRS(crs.to_wkt(version)) == crs, version


def test_a_vertical_datum_whose_name_contradicts_its_identifier_is_none_of_the_registrys():
    crs = tervane.CRS(vertcrs('"Baltic 1977",ID["EPSG",5134]'))
    assert crs.to_epsg() is None
    assert T.from_crs(crs, "EPSG:5705").transform(0, 0, 10)[2] == pytest.approx(10.0)
