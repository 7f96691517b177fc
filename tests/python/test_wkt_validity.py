"""The WKT the library writes is valid for the version asked and reads back as
the same CRS: every registry CRS and random CRSs from PROJ strings, in the
three versions, checked by the grammar validator of wkt_grammar.py (written
from the published grammars, not from the writer)."""

import random
import re

import pytest

import tervane
import wkt_grammar

VERSIONS = [("WKT2_2019", "WKT2_2019"), ("WKT2_2015", "WKT2_2015"), ("WKT1_GDAL", "WKT1")]


def registry_crss():
    """Every CRS of the registry: the codes that build (7933 of them)."""
    out = []
    for code in range(1, 32768):
        try:
            out.append((f"EPSG:{code}", tervane.CRS.from_epsg(code)))
        except tervane.CRSError:
            pass
    return out


def check_all(crss):
    """Every fault of every text, and every text that does not read back equal."""
    faults, unequal = [], []
    for name, crs in crss:
        for version, grammar in VERSIONS:
            text = crs.to_wkt(version)
            faults += [f"{name} {version} {f}" for f in wkt_grammar.validate(text, grammar)]
            try:
                if tervane.CRS(text) != crs:
                    unequal.append(f"{name} {version}")
            except tervane.CRSError as e:
                unequal.append(f"{name} {version}: {e}")
    return faults, unequal


def test_the_validator_itself():
    ok_2019 = ('GEOGCRS["a",ENSEMBLE["e",MEMBER["m"],ELLIPSOID["x",6378137,0,LENGTHUNIT["metre",1]],'
               'ENSEMBLEACCURACY[2.0]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],'
               'CS[ellipsoidal,2],AXIS["lat",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
               'AXIS["lon",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],'
               'USAGE[SCOPE["s"],AREA["a"],BBOX[-90,-180,90,180]],ID["EPSG",4326]]')
    assert wkt_grammar.validate(ok_2019, "WKT2_2019") == []
    faults_2015 = wkt_grammar.validate(ok_2019.replace("GEOGCRS", "GEODCRS"), "WKT2_2015")
    assert any("ENSEMBLE" in f for f in faults_2015) and any("USAGE" in f for f in faults_2015)
    ok_2015 = ('GEODCRS["a",DATUM["d",ELLIPSOID["x",6378137,298.257223563,LENGTHUNIT["metre",1]]],'
               'PRIMEM["Greenwich",0],CS[ellipsoidal,2],AXIS["lat",north,ORDER[1]],AXIS["lon",east,ORDER[2]],'
               'ANGLEUNIT["degree",0.0174532925199433],SCOPE["s"],AREA["a"],BBOX[-90,-180,90,180],'
               'ID["EPSG",4326]]')
    assert wkt_grammar.validate(ok_2015, "WKT2_2015") == []
    bad = [
        (ok_2015.replace("298.257223563", "inf"), "WKT2_2015", "inverse flattening"),
        (ok_2015.replace("ORDER[2]", "ORDER[3]"), "WKT2_2015", "ORDER"),
        (ok_2015.replace("CS[ellipsoidal,2]", "CS[ellipsoidal,3]"), "WKT2_2015", "dimension"),
        (ok_2015.replace("BBOX[-90", "BBOX[-91"), "WKT2_2015", "outside"),
        (ok_2015.replace("GEODCRS", "GEOGCRS"), "WKT2_2015", "no CRS"),
        (ok_2015[:-1], "WKT2_2015", "syntax"),
        ('COMPD_CS["c",GEOCCS["g",DATUM["d",SPHEROID["s",1,0]],PRIMEM["p",0],UNIT["m",1]],'
         'VERT_CS["v",VERT_DATUM["h",2005],UNIT["m",1]]]', "WKT1", "components"),
        ('GEOGCS["g",DATUM["d",SPHEROID["s",1,0],TOWGS84[1,2,3]],PRIMEM["p",0],UNIT["d",1]]', "WKT1",
         "shift value 4"),
    ]
    for text, version, what in bad:
        faults = wkt_grammar.validate(text, version)
        assert any(what in f for f in faults), (text, faults)


def test_every_registry_crs_writes_valid_wkt_that_reads_back():
    crss = registry_crss()
    assert len(crss) > 7900
    faults, unequal = check_all(crss)
    assert faults == []
    assert unequal == []


# --- Random CRSs from PROJ strings ------------------------------------------------

DATUMS = ["+datum=WGS84", "+datum=NAD83", "+datum=NAD27", "+datum=OSGB36", "+datum=potsdam", "+ellps=GRS80",
          "+ellps=intl", "+ellps=bessel", "+ellps=clrk80ign", "+ellps=sphere", "+R=6371000", "+a=6378137",
          "+a=6378137 +rf=298.257223563", "+a=6378137 +f=1e-17", "+a=6377000 +b=6356000",
          "+a=6378137 +es=0.006", "+ellps=airy +towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489",
          "+ellps=GRS80 +towgs84=1,2,3", "+ellps=intl +towgs84=-87,-98,-121", "+datum=WGS84 +towgs84=0,0,0"]
PROJECTIONS = [
    "+proj=longlat", "+proj=latlong", "+proj=geocent", "+proj=cart",
    "+proj=utm +zone={zone}", "+proj=utm +zone={zone} +south",
    "+proj=tmerc +lat_0={lat} +lon_0={lon} +k=0.9996 +x_0=500000",
    "+proj=lcc +lat_1={lat} +lat_2={lat2} +lat_0={lat} +lon_0={lon} +x_0=1000 +y_0=2000",
    "+proj=merc +lat_ts={lat} +lon_0={lon}", "+proj=stere +lat_0=90 +lat_ts={lat} +lon_0={lon}",
    "+proj=aea +lat_1={lat} +lat_2={lat2} +lon_0={lon}", "+proj=laea +lat_0={lat} +lon_0={lon}",
    "+proj=robin +lon_0={lon}", "+proj=moll", "+proj=eqc +lat_ts={lat}", "+proj=omerc +lat_0={lat} "
    "+lonc={lon} +alpha=30 +gamma=30 +k=1", "+proj=ob_tran +o_proj=eqc +o_lat_p={lat} +o_lon_p={lon}",
    "+proj=sinu +over", "+proj=geos +h=35785831 +sweep=x", "+proj=tpeqd +lat_1=10 +lon_1=20 +lat_2=30 "
    "+lon_2=40",
]
OPTIONS = ["", "", "", "+units=ft", "+units=us-ft", "+pm=paris", "+pm=ferro", "+pm=2.5", "+vunits=m",
           "+vunits=ft", "+vto_meter=0.3", "+geoidgrids=egm96_15.gtx", "+axis=neu", "+axis=wsu",
           "+vunits=m +axis=end"]


def random_proj_crs(rng):
    projection = rng.choice(PROJECTIONS).format(
        zone=rng.randint(1, 60), lat=round(rng.uniform(10, 60), 3), lat2=round(rng.uniform(61, 70), 3),
        lon=round(rng.uniform(-170, 170), 3))
    parts = [projection, rng.choice(DATUMS)] + rng.sample(OPTIONS, rng.randint(0, 2))
    return " ".join(p for p in parts if p) + " +type=crs"


def random_proj_crss(seed, count):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        text = random_proj_crs(rng)
        try:
            out.append((text, tervane.CRS(text)))
        except tervane.CRSError:
            pass
    return out


def test_random_proj_string_crss_write_valid_wkt_that_reads_back():
    faults, unequal = check_all(random_proj_crss(60, 600))
    assert faults == []
    assert unequal == []


# --- Cases the checks above found -------------------------------------------------


def test_a_2015_text_has_no_2019_elements():
    for code in [4326, 32631, 9518, 5799, 4258]:
        text = tervane.CRS.from_epsg(code).to_wkt("WKT2_2015")
        assert wkt_grammar.validate(text, "WKT2_2015") == [], code
        for keyword in ["USAGE", "ENSEMBLE", "MEMBER", "BASEGEOGCRS", "GEOGCRS"]:
            assert keyword + "[" not in text, (code, keyword)
    # The ensemble becomes a datum of its name, on its ellipsoid.
    text = tervane.CRS.from_epsg(4326).to_wkt("WKT2_2015")
    assert 'DATUM["World Geodetic System 1984 ensemble",\n        ELLIPSOID["WGS 84",6378137,298.257223563' in text


def test_an_inverse_flattening_too_large_for_a_number_is_written_as_a_sphere():
    crs = tervane.CRS("+proj=longlat +a=6378137 +f=1e-17 +type=crs")
    for version, grammar in VERSIONS:
        text = crs.to_wkt(version)
        assert "inf" not in text and wkt_grammar.validate(text, grammar) == []
        assert tervane.CRS(text) == crs


def test_a_compound_crs_with_a_shift_is_bound_as_a_whole():
    crs = tervane.CRS("+proj=longlat +ellps=GRS80 +towgs84=1,2,3 +vunits=ft +type=crs")
    text = crs.to_wkt("WKT2_2019")
    assert text.startswith("BOUNDCRS[\n    SOURCECRS[\n        COMPOUNDCRS[")
    wkt1 = crs.to_wkt("WKT1_GDAL")
    assert wkt1.startswith("COMPD_CS[") and "TOWGS84[1,2,3,0,0,0,0]" in wkt1
    for version, _ in VERSIONS:
        back = tervane.CRS(crs.to_wkt(version))
        assert back == crs and back.is_compound


@pytest.mark.parametrize("text", [
    "+proj=geocent +ellps=GRS80 +vunits=m +type=crs",
    "+proj=geocent +datum=WGS84 +vto_meter=0.3 +type=crs",
    "+proj=geocent +ellps=GRS80 +geoidgrids=egm96_15.gtx +type=crs",
    "+proj=cart +ellps=GRS80 +vunits=ft +type=crs",
])
def test_a_geocentric_crs_joins_no_vertical_crs(text):
    with pytest.raises(tervane.CRSError, match="geocentric CRS takes no vertical CRS"):
        tervane.CRS(text)


def test_cart_is_a_geocentric_crs():
    cart = tervane.CRS("+proj=cart +ellps=GRS80 +type=crs")
    assert cart.is_geocentric and not cart.is_projected
    assert cart == tervane.CRS("+proj=geocent +ellps=GRS80 +type=crs")
    assert [cart.axis_info[i].direction for i in range(3)] == ["geocentricX", "geocentricY", "geocentricZ"]
    x, y, z = tervane.Transformer.from_crs("+proj=longlat +ellps=GRS80 +type=crs", cart).transform(0, 0, 0)
    assert (x, y, z) == pytest.approx((6378137, 0, 0))


@pytest.mark.parametrize("zone", ["0", "-5", "61", "33.7", "3x", "", "1e1"])
def test_a_utm_zone_is_an_integer_from_1_to_60(zone):
    text = f"+proj=utm +zone={zone} +datum=WGS84"
    with pytest.raises(tervane.CRSError, match=r"\bzone\b"):
        tervane.CRS(text + " +type=crs")
    with pytest.raises(tervane.ProjError):
        tervane.Transformer.from_pipeline(text)
    for ok in ["1", "60", "+7", "033"]:
        assert tervane.CRS(f"+proj=utm +zone={ok} +datum=WGS84 +type=crs").is_projected


WGS84_REALIZATIONS = [9053, 9054, 9055, 9056, 9057, 9755, 10606, 8888, 7656, 7657, 7658, 7659, 7660, 7661, 7662,
                      7663, 7664, 7665, 7815, 7816, 9753, 9754, 10604, 10605]


def without_ids(text):
    return re.sub(r",\s*(ID|AUTHORITY)\[[^\[\]]*\]", "", text)


def test_identification_tells_the_wgs84_realizations_from_the_ensemble():
    for code in WGS84_REALIZATIONS + [4326, 4978, 4979]:
        crs = tervane.CRS.from_epsg(code)
        for version, _ in VERSIONS:
            text = without_ids(crs.to_wkt(version))
            assert not re.search(r"\b(ID|AUTHORITY)\[", text)
            assert tervane.CRS(text).to_epsg() == code, (code, version)


@pytest.mark.parametrize("text", [
    # A key in other letter case is none of the projection's (a step reads
    # lat_0, not Lat_0), whatever form the WKT takes.
    "+proj=tmerc +Lat_0=49 +z_0=5 +ellps=airy +units=m",
    "+proj=tmerc +Lat_0=49 +ellps=airy +units=m",
    "+proj=merc +Lon_0=10 +X_0=5 +z_0=1 +ellps=airy +units=m",
    # On a sphere the values of a UTM zone are no zone, which is defined on
    # an ellipsoid only.
    "+proj=tmerc +lon_0=9 +k_0=0.9996 +x_0=500000 +a=6378137 +b=6378137 +units=m",
    "+proj=tmerc +lon_0=9 +k_0=0.9996 +x_0=500000 +y_0=10000000 +R=6377563.396 +units=m",
    "+proj=tmerc +lon_0=9 +k_0=0.9996 +x_0=500000 +ellps=airy +units=m",
])
def test_the_wkt_reads_back_as_the_crs_it_was_written_from(text):
    crs = tervane.CRS(text)
    points = ([1.0, 8.5, 10.0], [50.0, -30.0, 0.5])
    # One source for both: what carries it to the CRS must carry it to the
    # CRS read back the same way.
    base = "+proj=longlat +ellps=airy"
    direct = tervane.Transformer.from_crs(base, crs, always_xy=True).transform(*points)
    for version in ("WKT2_2019", "WKT2_2015", "WKT1_GDAL"):
        again = tervane.CRS.from_wkt(crs.to_wkt(version))
        via = tervane.Transformer.from_crs(base, again, always_xy=True).transform(*points)
        for a, b in zip(direct, via):
            assert a == pytest.approx(b, abs=1e-6), version
