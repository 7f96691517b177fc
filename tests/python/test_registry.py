"""CRSs and transformers from EPSG codes of the bundled registry."""

import math

import pytest

import tervane


@pytest.mark.parametrize(
    "code, name, kind_is_projected",
    [
        ("EPSG:4326", "WGS 84", False),
        ("EPSG:32631", "WGS 84 / UTM zone 31N", True),
        ("EPSG:27700", "OSGB36 / British National Grid", True),
        ("EPSG:2154", "ETRS89-FRA [RGF93 v1] / Lambert-93", True),
    ],
)
def test_crs_from_code(code, name, kind_is_projected):
    crs = tervane.CRS(code)
    assert crs.name == name
    assert crs.is_projected == kind_is_projected
    assert crs.to_epsg() == int(code.split(":")[1])
    west, south, east, north = crs.area_of_use[:4]
    assert west < east and south < north


def test_from_epsg_integer_matches_text():
    assert tervane.CRS.from_epsg(3857).name == tervane.CRS("EPSG:3857").name


def test_unknown_code_is_a_crs_error():
    with pytest.raises(tervane.CRSError):
        tervane.CRS("EPSG:999999")


@pytest.mark.parametrize(
    "target, lonlat, expected",
    [
        # Published grid coordinates of the points, to the millimetre.
        ("EPSG:32631", (3.0, 51.0), (500000.000, 5649824.888)),
        ("EPSG:3857", (10.0, 50.0), (1113194.908, 6446275.841)),
    ],
)
def test_transformer_between_codes(target, lonlat, expected):
    t = tervane.Transformer.from_crs("EPSG:4326", target, always_xy=True)
    x, y = t.transform(*lonlat)
    assert x == pytest.approx(expected[0], abs=1e-3)
    assert y == pytest.approx(expected[1], abs=1e-3)
    lon, lat = t.transform(x, y, direction="INVERSE")
    assert lon == pytest.approx(lonlat[0], abs=1e-9)
    assert lat == pytest.approx(lonlat[1], abs=1e-9)


@pytest.mark.parametrize("code", [2263, 3067, 3006, 2180, 5514, 31370, 3413, 4674, 2100, 5701, 7405, 4937, 4978])
def test_current_codes_build(code):
    crs = tervane.CRS(f"EPSG:{code}")
    assert crs.name
    assert crs.to_epsg() == code


@pytest.mark.parametrize(
    "text",
    [
        "EPSG:999999",  # no such code
        "EPSG:32767",  # reserved, never in the dataset
        "EPSG:43a6",
        "EPSG:",
        "EPSG:4326'--",
        "EPSG:-4326",
        "EPSG:99999999999999999999",
    ],
)
def test_bad_codes_are_crs_errors(text):
    with pytest.raises(tervane.CRSError):
        tervane.CRS(text)


def test_unmapped_projection_method_is_a_crs_error():
    # Lambert Conic Conformal (West Orientated): no projection mapping.
    with pytest.raises(tervane.CRSError):
        tervane.CRS("EPSG:2218")


def test_deprecated_codes_still_in_the_dataset_build():
    assert tervane.CRS("EPSG:4035").name


# --- Datum shifts between registry CRSs ------------------------------------
# Each is checked against the seven-parameter transformation computed here
# from the parameters EPSG publishes for it (in EPSG's own units), through
# geocentric coordinates.

_ARCSEC = math.pi / 648000.0


def _to_ecef(lat, lon, a, rf):
    e2 = (2.0 - 1.0 / rf) / rf
    p, l = math.radians(lat), math.radians(lon)
    n = a / math.sqrt(1.0 - e2 * math.sin(p) ** 2)
    return (n * math.cos(p) * math.cos(l), n * math.cos(p) * math.sin(l), n * (1.0 - e2) * math.sin(p))


def _from_ecef(x, y, z, a, rf):
    e2 = (2.0 - 1.0 / rf) / rf
    lon = math.atan2(y, x)
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1.0 - e2))
    for _ in range(10):
        n = a / math.sqrt(1.0 - e2 * math.sin(lat) ** 2)
        lat = math.atan2(z + e2 * n * math.sin(lat), p)
    return math.degrees(lat), math.degrees(lon)


def _position_vector(xyz, t, r, ds_ppm):
    x, y, z = xyz
    rx, ry, rz = (v * _ARCSEC for v in r)
    m = 1.0 + ds_ppm * 1e-6
    return (
        t[0] + m * (x - rz * y + ry * z),
        t[1] + m * (rz * x + y - rx * z),
        t[2] + m * (-ry * x + rx * y + z),
    )


@pytest.mark.parametrize(
    "source, target, latlon, src_ellps, dst_ellps, t, r, ds, tolerance",
    [
        # WGS 72 to WGS 84 (1), EPSG 1237, position vector: dz 4.5 m,
        # rz 0.554", ds 0.2263 ppm.
        ("EPSG:4322", "EPSG:4326", (55.0, 10.0), (6378135.0, 298.26), (6378137.0, 298.257223563),
         (0.0, 0.0, 4.5), (0.0, 0.0, 0.554), 0.2263, 1e-9),
        # CH1903 to WGS 84 (1), EPSG 1753, coordinate frame, rotations given
        # in centesimal seconds (2.484, 1.783, 2.939 cc), ds 5.66 ppm.
        ("EPSG:4149", "EPSG:4326", (46.95, 7.44), (6377397.155, 299.1528128), (6378137.0, 298.257223563),
         (660.077, 13.551, 369.344), tuple(-v * 0.324 for v in (2.484, 1.783, 2.939)), 5.66, 1e-9),
        # GDA94 to GDA2020 (1), EPSG 8048, coordinate frame, given in
        # millimetres, milliarc-seconds and parts per billion.
        ("EPSG:4283", "EPSG:7844", (-35.0, 149.0), (6378137.0, 298.257222101), (6378137.0, 298.257222101),
         (0.06155, -0.01087, -0.04019), (0.0394924, 0.0327221, 0.0328979), -0.009994, 1e-10),
    ],
)
def test_datum_shift_uses_the_published_transformation(source, target, latlon, src_ellps, dst_ellps, t, r, ds,
                                                       tolerance):
    tr = tervane.Transformer.from_crs(source, target)
    lat, lon = tr.transform(*latlon)
    xyz = _position_vector(_to_ecef(*latlon, *src_ellps), t, r, ds)
    want_lat, want_lon = _from_ecef(*xyz, *dst_ellps)
    assert lat == pytest.approx(want_lat, abs=tolerance)
    assert lon == pytest.approx(want_lon, abs=tolerance)
    # The shift is real: not the input returned unchanged.
    assert (lat, lon) != latlon


def test_prime_meridian_of_a_datum_off_greenwich():
    # NTF (Paris) to NTF: the same datum, longitudes counted from Paris.
    t = tervane.Transformer.from_crs("EPSG:4807", "EPSG:4275")
    lat, lon = t.transform(46.8, 0.0)
    assert lat == pytest.approx(46.8, abs=1e-12)
    assert lon == pytest.approx(2.33722917, abs=1e-10)


def test_axis_order_comes_from_the_registry():
    lonlat = tervane.CRS("EPSG:7035")  # RGSPM06 (lon-lat)
    assert [a.direction for a in lonlat.axis_info] == ["east", "north"]
    t = tervane.Transformer.from_crs("EPSG:4326", "EPSG:7035")
    assert t.transform(46.8, 2.0) == pytest.approx((2.0, 46.8), abs=1e-9)
    height = tervane.CRS("EPSG:4979")
    assert [a.name for a in height.axis_info] == ["Geodetic latitude", "Geodetic longitude", "Ellipsoidal height"]
