"""A derived projected CRS applies its deriving conversion.

Derived projected CRSs on registry projected CRSs, with random parameters of
EPSG's affine parametric transformation (9624) and similarity transformation
(9621), are compared with the base projected CRS's coordinates put through
the method's formula as EPSG's guidance states it, written out here: points
go from EPSG:4326 to the derived CRS and back, and the CRS read back from
its own WKT2 does the same and equals it."""

import math
import random

import pytest

import tervane

DEG = math.pi / 180

WGS84_UTM31 = """BASEPROJCRS["WGS 84 / UTM zone 31N",
    BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],ID["EPSG",4326]],
    CONVERSION["UTM zone 31N",METHOD["Transverse Mercator",ID["EPSG",9807]],
        PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["Longitude of natural origin",3,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],
        PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],
        PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],ID["EPSG",32631]]"""

ED50_UTM31 = """BASEPROJCRS["ED50 / UTM zone 31N",
    BASEGEOGCRS["ED50",DATUM["European Datum 1950",ELLIPSOID["International 1924",6378388,297]],ID["EPSG",4230]],
    CONVERSION["UTM zone 31N",METHOD["Transverse Mercator",ID["EPSG",9807]],
        PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["Longitude of natural origin",3,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],
        PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],
        PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],ID["EPSG",23031]]"""

BASES = [(WGS84_UTM31, "EPSG:32631"), (ED50_UTM31, "EPSG:23031")]

TAIL = """CS[Cartesian,2],AXIS["easting (X)",east,ORDER[1]],AXIS["northing (Y)",north,ORDER[2]],
    LENGTHUNIT["metre",1]]"""


def affine_text(a0, a1, a2, b0, b1, b2):
    params = [("A0", 8623, a0, 'LENGTHUNIT["metre",1]'), ("A1", 8624, a1, 'SCALEUNIT["coefficient",1]'),
              ("A2", 8625, a2, 'SCALEUNIT["coefficient",1]'), ("B0", 8639, b0, 'LENGTHUNIT["metre",1]'),
              ("B1", 8640, b1, 'SCALEUNIT["coefficient",1]'), ("B2", 8641, b2, 'SCALEUNIT["coefficient",1]')]
    body = ",".join(f'PARAMETER["{n}",{v!r},{u},ID["EPSG",{c}]]' for n, c, v, u in params)
    return f'DERIVINGCONVERSION["affine",METHOD["Affine parametric transformation",ID["EPSG",9624]],{body}]'


def similarity_text(xt0, yt0, m, theta_arcsec):
    return ('DERIVINGCONVERSION["similarity",METHOD["Similarity transformation",ID["EPSG",9621]],'
            f'PARAMETER["Ordinate 1 of evaluation point in target CRS",{xt0!r},LENGTHUNIT["metre",1]],'
            f'PARAMETER["Ordinate 2 of evaluation point in target CRS",{yt0!r},LENGTHUNIT["metre",1]],'
            f'PARAMETER["Scale factor for source CRS axes",{m!r},SCALEUNIT["unity",1]],'
            f'PARAMETER["Rotation angle of source CRS axes",{theta_arcsec!r},'
            'ANGLEUNIT["arc-second",4.84813681109536E-06]]]')


def derived(base, deriving):
    return f'DERIVEDPROJCRS["derived",{base},{deriving},{TAIL}'


# EPSG's formulas (Guidance Note 7-2), forwards and in reverse.
def affine_formula(x, y, a0, a1, a2, b0, b1, b2, reverse=False):
    if reverse:
        d = a1 * b2 - a2 * b1
        return (b2 * (x - a0) - a2 * (y - b0)) / d, (a1 * (y - b0) - b1 * (x - a0)) / d
    return a0 + a1 * x + a2 * y, b0 + b1 * x + b2 * y


def similarity_formula(x, y, xt0, yt0, m, theta_arcsec, reverse=False):
    q = theta_arcsec / 3600 * DEG
    if reverse:
        return (((x - xt0) * math.cos(q) - (y - yt0) * math.sin(q)) / m,
                ((x - xt0) * math.sin(q) + (y - yt0) * math.cos(q)) / m)
    return (xt0 + x * m * math.cos(q) + y * m * math.sin(q),
            yt0 - x * m * math.sin(q) + y * m * math.cos(q))


def test_the_affine_of_the_example_moves_utm_by_its_offset():
    crs = tervane.CRS(derived(WGS84_UTM31, affine_text(1000.0, 1.0, 0.0, 0.0, 0.0, 1.0)))
    t = tervane.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    x, y = t.transform(4.5, 50.0)
    assert x == pytest.approx(608498.49, abs=0.01)
    assert y == pytest.approx(5539708.76, abs=0.01)
    lon, lat = t.transform(x, y, direction="INVERSE")
    assert (lon, lat) == pytest.approx((4.5, 50.0), abs=1e-9)
    # Written back as it applies it.
    assert "Affine parametric transformation" in crs.to_wkt()
    assert tervane.CRS(crs.to_wkt()) == crs


def random_cases(seed, count):
    rng = random.Random(seed)
    for i in range(count):
        base, code = BASES[i % len(BASES)]
        if i % 2 == 0:
            # Coefficients near a rotation and scale, so that the plane does
            # not fold, with offsets of up to 100 km.
            params = (rng.uniform(-1e5, 1e5), rng.uniform(0.5, 2.0), rng.uniform(-0.5, 0.5),
                      rng.uniform(-1e5, 1e5), rng.uniform(-0.5, 0.5), rng.uniform(0.5, 2.0))
            yield base, code, affine_text(*params), lambda x, y, r=False, p=params: affine_formula(x, y, *p, r)
        else:
            params = (rng.uniform(-1e6, 1e6), rng.uniform(-1e6, 1e6), rng.uniform(0.9, 1.1),
                      rng.uniform(-648000.0, 648000.0))
            yield base, code, similarity_text(*params), lambda x, y, r=False, p=params: similarity_formula(x, y, *p, r)


@pytest.mark.parametrize("base,code,deriving,formula", list(random_cases(118, 24)))
def test_random_plane_transformations_follow_epsg_formulas(base, code, deriving, formula):
    crs = tervane.CRS(derived(base, deriving))
    to_base = tervane.Transformer.from_crs("EPSG:4326", code, always_xy=True)
    to_derived = tervane.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    read_back = tervane.CRS(crs.to_wkt())
    assert read_back == crs
    to_read_back = tervane.Transformer.from_crs("EPSG:4326", read_back, always_xy=True)
    rng = random.Random(deriving)
    for _ in range(5):
        lon, lat = rng.uniform(0.5, 5.5), rng.uniform(42.0, 51.0)
        want = formula(*to_base.transform(lon, lat))
        got = to_derived.transform(lon, lat)
        assert got == pytest.approx(want, abs=1e-4)
        assert to_read_back.transform(lon, lat) == pytest.approx(got, abs=1e-9)
        # Back from a point near it: the reverse formula, then the base's
        # own road back (which the registry's operation takes).
        x, y = got[0] + rng.uniform(-500.0, 500.0), got[1] + rng.uniform(-500.0, 500.0)
        want_back = to_base.transform(*formula(x, y, True), direction="INVERSE")
        assert to_derived.transform(x, y, direction="INVERSE") == pytest.approx(want_back, abs=1e-9)


def test_a_derived_projected_crs_meets_another_through_both_bases():
    a = tervane.CRS(derived(WGS84_UTM31, affine_text(1000.0, 1.0, 0.0, -2000.0, 0.0, 1.0)))
    b = tervane.CRS(derived(ED50_UTM31, similarity_text(10.0, 20.0, 1.0, 0.0)))
    between = tervane.Transformer.from_crs(a, b, always_xy=True)
    bases = tervane.Transformer.from_crs("EPSG:32631", "EPSG:23031", always_xy=True)
    x, y = bases.transform(500000.0, 5500000.0)
    assert between.transform(501000.0, 5498000.0) == pytest.approx((x + 10.0, y + 20.0), abs=1e-4)


def test_a_derived_projected_crs_has_no_proj_string():
    crs = tervane.CRS(derived(WGS84_UTM31, affine_text(1000.0, 1.0, 0.0, 0.0, 0.0, 1.0)))
    with pytest.raises(tervane.CRSError, match="cannot state the deriving conversion"):
        crs.to_proj4()


@pytest.mark.parametrize("deriving,why", [
    ('DERIVINGCONVERSION["o",METHOD["Cartesian Grid Offsets",ID["EPSG",9656]],PARAMETER["Easting offset",1]]',
     "Cartesian Grid Offsets"),
    ('DERIVINGCONVERSION["o",METHOD["Affine parametric transformation"],PARAMETER["A0",1000]]',
     'no parameter "A1"'),
])
def test_a_deriving_conversion_that_cannot_be_applied_is_refused_naming_it(deriving, why):
    with pytest.raises(tervane.CRSError, match=why):
        tervane.CRS(derived(WGS84_UTM31, deriving))
