"""CRSs and transformers from EPSG codes of the bundled registry."""

import math
import os
import subprocess
import sys

import pytest

import tervane
from grid_files import write_ntv2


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


# Equality is what decides whether coordinates need transforming at all:
# CRSs that give different coordinates must not compare equal.
ZONE33_TMERC = "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +type=crs"


@pytest.mark.parametrize(
    "x, y, equal",
    [
        (32633, 32634, False),  # UTM zones 6 degrees apart
        (32633, 32733, False),  # north and south
        (32633, ZONE33_TMERC, True),  # a zone and its Transverse Mercator
        (32633, "+proj=utm +zone=33 +datum=WGS84 +units=us-ft +type=crs", False),
        (2263, 32118, False),  # New York Long Island in US feet and in metres
        (4326, "+proj=longlat +datum=WGS84 +type=crs", True),
        (4326, 4979, False),  # 2D and 3D
        (4807, "+proj=longlat +ellps=clrk80ign +pm=paris +towgs84=-168,-60,320 +type=crs", False),  # grads
        (4326, 4258, False),
        (5703, 5701, False),  # NAVD88 height and ODN height
        (5703, 5703, True),
        (5714, 5715, False),  # height and depth above the same datum
        (5703, 6360, False),  # metres and US feet
        (5498, 5498, True),
        (5498, 7405, False),  # compound CRSs
        (3857, 3395, False),
    ],
)
def test_equality_tells_crss_apart(x, y, equal):
    assert (tervane.CRS(x) == tervane.CRS(y)) == equal
    assert (tervane.CRS(y) != tervane.CRS(x)) != equal


@pytest.mark.parametrize(
    "code", [27700, 32633, 2154, 3857, 3035, 28992, 3031, 5703, 7405, 4269, 2263, 26917, 6360, 5715, 8713]
)
def test_code_equals_its_wkt(code):
    crs = tervane.CRS(code)
    assert crs == tervane.CRS(crs.to_wkt()) == tervane.CRS(crs.to_wkt("WKT1_GDAL"))


US_FOOT = 0.3048006096012192


@pytest.mark.parametrize(
    "source, target, height, expected",
    [
        (5703, 6360, 10.0, 10.0 / US_FOOT),  # NAVD88 height in metres and in US feet
        (6360, 5703, 10.0, 10.0 * US_FOOT),
        (5714, 5715, 10.0, -10.0),  # MSL height and depth
        (5715, 5714, 10.0, -10.0),
        (5498, 6360, 10.0, 10.0 / US_FOOT),  # a compound CRS's height to a vertical CRS
        (5498, 8713, 10.0, 10.0 / US_FOOT),  # and to a compound CRS in US feet
        (8713, 6360, 10.0, 10.0),
    ],
)
@pytest.mark.parametrize("version", [None, "WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
def test_heights_change_unit_and_direction_from_codes_and_their_wkt(source, target, height, expected, version):
    def crs(code):
        c = tervane.CRS(code)
        return c if version is None else tervane.CRS(c.to_wkt(version))

    t = tervane.Transformer.from_crs(crs(source), crs(target), always_xy=True)
    # A point in Arkansas: longitude and latitude, or its Arkansas South (ftUS) grid coordinates.
    x, y = (1161685.419, 1979833.401) if source == 8713 else (-92.5, 34.5)
    there = t.transform(x, y, height)
    assert there[2] == pytest.approx(expected, abs=1e-9)
    assert t.transform(*there, direction="INVERSE")[2] == pytest.approx(height, abs=1e-9)


def test_ellipsoid_reports_defining_figures():
    wgs = tervane.CRS(4326).ellipsoid
    assert wgs.inverse_flattening == 298.257223563
    assert wgs.semi_major_metre == 6378137.0
    airy = tervane.CRS(27700).ellipsoid
    assert airy.inverse_flattening == 299.3249646
    assert airy.inverse_flattening == tervane.CRS(tervane.CRS(27700).to_wkt()).ellipsoid.inverse_flattening
    assert repr(airy) == 'Ellipsoid(name="airy", semi_major_metre=6377563.396, inverse_flattening=299.3249646)'
    assert tervane.CRS(4229).ellipsoid.inverse_flattening == 298.3
    sphere = tervane.CRS("+proj=longlat +R=6371000 +type=crs").ellipsoid
    assert (sphere.semi_major_metre, sphere.inverse_flattening, sphere.semi_minor_metre) == (6371000, math.inf, 6371000)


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
    # Every one of them has an area of use in the registry, vertical CRSs too.
    west, south, east, north = crs.area_of_use[:4]
    assert -180 <= west <= 180 and -90 <= south < north <= 90


@pytest.mark.parametrize(
    "text",
    [
        "EPSG:999999",  # no such code
        "EPSG:32767",  # reserved, never in the dataset
        "EPSG:0",
        "EPSG:4294967295",
        "EPSG:6326",  # a datum's code, not a CRS's
        "EPSG:1241",  # a transformation's
        "EPSG:43a6",
        "EPSG:",
        "EPSG: ",
        "EPSG:4326.0",
        "EPSG:4326'--",
        "EPSG:4326;DROP TABLE usage",
        "EPSG:-4326",
        "EPSG:-0",
        "EPSG:99999999999999999999",
        "EPSG:\uff14\uff13\uff12\uff16",  # full-width digits
        "EPSG:4326\0",
        "EPSG:" + "9" * 5000,
    ],
)
def test_bad_codes_are_crs_errors(text):
    with pytest.raises(tervane.CRSError):
        tervane.CRS(text)
    with pytest.raises(tervane.CRSError):
        tervane.Transformer.from_crs("EPSG:4326", text)
    with pytest.raises(tervane.CRSError):
        tervane.Transformer.from_crs(text, "EPSG:4326")


@pytest.mark.parametrize(
    "code, tokens",
    [
        (27700, "+lat_0=49 +lon_0=-2 +k_0=0.9996012717 +x_0=400000 +y_0=-100000 "),
        (3413, "+lat_0=90 +lon_0=-45 +lat_ts=70 "),
        (2263, "+lon_0=-74 +lat_1=41.03333333333333 +lat_2=40.666666666666664 +x_0=300000 +y_0=0 +units=us-ft "),
        (27572, "+lat_0=46.8 +lon_0=0 +lat_1=46.8 "),
    ],
)
def test_round_parameters_stay_round(code, tokens):
    # Degrees, grads and US survey feet as EPSG gives them, without last-bit
    # noise (49, not 48.99999999999996).
    assert tokens in tervane.CRS(f"EPSG:{code}").to_proj4()


def test_unmapped_projection_method_is_a_crs_error():
    # Transverse Mercator Zoned Grid System and Tunisia Mining Grid: no
    # projection mapping.
    for code in ["EPSG:32600", "EPSG:22300"]:
        with pytest.raises(tervane.CRSError):
            tervane.CRS(code)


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
        # ED50 to WGS 84 (28), EPSG 1633, position vector: the most accurate
        # of the ED50 transformations whose extent holds Madrid.
        ("EPSG:4230", "EPSG:4326", (40.4, -3.7), (6378388.0, 297.0), (6378137.0, 298.257223563),
         (-131.0, -100.3, -163.4), (-1.244, -0.020, -1.144), 9.39, 1e-8),
        # NAD27 to WGS 84 (6), EPSG 1175, geocentric translations: the most
        # accurate NAD27 transformation whose extent holds Kansas (Clarke
        # 1866, given by its axes).
        ("EPSG:4267", "EPSG:4326", (38.5, -98.0), (6378206.4, 6378206.4 / (6378206.4 - 6356583.8)),
         (6378137.0, 298.257223563), (-8.0, 159.0, 175.0), (0.0, 0.0, 0.0), 0.0, 1e-8),
        # NAD27 to NAD83 without NADCON grids: through WGS 84, with the NAD27
        # leg of each point's region and NAD83 to WGS 84 (1), EPSG 1188, all
        # zero: NAD27 to WGS 84 (6) in Kansas, (7) in mainland Alaska, and
        # (89), EPSG 7698, coordinate frame, in Panama, which no NAD83 leg
        # reaches.
        ("EPSG:4267", "EPSG:4269", (38.5, -98.0), (6378206.4, 6378206.4 / (6378206.4 - 6356583.8)),
         (6378137.0, 298.257222101), (-8.0, 159.0, 175.0), (0.0, 0.0, 0.0), 0.0, 1e-8),
        ("EPSG:4267", "EPSG:4269", (64.8, -147.7), (6378206.4, 6378206.4 / (6378206.4 - 6356583.8)),
         (6378137.0, 298.257222101), (-5.0, 135.0, 172.0), (0.0, 0.0, 0.0), 0.0, 1e-8),
        ("EPSG:4267", "EPSG:4269", (9.0, -79.5), (6378206.4, 6378206.4 / (6378206.4 - 6356583.8)),
         (6378137.0, 298.257222101), (-32.384136, 180.409046, 120.844258), (-2.154585, -0.149878, 0.574291),
         8.104916, 1e-8),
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
    # NTF (Paris) to NTF: the same datum, longitudes counted from Paris (and
    # NTF (Paris) in grads: 52 grads are 46.8 degrees).
    t = tervane.Transformer.from_crs("EPSG:4807", "EPSG:4275")
    lat, lon = t.transform(52.0, 0.0)
    assert lat == pytest.approx(46.8, abs=1e-12)
    assert lon == pytest.approx(2.33722917, abs=1e-10)


def test_axes_in_grads_take_and_give_grads():
    # What the CRS says its axes are in is what the transformer takes and
    # gives; radians=True still means radians.
    ntf_paris = tervane.CRS("EPSG:4807")
    assert [a.unit_name for a in ntf_paris.axis_info] == ["grad", "grad"]
    t = tervane.Transformer.from_crs("EPSG:4275", "EPSG:4807")
    lat, lon = t.transform(46.8, 2.33722917 + 0.9)
    assert lat == pytest.approx(52.0, abs=1e-10)
    assert lon == pytest.approx(1.0, abs=1e-8)
    assert t.transform(52.0, 1.0, direction="INVERSE") == pytest.approx((46.8, 2.33722917 + 0.9), abs=1e-8)
    in_radians = t.transform(math.radians(46.8), math.radians(2.33722917 + 0.9), radians=True)
    assert in_radians == pytest.approx((math.radians(46.8), math.radians(0.9)), abs=1e-12)


def test_axis_order_comes_from_the_registry():
    lonlat = tervane.CRS("EPSG:7035")  # RGSPM06 (lon-lat)
    assert [a.direction for a in lonlat.axis_info] == ["east", "north"]
    t = tervane.Transformer.from_crs("EPSG:4326", "EPSG:7035")
    assert t.transform(46.8, 2.0) == pytest.approx((2.0, 46.8), abs=1e-9)
    height = tervane.CRS("EPSG:4979")
    assert [a.name for a in height.axis_info] == ["Geodetic latitude", "Geodetic longitude", "Ellipsoidal height"]


def _nad27_to_nad83(lat, lon, grid_dir):
    env = dict(os.environ)
    for name in ("PROJ_DATA", "PROJ_LIB", "XDG_DATA_HOME", "HOME"):
        env.pop(name, None)
    env["PROJ_DATA"] = str(grid_dir)
    code = (
        "import tervane\n"
        "t = tervane.Transformer.from_crs('EPSG:4267', 'EPSG:4269')\n"
        f"print(*t.transform({lat!r}, {lon!r}))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return tuple(float(v) for v in done.stdout.split())


def test_grid_candidates_need_their_files(tmp_path):
    # NAD27 to NAD83 (4), EPSG 1313, shifts by the NTv2 grid NTv2_0.gsb.
    # Without it in the grid search directories that candidate is skipped and
    # the shift comes from Helmert transformations through WGS 84; with a
    # (hand-made) file of that name it carries the points it covers.
    empty = tmp_path / "empty"
    empty.mkdir()
    with_grid = tmp_path / "grids"
    with_grid.mkdir()
    write_ntv2(with_grid / "NTv2_0.gsb", 45.0, 46.0, -76.0, -75.0, 0.25, dlat=0.3, dlon=-1.2)

    lat, lon = 45.5, -75.5
    shifted = _nad27_to_nad83(lat, lon, with_grid)
    assert shifted[0] == pytest.approx(lat + 0.3 / 3600.0, abs=1e-9)
    assert shifted[1] == pytest.approx(lon - 1.2 / 3600.0, abs=1e-9)

    without = _nad27_to_nad83(lat, lon, empty)
    assert without != pytest.approx(shifted, abs=1e-7)
    assert abs(without[0] - lat) < 0.01 and abs(without[1] - lon) < 0.01


def test_a_grid_that_comes_and_goes_is_seen_by_each_new_transformer(tmp_path):
    # Transformers built again in one process are built from what the grid
    # directories hold then: the grid put in place after a first build is
    # used by the next, and its removal is seen too.
    grid_dir = tmp_path / "grids"
    grid_dir.mkdir()
    spare = tmp_path / "spare.gsb"
    write_ntv2(spare, 45.0, 46.0, -76.0, -75.0, 0.25, dlat=0.3, dlon=-1.2)
    env = dict(os.environ)
    for name in ("PROJ_DATA", "PROJ_LIB", "XDG_DATA_HOME", "HOME"):
        env.pop(name, None)
    env["PROJ_DATA"] = str(grid_dir)
    code = (
        "import os, shutil, sys, tervane\n"
        "def run():\n"
        "    t = tervane.Transformer.from_crs('EPSG:4267', 'EPSG:4269')\n"
        "    return t.transform(45.5, -75.5)\n"
        "first = run()\n"
        "shutil.copy(sys.argv[1], os.path.join(sys.argv[2], 'NTv2_0.gsb'))\n"
        "placed = run()\n"
        "os.remove(os.path.join(sys.argv[2], 'NTv2_0.gsb'))\n"
        "print(*first, *placed, *run())\n"
    )
    done = subprocess.run([sys.executable, "-c", code, str(spare), str(grid_dir)], env=env,
                          capture_output=True, text=True, check=True)
    values = [float(v) for v in done.stdout.split()]
    first, placed, removed = values[0:2], values[2:4], values[4:6]
    assert placed == pytest.approx([45.5 + 0.3 / 3600.0, -75.5 - 1.2 / 3600.0], abs=1e-9)
    assert first != pytest.approx(placed, abs=1e-7)
    assert removed == first


def _dms(d, m, s):
    return d + m / 60 + s / 3600


# IOGP's worked examples and published definitions, reached by EPSG code:
# similarity (5166), affine parametric in feet to metres (10087),
# geographic offsets (1891), longitude rotations from Ferro whose offset is
# written as -17.4 in packed degrees-minutes-seconds (1884, 3895).
@pytest.mark.parametrize(
    "source, target, point, expected, tolerance",
    [
        ("EPSG:23031", "EPSG:25831", (300000.0, 4500000.0), (299905.060, 4499796.515), 1e-3),
        ("EPSG:24100", "EPSG:24200", (553900.0, 482500.0), (251190.497, 175146.067), 1e-3),
        ("EPSG:4120", "EPSG:4121", (_dms(38, 8, 36.565), _dms(23, 48, 16.235)),
         (_dms(38, 8, 30.705), _dms(23, 48, 16.515)), 1e-9),
        ("EPSG:4818", "EPSG:4156", (49.5, 32.0), (49.5, 32.0 - _dms(17, 40, 0)), 1e-12),
        ("EPSG:4805", "EPSG:4312", (47.0, 30.0), (47.0, 30.0 - _dms(17, 40, 0)), 1e-12),
    ],
)
def test_grid_free_methods_by_code(source, target, point, expected, tolerance):
    t = tervane.Transformer.from_crs(source, target)
    out = t.transform(*point)
    assert out[0] == pytest.approx(expected[0], abs=tolerance)
    assert out[1] == pytest.approx(expected[1], abs=tolerance)
    back = t.transform(*out, direction="INVERSE")
    assert back[0] == pytest.approx(point[0], abs=tolerance)
    assert back[1] == pytest.approx(point[1], abs=tolerance)


def test_time_specific_coordinate_frame_rotation_turns_the_frame():
    # PZ-90 to PZ-90.02 (7702): rz = -130 milliarc-seconds in the
    # coordinate-frame sense, scale -0.22 ppm, as IOGP's formula applies it.
    x, y, z = 2845455.0, 2160422.0, 5265313.0
    rz = -0.130 * math.pi / 648000
    m = 1 - 0.22e-6
    expected = (-1.07 + m * (x + rz * y), -0.03 + m * (-rz * x + y), 0.02 + m * z)
    out = tervane.Transformer.from_crs("EPSG:4922", "EPSG:7677").transform(x, y, z)
    for got, want in zip(out, expected):
        assert got == pytest.approx(want, abs=1e-4)


def test_chain_through_a_longitude_rotation_matches_its_greenwich_datum():
    # MGI (Ferro) to WGS 84 runs MGI (Ferro) to MGI, a longitude rotation of
    # 17 degrees 40 minutes, then MGI to WGS 84: the point on MGI carries it
    # to the same place.
    via_ferro = tervane.Transformer.from_crs("EPSG:4805", "EPSG:4326").transform(47.0, 30.0)
    direct = tervane.Transformer.from_crs("EPSG:4312", "EPSG:4326").transform(47.0, 30.0 - _dms(17, 40, 0))
    assert via_ferro == pytest.approx(direct, abs=1e-9)
    assert abs(via_ferro[0] - 47.0) > 1e-5  # a datum shift, not only the meridian


# IOGP's worked examples of the polynomial methods, by EPSG code: the
# reversible polynomial ED50 to ED87 (15753) both ways, its reverse with
# the coefficients' signs changed; the complex polynomials RD to ED50 / UTM
# 31N (1044, or the equally accurate 1046, within 5 cm of it) and Belgian
# Lambert 72 to ED50 / UTM 31N (1048); Madrid 1870 (Madrid) to ED50, north
# zone (1027), whose longitude is from the Madrid meridian.
@pytest.mark.parametrize(
    "source, target, point, expected, tolerance",
    [
        ("EPSG:4230", "EPSG:4231", (52.508333333, 2.0), (52.508333333 - 3.12958e-6, 2.0 + 9.80126e-6), 2e-10),
        ("EPSG:4231", "EPSG:4230", (52.5083301944, 2.0000098055),
         (52.5083301944 + 3.12957e-6, 2.0000098055 - 9.80124e-6), 2e-10),
        ("EPSG:28992", "EPSG:23031", (200000.0, 500000.0), (707155.557, 5819663.128), 0.05),
        ("EPSG:31300", "EPSG:23031", (200000.0, 100000.0), (647737.377, 5564124.227), 6e-4),
        ("EPSG:4903", "EPSG:4230", (42.647992, 3.659603), (_dms(42, 38, 56.82), -_dms(0, 1, 35.97)), 0.006 / 3600),
    ],
)
def test_polynomials_by_code(source, target, point, expected, tolerance):
    out = tervane.Transformer.from_crs(source, target).transform(*point)
    assert out[0] == pytest.approx(expected[0], abs=tolerance)
    assert out[1] == pytest.approx(expected[1], abs=tolerance)


def test_general_polynomial_between_grids_of_other_axis_orders():
    # Viti Levu Grid (north, then east, in links) to Fiji Map Grid (east,
    # north, metres), 15950: U and V are the northing and the easting times
    # 1e-6, and each target ordinate continues the source's along the same
    # direction, as the dataset's coefficients expect (they take that
    # offset out again through -1/mS).
    east, north = 1000000.0, 800000.0
    u, v = north * 1e-6, east * 1e-6
    expected = (
        east + 1811328.51 - 874.49 * u - 798796.49 * v + 39.11 * u * u - 1.53 * u * v - 42.86 * v * v,
        north + 3747242.86 - 798796.55 * u + 886.6 * v - 1.25 * u * u - 90.72 * u * v - 2.03 * v * v,
    )
    t = tervane.Transformer.from_crs("EPSG:3140", "EPSG:3460")
    out = t.transform(east, north)
    assert out == pytest.approx(expected, abs=1e-3)
    # The datums' own route through WGS 84 (accurate to a few metres)
    # comes to the same place.
    lat, lon = tervane.Transformer.from_crs("EPSG:3140", "EPSG:4326").transform(east, north)
    via = tervane.Transformer.from_crs("EPSG:4326", "EPSG:3460").transform(lat, lon)
    assert math.hypot(out[0] - via[0], out[1] - via[1]) < 10.0
    # Run backwards, the one-way polynomial is solved by iteration.
    assert t.transform(*out, direction="INVERSE") == pytest.approx((east, north), abs=1e-6)


def test_general_polynomial_scales_its_offsets():
    # TM75 to ETRS89 (1041), degree 6: at the evaluation point 53.5 N 7.7 W
    # only A0 and B0 remain, in arc-seconds (mT = 3600).
    t = tervane.Transformer.from_crs("EPSG:4300", "EPSG:4258")
    assert t.transform(53.5, -7.7) == pytest.approx((53.5 + 0.763 / 3600, -7.7 - 2.81 / 3600), abs=1e-11)
    out = t.transform(54.5, -6.0)
    # The datums are some tens of metres apart.
    assert 0 < abs(out[0] - 54.5) < 2e-3 and 0 < abs(out[1] + 6.0) < 2e-3
    assert t.transform(*out, direction="INVERSE") == pytest.approx((54.5, -6.0), abs=1e-10)
