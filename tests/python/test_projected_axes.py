"""Projected CRSs give the values of their axes: an axis that points south
or west counts that way, the axes come in their CRS's order, and always_xy
puts the east-west axis first for every kind of CRS."""

import math

import pytest

import tervane

# The worked example of the Krovak methods' published definition: a point
# of S-JTSK, on Bessel 1841.
LAT = 50 + 12 / 60 + 32.442 / 3600
LON_GREENWICH = 16 + 50 / 60 + 59.179 / 3600
FERRO = -(17 + 40 / 60)  # east of Greenwich


def _krovak_southing_westing(lat, lon_from_origin, cone_axis_seconds, modified):
    """Southing and westing from the method's published formulas, without
    false origin (the modified form's correction applied)."""
    a, rf = 6377397.155, 299.1528128
    f = 1 / rf
    e2 = 2 * f - f * f
    e = math.sqrt(e2)
    lat_c = math.radians(49.5)
    alpha_c = math.radians(30 + 17 / 60 + cone_axis_seconds / 3600)
    lat_p = math.radians(78.5)
    kp = 0.9999
    A = a * math.sqrt(1 - e2) / (1 - e2 * math.sin(lat_c) ** 2)
    B = math.sqrt(1 + e2 * math.cos(lat_c) ** 4 / (1 - e2))
    g0 = math.asin(math.sin(lat_c) / B)
    t0 = (math.tan(math.pi / 4 + g0 / 2) * ((1 + e * math.sin(lat_c)) / (1 - e * math.sin(lat_c))) ** (e * B / 2)
          / math.tan(math.pi / 4 + lat_c / 2) ** B)
    n = math.sin(lat_p)
    r0 = kp * A / math.tan(lat_p)
    phi = math.radians(lat)
    U = 2 * (math.atan(t0 * math.tan(phi / 2 + math.pi / 4) ** B
                       / ((1 + e * math.sin(phi)) / (1 - e * math.sin(phi))) ** (e * B / 2)) - math.pi / 4)
    V = B * -math.radians(lon_from_origin)
    T = math.asin(math.cos(alpha_c) * math.sin(U) + math.sin(alpha_c) * math.cos(U) * math.cos(V))
    D = math.asin(math.cos(U) * math.sin(V) / math.cos(T))
    theta = n * D
    r = r0 * math.tan(math.pi / 4 + lat_p / 2) ** n / math.tan(T / 2 + math.pi / 4) ** n
    xp, yp = r * math.cos(theta), r * math.sin(theta)
    if not modified:
        return xp, yp
    c = [0.02946529277, 0.02515965696, 1.193845912e-07, -4.668270147e-07, 9.233980362e-12, 1.523735715e-12,
         1.696780024e-18, 4.408314235e-18, -8.331083518e-24, -3.689471323e-24]
    xr, yr = xp - 1089000, yp - 654000
    dx = (c[0] + c[2] * xr - c[3] * yr - 2 * c[5] * xr * yr + c[4] * (xr ** 2 - yr ** 2)
          + c[6] * xr * (xr ** 2 - 3 * yr ** 2) - c[7] * yr * (3 * xr ** 2 - yr ** 2)
          + 4 * c[8] * xr * yr * (xr ** 2 - yr ** 2) + c[9] * (xr ** 4 + yr ** 4 - 6 * xr ** 2 * yr ** 2))
    dy = (c[1] + c[2] * yr + c[3] * xr + 2 * c[4] * xr * yr + c[5] * (xr ** 2 - yr ** 2)
          + c[7] * xr * (xr ** 2 - 3 * yr ** 2) + c[6] * yr * (3 * xr ** 2 - yr ** 2)
          - 4 * c[9] * xr * yr * (xr ** 2 - yr ** 2) + c[8] * (xr ** 4 + yr ** 4 - 6 * xr ** 2 * yr ** 2))
    return xp - dx, yp - dy


# (CRS, its base geographic CRS, longitude of the point in that base,
#  modified, north orientated, published values in the CRS's axis order)
KROVAK = [
    (5513, 4156, LON_GREENWICH, False, False, (1050538.64, 568991.00)),
    (5514, 4156, LON_GREENWICH, False, True, (-568991.00, -1050538.64)),
    (2065, 4818, LON_GREENWICH - FERRO, False, False, (1050538.64, 568991.00)),
    (5221, 4818, LON_GREENWICH - FERRO, False, True, (-568991.00, -1050538.64)),
    (8352, 8351, LON_GREENWICH, False, False, (1050538.64, 568991.00)),
    (8353, 8351, LON_GREENWICH, False, True, (-568991.00, -1050538.64)),
    (5224, 5229, LON_GREENWICH - FERRO, True, False, (6050538.71, 5568990.91)),
    (5225, 5229, LON_GREENWICH - FERRO, True, True, (-5568990.91, -6050538.71)),
    (5515, 5228, LON_GREENWICH, True, False, (6050538.71, 5568990.91)),
    (5516, 5228, LON_GREENWICH, True, True, (-5568990.91, -6050538.71)),
]


@pytest.mark.parametrize("code, base, lon, modified, north_orientated, published", KROVAK)
def test_krovak_crss_against_the_published_example_and_formulas(code, base, lon, modified, north_orientated,
                                                                   published):
    t = tervane.Transformer.from_crs(f"EPSG:{base}", f"EPSG:{code}")
    got = t.transform(LAT, lon)
    # The published intermediate values are rounded along the way: the two
    # examples' own southings before correction differ by 12 mm.
    assert got == pytest.approx(published, abs=0.015)
    # The formulas are exact: the modified CRSs' cone axis is 30d17'17.303",
    # the others' 30d17'17.30311", 3.4 mm apart in the southing.
    southing, westing = _krovak_southing_westing(LAT, lon - (24 + 50 / 60 if base in (4156, 5228, 8351) else 42.5),
                                                 17.303 if modified else 17.30311, modified)
    false_origin = 5000000 if modified else 0
    southing, westing = southing + false_origin, westing + false_origin
    expected = (-westing, -southing) if north_orientated else (southing, westing)
    assert got == pytest.approx(expected, abs=1e-4)
    directions = [a.direction for a in tervane.CRS(f"EPSG:{code}").axis_info]
    assert directions == (["east", "north"] if north_orientated else ["south", "west"])
    assert t.transform(*got, direction="INVERSE") == pytest.approx((LAT, lon), abs=1e-9)


def test_cassini_grids_whose_axes_point_south_and_west():
    # A point north-east of each grid's origin has a negative southing and a
    # negative westing; what always_xy changes is the order alone.
    for code, base, origin_lat, origin_lon in [
        (8044, 8042, 48 + 2 / 60 + 18.47 / 3600, 31 + 48 / 60 + 15.05 / 3600),
        (8045, 8043, 48 + 12 / 60 + 31.54 / 3600, 34 + 2 / 60 + 27.32 / 3600),
    ]:
        assert [a.direction for a in tervane.CRS(f"EPSG:{code}").axis_info] == ["south", "west"]
        t = tervane.Transformer.from_crs(f"EPSG:{base}", f"EPSG:{code}")
        northward = t.transform(origin_lat + 0.01, origin_lon)
        assert northward == pytest.approx((-1112.0, 0.0), abs=2.0)
        eastward = t.transform(origin_lat, origin_lon + 0.01)
        assert eastward[0] == pytest.approx(0.0, abs=0.1)
        assert eastward[1] == pytest.approx(-744.0, abs=10.0)
        xy = tervane.Transformer.from_crs(f"EPSG:{base}", f"EPSG:{code}", always_xy=True)
        assert xy.transform(origin_lon + 0.01, origin_lat + 0.01) == pytest.approx(
            t.transform(origin_lat + 0.01, origin_lon + 0.01)[::-1], abs=1e-9)
        # The same grid read back from its WKT (both versions) and PROJ-string
        # forms with its axes gives the same values.
        for text in (tervane.CRS(f"EPSG:{code}").to_wkt(), tervane.CRS(f"EPSG:{code}").to_wkt("WKT1_GDAL")):
            again = tervane.Transformer.from_crs(f"EPSG:{base}", tervane.CRS(text))
            assert again.transform(origin_lat + 0.01, origin_lon + 0.01) == pytest.approx(
                t.transform(origin_lat + 0.01, origin_lon + 0.01), abs=1e-6)


# (source, target, point in the source's order with always_xy off,
#  the same point with always_xy on)
ALWAYS_XY = [
    # geographic, latitude first
    ("EPSG:4326", "EPSG:4258", (50.0, 10.0), (10.0, 50.0)),
    # grads, latitude first
    ("EPSG:4807", "EPSG:4275", (52.0, 0.0), (0.0, 52.0)),
    # southing, westing
    ("EPSG:5513", "EPSG:5514", (1050538.64, 568991.0), (568991.0, 1050538.64)),
    # westing, southing (transverse Mercator, south orientated): already east-west first
    ("EPSG:2046", "EPSG:4148", (-10000.0, 3300000.0), (-10000.0, 3300000.0)),
    # projected with the registry's northing first: easting and northing
    ("EPSG:2180", "EPSG:4326", (500000.0, 400000.0), (500000.0, 400000.0)),
]


@pytest.mark.parametrize("source, target, point, xy_point", ALWAYS_XY)
def test_always_xy_puts_the_east_west_axis_first(source, target, point, xy_point):
    plain = tervane.Transformer.from_crs(source, target)
    xy = tervane.Transformer.from_crs(source, target, always_xy=True)
    out = plain.transform(*point)
    out_xy = xy.transform(*xy_point)
    target_axes = [a.direction for a in tervane.CRS(target).axis_info]
    east_first = target_axes[0] in ("east", "west")
    assert out_xy == pytest.approx(out if east_first else out[::-1], abs=1e-6)
    # And back.
    assert xy.transform(*out_xy, direction="INVERSE") == pytest.approx(xy_point, abs=1e-6)


def test_proj_string_axis_option_is_the_crs_axes():
    krovak = tervane.CRS("+proj=krovak +axis=swu +ellps=bessel +type=crs")
    assert [a.direction for a in krovak.axis_info] == ["south", "west"]
    turned = tervane.CRS("+proj=utm +zone=32 +axis=neu +ellps=GRS80 +type=crs")
    assert [a.direction for a in turned.axis_info] == ["north", "east"]
    plain = tervane.Transformer.from_crs("EPSG:4326", "+proj=utm +zone=32 +ellps=GRS80 +type=crs")
    t = tervane.Transformer.from_crs("EPSG:4326", turned)
    e, n = plain.transform(50.0, 9.5)
    assert t.transform(50.0, 9.5) == pytest.approx((n, e), abs=1e-6)
    xy = tervane.Transformer.from_crs("EPSG:4326", turned, always_xy=True)
    assert xy.transform(9.5, 50.0) == pytest.approx((e, n), abs=1e-6)
