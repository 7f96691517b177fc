"""Points sent between registry CRSs, as a user sends them (always_xy):
each CRS's own conversion runs as it does alone whatever route a datum
shift takes, the two directions of a pair are inverse routes, heights reach
geocentric CRSs, depths run as heights, and a CRS read back from its PROJ
string transforms as the CRS."""

import math

import pytest

import tervane
from wkt_grammar import element_end


def transformer(source, target):
    return tervane.Transformer.from_crs(source, target, always_xy=True)


def ground(a, b, lat):
    """Metres between two longitude-latitude points, near enough."""
    return math.hypot((a[0] - b[0]) * 111320 * math.cos(math.radians(lat)), (a[1] - b[1]) * 110540)


def test_web_mercator_across_datums():
    point = (-11000.0, 6700000.0)
    direct = transformer(3857, 27700).transform(*point)
    through = transformer(4326, 27700).transform(*transformer(3857, 4326).transform(*point))
    assert direct == pytest.approx(through, abs=1e-3)
    lon, lat = transformer(3857, 4269).transform(-7631396.37, 6254524.38)
    assert lat == pytest.approx(48.88, abs=1e-4)


@pytest.mark.parametrize(
    "source, target, point",
    [
        (4326, 3052, (-21.9, 64.1)),
        (4326, 8352, (19.0, 48.7)),
        (4326, 22287, (27.361, -29.829)),
        (4326, 2050, (27.361, -29.829)),
    ],
)
def test_west_and_south_axes_are_finite(source, target, point):
    x, y = transformer(source, target).transform(*point)
    assert math.isfinite(x) and math.isfinite(y)
    assert ground(transformer(target, source).transform(x, y), point, point[1]) < 0.01


def test_web_mercator_to_a_south_oriented_grid():
    point = transformer(4326, 3857).transform(27.361, -29.829)
    via_web_mercator = transformer(3857, 22287).transform(*point)
    assert via_web_mercator == pytest.approx(transformer(4326, 22287).transform(27.361, -29.829), abs=1e-3)


def test_compound_to_geocentric_and_back():
    xyz = transformer(7405, 4978).transform(530269.90, 179640.72, 50.0)
    lon, lat = transformer(27700, 4326).transform(530269.90, 179640.72)
    same = transformer(4979, 4978).transform(lon, lat, 50.0)
    assert math.dist(xyz, same) < 100.0
    back = transformer(4978, 7405).transform(*xyz)
    assert back == pytest.approx((530269.90, 179640.72, 50.0), abs=0.01)


@pytest.mark.parametrize("source, target", [(4326, 5513), (4326, 4903), (4326, 2062)])
def test_both_directions_run_inverse_routes(source, target):
    point = (19.7, 49.4) if target == 5513 else (-6.18, 37.918)
    there = transformer(source, target).transform(*point)
    back = transformer(target, source).transform(*there)
    assert ground(back, point, point[1]) < 0.01


@pytest.mark.parametrize("code", [8044, 8045, 3052, 5513])
def test_proj_string_read_back_transforms_the_same(code):
    crs = tervane.CRS(code)
    west, south, east, north = crs.area_of_use[:4]
    lon, lat = (west + east) / 2, (south + north) / 2
    point = transformer(4326, crs).transform(lon, lat)
    read_back = tervane.CRS(crs.to_proj4())
    assert transformer(read_back, crs).transform(*point) == pytest.approx(point, abs=1e-3)


@pytest.mark.parametrize(
    "source, target, depth, expected",
    [(5715, 5862, 10.0, 10.0), (5831, 5715, 10.0, 10.0), (11451, 10549, 10.0, 10.0), (5714, 5715, 10.0, -10.0)],
)
def test_depth_to_depth(source, target, depth, expected):
    assert transformer(source, target).transform(0.0, 0.0, depth)[2] == pytest.approx(expected)


@pytest.mark.parametrize("code, point", [(5715, (10.0, 50.0, 12.5)), (6360, (-77.0, 39.0, 30.0)),
                                         (7405, (530269.90, 179640.72, 50.0))])
def test_vertical_and_compound_proj_strings_read_back(code, point):
    # A PROJ string names no vertical datum: the registry's vertical and
    # compound CRSs, whose heights are of a named datum, have none (read
    # back, their heights would be ellipsoidal ones). The CRS still keeps
    # its own points.
    crs = tervane.CRS(code)
    with pytest.raises(tervane.CRSError, match="cannot state the vertical datum"):
        crs.to_proj4()
    assert transformer(crs, crs).transform(*point) == pytest.approx(point, abs=1e-9)


def without_usage(wkt):
    """The WKT text with its USAGE elements (and the comma before each) taken out."""
    kept, i = "", 0
    while (j := wkt.find("USAGE[", i)) >= 0:
        kept = (kept + wkt[i:j]).rstrip()
        kept = kept[:-1] if kept.endswith(",") else kept
        i = element_end(wkt, j)
    return kept + wkt[i:]


# Each CRS at a point where, read back from text without an area of use, it
# once took another branch than the registry's CRS (whether the way back
# first finds the height the datum shift gives), and landed 1.5 to 10 mm away;
# 8035 read back as a UTM zone, 0.1 mm away.
@pytest.mark.parametrize("form", ["WKT1_GDAL", "WKT2 without USAGE"])
@pytest.mark.parametrize(
    "code, point",
    [
        (26701, (-175.0, 60.0)),
        (26701, (-179.0985, 50.1795)),
        (4399, (168.604, 50.1005)),
        (4400, (174.9, 49.2325)),
        (26740, (175.831, 53.884)),
        (2964, (-178.9415, 54.315)),
        (4248, (-53.003, 4.253)),
        (4267, (-170.096, 18.553)),
        (4261, (-3.4325, 22.999)),
        (4230, (-6.3935, 34.563)),
        (4247, (-61.837, 10.5085)),
        (8035, (-61.04, 11.085)),
    ],
)
def test_wkt_without_area_of_use_lands_as_the_registry_crs(code, point, form):
    crs = tervane.CRS(code)
    text = crs.to_wkt("WKT1_GDAL") if form == "WKT1_GDAL" else without_usage(crs.to_wkt())
    assert "USAGE" not in text and "AREA" not in text
    again = tervane.CRS(text)
    assert again == crs and again.to_epsg() == code
    want = transformer(4326, crs).transform(*point)
    got = transformer(4326, again).transform(*point)
    if crs.is_geographic:
        assert got == pytest.approx(want, abs=1e-9, rel=0)
    else:
        metre = crs.axis_info[0].unit_conversion_factor
        assert math.dist(got, want) * metre < 1e-4


def test_compound_crs_lands_horizontally_where_its_horizontal_crs_lands():
    # The registry's compound CRSs hold components without an area of use:
    # their horizontal routes once took the other branch of the datum shift
    # and landed 4 mm away from NAD27's.
    point = (-170.096, 18.553)
    compound = transformer(4326, 7406).transform(*point, 0.0)
    horizontal = transformer(4326, 4267).transform(*point)
    assert compound[:2] == pytest.approx(horizontal, abs=1e-9, rel=0)


@pytest.mark.parametrize(
    "compound, horizontal, target, point",
    [
        # RD + NAP height to ED79 offshore, in Belgium and in the middle of
        # the Netherlands; D96 + SVS2010 height to MGI 1901 / Balkans zone 5.
        (7415, 28992, 4668, (-3604.2134863106476, 696899.3168393683)),
        (7415, 28992, 4668, (0.0, 690000.0)),
        (7415, 28992, 4668, (150000.0, 300000.0)),
        (7415, 28992, 4668, (155000.0, 463000.0)),
        (10246, 3794, 2493, (447107.27933860384, 140427.35636442527)),
    ],
)
def test_compound_crs_takes_its_horizontal_crs_route(compound, horizontal, target, point):
    # The height rides along unchanged, and the horizontal CRS's route
    # takes it as it comes.
    there = transformer(compound, target).transform(*point, 12.5)
    assert there[:2] == pytest.approx(transformer(horizontal, target).transform(*point, 12.5)[:2], abs=1e-9, rel=0)
    assert there[2] == 12.5
    assert transformer(compound, target).transform(*point) == transformer(horizontal, target).transform(*point)
    back = transformer(target, compound).transform(*there)
    assert back[:2] == pytest.approx(transformer(target, horizontal).transform(*there)[:2], abs=1e-9, rel=0)
    assert back[2] == 12.5


# Asse 2025 + Asse 2025 height from ETRS89-DEU by the registry's Helmert
# transformation to a compound CRS (tX -646.6552 m, tY -165.0859 m,
# tZ -437.6858 m, rX 4.77773", rY -0.39139", rZ -1.07485", dS 2.0025 ppm,
# coordinate frame, Bessel 1841 to GRS 1980), inverted exactly and
# evaluated apart from the library.
ASSE = (52.15600064373517, 10.674567878834068, 0.0)
ETRS89_DEU = (52.15461898396289, 10.673247918417431, 43.213)


@pytest.mark.parametrize("target", [10283, 10284, 10288, 10289, 10732])
def test_compound_crs_with_its_own_helmert_transformation(target):
    got = tervane.Transformer.from_crs(10904, 10283).transform(*ASSE, errcheck=True)
    lat_m, lon_m = 111250.0, 111250.0 * math.cos(math.radians(52.155))
    assert abs(got[0] - ETRS89_DEU[0]) * lat_m < 0.03 and abs(got[1] - ETRS89_DEU[1]) * lon_m < 0.03
    assert got[2] == pytest.approx(ETRS89_DEU[2], abs=0.03)
    back = tervane.Transformer.from_crs(10283, 10904).transform(*got, errcheck=True)
    assert abs(back[0] - ASSE[0]) * lat_m < 1e-3 and abs(back[1] - ASSE[1]) * lon_m < 1e-3
    assert back[2] == pytest.approx(0.0, abs=1e-3)
    # Every CRS of the other datum lands where ETRS89-DEU 3D does, 2D calls
    # taking the height 0 as well.
    direct = transformer(10904, target)
    via = transformer(10283, target)
    for call in (ASSE[1::-1] + (0.0,), ASSE[1::-1]):
        assert direct.transform(*call) == pytest.approx(via.transform(got[1], got[0], got[2])[: len(call)], abs=1e-6)


def test_no_latitude_beyond_the_poles_and_no_height_at_the_centre_of_the_earth():
    # The centre of the Earth has no latitude and height, and a step that
    # took other coordinates for geographic ones lands nowhere: the calls
    # fail instead of answering the pole at minus an axis.
    to_geographic = transformer(4978, 4979)
    with pytest.raises(tervane.ProjError):
        to_geographic.transform(0.0, 0.0, 0.0, errcheck=True)
    assert to_geographic.transform(0.0, 0.0, 0.0) == (math.inf, math.inf, math.inf)
    assert to_geographic.transform(10.0, -5.0, 20000.0) == (math.inf, math.inf, math.inf)
    lon, lat, h = to_geographic.transform(0.0, 0.0, 6356752.314245)
    assert lat == pytest.approx(90.0) and h == pytest.approx(0.0, abs=1e-6)
    # Plate carree's inverse reads a northing beyond the pole as a latitude
    # beyond it.
    plate_carree = tervane.Transformer.from_crs(
        tervane.CRS("+proj=eqc +datum=WGS84 +type=crs"), 4326, always_xy=True
    )
    assert plate_carree.transform(100000.0, 1.5e7) == (math.inf, math.inf)
    assert plate_carree.transform(100000.0, 9.9e6)[1] == pytest.approx(89.0, abs=0.1)
    pipe = tervane.Transformer.from_pipeline("+proj=cart +ellps=GRS80")
    with pytest.raises(tervane.ProjError):
        pipe.transform(1000.0, 2000.0, 3000.0, direction="INVERSE", errcheck=True)
