"""Transformers between registry CRSs of every dimension, vertical CRSs, and
the same operations asked for both ways."""

import math

import pytest

import tervane


def _t(source, target):
    return tervane.Transformer.from_crs(source, target, always_xy=True)


def _metres(a, b, lat):
    """Horizontal distance between two longitude/latitude points, roughly."""
    return math.hypot((a[0] - b[0]) * 111320.0 * math.cos(math.radians(lat)), (a[1] - b[1]) * 110540.0)


def _middle(code):
    west, south, east, north = tervane.CRS.from_epsg(code).area_of_use[:4]
    return (west + east) / 2, (south + north) / 2


@pytest.mark.parametrize("code", [27700, 28992, 31467, 2056, 29903, 22391, 31370, 2100, 23031, 2154, 32633])
def test_3d_and_geocentric_wgs84_shift_like_2d(code):
    lon, lat = _middle(code)
    flat = _t(4326, code).transform(lon, lat)
    at_zero = _t(4979, code).transform(lon, lat, 0.0)
    x, y, z = _t(4979, 4978).transform(lon, lat, 0.0)
    geocentric = _t(4978, code).transform(x, y, z)
    assert at_zero[:2] == pytest.approx(flat, abs=1e-6)
    assert geocentric[:2] == pytest.approx(flat, abs=1e-6)
    # A height moves the point by what the shift makes of it: far below a
    # millimetre.
    high = _t(4979, code).transform(lon, lat, 10.0)
    assert math.hypot(high[0] - flat[0], high[1] - flat[1]) < 0.001
    # And back, from the projected CRS to the 3D one.
    back = _t(code, 4979).transform(*flat, 0.0)
    assert _metres(back, (lon, lat), lat) < 0.002


def test_3d_wgs84_reaches_other_datums():
    # The example of the issue: 113 m apart before.
    assert _t(4979, 27700).transform(-0.1246, 51.5007, 10.0)[:2] == pytest.approx(
        _t(4326, 27700).transform(-0.1246, 51.5007), abs=0.001)
    for target in (4277, 4230):
        moved = _t(4979, target).transform(-0.1246, 51.5007, 10.0)
        assert _metres(moved, (-0.1246, 51.5007), 51.5) > 50.0
        assert moved[:2] == pytest.approx(_t(4326, target).transform(-0.1246, 51.5007), abs=1e-7)


@pytest.mark.parametrize(
    "geog_source, geog_target, geocentric_source, geocentric_target, at_least",
    [
        (5561, 8997, 5558, 4919, 100.0),  # UCS-2000 to ITRF2000
        (4740, 9475, 4922, 7679, 4.0),  # PZ-90 to PZ-90.11
        (9014, 3889, 6934, 3887, 0.25),  # IGS08 to IGRS
        (9294, 4326, 9292, 4978, 1.0),  # ONGD17 to WGS 84
    ],
)
def test_geocentric_operations_serve_the_geographic_crss(geog_source, geog_target, geocentric_source,
                                                        geocentric_target, at_least):
    lon, lat = _middle(geog_source)
    p = _t(4326, geog_source).transform(lon, lat)
    shifted = _t(geog_source, geog_target).transform(*p)
    assert _metres(shifted, p, lat) > at_least
    # The same as going through the geocentric CRSs the operation joins.
    xyz = _t(geog_source, geocentric_source).transform(*p, 0.0)
    moved = _t(geocentric_source, geocentric_target).transform(*xyz)
    through = _t(geocentric_target, geog_target).transform(*moved)
    assert _metres(through, shifted, lat) < 0.001


@pytest.mark.parametrize(
    "a, b, lon, lat",
    [
        (4326, 7844, 133.0, -27.0),  # WGS 84 / GDA2020
        (4626, 4627, 55.5, -21.1),  # Reunion 1947 / RGR92
        (4657, 4326, -19.0, 65.0),  # Reykjavik 1900: ellipsoids a kilometre apart
        (4230, 4326, -3.7, 40.4),
        (27700, 4326, 530000.0, 180000.0),
    ],
)
def test_there_and_back_is_the_inverse(a, b, lon, lat):
    there = _t(a, b).transform(lon, lat)
    back = _t(b, a).transform(*there)
    if a == 27700:
        assert math.hypot(back[0] - lon, back[1] - lat) < 0.01
    else:
        assert _metres(back, (lon, lat), lat) < 0.01
    # The way back is the inverse of the way there: both ask the same
    # operations, ranked alike.
    reverse = tervane.Transformer.from_crs(a, b, always_xy=True).transform(*there, direction="INVERSE")
    assert reverse == pytest.approx(back, abs=1e-9)


def test_vertical_offsets_run_between_vertical_crss():
    # NZVD2009 height to One Tree Point 1964 height (1): +0.06 m.
    assert _t(4440, 5767).transform(174.0, -36.0, 10.0) == pytest.approx((174.0, -36.0, 10.06), abs=1e-9)
    assert _t(5767, 4440).transform(174.0, -36.0, 10.06) == pytest.approx((174.0, -36.0, 10.0), abs=1e-9)
    # LN02 height to EVRF2000 height (1), a vertical offset and slope: the
    # example of its method, 473.0 m at 47 20 N, 9 40 E gives 472.690 m.
    h = _t(5728, 5730).transform(9 + 40 / 60, 47 + 20 / 60, 473.0)[2]
    assert h == pytest.approx(472.690, abs=0.0015)
    # HKPD height to HKCD depth (1): a height turned into a depth, then an
    # offset of the depths.
    assert _t(5738, 5739).transform(114.2, 22.3, 10.0)[2] == pytest.approx(-10.146, abs=1e-9)


@pytest.mark.parametrize("source, target", [(4979, 5773), (4937, 5701), (5701, 5773)])
def test_absent_height_grids_leave_the_heights(source, target):
    # The geoid models these need are not on the disk: the heights are
    # taken over, the horizontal coordinates pass, and nothing fails.
    t = tervane.Transformer.from_crs(source, target)
    assert t.transform(47.2, 9.5, 473.0) == pytest.approx((47.2, 9.5, 473.0), abs=1e-9)
