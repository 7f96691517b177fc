import inspect
import math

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
    for bad in [4326.0, None, [4326], -1, 2**32]:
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
    assert e.inverse_flattening == pytest.approx(298.257223563, abs=1e-9)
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
    assert utm.to_wkt("WKT1_GDAL", True) == wkt == utm.to_wkt(version=None, pretty=False)
    with pytest.raises(TypeError):
        utm.to_wkt(pretty=1)
    assert tervane.CRS(wkt) == utm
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
