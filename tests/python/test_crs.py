import inspect
import math
import re

import numpy as np
import pytest

import tervane

GEO = "+proj=longlat +datum=WGS84 +no_defs +type=crs"
UTM32 = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs +type=crs"
WKT_UTM32 = (
    'PROJCRS["WGS 84 / UTM zone 32N",'
    'BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",'
    'ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],'
    'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]]],'
    'CONVERSION["UTM zone 32N",METHOD["Transverse Mercator",ID["EPSG",9807]],'
    'PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["Longitude of natural origin",9,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],'
    'PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],'
    'PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],'
    'CS[Cartesian,2],AXIS["easting (E)",east,ORDER[1],LENGTHUNIT["metre",1]],'
    'AXIS["northing (N)",north,ORDER[2],LENGTHUNIT["metre",1]],ID["EPSG",32632]]'
)


def test_resolution_of_arguments():
    geo = tervane.CRS(GEO)
    assert tervane.CRS(geo) == geo and tervane.CRS(geo) is not geo
    assert tervane.CRS.from_user_input(f"  {GEO}\t") == geo
    assert tervane.CRS.from_string(WKT_UTM32.lower().replace("projcrs", "projcrs", 1)).is_projected
    for bad in [4326.0, None, [4326]]:
        with pytest.raises(tervane.CRSError) as info:
            tervane.CRS(bad)
        assert str(info.value) == (
            "expected a CRS, an EPSG integer code, or a CRS string (EPSG:NNNN / PROJ / WKT)"
        )
    for blank in ["", "   \u3000"]:
        with pytest.raises(tervane.CRSError, match="^empty CRS string$"):
            tervane.CRS(blank)
    for text in ["EPSG:abc", "epsg:-4326", "EPSG:", "EPSG:+", "EPSG:4294967296"]:
        with pytest.raises(tervane.CRSError) as info:
            tervane.CRS(text)
        assert str(info.value) == f'invalid EPSG code: "{text}"'
    # Neither WKT nor a PROJ string: the PROJ-string reader's own error.
    with pytest.raises(tervane.CRSError):
        tervane.CRS("not a crs")
    # CRS errors are ProjErrors too.
    with pytest.raises(tervane.ProjError):
        tervane.CRS.from_proj4("+proj=longlat +ellps=nosuch")


def test_static_constructors_check_their_types():
    with pytest.raises(TypeError):
        tervane.CRS.from_proj4(4326)
    with pytest.raises(TypeError):
        tervane.CRS.from_wkt(None)
    with pytest.raises(OverflowError):
        tervane.CRS.from_epsg(-1)
    assert type(tervane.CRS(GEO).from_proj4(UTM32)) is tervane.CRS


def test_descriptions_and_identifiers():
    utm = tervane.CRS.from_wkt(WKT_UTM32)
    assert str(utm) == "EPSG:32632"
    assert repr(utm) == 'CRS("EPSG:32632")'
    assert utm.name == "WGS 84 / UTM zone 32N"
    assert utm.to_epsg() == 32632
    assert utm.to_epsg(min_confidence=101) == 32632
    geo = tervane.CRS(GEO)
    assert geo.name is None
    assert str(geo) == GEO
    assert repr(geo) == f'CRS("{GEO}")'


def test_kinds_and_parts():
    geo, utm = tervane.CRS(GEO), tervane.CRS(UTM32)
    assert (geo.is_geographic, geo.is_projected, geo.is_geocentric, geo.is_vertical, geo.is_compound) == (
        True, False, False, False, False)
    assert utm.is_projected and not utm.is_geographic
    assert tervane.CRS("+proj=geocent +datum=WGS84 +type=crs").is_geocentric
    assert geo.datum_name is not None
    e = geo.ellipsoid
    assert isinstance(e, tervane.Ellipsoid)
    assert e.semi_major_metre == 6378137.0
    assert e.inverse_flattening == 298.257223563
    assert e.semi_minor_metre == pytest.approx(6356752.314245179, abs=1e-6)
    axes = utm.axis_info
    assert [a.direction for a in axes] == ["east", "north"]
    assert all(isinstance(a, tervane.AxisInfo) and a.unit_conversion_factor == 1.0 for a in axes)
    assert repr(axes[0]).startswith('AxisInfo(name="')
    assert utm.axis_info is not utm.axis_info


def test_serialisation():
    utm = tervane.CRS(UTM32)
    wkt = utm.to_wkt()
    assert wkt.startswith("PROJCRS[")
    assert utm.to_wkt("WKT2_2019", True) == wkt == utm.to_wkt(version=None, pretty=False)
    wkt2015 = utm.to_wkt("WKT2_2015")
    wkt1 = utm.to_wkt("wkt1_gdal")
    assert wkt2015.startswith("PROJCRS[") and wkt2015 != wkt
    assert wkt1.startswith("PROJCS[")
    with pytest.raises(TypeError):
        utm.to_wkt(pretty=1)
    with pytest.raises(ValueError, match="unknown WKT version"):
        utm.to_wkt("WKT3")
    for text in (wkt, wkt2015, wkt1):
        assert tervane.CRS(text) == utm
    assert tervane.CRS(utm.to_proj4()) == utm


def test_equality_and_hashing():
    utm = tervane.CRS(UTM32)
    assert utm == tervane.CRS(WKT_UTM32)
    assert utm != tervane.CRS(GEO)
    assert utm != str(utm)
    with pytest.raises(TypeError):
        utm < utm
    with pytest.raises(TypeError):
        hash(utm)


def test_signatures():
    sig = lambda f: str(inspect.signature(f))
    assert sig(tervane.CRS) == "(definition)"
    assert sig(tervane.CRS.to_epsg) == "(self, /, min_confidence=70)"
    assert sig(tervane.CRS.to_authority) == "(self, /, auth_name=None, min_confidence=70)"
    assert sig(tervane.CRS.to_wkt) == "(self, /, version=None, pretty=False)"
    assert sig(tervane.CRS.from_epsg) == "(code)"


def test_crs_pair_transformer():
    geo, utm = tervane.CRS(GEO), tervane.CRS(UTM32)
    t = tervane.Transformer(geo, utm)
    assert repr(t) == f'Transformer(from_crs="{GEO}", to_crs="utm", always_xy=False)'
    assert t.source_crs == geo and t.source_crs is not t.source_crs
    assert t.target_crs == utm
    assert t.always_xy is False and t.area_of_interest is None
    # The geographic CRS of a PROJ string lists latitude first.
    x, y = t.transform(52, 9)
    assert (x, y) == pytest.approx((500000, 5761038.212590415), abs=1e-6)
    assert t.transform(x, y, direction="INVERSE") == pytest.approx((52, 9), abs=1e-12)
    xy = tervane.Transformer.from_crs(GEO, UTM32, always_xy=True, area_of_interest=(0, 40, 20, 60))
    assert xy.area_of_interest == (0.0, 40.0, 20.0, 60.0)
    assert xy.transform_point(9, 52) == pytest.approx((x, y), abs=1e-9)
    assert xy.transform_point(math.radians(9), math.radians(52), radians=True) == pytest.approx((x, y), abs=1e-6)
    back = xy.transform_point(x, y, "inverse", radians=True)
    assert back == pytest.approx((math.radians(9), math.radians(52)), abs=1e-12)
    xs, ys = xy.transform([9.0, 10.0], [52.0, 95.0])
    assert math.isinf(xs[1]) and math.isinf(ys[1])
    with pytest.raises(tervane.ProjError, match="^point 1: projection error: "):
        xy.transform([9.0, 10.0], [52.0, 95.0], errcheck=True)
    with pytest.raises(TypeError):
        tervane.Transformer(GEO, UTM32, area_of_interest=[0, 40, 20, 60])
    with pytest.raises(TypeError):
        tervane.Transformer(GEO, UTM32, area_of_interest=(0, 40, 20))
    with pytest.raises(tervane.CRSError):
        tervane.Transformer("", UTM32)


OSGB36_BOUND = (
    'BOUNDCRS[SOURCECRS[GEOGCRS["OSGB 1936",DATUM["OSGB 1936",'
    'ELLIPSOID["Airy 1830",6377563.396,299.3249646,LENGTHUNIT["metre",1]]],'
    'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],'
    'AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
    'AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]]]],'
    'TARGETCRS[GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",'
    'ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],'
    'PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],'
    'AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
    'AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4326]]],'
    'ABRIDGEDTRANSFORMATION["OSGB36 to WGS 84",'
    'METHOD["Position Vector transformation (geog2D domain)",ID["EPSG",9606]],'
    'PARAMETER["X-axis translation",446.448,LENGTHUNIT["metre",1]],'
    'PARAMETER["Y-axis translation",-125.157,LENGTHUNIT["metre",1]],'
    'PARAMETER["Z-axis translation",542.06,LENGTHUNIT["metre",1]],'
    'PARAMETER["X-axis rotation",0.15,ANGLEUNIT["arc-second",4.84813681109536E-06]],'
    'PARAMETER["Y-axis rotation",0.247,ANGLEUNIT["arc-second",4.84813681109536E-06]],'
    'PARAMETER["Z-axis rotation",0.842,ANGLEUNIT["arc-second",4.84813681109536E-06]],'
    'PARAMETER["Scale difference",-20.489,SCALEUNIT["parts per million",1E-06]]]]'
)


# The same transformation as ISO 19162 writes it: values without units, in
# the units the method's parameters usually take (metres, arc-seconds, parts
# per million).
OSGB36_BOUND_WITHOUT_UNITS = re.sub(r",(LENGTHUNIT|ANGLEUNIT|SCALEUNIT)\[[^\]]*\]\]", "]", OSGB36_BOUND.replace(
    'METHOD["Position Vector transformation (geog2D domain)",ID["EPSG",9606]]',
    'METHOD["Position Vector transformation (geog2D domain)"]'))


@pytest.mark.parametrize("text", [OSGB36_BOUND, OSGB36_BOUND_WITHOUT_UNITS], ids=["units", "no units"])
def test_bound_crs_applies_its_transformation_both_ways(text):
    assert "SCALEUNIT" not in OSGB36_BOUND_WITHOUT_UNITS and "-20.489]" in OSGB36_BOUND_WITHOUT_UNITS
    bound = tervane.CRS(text)
    t = tervane.Transformer(bound, "EPSG:4326", always_xy=True)
    lon, lat = t.transform(-1.5, 52.5)
    assert (lon, lat) == pytest.approx((-1.501488, 52.500374), abs=5e-7)
    # Back again, up to the height a two-dimensional call drops (a few mm).
    assert t.transform(lon, lat, direction="INVERSE") == pytest.approx((-1.5, 52.5), abs=1e-7)
    # Its coordinates are its source's: latitude first without always_xy.
    assert tervane.Transformer(bound, "EPSG:4326").transform(52.5, -1.5) == pytest.approx((lat, lon), abs=1e-12)
    assert bound.is_geographic and not bound.is_projected
    assert [a.direction for a in bound.axis_info] == ["north", "east"]
    # As a PROJ string it is its source with the shift.
    assert "+towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489" in bound.to_proj4()


def test_bound_crs_whose_transformation_cannot_be_applied_is_refused():
    # Applied without its grid or its evaluation point, or to a datum it does
    # not lead to, the shift would give wrong coordinates without a word.
    head, tail = OSGB36_BOUND.split("ABRIDGEDTRANSFORMATION[")
    for transformation in (
        'ABRIDGEDTRANSFORMATION["t",METHOD["NADCON"],PARAMETERFILE["Latitude difference file","a.las"]]]',
        'ABRIDGEDTRANSFORMATION["t",METHOD["g"],PARAMETERFILE["Geoid (height correction) model file","g.gtx"]]]',
        "ABRIDGEDTRANSFORMATION[" + tail[:-2] + ',PARAMETER["Ordinate 1 of evaluation point",3900000]]]',
    ):
        with pytest.raises(tervane.CRSError, match="transformation of a bound CRS"):
            tervane.CRS(head + transformation)
    # A horizontal grid to WGS 84 is the datum's, as +nadgrids gives it.
    ntv2 = tervane.CRS(head + 'ABRIDGEDTRANSFORMATION["t",METHOD["NTv2"],'
                       'PARAMETERFILE["Latitude and longitude difference file","a.gsb"]]]')
    assert "+nadgrids=a.gsb" in ntv2.to_proj4()
    with pytest.raises(tervane.CRSError, match="other than WGS 84"):
        tervane.CRS(OSGB36_BOUND.replace('TARGETCRS[GEOGCRS["WGS 84"', 'TARGETCRS[GEOGCRS["ETRS89"').replace(
            'DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563',
            'DATUM["European Terrestrial Reference System 1989",ELLIPSOID["GRS 1980",6378137,298.257222101'))


@pytest.mark.parametrize(
    "proj, lonlat",
    [
        ("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83", (-100, 40)),
        ("+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=0 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +ellps=clrk80ign",
         (2, 47)),
        ("+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=37.5 +lon_0=-96 +datum=NAD83", (-100, 40)),
        ("+proj=merc +lat_ts=30 +lon_0=0 +datum=WGS84", (5, 35)),
        ("+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +datum=WGS84", (-40, 75)),
        ("+proj=tmerc +lat_0=0 +lon_0=-117 +k=0.9996 +x_0=500000 +datum=NAD83 +units=us-ft", (-116, 34)),
        ("+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy "
         "+towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489", (-1.5, 52.5)),
    ],
)
@pytest.mark.parametrize("version", ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
def test_wkt_round_trip_transforms_like_the_crs(proj, lonlat, version):
    crs = tervane.CRS(proj + " +type=crs")
    again = tervane.CRS(crs.to_wkt(version))
    a = tervane.Transformer(GEO, crs, always_xy=True).transform(*lonlat)
    b = tervane.Transformer(GEO, again, always_xy=True).transform(*lonlat)
    assert b == pytest.approx(a, abs=1e-6)
    c = tervane.Transformer(GEO, tervane.CRS(again.to_proj4()), always_xy=True).transform(*lonlat)
    assert c == pytest.approx(a, abs=1e-6)


@pytest.mark.parametrize(
    "proj, lonlat",
    [
        # Flags, texts, and axes that no EPSG method of the projection takes.
        ("+proj=ups +south +ellps=WGS84", (-36.9, -86.5)),
        ("+proj=geos +h=35785831 +lon_0=151 +sweep=x +ellps=intl", (150, 10)),
        ("+proj=peirce_q +lon_0=20 +shape=square +R=6371000", (25, 10)),
        ("+proj=ob_tran +o_proj=merc +o_lat_p=44 +o_lon_p=71 +lon_0=12 +R=6371000", (12, 10)),
        ("+proj=krovak +lat_0=49 +lon_0=25 +alpha=30 +k=0.9998 +x_0=1000 +y_0=2000 +ellps=bessel +axis=wsu", (20, 49)),
        ("+proj=bonne +lat_1=57 +lat_0=29 +lon_0=-121 +ellps=GRS80 +axis=wnu", (-120, 40)),
        ("+proj=utm +lon_0=-100.5 +south +datum=WGS84", (-100, -20)),
        ("+proj=tmerc +approx +lon_0=9 +z_0=12 +ellps=GRS80", (20, 60)),
    ],
)
def test_crs_reads_back_from_its_own_wkt_as_itself(proj, lonlat):
    g = tervane.CRS("+proj=longlat +ellps=WGS84 +type=crs")
    crs = tervane.CRS(proj + " +type=crs")
    want = tervane.Transformer.from_crs(g, crs, always_xy=True).transform(*lonlat, 0.0)
    for version in ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"]:
        again = tervane.CRS(crs.to_wkt(version))
        assert again == crs and crs == again
        assert tervane.Transformer.from_crs(g, again, always_xy=True).transform(*lonlat, 0.0) == pytest.approx(
            want, abs=1e-6)
        assert tervane.CRS(again.to_proj4()) == crs


def test_to_epsg_identifies_the_whole_crs():
    assert tervane.CRS(UTM32).to_epsg() == 32632
    assert tervane.CRS(GEO).to_epsg() == 4326
    # Never a geographic code for a projected CRS, nor a guess from the
    # ellipsoid alone.
    for text in ("+proj=merc +a=6378137 +b=6378137 +type=crs", "+proj=utm +zone=32 +ellps=intl +type=crs",
                 "+proj=longlat +ellps=GRS80 +type=crs", "+proj=utm +zone=32 +datum=WGS84 +units=ft +type=crs"):
        assert tervane.CRS(text).to_epsg() is None, text
        assert tervane.CRS(text).to_epsg(min_confidence=0) is None, text
    # A registry CRS without its code, through its WKT.
    wkt = re.sub(r',\s*ID\["EPSG",27700\]', "", tervane.CRS("EPSG:27700").to_wkt())
    assert "27700" not in wkt
    assert tervane.CRS(wkt).to_epsg() == 27700


DHDN_GK3_PRJ = (
    'PROJCS["DHDN / 3-degree Gauss-Kruger zone 3",GEOGCS["DHDN",DATUM["Deutsches_Hauptdreiecksnetz",'
    'SPHEROID["Bessel 1841",6377397.155,299.1528128,AUTHORITY["EPSG","7004"]],'
    'TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7],AUTHORITY["EPSG","6314"]],'
    'PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],'
    'AUTHORITY["EPSG","4314"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],'
    'PARAMETER["central_meridian",9],PARAMETER["scale_factor",1],PARAMETER["false_easting",3500000],'
    'PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],'
    'AXIS["Northing",NORTH],AUTHORITY["EPSG","31467"]]')


def test_to_epsg_answers_no_code_whose_crs_transforms_otherwise():
    geocentric_km = tervane.CRS("EPSG:4936").to_wkt().replace('LENGTHUNIT["metre",1]', 'LENGTHUNIT["kilometre",1000]')
    height_ft = tervane.CRS("EPSG:4979").to_wkt().replace('up,\n            ORDER[3],\n            LENGTHUNIT["metre",1]',
                                                        'up,ORDER[3],LENGTHUNIT["foot",0.3048]')
    depth = tervane.CRS("EPSG:7405").to_wkt().replace("(H)\",up", "(H)\",down")
    dhdn = tervane.CRS("EPSG:4314").to_wkt("WKT1_GDAL")
    at = dhdn.index('AUTHORITY["EPSG","4314"]')
    dhdn_shifted = dhdn[:at] + 'EXTENSION["PROJ4","+proj=longlat +ellps=bessel +towgs84=100,200,300"],' + dhdn[at:]
    for text in ["+proj=geocent +datum=WGS84 +units=km", "+proj=cart +datum=WGS84 +units=ft",
                 "+proj=longlat +ellps=WGS84 +towgs84=100,200,300", "+proj=longlat +datum=NAD27 +towgs84=100,200,300",
                 geocentric_km, dhdn_shifted, height_ft, depth,
                 # A shift one digit off the registry's, or the registry's on
                 # another datum.
                 DHDN_GK3_PRJ.replace("0.202,", "0.2021,"),
                 DHDN_GK3_PRJ.replace("Deutsches_Hauptdreiecksnetz", "Militar-Geographische_Institut")]:
        crs = tervane.CRS(text)
        assert crs.to_epsg() is None and crs.to_authority() is None, text
        assert crs.to_epsg(min_confidence=0) is None, text
    assert tervane.CRS(geocentric_km).axis_info[0].unit_name == "kilometre"
    assert tervane.CRS(height_ft).axis_info[2].unit_name == "foot" and '",down' in depth
    # The shift of the GIS .prj is DHDN's transformation EPSG:1777 of the
    # registry: the .prj is EPSG:31467, and without its codes a CRS of the
    # same definition.
    assert tervane.CRS(DHDN_GK3_PRJ).to_epsg() == 31467
    assert tervane.CRS(DHDN_GK3_PRJ).to_authority() == ("EPSG", "31467")
    assert tervane.CRS(re.sub(r',AUTHORITY\["EPSG","\d+"\]', "", DHDN_GK3_PRJ)).to_epsg() in (5677, 31467)
    # Registry CRSs and what they write stay identified, heights in metres.
    for text in ["EPSG:4978", "+proj=geocent +datum=WGS84", "EPSG:4979", tervane.CRS("EPSG:4979").to_wkt(),
                 tervane.CRS("EPSG:4979").to_proj4(),
                 tervane.CRS("EPSG:4936").to_wkt(), tervane.CRS("EPSG:31467").to_wkt("WKT1_GDAL")]:
        code = tervane.CRS(text).to_epsg()
        assert code is not None and tervane.CRS(f"EPSG:{code}") == tervane.CRS(text), text


def test_registry_geographic_3d_crss_in_written_degrees_have_their_height():
    for code in (4327, 4329, 4339, 4388):
        crs = tervane.CRS(f"EPSG:{code}")
        assert [(a.direction, a.unit_name) for a in crs.axis_info] == [
            ("north", "degree"), ("east", "degree"), ("up", "metre")]
        assert "CS[ellipsoidal,3]" in crs.to_wkt()
        assert tervane.CRS(crs.to_wkt("WKT1_GDAL")).to_epsg() == code
        # Without its code (deprecated), a current 3-D CRS of its datum.
        again = tervane.CRS(f"EPSG:{tervane.CRS(without_own_code(code, 'WKT1_GDAL')).to_epsg()}")
        assert len(again.axis_info) == 3 and again.datum_name == crs.datum_name


def without_own_code(code, version):
    """The CRS's WKT without its own identifier (its base keeps its own)."""
    wkt = tervane.CRS(f"EPSG:{code}").to_wkt(version)
    stripped = re.sub(r',\s*(ID\["EPSG",|AUTHORITY\["EPSG",")' + str(code) + r'"?\]', "", wkt)
    assert str(code) not in stripped
    return stripped


@pytest.mark.parametrize("version", ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
@pytest.mark.parametrize("code", [4326, 4258, 32632, 27700, 2193, 3857, 28992, 3035])
def test_registry_crs_read_from_its_own_wkt_is_identified(code, version):
    crs = tervane.CRS(without_own_code(code, version))
    assert crs.to_epsg() == code
    assert crs.to_authority() == ("EPSG", str(code))


def test_near_misses_of_a_registry_crs_are_not_identified():
    utm = without_own_code(32632, "WKT2_2019")
    geo = without_own_code(4326, "WKT2_2019")
    lat_axis = 'AXIS["geodetic latitude (Lat)",north'
    lon_axis = 'AXIS["geodetic longitude (Lon)",east'
    near_misses = {
        "false easting": utm.replace('"False easting",500000,', '"False easting",500001,'),
        "other datum": utm.replace("6378137,298.257223563", "6378137,298.257222101"),
        "other unit": utm.replace('LENGTHUNIT["metre",1]]', 'LENGTHUNIT["foot",0.3048]]'),
        "longitude first": geo.replace(lat_axis, "@").replace(lon_axis, lat_axis).replace("@", lon_axis),
        "grads": geo.replace('ANGLEUNIT["degree",0.0174532925199433]]', 'ANGLEUNIT["grad",0.015707963267949]]'),
        "northing first": "+proj=utm +zone=32 +datum=WGS84 +axis=neu +type=crs",
        "westing, southing": "+proj=utm +zone=32 +datum=WGS84 +axis=wsu +type=crs",
        "other zone's meridian": "+proj=tmerc +lon_0=10 +k=0.9996 +x_0=500000 +datum=WGS84 +type=crs",
    }
    for what, text in near_misses.items():
        crs = tervane.CRS(text)
        assert crs.to_epsg(min_confidence=0) is None, what
        assert crs.to_authority(min_confidence=0) is None, what
    # Each changed text still reads: the edits hit what they meant to.
    assert tervane.CRS(near_misses["longitude first"]).axis_info[0].direction == "east"
    assert tervane.CRS(near_misses["other unit"]).axis_info[0].unit_name == "foot"


IMPOSSIBLE = "is impossible: its semi-major axis must be a positive length and its inverse flattening above 1"


@pytest.mark.parametrize("text,reason", [
    ('GEOGCS["x",DATUM["d",SPHEROID["WGS 84",6378137,abc]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]]', 'the ellipsoid "WGS 84" has abc where its inverse flattening stands'),
    ('GEOGCS["x",DATUM["d",SPHEROID["WGS 84",abc,298.257223563]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]]', 'the ellipsoid "WGS 84" has abc where its semi-major axis stands'),
    # An inverse flattening between 0 and 1 was taken (a flattening of 1.96,
    # a negative semi-minor axis), and the CRS transformed with it.
    ('GEOGCS["x",DATUM["d",SPHEROID["s",6377397.0,0.5115]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]]', 'the ellipsoid "s" (semi-major axis 6377397, inverse flattening 0.5115) '
     + IMPOSSIBLE),
    ('GEODCRS["g",DATUM["x",ELLIPSOID["GRS 1981",6378137,0.95,LENGTHUNIT["metre",1.0]]],CS[ellipsoidal,2],'
     'AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["degree",0.0174532925199433]]',
     'the ellipsoid "GRS 1981" (semi-major axis 6378137, inverse flattening 0.95) ' + IMPOSSIBLE),
    # Numbers after the inverse flattening were ignored.
    ('GEOGCS["DHDN",DATUM["D",SPHEROID["Bessel 1841",6377397.155,299.1528128,73.7,418.2]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]]', 'the ellipsoid "Bessel 1841" has the value 73.7 after its inverse flattening'),
])
def test_malformed_or_impossible_ellipsoid_is_refused(text, reason):
    with pytest.raises(tervane.CRSError, match=re.escape(reason)):
        tervane.CRS(text)


def test_wkt_and_proj_string_take_the_same_ellipsoids():
    for rf in ["0.5115", "0.95", "0.5", "1", "-298.257223563"]:
        with pytest.raises(tervane.CRSError):
            tervane.CRS(f"+proj=longlat +a=6377397 +rf={rf} +type=crs")
        with pytest.raises(tervane.CRSError, match=re.escape(IMPOSSIBLE)):
            tervane.CRS(f'GEOGCRS["g",DATUM["d",ELLIPSOID["e",6377397,{rf}]],CS[ellipsoidal,2],'
                        'AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["degree",0.0174532925199433]]')
    crs = tervane.CRS('GEOGCRS["g",DATUM["d",ELLIPSOID["e",6377397,1.5]],CS[ellipsoidal,2],'
                      'AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["degree",0.0174532925199433]]')
    assert tervane.CRS(crs.to_proj4()) == tervane.CRS("+proj=longlat +a=6377397 +rf=1.5 +no_defs +type=crs")


def test_proj_strings_of_compound_and_vertical_crss():
    # Heights of a named vertical datum (all the registry's) have no PROJ
    # string: read back they would be ellipsoidal heights. Those of the
    # unnamed datum write their unit.
    for code in ("EPSG:7405", "EPSG:5701"):
        with pytest.raises(tervane.CRSError, match='cannot state the vertical datum "Ordnance Datum Newlyn"'):
            tervane.CRS(code).to_proj4()
    compound = tervane.CRS(tervane.CRS("EPSG:27700").to_proj4().replace(" +no_defs", " +vunits=m +no_defs"))
    assert compound.to_proj4().startswith("+proj=tmerc ")
    assert compound.to_proj4().endswith(" +vunits=m +no_defs +type=crs")
    assert tervane.CRS("+vunits=m +type=crs").to_proj4() == "+vunits=m +no_defs +type=crs"



def test_to_authority():
    assert tervane.CRS(UTM32).to_authority() == ("EPSG", "32632")
    assert tervane.CRS("EPSG:4326").to_authority(auth_name="epsg") == ("EPSG", "4326")
    assert tervane.CRS(UTM32).to_authority("IGNF") is None
    assert tervane.CRS("+proj=utm +zone=32 +ellps=intl +type=crs").to_authority() is None


# A failure names what failed: an integer beyond the codes as such, a code
# the registry does not hold, a code of something other than a CRS, and a
# registry CRS the library does not build with the reason; the error types
# stay those of a CRS that cannot be had.
CODE_RANGE = "is out of range: an EPSG code is an integer from 0 to 4294967295"


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: tervane.CRS(-1), tervane.CRSError, f"EPSG code -1 {CODE_RANGE}"),
        (lambda: tervane.CRS(2**40), tervane.CRSError, f"EPSG code 1099511627776 {CODE_RANGE}"),
        (lambda: tervane.CRS(np.int64(-5)), tervane.CRSError, f"EPSG code -5 {CODE_RANGE}"),
        (lambda: tervane.CRS(10**400), tervane.CRSError, f"EPSG code of more than 20 digits {CODE_RANGE}"),
        (lambda: tervane.CRS.from_user_input(2**32), tervane.CRSError, f"EPSG code 4294967296 {CODE_RANGE}"),
        (lambda: tervane.Transformer(2**33, 4326), tervane.CRSError, f"EPSG code 8589934592 {CODE_RANGE}"),
        (lambda: tervane.Transformer.from_crs(4326, -2), tervane.CRSError, f"EPSG code -2 {CODE_RANGE}"),
        (lambda: tervane.CRS("EPSG:99999"), tervane.CRSError,
         "Invalid CRS definition: EPSG:99999 is not a code of the registry"),
        (lambda: tervane.CRS(99999), tervane.CRSError,
         "Invalid CRS definition: EPSG:99999 is not a code of the registry"),
        (lambda: tervane.CRS.from_epsg(99999), tervane.CRSError,
         "Invalid CRS definition: EPSG:99999 is not a code of the registry"),
        (lambda: tervane.Transformer("EPSG:4326", "EPSG:99999"), tervane.CRSError,
         "Invalid CRS definition: EPSG:99999 is not a code of the registry"),
        (lambda: tervane.CRS("EPSG:6326"), tervane.CRSError,
         'Invalid CRS definition: EPSG:6326 is not the code of a CRS in the registry: it is that of the datum '
         '"World Geodetic System 1984 ensemble"'),
        (lambda: tervane.CRS("EPSG:32600"), tervane.CRSError,
         'Invalid CRS definition: EPSG:32600 "WGS 84 / UTM grid system (northern hemisphere)" is not supported: '
         'the method of its conversion, "Transverse Mercator Zoned Grid System", is not implemented'),
        (lambda: tervane.CRS.from_epsg(22300), tervane.CRSError,
         'Invalid CRS definition: EPSG:22300 "Carthage (Paris) / Tunisia Mining Grid" is not supported: '
         'the method of its conversion, "Tunisia Mining Grid", is not implemented'),
        # from_epsg's own parameter is an unsigned 32-bit integer.
        (lambda: tervane.CRS.from_epsg(2**32), OverflowError, "from_epsg() argument 'code' is out of range"),
    ],
)
def test_failures_name_their_cause(make, error, message):
    with pytest.raises(error) as info:
        make()
    assert str(info.value).startswith(message), str(info.value)
    assert "file not found" not in str(info.value) and "other error" not in str(info.value)
