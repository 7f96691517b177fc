"""Engineering and temporal CRSs keep what they state, and WKT that is no CRS
the reader can build is refused naming what it refuses, never as a PROJ
string: each text equals what its own WKT reads back as."""

import pytest

import tervane

ENG_FEET_3D = ('ENGCRS["site grid",EDATUM["site"],CS[Cartesian,3],AXIS["site east (x)",east,ORDER[1]],'
               'AXIS["site north (y)",north,ORDER[2]],AXIS["height (z)",up,ORDER[3]],LENGTHUNIT["foot",0.3048]]')


def test_an_engineering_crs_keeps_its_axes_and_unit():
    crs = tervane.CRS(ENG_FEET_3D)
    # Its axes were none, and written back as metres east and north.
    assert [(a.direction, a.unit_name, a.unit_conversion_factor) for a in crs.axis_info] == [
        ("east", "foot", 0.3048), ("north", "foot", 0.3048), ("up", "foot", 0.3048)]
    text = crs.to_wkt()
    assert "CS[Cartesian,3]" in text and 'LENGTHUNIT["foot",0.3048]' in text
    for written in [text, crs.to_wkt("WKT2_2015"), crs.to_wkt("WKT1_GDAL")]:
        assert tervane.CRS(written) == crs
    # Another unit or another axis is another CRS.
    assert crs != tervane.CRS(ENG_FEET_3D.replace('"foot",0.3048', '"metre",1'))
    assert crs != tervane.CRS(ENG_FEET_3D.replace('up,ORDER[3]', 'down,ORDER[3]'))
    # One that states no axes has easting and northing in metres, as written.
    plain = tervane.CRS('ENGCRS["e",EDATUM["site"]]')
    assert [a.direction for a in plain.axis_info] == ["east", "north"]
    assert tervane.CRS(plain.to_wkt()) == plain


@pytest.mark.parametrize("unit_place", [
    'AXIS["time (T)",future],TIMEUNIT["day",86400]',
    'AXIS["time (T)",future,TIMEUNIT["day",86400]]',
])
def test_a_temporal_crs_keeps_its_unit(unit_place):
    crs = tervane.CRS(f'TIMECRS["days",TDATUM["epoch",TIMEORIGIN["1970-01-01"]],CS[TemporalMeasure,1],{unit_place}]')
    text = crs.to_wkt()
    # It was written back as TIMEUNIT["day",1] (and, from inside the axis,
    # TIMEUNIT["year",1]) in a TemporalDateTime system.
    assert 'TIMEUNIT["day",86400]' in text and "CS[TemporalMeasure,1]" in text
    assert tervane.CRS(text) == crs
    assert crs != tervane.CRS(text.replace("86400", "3600"))


def test_a_temporal_origin_may_stand_without_quotes():
    crs = tervane.CRS('TIMECRS["t",TDATUM["Gregorian calendar",TIMEORIGIN[0000-01-01]],CS[TemporalDateTime,1],'
                      'AXIS["time (T)",future]]')
    assert 'TIMEORIGIN["0000-01-01"]' in crs.to_wkt()
    # A date-time axis counts in no unit: none is written that it did not state.
    assert "TIMEUNIT" not in crs.to_wkt()
    assert tervane.CRS(crs.to_wkt()) == crs


ROTATED_POLE = (
    'GEOGCRS["Rotated_pole",BASEGEOGCRS["unknown",DATUM["unknown",ELLIPSOID["Sphere",6371229,0]],'
    'PRIMEM["Greenwich",0]],DERIVINGCONVERSION["Pole rotation (netCDF CF convention)",'
    'METHOD["Pole rotation (netCDF CF convention)"],'
    'PARAMETER["Grid north pole latitude (netCDF CF convention)",39.25,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["Grid north pole longitude (netCDF CF convention)",-162,ANGLEUNIT["degree",0.0174532925199433]],'
    'PARAMETER["North pole grid longitude (netCDF CF convention)",0,ANGLEUNIT["degree",0.0174532925199433]]],'
    'CS[ellipsoidal,2],AXIS["latitude",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],'
    'AXIS["longitude",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]]]')


@pytest.mark.parametrize("text, why", [
    # Each failed with "invalid PROJ string syntax", naming nothing.
    (ROTATED_POLE, r'derived from its base CRS by the conversion "Pole rotation \(netCDF CF convention\)"'),
    ('COORDINATEOPERATION["ED50 to WGS 84",SOURCECRS[GEOGCRS["ED50",DATUM["European Datum 1950",'
     'ELLIPSOID["International 1924",6378388,297]]]],TARGETCRS[GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",'
     'ELLIPSOID["WGS 84",6378137,298.257223563]]]],METHOD["Geocentric translations (geog2D domain)"],'
     'PARAMETER["X-axis translation",-87],PARAMETER["Y-axis translation",-98],PARAMETER["Z-axis translation",-121]]',
     r'"ED50 to WGS 84" is a coordinate operation, not a CRS'),
    ('GEOGCRS["x",DATUM["d",ELLIPSOID["e",6378137,298.257223563]]', "GEOGCRS is no well-formed WKT"),
    ('PROJCRS["p",CONVERSION["c",METHOD["Mercator (variant A)"]]]', 'the PROJCRS "p" lacks an element'),
    ('DATUM["d",ELLIPSOID["e",6378137,298.257223563]]', "the element DATUM is no CRS"),
])
def test_wkt_that_makes_no_crs_is_refused_naming_why(text, why):
    with pytest.raises(tervane.CRSError, match=why) as info:
        tervane.CRS(text)
    assert "PROJ string" not in str(info.value)
