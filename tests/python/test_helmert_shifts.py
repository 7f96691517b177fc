"""A Helmert shift to WGS 84 in a CRS text (a BOUNDCRS, a WKT1 TOWGS84, a
PROJ string's towgs84) moves points by IOGP's formula of its method, which
its method's EPSG identifier decides; one that is the registry's own
transformation of its registry datum names that relation, so that the text
takes its registry CRS's roads and to_epsg() names that code.

The formula is the registry's operation of the same numbers and the
`+proj=helmert` step of them (run here as a pipeline of its own); the
registry's roads are those of transformers between registry codes."""

import pytest

import tervane

T = tervane.Transformer

DEG = 'ANGLEUNIT["degree",0.0174532925199433]'
GEOG_AXES = f'CS[ellipsoidal,2],AXIS["latitude",north,{DEG}],AXIS["longitude",east,{DEG}]'
WGS84_TARGET = ('TARGETCRS[GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,'
                f'298.257223563]],{GEOG_AXES},ID["EPSG",4326]]]')
NAMES = ["X-axis translation", "Y-axis translation", "Z-axis translation", "X-axis rotation", "Y-axis rotation",
         "Z-axis rotation", "Scale difference"]
UNITS = ['LENGTHUNIT["metre",1]'] * 3 + ['ANGLEUNIT["arc-second",4.84813681109536E-06]'] * 3 + \
    ['SCALEUNIT["parts per million",1E-06]']

# EPSG:8842 Fatu Iva 72 to WGS 84 (2), position vector, rotations up to 71";
# EPSG:15929 BD72 to WGS 84 (3), coordinate frame; EPSG:1074 Palestine 1923
# to WGS 84 (1), position vector with a scale difference of 1 ppm.
FATU_IVA = (347.175, 1077.618, 2623.677, 33.9058, -70.6776, 9.4013, 186.0647)
BD72 = (-106.8686, 52.2978, -103.7239, -0.3366, 0.457, -1.8422, -1.2747)
PALESTINE = (-275.7224, 94.7824, 340.8944, -8.001, -4.42, -11.821, 1)


def geogcrs(name, datum, ellipsoid, three_d=False, code=None):
    axes = GEOG_AXES
    if three_d:
        axes = axes.replace("CS[ellipsoidal,2]", "CS[ellipsoidal,3]") + \
            ',AXIS["ellipsoidal height (h)",up,LENGTHUNIT["metre",1]]'
    ident = f',ID["EPSG",{code}]' if code else ""
    return f'GEOGCRS["{name}",DATUM["{datum}",ELLIPSOID[{ellipsoid}]],{axes}{ident}]'


def bound(source, values, method='METHOD["Position Vector transformation (geog2D domain)",ID["EPSG",9606]]',
          params=None, target=WGS84_TARGET):
    params = params or [f'PARAMETER["{n}",{v},{u}]' for n, v, u in zip(NAMES, values, UNITS)]
    return f'BOUNDCRS[SOURCECRS[{source}],{target},ABRIDGEDTRANSFORMATION["t",{method},{",".join(params)}]]'


def helmert_pipeline(ellps, values, convention):
    """The `+proj=helmert` step of the numbers between the geographic
    coordinates of the two ellipsoids (longitude first, degrees)."""
    x, y, z, rx, ry, rz, s = values
    return ("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
            f"+step +proj=cart {ellps} +step +proj=helmert +x={x} +y={y} +z={z} +rx={rx} +ry={ry} +rz={rz} +s={s} "
            f"+convention={convention} +step +inv +proj=cart +ellps=WGS84 "
            "+step +proj=unitconvert +xy_in=rad +xy_out=deg")


def test_a_shift_moves_points_by_the_formula_of_its_method():
    """Fatu Iva 72 with EPSG:8842's numbers, as a BOUNDCRS and as a WKT1
    TOWGS84 on its registry datum (which they name) and on a datum the
    registry does not know (where they are the CRS's own): each lands where
    the registry's EPSG:4688 to EPSG:4326 and `+proj=helmert` do, heights
    included, not 6.7 cm (44 cm in height) away by an exact rotation matrix."""
    intl = '"International 1924",6378388,297'
    wkt1 = ('GEOGCS["Fatu Iva 72",DATUM["{}",SPHEROID["International 1924",6378388,297],TOWGS84[{}]],'
            'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]{}]')
    towgs84 = ",".join(map(str, FATU_IVA))
    registry = T.from_crs("EPSG:4688", "EPSG:4979", always_xy=True)
    step = T.from_pipeline(helmert_pipeline("+ellps=intl", FATU_IVA, "position_vector"))
    point = (-138.66, -10.47, 0.0)
    want = registry.transform(*point)
    assert want[:2] == pytest.approx((-138.66160101, -10.46906348), abs=5e-9)
    assert step.transform(*point) == pytest.approx(want, abs=1e-9)
    texts = {
        "BOUNDCRS, registry datum": (bound(geogcrs("Fatu Iva 72", "Fatu Iva 72", intl, False, 4688), FATU_IVA), 4688),
        "BOUNDCRS, its own datum": (bound(geogcrs("x", "Not a datum of the registry", intl, True), FATU_IVA), None),
        "TOWGS84, registry datum": (wkt1.format("Fatu_Iva_72", towgs84, ',AUTHORITY["EPSG","4688"]'), 4688),
        "TOWGS84, its own datum": (wkt1.format("Not_a_datum_of_the_registry", towgs84, ""), None),
    }
    for label, (text, code) in texts.items():
        crs = tervane.CRS(text)
        assert crs.to_epsg() == code, label
        got = T.from_crs(crs, "EPSG:4979", always_xy=True).transform(*point)
        three_d = len(crs.axis_info) == 3
        assert got[:2] == pytest.approx(want[:2], abs=1e-8), label
        if three_d:
            assert got[2] == pytest.approx(want[2], abs=1e-3), label
        assert T.from_crs("EPSG:4979", crs, always_xy=True).transform(*got) == pytest.approx(point, abs=1e-8), label


BD72_SOURCE = geogcrs("BD72", "Not a datum of the registry", '"International 1924",6378388,297')


@pytest.mark.parametrize("method", [
    'METHOD["Helmert",ID["EPSG",9607]]',
    'METHOD["Coordinate Frame rotation (geog2D domain)"]',
    'METHOD["Coordinate Frame rotation (geocentric domain)",ID["EPSG",1032]]',
    'METHOD["Coordinate Frame rotation",AUTHORITY["EPSG","9607"]]',
])
def test_the_methods_identifier_decides_its_convention(method):
    """EPSG:15929's coordinate-frame numbers: by the method's identifier
    where its name says nothing, not applied as a position vector 66.7 m
    away."""
    want = T.from_pipeline(helmert_pipeline("+ellps=intl", BD72, "coordinate_frame")).transform(5.6, 50.0)
    got = T.from_crs(tervane.CRS(bound(BD72_SOURCE, BD72, method)), "EPSG:4326", always_xy=True).transform(5.6, 50.0)
    assert got == pytest.approx(want[:2], abs=1e-9)


def test_bd72_with_its_registry_shift_is_epsg_4313():
    text = bound(geogcrs("BD72", "Reseau National Belge 1972", '"International 1924",6378388,297'), BD72,
                 'METHOD["Helmert",ID["EPSG",9607]]')
    crs = tervane.CRS(text)
    assert crs.to_epsg() == 4313
    point = (5.6, 50.0)
    got = T.from_crs(crs, "EPSG:4326", always_xy=True).transform(*point)
    assert got == pytest.approx(T.from_crs("EPSG:4313", "EPSG:4326", always_xy=True).transform(*point), abs=1e-9)
    assert got == pytest.approx((5.60129, 49.99942), abs=5e-6)


@pytest.mark.parametrize("method, parameter, why", [
    ('METHOD["Position Vector transformation (geog2D domain)",ID["EPSG",9607]]', None,
     r'the method "Position Vector transformation \(geog2D domain\)" of the bound CRS\'s transformation '
     r'contradicts its identifier EPSG:9607 \(Coordinate Frame rotation \(geog2D domain\)\)'),
    ('METHOD["Coordinate Frame rotation full matrix (geog2D)"]', None,
     r'uses the method "Coordinate Frame rotation full matrix \(geog2D\)"'),
    ('METHOD["Helmert",ID["EPSG",1133]]', None, r'uses the method "Helmert" \(EPSG:1133\)'),
    ('METHOD["Geocentric translations (geog2D domain)",ID["EPSG",9603]]', None,
     r'has no rotation or scale difference, which its parameters state'),
    ('METHOD["Helmert",ID["EPSG",9607]]', 'PARAMETER["X-axis rotation",-0.3366,ID["EPSG",8609]]',
     r'the parameter "X-axis rotation" of the bound CRS\'s transformation contradicts its identifier EPSG:8609'),
])
def test_a_method_or_parameter_its_identifier_contradicts_is_refused(method, parameter, why):
    params = [f'PARAMETER["{n}",{v},{u}]' for n, v, u in zip(NAMES, BD72, UNITS)]
    if parameter:
        params[3] = parameter
    with pytest.raises(tervane.CRSError, match=why):
        tervane.CRS(bound(BD72_SOURCE, BD72, method, params))


@pytest.mark.parametrize("text, why", [
    ('PROJCRS["x",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,'
     '298.257223563]]],CONVERSION["c",METHOD["Transverse Mercator",ID["EPSG",9808]],'
     'PARAMETER["Longitude of natural origin",9],PARAMETER["False easting",500000]],'
     'CS[Cartesian,2],AXIS["x",west,LENGTHUNIT["metre",1]],AXIS["y",south,LENGTHUNIT["metre",1]]]',
     r'the method "Transverse Mercator" of the conversion contradicts its identifier EPSG:9808 '
     r'\(Transverse Mercator \(South Orientated\)\)'),
    ('PROJCS["x",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],'
     'UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Azimuthal_Equal_Area",AUTHORITY["EPSG","9807"]],'
     'PARAMETER["central_meridian",9],UNIT["metre",1]]',
     r'the method "Lambert_Azimuthal_Equal_Area" of the conversion contradicts its identifier EPSG:9807'),
])
def test_a_conversion_method_its_identifier_contradicts_is_refused(text, why):
    with pytest.raises(tervane.CRSError, match=why):
        tervane.CRS(text)


def test_a_conversion_method_is_the_one_its_identifier_names():
    """A name the library does not hold is the method of its identifier, in
    WKT2 and in WKT1 (an AUTHORITY on the PROJECTION), and the name that
    stands for two methods (Polar_Stereographic) is the one identified."""
    utm = tervane.CRS("EPSG:32632")
    wkt2 = utm.to_wkt().replace('METHOD["Transverse Mercator"', 'METHOD["TM of some writer"')
    assert tervane.CRS(wkt2).to_epsg() == 32632
    polar = tervane.CRS("EPSG:3031").to_wkt("WKT1_GDAL")
    assert 'PROJECTION["Polar_Stereographic"]' in polar
    identified = polar.replace('PROJECTION["Polar_Stereographic"]',
                               'PROJECTION["Polar_Stereographic",AUTHORITY["EPSG","9829"]]')
    point = (0.0, -75.0)
    want = T.from_crs("EPSG:4326", "EPSG:3031", always_xy=True).transform(*point)
    assert T.from_crs("EPSG:4326", identified, always_xy=True).transform(*point) == pytest.approx(want, abs=1e-3)


DHDN_DESKTOP = ('GEOGCS["GCS_Deutsches_Hauptdreiecksnetz",DATUM["D_Deutsches_Hauptdreiecksnetz",'
                'SPHEROID["Bessel_1841",6377397.155,299.1528128],'
                'TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],PRIMEM["Greenwich",0.0],'
                'UNIT["Degree",0.0174532925199433],AUTHORITY["EPSG",4314]]')
LAEA = ('PROJCS["ETRS_1989_LAEA",GEOGCS["ETRS89",DATUM["European_Terrestrial_Reference_System_1989",'
        'SPHEROID["GRS 1980",6378137,298.257222101],TOWGS84[0,0,0]],PRIMEM["Greenwich",0],'
        'UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Azimuthal_Equal_Area"],'
        'PARAMETER["latitude_of_center",52],PARAMETER["longitude_of_center",10],'
        'PARAMETER["false_easting",4321000],PARAMETER["false_northing",3210000],UNIT["metre",1]]')


def utm31_nze():
    """A GIS text of ETRS89 / UTM zone 31N (N-zE) with zeros to WGS 84."""
    text = tervane.CRS("EPSG:5649").to_wkt("WKT1_GDAL")
    spheroid = 'SPHEROID["GRS 1980",6378137,298.257222101],'
    assert spheroid in text
    return text.replace(spheroid, spheroid + "TOWGS84[0,0,0,0,0,0,0],", 1)


@pytest.mark.parametrize("text, code, base", [
    (DHDN_DESKTOP, 4314, "EPSG:4314"),
    (LAEA, 3035, "EPSG:4258"),
    (utm31_nze(), 5649, "EPSG:4258"),
], ids=["DHDN with EPSG:1777", "ETRS89 LAEA with zeros", "ETRS89 UTM 31N N-zE with zeros"])
def test_a_registry_shift_of_a_registry_datum_takes_its_codes_roads(text, code, base):
    """The text names its code, and goes as that code does to every CRS:
    where the registry takes another of its operations than the text's
    numbers (DHDN's a metre away in the north), and to CRSs of other datums
    (the Netherlands' by ETRS89's own operations, metres from the road
    through WGS 84), both ways."""
    crs = tervane.CRS(text)
    assert "TOWGS84" in text and crs.to_epsg() == code
    places = T.from_crs(base, f"EPSG:{code}", always_xy=True)
    points = [places.transform(*lonlat) for lonlat in [(10.0, 52.0), (13.5, 54.0), (7.0, 51.0), (5.4, 52.1)]]
    for target in ("EPSG:4326", "EPSG:4277", "EPSG:4230", "EPSG:4275", "EPSG:31467", "EPSG:7415"):
        ours, theirs = T.from_crs(crs, target, always_xy=True), T.from_crs(f"EPSG:{code}", target, always_xy=True)
        for p in points:
            got = ours.transform(*p)
            assert got == pytest.approx(theirs.transform(*p), abs=1e-9), (target, p)
            assert ours.transform(*got, direction="INVERSE") == \
                pytest.approx(theirs.transform(*got, direction="INVERSE"), abs=1e-9), (target, p)


def test_a_shift_that_is_none_of_the_registrys_keeps_its_own_road():
    """DHDN with EPSG:1777's numbers but one: its own shift, through WGS 84,
    and no code."""
    text = DHDN_DESKTOP.replace("598.1,73.7", "598.2,73.7")
    crs = tervane.CRS(text)
    assert crs.to_epsg() is None
    step = T.from_pipeline(helmert_pipeline("+ellps=bessel", (598.2, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7),
                                            "position_vector"))
    for p in [(10.0, 52.0), (13.5, 54.0)]:
        assert T.from_crs(crs, "EPSG:4326", always_xy=True).transform(*p) == \
            pytest.approx(step.transform(*p, 0.0)[:2], abs=1e-9)


@pytest.mark.parametrize("scale, ppm", [
    ("1", 0),                                              # the factor 1: no scale
    ("1.000001", 1),                                       # the factor 1 + 1 ppm
    ('1,SCALEUNIT["parts per million",1E-06]', 1),
    ("0.9999976", -2.4),                                   # as WKT2 writes MGI's
    ("-2.4", -2.4),                                        # far from 1: parts per million
    ('0.000001,SCALEUNIT["unity",1]', 1),
    ('1000,SCALEUNIT["parts per billion",1E-09]', 1),
])
def test_a_scale_difference_without_a_unit_is_a_factor_near_1_and_ppm_elsewhere(scale, ppm):
    """EPSG:1074's numbers with their scale difference written in each way
    (1 ppm moves a point 6.4 m in height): one rule, as the README states it."""
    params = [f'PARAMETER["{n}",{v},{u}]' for n, v, u in zip(NAMES[:6], PALESTINE, UNITS)]
    params.append(f'PARAMETER["Scale difference",{scale}]')
    source = geogcrs("x", "Not a datum of the registry", '"Clarke 1880 (Benoit)",6378300.789,293.466315538981',
                     True)
    target = WGS84_TARGET.replace("CS[ellipsoidal,2]", "CS[ellipsoidal,3]").replace(
        ',ID["EPSG",4326]', ',AXIS["ellipsoidal height (h)",up,LENGTHUNIT["metre",1]],ID["EPSG",4979]')
    crs = tervane.CRS(bound(source, None, params=params, target=target))
    ellps = "+a=6378300.789 +rf=293.466315538981"
    want = T.from_pipeline(helmert_pipeline(ellps, PALESTINE[:6] + (ppm,), "position_vector")).transform(35, 32, 0)
    assert T.from_crs(crs, "EPSG:4979", always_xy=True).transform(35, 32, 0) == pytest.approx(want, abs=1e-8)
