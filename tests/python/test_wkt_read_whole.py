"""A WKT text is read whole or refused: the WKT1 texts GIS data carries
(.prj files, spatial databases' srtext), as the open-source GIS tools and
the most common desktop GIS write them, give their EPSG code's coordinates;
what cannot be applied is refused naming it."""

import re

import pytest

import tervane

GREENWICH_WGS84 = 'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],' \
                  'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]'


def ntf_lambert_ii(primem):
    return ('PROJCS["NTF (Paris) / Lambert zone II",GEOGCS["NTF (Paris)",DATUM["Nouvelle_Triangulation_Francaise_Paris",'
            'SPHEROID["Clarke 1880 (IGN)",6378249.2,293.466021293627,AUTHORITY["EPSG","7011"]],AUTHORITY["EPSG","6807"]],'
            f'PRIMEM["Paris",{primem},AUTHORITY["EPSG","8903"]],UNIT["grad",0.01570796326794897,AUTHORITY["EPSG","9105"]],'
            'AUTHORITY["EPSG","4807"]],PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",52],'
            'PARAMETER["central_meridian",0],PARAMETER["scale_factor",0.99987742],PARAMETER["false_easting",600000],'
            'PARAMETER["false_northing",2200000],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],'
            'AXIS["Northing",NORTH],AUTHORITY["EPSG","27572"]]')


KROVAK_OGC = ('PROJCS["S-JTSK / Krovak East North",GEOGCS["S-JTSK",DATUM["System_of_the_Unified_Trigonometrical_'
              'Cadastral_Network",SPHEROID["Bessel 1841",6377397.155,299.1528128,AUTHORITY["EPSG","7004"]],'
              'AUTHORITY["EPSG","6156"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",'
              '0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4156"]],PROJECTION["Krovak"],'
              'PARAMETER["latitude_of_center",49.5],PARAMETER["longitude_of_center",24.8333333333333],'
              'PARAMETER["azimuth",30.2881397527778],PARAMETER["pseudo_standard_parallel_1",78.5],'
              'PARAMETER["scale_factor",0.9999],PARAMETER["false_easting",0],PARAMETER["false_northing",0],'
              'UNIT["metre",1,AUTHORITY["EPSG","9001"]]{axes},AUTHORITY["EPSG","5514"]]')


def krovak_esri(x_scale, rotation):
    return ('PROJCS["S-JTSK_Krovak_East_North",GEOGCS["GCS_S_JTSK",DATUM["D_S_JTSK",SPHEROID["Bessel_1841",'
            '6377397.155,299.1528128]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],'
            'PROJECTION["Krovak"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],'
            'PARAMETER["Pseudo_Standard_Parallel_1",78.5],PARAMETER["Scale_Factor",0.9999],'
            'PARAMETER["Azimuth",30.28813975277778],PARAMETER["Longitude_Of_Center",24.83333333333333],'
            f'PARAMETER["Latitude_Of_Center",49.5],PARAMETER["X_Scale",{x_scale}],PARAMETER["Y_Scale",1.0],'
            f'PARAMETER["XY_Plane_Rotation",{rotation}],UNIT["Meter",1.0]]')


def esri_projcs(projection, params, geogcs=GREENWICH_WGS84):
    body = ",".join(f'PARAMETER["{k}",{v}]' for k, v in params)
    return f'PROJCS["p",{geogcs},PROJECTION["{projection}"],{body},UNIT["Meter",1.0]]'


def convert(source, target, lon, lat):
    return tervane.Transformer.from_crs(source, target, always_xy=True).transform(lon, lat)


@pytest.mark.parametrize("primem", ["2.33722917", "2.5969213"])
def test_ntf_lambert_ii_lands_where_epsg_27572_does_with_its_meridian_in_degrees_or_grads(primem):
    text = tervane.CRS(ntf_lambert_ii(primem))
    # From the NTF (Paris) base, longitudes east of Paris in grads: one
    # conversion, no datum shift.
    got = convert("EPSG:4807", text, 0.0162, 54.2851)
    want = convert("EPSG:4807", "EPSG:27572", 0.0162, 54.2851)
    assert got == pytest.approx(want, abs=1e-3)
    # The meridian of Paris in its PROJ string.
    pm = [t for t in text.to_proj4().split() if t.startswith("+pm=")]
    assert len(pm) == 1 and float(pm[0][4:]) == pytest.approx(2.33722917, abs=1e-12)


def test_a_meridian_that_contradicts_its_name_is_refused_naming_it():
    with pytest.raises(tervane.CRSError, match=r'PRIMEM "Paris" states 2\.1035'):
        tervane.CRS(ntf_lambert_ii("2.1035"))


# Krovak as GIS tools write it, with the axes stated, by the desktop GIS's
# turn of the plane, or by its code alone (EPSG:5514 is east and north):
# (text, the EPSG code whose coordinates it gives).
KROVAKS = [
    (KROVAK_OGC.format(axes=',AXIS["Easting",EAST],AXIS["Northing",NORTH]'), 5514),
    (KROVAK_OGC.format(axes=',AXIS["Northing",NORTH],AXIS["Easting",EAST]'), 5514),
    (KROVAK_OGC.format(axes=',AXIS["X",SOUTH],AXIS["Y",WEST]'), 5513),
    (KROVAK_OGC.format(axes=''), 5514),
    (KROVAK_OGC.format(axes='').replace('"EPSG","5514"]]', '"EPSG","5513"]]'), 5513),
    (KROVAK_OGC.format(axes='').replace(',AUTHORITY["EPSG","5514"]]', ']'), 5513),
    (krovak_esri(-1.0, 90.0), 5514),
    (krovak_esri(1.0, 0.0), 5513),
]


@pytest.mark.parametrize("wkt, code", KROVAKS)
def test_krovak_texts_give_the_coordinates_of_their_axes(wkt, code):
    text = tervane.CRS(wkt)
    for lon, lat in [(14.42, 50.09), (17.1, 48.15), (21.26, 48.72)]:
        assert convert("EPSG:4156", text, lon, lat) == pytest.approx(convert("EPSG:4156", f"EPSG:{code}", lon, lat),
                                                                     abs=1e-3)
    assert [a.direction for a in text.axis_info] == [a.direction for a in tervane.CRS(f"EPSG:{code}").axis_info]


@pytest.mark.parametrize("axes, code", [(',AXIS["Easting",EAST],AXIS["Northing",NORTH]', 5514),
                                         (',AXIS["X",SOUTH],AXIS["Y",WEST]', 5513), ("", 5514)])
def test_a_krovak_is_the_code_of_its_axes(axes, code):
    assert tervane.CRS(KROVAK_OGC.format(axes=axes).replace('"EPSG","5514"]]', f'"EPSG","{code}"]]')).to_epsg() == code
    # On the Ferro meridian (under the registry's name of its datum).
    ferro = (KROVAK_OGC.format(axes=axes)
             .replace("System_of_the_Unified_Trigonometrical_Cadastral_Network",
                      "System of the Unified Trigonometrical Cadastral Network (Ferro)")
             .replace('AUTHORITY["EPSG","6156"]', 'AUTHORITY["EPSG","6818"]')
             .replace('AUTHORITY["EPSG","4156"]', 'AUTHORITY["EPSG","4818"]')
             .replace('PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]]', 'PRIMEM["Ferro",-17.6666666666667]')
             .replace("24.8333333333333", "42.5")
             .replace(',AUTHORITY["EPSG","5514"]', "" if axes else ',AUTHORITY["EPSG","5221"]'))
    assert tervane.CRS(ferro).to_epsg() == {5514: 5221, 5513: 2065}[code]


# Methods that turn their own axes (south and west, or west), stated in east
# and north in feet, on datums of no registry code (whose coordinates are
# WGS 84's): (text, the PROJ string of the same map in east and north, a
# point). A false easting and northing of the orientated methods count along
# their reversed axes.
DEG1 = 'UNIT["degree",0.0174532925199433]'
BESSEL1 = f'GEOGCS["g",DATUM["Unknown",SPHEROID["Bessel 1841",6377397.155,299.1528128]],PRIMEM["Greenwich",0],{DEG1}]'
WGS1 = f'GEOGCS["g",DATUM["Unknown",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],{DEG1}]'
KROVAK1 = ('PROJECTION["Krovak"],PARAMETER["latitude_of_center",49.5],PARAMETER["longitude_of_center",24.8333333333333],'
           'PARAMETER["azimuth",30.2881397527778],PARAMETER["pseudo_standard_parallel_1",78.5],'
           'PARAMETER["scale_factor",0.9999],PARAMETER["false_easting",0],PARAMETER["false_northing",0]')
US_FOOT1 = 'UNIT["Foot_US",0.3048006096012192]'
EAST_NORTH1 = 'AXIS["Easting",EAST],AXIS["Northing",NORTH]'
KROVAK_IN_FEET = ("+proj=krovak +lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +lat_ts=78.5 +k=0.9999 "
                  "+ellps=bessel +units=us-ft")


def east_north_wkt2(method, params, ellipsoid, unit):
    body = ",".join(f'PARAMETER["{n}",{v}]' for n, v in params)
    return (f'PROJCRS["p",BASEGEOGCRS["g",DATUM["Unknown",ELLIPSOID[{ellipsoid}]]],CONVERSION["c",METHOD["{method}"],'
            f'{body}],CS[Cartesian,2],AXIS["(E)",east,{unit}],AXIS["(N)",north,{unit}]]')


TURNED_IN_FEET = [
    (f'PROJCS["k",{BESSEL1},{KROVAK1},{US_FOOT1},{EAST_NORTH1}]', KROVAK_IN_FEET, (15, 50)),
    (f'PROJCS["k",{BESSEL1},{KROVAK1},PARAMETER["X_Scale",-1],PARAMETER["Y_Scale",1],'
     f'PARAMETER["XY_Plane_Rotation",90],{US_FOOT1}]', KROVAK_IN_FEET, (15, 50)),
    (east_north_wkt2("Krovak", [("Latitude of projection centre", 49.5), ("Longitude of origin", 24.8333333333333),
                                ("Co-latitude of cone axis", 30.2881397527778),
                                ("Latitude of pseudo standard parallel", 78.5),
                                ("Scale factor on pseudo standard parallel", 0.9999)],
                     '"Bessel 1841",6377397.155,299.1528128', 'LENGTHUNIT["US survey foot",0.3048006096012192]'),
     KROVAK_IN_FEET, (15, 50)),
    (f'PROJCS["t",{WGS1},PROJECTION["Transverse_Mercator_South_Orientated"],PARAMETER["latitude_of_origin",0],'
     'PARAMETER["central_meridian",25],PARAMETER["scale_factor",1],PARAMETER["false_easting",1000],'
     f'PARAMETER["false_northing",2000],UNIT["foot",0.3048],{EAST_NORTH1}]',
     "+proj=tmerc +lon_0=25 +k=1 +x_0=-304.8 +y_0=-609.6 +ellps=WGS84 +units=ft", (26, -30)),
    (east_north_wkt2("Bonne (South Orientated)", [("Latitude of natural origin", -30),
                                                  ("Longitude of natural origin", 25), ("False easting", 1000),
                                                  ("False northing", 2000)],
                     '"WGS 84",6378137,298.257223563', 'LENGTHUNIT["foot",0.3048]'),
     "+proj=bonne +lat_1=-30 +lon_0=25 +x_0=-304.8 +y_0=-609.6 +ellps=WGS84 +units=ft", (26, -29)),
    (east_north_wkt2("Lambert Conic Conformal (West Orientated)",
                     [("Latitude of natural origin", 40), ("Longitude of natural origin", -100),
                      ("Scale factor at natural origin", 1), ("False easting", 1000), ("False northing", 2000)],
                     '"WGS 84",6378137,298.257223563', 'LENGTHUNIT["foot",0.3048]'),
     "+proj=lcc +lat_1=40 +lat_0=40 +lon_0=-100 +x_0=-304.8 +y_0=609.6 +ellps=WGS84 +units=ft", (-99, 41)),
]


@pytest.mark.parametrize("wkt, proj, point", TURNED_IN_FEET,
                         ids=["krovak axes", "krovak turn", "krovak wkt2", "tm south", "bonne south", "lcc west"])
def test_axes_turned_back_keep_their_unit(wkt, proj, point):
    # Before, the conversion turned back to east and north computed in
    # metres while the axes said feet (Krovak: -703105.69 "ft" for
    # -2306772.58 ft).
    crs = tervane.CRS(wkt)
    assert [a.direction for a in crs.axis_info] == ["east", "north"]
    want = tervane.Transformer.from_pipeline(proj).transform(*point)
    assert convert("EPSG:4326", crs, *point) == pytest.approx(want, abs=1e-3)
    for text in [crs.to_wkt(), crs.to_wkt("WKT1_GDAL"), crs.to_proj4()]:
        assert tervane.CRS(text) == crs
        assert convert("EPSG:4326", tervane.CRS(text), *point) == pytest.approx(want, abs=1e-3), text


# The desktop GIS's names of a method's centre, which other writers give
# under other names: each text equals the one written with the method's own
# WKT1 names. (ESRI name, OGC name, parameters in the ESRI names)
OTHER_NAMES = [
    ("Lambert_Azimuthal_Equal_Area", "Lambert_Azimuthal_Equal_Area",
     [("False_Easting", 4321000.0), ("False_Northing", 3210000.0), ("Central_Meridian", 10.0),
      ("Latitude_Of_Origin", 52.0)]),
    ("Azimuthal_Equidistant", "Azimuthal_Equidistant",
     [("False_Easting", 0.0), ("False_Northing", 0.0), ("Central_Meridian", 13.0), ("Latitude_Of_Origin", 47.5)]),
    ("Equidistant_Conic", "Equidistant_Conic",
     [("False_Easting", 0.0), ("False_Northing", 0.0), ("Central_Meridian", 25.0), ("Standard_Parallel_1", 40.0),
      ("Standard_Parallel_2", 60.0), ("Latitude_Of_Origin", 50.0)]),
    ("Orthographic", "Orthographic",
     [("False_Easting", 0.0), ("False_Northing", 0.0), ("Longitude_Of_Center", 10.0), ("Latitude_Of_Center", 50.0)]),
]
OGC_NAMES = {"Central_Meridian": "central_meridian", "Latitude_Of_Origin": "latitude_of_origin",
             "Longitude_Of_Center": "central_meridian", "Latitude_Of_Center": "latitude_of_origin",
             "False_Easting": "false_easting", "False_Northing": "false_northing",
             "Standard_Parallel_1": "standard_parallel_1", "Standard_Parallel_2": "standard_parallel_2"}
CENTRE_NAMED = {"Lambert_Azimuthal_Equal_Area", "Azimuthal_Equidistant", "Equidistant_Conic"}


@pytest.mark.parametrize("esri, ogc, params", OTHER_NAMES)
def test_other_writers_names_of_a_methods_centre_are_that_centre(esri, ogc, params):
    own = []
    for k, v in params:
        name = OGC_NAMES[k]
        if ogc in CENTRE_NAMED:
            name = {"central_meridian": "longitude_of_center", "latitude_of_origin": "latitude_of_center"}.get(name, name)
        own.append((name, v))
    theirs = tervane.CRS(esri_projcs(esri, params))
    ours = tervane.CRS(esri_projcs(ogc, own))
    for lon, lat in [(10.0, 50.0), (12.5, 48.0), (30.0, 55.0)]:
        assert convert("EPSG:4326", theirs, lon, lat) == pytest.approx(convert("EPSG:4326", ours, lon, lat), abs=1e-6)
    # The centre itself maps to the false origin.
    centre = dict(params)
    lon = centre.get("Central_Meridian", centre.get("Longitude_Of_Center"))
    lat = centre.get("Latitude_Of_Origin", centre.get("Latitude_Of_Center"))
    if esri != "Equidistant_Conic":
        assert convert("EPSG:4326", theirs, lon, lat) == pytest.approx(
            (centre["False_Easting"], centre["False_Northing"]), abs=1e-6)


TM = [("latitude_of_origin", 0), ("central_meridian", 9), ("scale_factor", 0.9996), ("false_easting", 500000),
      ("false_northing", 0)]


@pytest.mark.parametrize("wkt, named", [
    # A misspelt name, in a method of the table and in a projection outside it.
    (esri_projcs("Transverse_Mercator", [("latitude_of_origin", 0), ("central_meridan", 9), ("scale_factor", 1),
                                          ("false_easting", 0), ("false_northing", 0)]), "central_meridan"),
    (esri_projcs("Eck4", [("central_meridan", 9)]), "central_meridan"),
    # A parameter no method of the kind has, at a value that would move points.
    (esri_projcs("Transverse_Mercator", TM + [("standard_parallel_1", 40)]), "standard_parallel_1"),
    (esri_projcs("Mercator_2SP", [("standard_parallel_1", 40), ("central_meridian", 0), ("scale_factor", 0.99)]),
     "scale_factor"),
    # A turn of the plane no axes give.
    (krovak_esri(-1.0, 45.0), "XY_Plane_Rotation"),
    # The parallel a cone needs, left out.
    (esri_projcs("Lambert_Conformal_Conic_2SP", [("latitude_of_origin", 46), ("central_meridian", 3),
                                                  ("standard_parallel_1", 44)]), "standard_parallel_2"),
    (esri_projcs("Lambert_Conformal_Conic", [("latitude_of_origin", 46), ("central_meridian", 3)]),
     "standard_parallel_1"),
    # WKT2: a PARAMETER its method does not have by name, and has no ID.
    ('PROJCRS["ETRS89 / LAEA Europe",BASEGEOGCRS["ETRS89",DATUM["European Terrestrial Reference System 1989",'
     'ELLIPSOID["GRS 1980",6378137,298.257222101]]],CONVERSION["Europe Equal Area 2001",'
     'METHOD["Lambert Azimuthal Equal Area",ID["EPSG",9820]],'
     'PARAMETER["Latitude of the origin",52,ANGLEUNIT["degree",0.0174532925199433]],'
     'PARAMETER["Longitude of natural origin",10,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8802]],'
     'PARAMETER["False easting",4321000,LENGTHUNIT["metre",1],ID["EPSG",8806]],'
     'PARAMETER["False northing",3210000,LENGTHUNIT["metre",1],ID["EPSG",8807]]],'
     'CS[Cartesian,2],AXIS["(Y)",north],AXIS["(X)",east],LENGTHUNIT["metre",1]]', "Latitude of the origin"),
])
def test_what_cannot_be_applied_is_refused_naming_it(wkt, named):
    with pytest.raises(tervane.CRSError, match=re.escape(named)):
        tervane.CRS(wkt)


# A UTM zone with an option the zone cannot carry is written as the
# Transverse Mercator it is: what the projection does not read stays out of
# the text, which then reads back as the same CRS.
@pytest.mark.parametrize("proj", ["+proj=utm +zone=32 +z_0=-10 +foo=1 +type=crs",
                                  "+proj=utm +zone=32 +south +z_0=-10 +lo0=-2 +ellps=airy +type=crs"])
@pytest.mark.parametrize("version", ["WKT2_2019", "WKT1_GDAL"])
def test_a_utm_zone_with_options_reads_back_from_its_wkt(proj, version):
    crs = tervane.CRS(proj)
    back = tervane.CRS(crs.to_wkt(version))
    assert back == crs
    assert convert("EPSG:4326", back, 9.5, 51.0) == pytest.approx(convert("EPSG:4326", crs, 9.5, 51.0), abs=1e-6)
