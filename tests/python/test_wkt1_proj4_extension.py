"""A WKT1 GEOGCS, GEOCCS or PROJCS with EXTENSION["PROJ4", "..."] is the CRS
its PROJ string makes.

GIS tools write in that extension what WKT1 cannot say: Web Mercator as a
spherical Mercator over WGS 84 coordinates, a shift to WGS 84 of another
datum than the body names. The texts below are written as such tools write
them; each must transform as CRS(<its PROJ string>) does, and the Web
Mercator ones as EPSG:3857."""

import random
import re

import pytest

import tervane

WEB_MERCATOR_PROJ = ("+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 +units=m "
                     "+nadgrids=@null +wktext +no_defs")

WGS84_GEOGCS = ('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],'
                'AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],'
                'UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]]')

WEB_MERCATOR = (
    f'PROJCS["WGS 84 / Pseudo-Mercator",{WGS84_GEOGCS},PROJECTION["Mercator_1SP"],'
    'PARAMETER["central_meridian",0],PARAMETER["scale_factor",1],PARAMETER["false_easting",0],'
    'PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["X",EAST],AXIS["Y",NORTH],'
    f'EXTENSION["PROJ4","{WEB_MERCATOR_PROJ}"],AUTHORITY["EPSG","3857"]]')

# The older text, with two blanks in its string as it was published.
GOOGLE_PROJ = WEB_MERCATOR_PROJ.replace(" +no_defs", "  +no_defs")
GOOGLE_MERCATOR = (
    'PROJCS["Google Maps Global Mercator",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,'
    'AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],'
    'UNIT["degree",0.01745329251994328,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],'
    'PROJECTION["Mercator_2SP"],PARAMETER["standard_parallel_1",0],PARAMETER["latitude_of_origin",0],'
    'PARAMETER["central_meridian",0],PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["Meter",1],'
    f'EXTENSION["PROJ4","{GOOGLE_PROJ}"],AUTHORITY["EPSG","900913"]]')

UTM_PROJ = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"
UTM_BODY = (
    f'{WGS84_GEOGCS},PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],'
    'PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],'
    'PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],'
    'AXIS["Northing",NORTH]')
UTM = f'PROJCS["WGS 84 / UTM zone 33N",{UTM_BODY},EXTENSION["PROJ4","{UTM_PROJ}"],AUTHORITY["EPSG","32633"]]'

# A shift to WGS 84 of the International ellipsoid beside a WGS 84 body.
UTM_SHIFTED_PROJ = "+proj=utm +zone=33 +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m +no_defs"
UTM_SHIFTED = f'PROJCS["UTM Zone 33, Northern Hemisphere",{UTM_BODY},EXTENSION["PROJ4","{UTM_SHIFTED_PROJ}"]]'

# A Transverse Mercator on a sphere beside a body whose values are a UTM zone.
UTM_SPHERE_PROJ = "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +y_0=0 +R=6371000 +units=m"
UTM_SPHERE = f'PROJCS["WGS 84 / UTM zone 33N",{UTM_BODY},EXTENSION["PROJ4","{UTM_SPHERE_PROJ}"]]'

DHDN_PROJ = "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +no_defs"
DHDN = ('GEOGCS["DHDN",DATUM["Deutsches_Hauptdreiecksnetz",SPHEROID["Bessel 1841",6377397.155,299.1528128,'
        'AUTHORITY["EPSG","7004"]],AUTHORITY["EPSG","6314"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],'
        'UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],'
        f'EXTENSION["PROJ4","{DHDN_PROJ}"],AUTHORITY["EPSG","4314"]]')

# (text, its PROJ string, where points are drawn (west, south, east, north),
# tolerance in the CRS's units: 1 mm, or about that in degrees, whether the
# body alone transforms otherwise)
TEXTS = {
    "web mercator": (WEB_MERCATOR, WEB_MERCATOR_PROJ, (-180, -85, 180, 85), 1e-3, True),
    "google mercator": (GOOGLE_MERCATOR, GOOGLE_PROJ, (-180, -85, 180, 85), 1e-3, True),
    "utm agreeing": (UTM, UTM_PROJ, (9, 0, 21, 84), 1e-3, False),
    "utm shifted": (UTM_SHIFTED, UTM_SHIFTED_PROJ, (9, 0, 21, 84), 1e-3, True),
    "utm values on a sphere": (UTM_SPHERE, UTM_SPHERE_PROJ, (9, 0, 21, 84), 1e-3, True),
}


def without_extension(wkt):
    return re.sub(r',EXTENSION\["PROJ4","[^"]*"\]', "", wkt)


def differences(source, a, b, box, count=200, seed=102):
    """The largest differences of two CRSs' coordinates from `source` at
    random points of the box (longitude, latitude), and of the points taken
    back to `source` (in degrees)."""
    ta = tervane.Transformer.from_crs(source, a, always_xy=True)
    tb = tervane.Transformer.from_crs(source, b, always_xy=True)
    rng = random.Random(seed)
    there = back = 0.0
    for _ in range(count):
        lon, lat = rng.uniform(box[0], box[2]), rng.uniform(box[1], box[3])
        pa, pb = ta.transform(lon, lat), tb.transform(lon, lat)
        there = max(there, abs(pa[0] - pb[0]), abs(pa[1] - pb[1]))
        qa, qb = ta.transform(*pa, direction="INVERSE"), tb.transform(*pa, direction="INVERSE")
        back = max(back, abs(qa[0] - qb[0]), abs(qa[1] - qb[1]))
    return there, back


def agree(source, a, b, box, tolerance, count=200):
    there, back = differences(source, a, b, box, count)
    return there <= tolerance and back <= 1e-8


@pytest.mark.parametrize("label", TEXTS)
def test_text_transforms_as_its_proj_string(label):
    wkt, proj, box, tolerance, body_differs = TEXTS[label]
    crs = tervane.CRS(wkt)
    assert agree("EPSG:4326", crs, tervane.CRS(proj), box, tolerance)
    # Its own texts read back as the same CRS (a UTM zone on a sphere was
    # written "+proj=utm ... +a=6371000 +b=6371000", which the UTM step refuses).
    for text in [crs.to_proj4(), crs.to_wkt("WKT1_GDAL"), crs.to_wkt("WKT2_2015"), crs.to_wkt()]:
        back = tervane.CRS(text)
        assert back == crs and agree("EPSG:4326", back, crs, box, tolerance, count=20), text
    # The text is a case of what it stands for: without the extension it
    # transforms otherwise, unless the extension says what the body does.
    body = tervane.CRS(without_extension(wkt))
    if body_differs:
        assert differences("EPSG:4326", body, tervane.CRS(proj), box, count=20)[0] > 100 * tolerance
    else:
        assert crs.to_wkt("WKT1_GDAL") == body.to_wkt("WKT1_GDAL")
        assert crs.to_wkt() == body.to_wkt()
        assert crs.to_epsg() == 32633


@pytest.mark.parametrize("wkt", [WEB_MERCATOR, GOOGLE_MERCATOR], ids=["Mercator_1SP", "Mercator_2SP"])
def test_web_mercator_texts_transform_as_epsg_3857(wkt):
    crs = tervane.CRS(wkt)
    epsg = tervane.CRS("EPSG:3857")
    t = tervane.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    want = tervane.Transformer.from_crs("EPSG:4326", epsg, always_xy=True)
    assert t.transform(15.0, 52.0)[1] == pytest.approx(6800125.45, abs=0.005)
    for lonlat in [(15.0, 52.0), (15.0, -84.0), (-179.5, 84.9), (0.0, 0.0)]:
        assert t.transform(*lonlat) == pytest.approx(want.transform(*lonlat), abs=1e-3)
    assert agree("EPSG:4326", crs, epsg, (-180, -85, 180, 85), 1e-3)


def test_text_keeps_its_names_but_no_code_its_string_contradicts():
    # The transformer would take the registry's operations of a code for
    # the CRS, run on what the string defines (here through geocentric
    # coordinates on Web Mercator's sphere, kilometres off): from other
    # datums too the text transforms as its string does.
    for label in ["web mercator", "utm shifted"]:
        wkt, proj, _, tolerance, _ = TEXTS[label]
        for source in ["EPSG:4230", "EPSG:4277", "EPSG:4314"]:
            assert agree(source, tervane.CRS(wkt), tervane.CRS(proj), (5, 47, 16, 56), tolerance, count=20), label
    web = tervane.CRS(WEB_MERCATOR)
    assert web.name == "WGS 84 / Pseudo-Mercator"
    # Its datum is a sphere under a null grid: not EPSG:3857's in full.
    assert web.to_epsg() is None
    assert tervane.CRS(UTM_SHIFTED).name == "UTM Zone 33, Northern Hemisphere"
    # A datum of the body's ellipsoid keeps its name with the string's shift;
    # one of another ellipsoid is the string's.
    dhdn = tervane.CRS(DHDN)
    assert (dhdn.name, dhdn.datum_name) == ("DHDN", "Deutsches_Hauptdreiecksnetz")
    assert tervane.CRS(UTM_SHIFTED).datum_name == tervane.CRS(UTM_SHIFTED_PROJ).datum_name


def test_a_registry_datum_with_its_registry_shift_is_its_registry_crs():
    """The body's name keeps its datum: DHDN with the string's shift, EPSG:1777,
    one of the registry's DHDN to WGS 84, names the registry's relation. The
    text is EPSG:4314 on every road (the registry's operation chosen at each
    point, which is not EPSG:1777 everywhere), and reads back so from its
    WKT; the string alone names no datum and goes through WGS 84 by its
    shift."""
    dhdn = tervane.CRS(DHDN)
    assert dhdn.to_epsg() == 4314
    for target in ["EPSG:4326", "EPSG:4230", "EPSG:4277", "EPSG:4314"]:
        assert agree(target, dhdn, tervane.CRS("EPSG:4314"), (5, 47, 16, 56), 1e-9, count=40), target
        for text in [dhdn.to_wkt("WKT1_GDAL"), dhdn.to_wkt()]:
            assert agree(target, tervane.CRS(text), dhdn, (5, 47, 16, 56), 1e-9, count=20), (target, text)
    # Where the registry takes another of its DHDN operations, the string's
    # own shift lands elsewhere.
    assert differences("EPSG:4326", dhdn, tervane.CRS(DHDN_PROJ), (5, 47, 16, 56), count=40)[0] > 1e-6


def test_geographic_text_keeps_its_axes():
    lon_first = DHDN.replace('AUTHORITY["EPSG","9122"]],', 'AUTHORITY["EPSG","9122"]],AXIS["Lon",EAST],AXIS["Lat",NORTH],')
    in_grads = DHDN.replace('UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]]', 'UNIT["grad",0.015707963267949]')
    want = tervane.Transformer.from_crs("EPSG:4326", tervane.CRS(DHDN_PROJ), always_xy=True).transform(10.0, 50.0)
    got = tervane.Transformer.from_crs("EPSG:4326", tervane.CRS(lon_first)).transform(50.0, 10.0)
    assert got == pytest.approx(want, abs=1e-8)
    lon, lat = tervane.Transformer.from_crs("EPSG:4326", tervane.CRS(in_grads), always_xy=True).transform(10.0, 50.0)
    assert (lon * 0.9, lat * 0.9) == pytest.approx(want, abs=1e-8)


@pytest.mark.parametrize("proj", ["+proj=utn +zone=33 +ellps=intl", "+proj=utm +zone=33 +ellps=nonesuch",
                                  "+proj=merc +lat_ts=90 +ellps=intl", "+proj=pipeline +step +proj=noop"])
def test_text_whose_string_makes_no_crs_is_refused_with_its_error(proj):
    with pytest.raises(tervane.CRSError) as from_string:
        tervane.CRS(proj)
    with pytest.raises(tervane.CRSError) as from_wkt:
        tervane.CRS(UTM.replace(UTM_PROJ, proj))
    assert str(from_wkt.value) == str(from_string.value)


@pytest.mark.parametrize("wkt, defined, stated", [
    (DHDN.replace(DHDN_PROJ, "+proj=merc +ellps=bessel"), "projected", "geographic"),
    (DHDN.replace(DHDN_PROJ, "+proj=geocent +ellps=bessel"), "geocentric", "geographic"),
    (DHDN.replace(DHDN_PROJ, DHDN_PROJ + " +geoidgrids=egm96_15.gtx"), "compound", "geographic"),
    (UTM.replace(UTM_PROJ, "+proj=longlat +datum=WGS84"), "geographic", "projected"),
    ('GEOCCS["g",DATUM["D",SPHEROID["Bessel 1841",6377397.155,299.1528128]],PRIMEM["Greenwich",0],UNIT["metre",1],'
     'EXTENSION["PROJ4","+proj=longlat +ellps=bessel"]]', "geographic", "geocentric"),
], ids=["merc in GEOGCS", "geocent in GEOGCS", "geoid in GEOGCS", "longlat in PROJCS", "longlat in GEOCCS"])
def test_text_whose_string_is_another_kind_of_crs_is_refused(wkt, defined, stated):
    with pytest.raises(tervane.CRSError, match=f"defines a {defined} CRS, not a {stated} one"):
        tervane.CRS(wkt)


EMPTY_EXTENSIONS = ['EXTENSION["PROJ4",""]', 'EXTENSION["PROJ4","  "]', 'EXTENSION["PROJ4"]']


@pytest.mark.parametrize("extension", EMPTY_EXTENSIONS + [
    f'EXTENSION["PROJ4","{DHDN_PROJ}"],EXTENSION["PROJ4","+proj=longlat +ellps=bessel"]',
    f'EXTENSION["PROJ4","{DHDN_PROJ}"],EXTENSION["PROJ4","  "]',
], ids=["empty", "blank", "without text", "two strings", "a string and a blank one"])
def test_extension_that_says_nothing_or_two_things_is_refused(extension):
    # Before, an empty one built the body alone (while CRS("") is refused),
    # and of two different ones the first won without a word.
    wkt = DHDN.replace(f'EXTENSION["PROJ4","{DHDN_PROJ}"]', extension)
    with pytest.raises(tervane.CRSError, match=r'EXTENSION\["PROJ4"\]'):
        tervane.CRS(wkt)
    # The same string twice says one thing.
    one = f'EXTENSION["PROJ4","{DHDN_PROJ}"]'
    assert tervane.CRS(DHDN.replace(one, one + "," + one)) == tervane.CRS(DHDN)



UNKNOWN_ON_WGS84 = ('GEOGCS["unknown",DATUM["Unknown",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],'
                    'UNIT["degree",0.0174532925199433]{extension}]')
ZEROS_PROJ = "+proj=longlat +ellps=WGS84 +towgs84=0,0,0"
UTM_ON_UNKNOWN = ('PROJCS["u",' + UNKNOWN_ON_WGS84.format(extension="") + ',PROJECTION["Transverse_Mercator"],'
                  'PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],'
                  'PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]{extension}]')


@pytest.mark.parametrize("wkt, proj", [
    (UNKNOWN_ON_WGS84.format(extension=f',EXTENSION["PROJ4","{ZEROS_PROJ}"]'), ZEROS_PROJ),
    (UTM_ON_UNKNOWN.format(extension=',EXTENSION["PROJ4","+proj=utm +zone=32 +ellps=WGS84 +towgs84=0,0,0"]'),
     "+proj=utm +zone=32 +ellps=WGS84 +towgs84=0,0,0"),
], ids=["GEOGCS", "PROJCS"])
def test_zeros_on_wgs84_s_ellipsoid_in_an_extension_make_it_wgs84(wkt, proj):
    # Before, the body without a shift was taken (its datum unknown): from
    # ED50 the ballpark, 121.6 m from WGS 84's road.
    crs = tervane.CRS(wkt)
    assert agree("EPSG:4230", crs, tervane.CRS(proj), (5, 47, 12, 54), 1e-3 if crs.is_projected else 1e-8, count=20)
    wgs84 = "EPSG:4326" if crs.is_geographic else "EPSG:32632"
    assert agree("EPSG:4230", crs, wgs84, (5, 47, 12, 54), 1e-3 if crs.is_projected else 1e-8, count=20)
    assert crs.to_epsg() == int(wgs84[5:])
    # A TOWGS84 says the same in the body.
    with_towgs84 = tervane.CRS(wkt.replace('298.257223563]', '298.257223563],TOWGS84[0,0,0,0,0,0,0]')
                               .split(',EXTENSION')[0] + "]")
    assert agree("EPSG:4230", crs, with_towgs84, (5, 47, 12, 54), 1e-8, count=5)


def registry_wkt1_with(code, proj):
    wkt = tervane.CRS(f"EPSG:{code}").to_wkt("WKT1_GDAL")
    return wkt[:-1] + f',EXTENSION["PROJ4","{proj}"]]'



@pytest.mark.parametrize("code, proj, box", [
    # The table's Paris is EPSG's to 3.3e-9 degrees.
    (4807, "+proj=longlat +ellps=clrk80ign +pm=paris", (-4, 43, 7, 50)),
    # An optional grid that is absent shifts nothing.
    (4230, "+proj=longlat +ellps=intl +nadgrids=@null", (-5, 36, 20, 60)),
    (4326, "+proj=longlat +datum=WGS84 +nadgrids=@null", (-5, 36, 20, 60)),
], ids=["paris", "ED50 null grid", "WGS 84 null grid"])
def test_an_extension_that_says_what_its_registry_body_is_takes_its_roads(code, proj, box):
    # Before, the first two took the ballpark: 54 m and 128 m from their
    # code's roads.
    crs = tervane.CRS(registry_wkt1_with(code, proj))
    assert crs.to_epsg() == code
    assert agree("EPSG:4326", crs, f"EPSG:{code}", box, 1e-8, count=50)


def test_an_optional_grid_that_is_found_is_the_crs_s_shift(tmp_path, monkeypatch):
    from grid_files import search_only, write_ntv2
    # A "null" grid of zero shifts over the box: found, it takes the text to
    # WGS 84, where its coordinates stay, as the string alone does.
    write_ntv2(tmp_path / "null", 30.0, 70.0, -10.0, 30.0, 1.0, 0.0, 0.0)
    search_only(monkeypatch, tmp_path)
    crs = tervane.CRS(registry_wkt1_with(4230, "+proj=longlat +ellps=intl +nadgrids=@null"))
    assert crs.to_epsg() is None
    assert tervane.Transformer.from_crs("EPSG:4326", crs, always_xy=True).transform(9, 50) == pytest.approx((9, 50))
