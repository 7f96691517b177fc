import array
import math
import subprocess
import sys
import threading

import numpy as np
import pytest

import tervane

UTM32 = "+proj=utm +zone=32 +ellps=WGS84"
# 52 N on the central meridian of zone 32: 0.9996 times the meridian arc.
NORTHING_52 = 5761038.212590415


@pytest.fixture(scope="module")
def utm():
    return tervane.Transformer.from_pipeline(UTM32)


def test_pipeline_transformer_properties(utm):
    assert repr(utm) == 'Transformer.from_pipeline("+proj=utm +zone=32 +ellps=WGS84")'
    assert utm.source_crs is None and utm.target_crs is None
    assert utm.always_xy is False
    assert utm.area_of_interest is None
    assert tervane.Transformer.version() == tervane.__version__ == "0.1.3"
    quoted = tervane.Transformer.from_pipeline('+proj=utm +zone=32 +ellps=WGS84 +title="a \\"b\\""')
    assert repr(quoted) == r'Transformer.from_pipeline("+proj=utm +zone=32 +ellps=WGS84 +title=\"a \\\"b\\\"\"")'


def test_bad_pipelines_raise_proj_error_not_crs_error():
    for text in ["", "+proj=nosuch", "+proj=pipeline", "+proj=utm +zone=61", "garbage =+ ="]:
        with pytest.raises(tervane.ProjError) as info:
            tervane.Transformer.from_pipeline(text)
        assert not isinstance(info.value, tervane.CRSError)
    with pytest.raises(tervane.ProjError, match="^missing required operation parameter$"):
        tervane.Transformer.from_pipeline("+proj=pipeline")
    with pytest.raises(TypeError):
        tervane.Transformer.from_pipeline(b"+proj=utm")


def test_crs_pair_constructor_keywords():
    geo, utm = "+proj=longlat +datum=WGS84 +type=crs", "+proj=utm +zone=32 +datum=WGS84 +type=crs"
    assert tervane.Transformer.from_crs(crs_from=geo, crs_to=utm).transform(52, 9)[0] == pytest.approx(500000)
    with pytest.raises(TypeError):
        tervane.Transformer(crs_from=geo, crs_to=utm)
    with pytest.raises(TypeError):
        tervane.Transformer(geo, utm, always_xy=1)


def test_scalar_calls_and_degrees_on_the_angular_side(utm):
    x, y = utm.transform(9, 52)
    assert x == pytest.approx(500000, abs=1e-6)
    assert y == pytest.approx(NORTHING_52, abs=1e-6)
    assert utm.transform_point(9, 52) == (x, y)
    assert utm.transform(9, 52, 7.5) == (x, y, 7.5)
    assert utm.transform_xyz(9, 52, 7.5) == (x, y, 7.5)
    lon, lat = utm.transform(x, y, direction="inverse")
    assert (lon, lat) == pytest.approx((9, 52), abs=1e-12)
    rx, ry = utm.transform(math.radians(9), math.radians(52), radians=True)
    assert (rx, ry) == pytest.approx((x, y), abs=1e-9)
    # An inverted step takes metres when run forwards.
    inv = tervane.Transformer.from_pipeline(UTM32 + " +inv")
    assert inv.transform(x, y) == pytest.approx((9, 52), abs=1e-12)


def test_directions(utm):
    for d in ["forward", "FORWARD", "Forward"]:
        assert utm.transform_point(9, 52, d) == utm.transform_point(9, 52)
    for d in ["ident", "IDENTITY", "Ident"]:
        assert utm.transform_point(1.5, -2.25, d) == (1.5, -2.25)
        assert utm.transform(1.5, -2.25, 3.0, direction=d) == (1.5, -2.25, 3.0)
    assert utm.transform_point(500000, NORTHING_52, "Inverse") == pytest.approx((9, 52), abs=1e-12)
    with pytest.raises(tervane.ProjError) as info:
        utm.transform_point(1, 2, "sideways")
    assert str(info.value) == "invalid direction \"SIDEWAYS\"; expected 'FORWARD', 'INVERSE', or 'IDENT'"
    with pytest.raises(tervane.ProjError, match='" FORWARD"'):
        utm.transform(1, 2, direction=" forward")
    # The direction is checked before the coordinates.
    with pytest.raises(tervane.ProjError, match="invalid direction"):
        utm.transform("x", "y", direction="up")


def test_array_road_accepts_array_likes(utm):
    lons, lats = [9.0, 10.0, 8.5], [52.0, 47.0, 60.0]
    want = utm.transform(lons, lats)
    assert isinstance(want, tuple) and all(isinstance(v, list) for v in want)
    for conv in (tuple, lambda v: array.array("d", v), lambda v: memoryview(array.array("d", v)),
                 np.array, lambda v: np.array(v, dtype=np.float32).astype(np.float64),
                 lambda v: np.array(v)[::1]):
        assert utm.transform(conv(lons), conv(lats)) == want
    ints = utm.transform(np.array([9, 10]), np.array([52, 47]))
    assert ints[0][:2] == want[0][:2]
    strided = np.array([9.0, 0.0, 10.0, 0.0])[::2]
    assert utm.transform(strided, np.array([52.0, 47.0]))[1] == want[1][:2]
    assert utm.transform([], []) == ([], [])
    x3 = utm.transform(lons, lats, [1.0, 2.0, 3.0])
    assert len(x3) == 3 and x3[2] == [1.0, 2.0, 3.0]


def test_array_road_errors(utm):
    cases = [
        ((1.0, [2.0]), {}, "x must be a number or a sequence/array of numbers"),
        (([1.0], 2.0), {}, "y must be a number or a sequence/array of numbers"),
        (("12", [1.0]), {}, "x must be a number or a sequence/array of numbers"),
        (([1.0, 2.0, 3.0], [1.0, 2.0]), {}, r"x and y must have equal length \(3 != 2\)"),
        (([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [1.0]), {}, r"z must have the same length as x \(1 != 3\)"),
        (([1.0], [1.0], "z"), {}, "z must be a sequence/array of numbers"),
        ((["a"], [1.0]), {}, "x must be a number or a sequence/array of numbers"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(tervane.ProjError, match=message):
            utm.transform(*args, **kwargs)
    with pytest.raises(TypeError):
        utm.transform(1.0, 2.0, "z")
    with pytest.raises(TypeError):
        utm.transform(1.0, 2.0, None, "FORWARD")  # direction is keyword-only


def test_failed_points_and_errcheck(utm):
    lons, lats = [9.0, 10.0, 9.0], [52.0, 47.0, 95.0]
    xs, ys = utm.transform(lons, lats)
    assert math.isinf(xs[2]) and math.isinf(ys[2])
    assert math.isfinite(xs[0]) and math.isfinite(xs[1])
    with pytest.raises(tervane.ProjError) as info:
        utm.transform(lons, lats, errcheck=True)
    assert str(info.value).startswith("point 2: projection error: ")
    with pytest.raises(tervane.ProjError, match="^projection error: invalid coordinate$"):
        utm.transform_point(9, 95, errcheck=True)
    assert utm.transform_xyz(9, 95, 1.0) == (math.inf, math.inf, math.inf)
    assert utm.transform_point(9, 95) == (math.inf, math.inf)
    nan = utm.transform_point(math.nan, 1.0, "ident")
    assert math.isnan(nan[0])
    with pytest.raises(tervane.ProjError, match="^transformed coordinate is not finite$"):
        utm.transform_point(math.nan, 1.0, "ident", errcheck=True)


def test_failed_points_of_a_split_crs_batch():
    # Large enough to be split over several threads; two points out of the
    # domain, in different parts, one of them beyond the first part.
    t = tervane.Transformer.from_crs(4326, 3857, always_xy=True)
    n = 100_000
    lon = np.linspace(-170.0, 170.0, n)
    lat = np.linspace(-80.0, 80.0, n)
    lat[70_000] = 95.0
    lat[90_000] = math.nan
    z = np.arange(n, dtype=float)
    xs, ys, zs = t.transform(lon, lat, z)
    for i in (70_000, 90_000):
        assert (xs[i], ys[i], zs[i]) == (math.inf, math.inf, math.inf)
    for i in (0, 69_999, 70_001, n - 1):
        assert (xs[i], ys[i], zs[i]) == t.transform_xyz(lon[i], lat[i], z[i])
    with pytest.raises(tervane.ProjError, match="^point 70000: projection error: "):
        t.transform(lon, lat, z, errcheck=True)
    with pytest.raises(tervane.ProjError, match="^point 70000: projection error: "):
        t.transform(lon, lat, errcheck=True)


def test_itransform_and_transform_many(utm):
    pts = [(9.0, 52.0), (10.0, 47.0)]
    out = utm.itransform(pts)
    assert out == list(zip(*utm.transform([9.0, 10.0], [52.0, 47.0])))
    assert utm.itransform([[9.0, 52.0, 3.0]]) [0][2] == 3.0
    assert utm.itransform([]) == []
    assert utm.transform_many(pts) == out
    assert utm.transform_many([]) == []
    with pytest.raises(tervane.ProjError, match=r"^point 1 has 2 coordinates; expected 3$"):
        utm.itransform([(1, 2, 3), (1, 2)])
    with pytest.raises(tervane.ProjError, match=r"^each point must have 2 or 3 coordinates, got 1$"):
        utm.itransform([(1,)])
    for bad in ("12", [[1.0, 2.0]], (p for p in pts)):
        with pytest.raises(TypeError):
            utm.transform_many(bad)
    with pytest.raises(TypeError):
        utm.itransform("12")
    with pytest.raises(TypeError):
        utm.itransform(p for p in pts)
    with pytest.raises(tervane.ProjError, match="^point 1: projection error"):
        utm.itransform([(9.0, 52.0), (9.0, 95.0)], errcheck=True)


def test_transform_coordinate_keeps_its_argument(utm):
    c = tervane.Coordinate(9, 52, 12.5)
    out = utm.transform_coordinate(c)
    assert isinstance(out, tervane.Coordinate) and out is not c
    assert (c.x, c.y, c.z) == (9.0, 52.0, 12.5)
    assert out.z == 12.5 and out.x == pytest.approx(500000, abs=1e-6)
    with pytest.raises(TypeError):
        utm.transform_coordinate((9, 52, 0))


def test_argument_types(utm):
    assert utm.transform_point(True, 52) == utm.transform_point(1.0, 52)
    with pytest.raises(TypeError):
        utm.transform_point(9, 52, radians=1)
    with pytest.raises(TypeError):
        utm.transform_point(9, 52, errcheck=None)
    with pytest.raises(TypeError):
        utm.transform_point(9)
    with pytest.raises(TypeError):
        utm.transform_point(9, 52, bogus=1)
    with pytest.raises(TypeError):
        utm.transform_point("9", 52)


def test_round_trip_of_a_million_points_from_numpy(utm):
    rng = np.random.default_rng(7)
    lon = rng.uniform(6.0, 12.0, 1_000_000)
    lat = rng.uniform(-80.0, 84.0, 1_000_000)
    x, y = utm.transform(lon, lat)
    back_lon, back_lat = utm.transform(np.array(x), np.array(y), direction="INVERSE")
    assert np.max(np.abs(np.array(back_lon) - lon)) < 1e-9
    assert np.max(np.abs(np.array(back_lat) - lat)) < 1e-9


def test_threads_share_one_transformer(utm):
    rng = np.random.default_rng(3)
    lon = rng.uniform(6.0, 12.0, 20_000)
    lat = rng.uniform(-60.0, 60.0, 20_000)
    want = utm.transform(lon, lat)
    results = [None] * 8

    def work(i):
        results[i] = utm.transform(lon, lat)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == want for r in results)


def test_pipeline_inverted_as_a_whole_takes_and_gives_each_sides_units():
    inverted = tervane.Transformer.from_pipeline("+proj=pipeline +inv +step " + UTM32)
    assert inverted.transform_point(500000, NORTHING_52) == pytest.approx((9, 52), abs=1e-12)
    assert inverted.transform_point(9, 52, direction="INVERSE") == pytest.approx((500000, NORTHING_52), abs=1e-6)
    # The same as inverting the one step, or the whole single operation.
    for text in ("+proj=pipeline +step " + UTM32 + " +inv", UTM32 + " +inv"):
        assert tervane.Transformer.from_pipeline(text).transform_point(500000, NORTHING_52) == pytest.approx(
            (9, 52), abs=1e-12
        )


def test_a_call_without_time_uses_the_steps_reference_epoch():
    helmert = tervane.Transformer.from_pipeline("+proj=helmert +x=0.5 +dx=0.01 +t_epoch=2010")
    assert helmert.transform(0, 0, 0) == (0.5, 0.0, 0.0)
    assert helmert.transform([0.0], [0.0], [0.0]) == ([0.5], [0.0], [0.0])
    assert helmert.transform_xyz(0.5, 0, 0, direction="INVERSE") == (0.0, 0.0, 0.0)


def test_zero_dimensional_arrays_take_the_scalar_road(utm):
    expected = utm.transform(9.0, 52.0)
    assert utm.transform(np.array(9.0), np.array(52.0)) == expected
    assert utm.transform(np.float64(9.0), np.array(52.0), np.array(0.0)) == expected + (0.0,)
    # One-element arrays stay arrays.
    assert utm.transform(np.array([9.0]), np.array([52.0])) == ([expected[0]], [expected[1]])



def test_geocentric_coordinates_are_taken_x_first():
    # Only a latitude-first geographic side is read and written swapped; a
    # geocentric one is X, Y, Z whatever always_xy says.
    for always_xy in (False, True):
        to_geographic = tervane.Transformer.from_crs("EPSG:4978", "EPSG:4326", always_xy=always_xy)
        lon_lat = to_geographic.transform(0.0, 6378137.0, 0.0)
        assert lon_lat[:2] == pytest.approx((90, 0) if always_xy else (0, 90), abs=1e-9)
        assert to_geographic.transform(*lon_lat, direction="INVERSE") == pytest.approx((0, 6378137, 0), abs=1e-6)
    # ITRF2008 to GDA94 at its reference epoch, from the published parameters.
    itrf_to_gda94 = tervane.Transformer.from_crs("EPSG:5332", "EPSG:4938")
    assert itrf_to_gda94.transform(-3789470.702, 4841770.411, -1690893.950) == pytest.approx(
        (-3789470.7486, 4841770.4862, -1690893.9659), abs=1e-4
    )
    # A compound CRS on a latitude-first geographic CRS stays latitude first.
    assert tervane.Transformer.from_crs("EPSG:9518", "EPSG:4979").transform(52, 9, 0)[:2] == pytest.approx(
        (52, 9), abs=1e-9
    )


def _bound(source_wkt):
    return tervane.CRS(
        "BOUNDCRS[SOURCECRS[" + source_wkt + "],TARGETCRS[" + tervane.CRS(4326).to_wkt() + "],"
        'ABRIDGEDTRANSFORMATION["t",METHOD["Geocentric translations (geog2D domain)"],'
        'PARAMETER["X-axis translation",-87],PARAMETER["Y-axis translation",-98],'
        'PARAMETER["Z-axis translation",-121]]]')


def test_radians_on_every_side_with_a_geographic_horizontal_part():
    C = tervane.CRS
    bound_geo = _bound(C("+proj=longlat +ellps=intl +type=crs").to_wkt())
    compound = C(5498)  # NAD83 + NAVD88 height
    on_bound = C('COMPOUNDCRS["bound + height",' + bound_geo.to_wkt() + "," + C(5703).to_wkt() + "]")
    bound_compound = _bound(compound.to_wkt())
    # (source, target, whether each side takes angles), a point in the
    # source's own axis order.
    cases = [
        (C(4269), compound, True, True),
        (compound, C(4269), True, True),
        (compound, C(32614), True, False),
        (bound_geo, C(4326), True, True),
        (C(4326), bound_geo, True, True),
        (on_bound, C(4326), True, True),
        (C(4326), on_bound, True, True),
        # Heights alone: the horizontal values pass in the other side's unit.
        (bound_compound, C(5703), True, True),
        (C(5703), bound_compound, True, True),
    ]
    rad = math.radians
    for source, target, source_angles, target_angles in cases:
        t = tervane.Transformer(source, target)
        deg = t.transform(40.0, -100.0, 10.0)
        given = (rad(40.0), rad(-100.0)) if source_angles else (40.0, -100.0)
        want = (rad(deg[0]), rad(deg[1])) if target_angles else deg[:2]
        got = t.transform(*given, 10.0, radians=True)
        assert got == pytest.approx((*want, deg[2]), rel=1e-12, abs=1e-12), (source.name, target.name)
        # And the other way.
        back_deg = t.transform(*deg, direction="INVERSE")
        back_want = (rad(back_deg[0]), rad(back_deg[1])) if source_angles else back_deg[:2]
        back = t.transform(*got, direction="INVERSE", radians=True)
        assert back == pytest.approx((*back_want, back_deg[2]), rel=1e-12, abs=1e-12), (source.name, target.name)


def test_a_second_init_is_refused_even_under_a_running_batch():
    crs = tervane.CRS(4326)
    with pytest.raises(TypeError):
        crs.__init__(3857)
    assert str(crs) == "EPSG:4326" and crs == tervane.CRS(4326)

    t = tervane.Transformer(4326, 32632)
    n = 2_000_000
    lat = np.linspace(40.0, 60.0, n)
    lon = np.linspace(6.0, 12.0, n)
    alone = t.transform(lat, lon)
    result = []
    started = threading.Event()

    def batch():
        started.set()
        result.append(t.transform(lat, lon))

    worker = threading.Thread(target=batch)
    worker.start()
    started.wait()
    attempts = 0
    while worker.is_alive() or attempts == 0:
        with pytest.raises(TypeError):
            t.__init__(4326, 3857)
        attempts += 1
    worker.join()
    assert result[0] == alone
    assert "32632" in repr(t)
    assert t.transform(52.0, 9.0) == pytest.approx((500000.0, 5761038.212590415), abs=1e-6)


# Two threads initialise one object; the first one's argument waits in its
# conversion while the second finishes and starts a batch on the object.
RACING_INITS = r"""
import threading
import numpy as np
import tervane as tv

entered, go = threading.Event(), threading.Event()

class Slow:
    def __init__(self, value):
        self.value = value
    def __float__(self):
        entered.set()
        go.wait()
        return self.value
    __index__ = __float__

def race(obj, first_init, second_init):
    outcome = []
    def first():
        try:
            first_init()
            outcome.append("initialised")
        except TypeError as e:
            outcome.append(str(e))
    a = threading.Thread(target=first)
    a.start()
    entered.wait()
    second_init()
    return a, outcome

t = tv.Transformer.__new__(tv.Transformer)
a, outcome = race(t, lambda: t.__init__(4326, 32632, False, (Slow(-180.0), -90.0, 180.0, 90.0)),
                  lambda: t.__init__(4326, 3857))
n = 2_000_000
lat, lon = np.linspace(-80.0, 80.0, n), np.linspace(-170.0, 170.0, n)
want = tv.Transformer(4326, 3857).transform(lat, lon)
result, started = [], threading.Event()
def batch():
    started.set()
    result.append(t.transform(lat, lon))
b = threading.Thread(target=batch)
b.start()
started.wait()
go.set()
a.join()
b.join()
assert outcome == ["Transformer object is already initialized"], outcome
assert repr(t) == 'Transformer(from_crs="EPSG:4326", to_crs="EPSG:3857", always_xy=False)', repr(t)
assert result[0] == want, "the batch ran on another transformer"

entered.clear()
go.clear()
crs = tv.CRS.__new__(tv.CRS)
a, outcome = race(crs, lambda: crs.__init__(Slow(32632)), lambda: crs.__init__(3857))
go.set()
a.join()
assert outcome == ["CRS object is already initialized"], outcome
assert str(crs) == "EPSG:3857", str(crs)
print("OK")
"""


def test_an_init_whose_argument_waits_cannot_replace_a_built_one():
    run = subprocess.run([sys.executable, "-c", RACING_INITS], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0 and run.stdout.strip() == "OK", (run.returncode, run.stderr[-3000:])
