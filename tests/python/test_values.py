import inspect
import math

import pytest

import tervane


def test_coordinate_construction_and_repr():
    c = tervane.Coordinate(1, 2.5)
    assert (c.x, c.y, c.z) == (1.0, 2.5, 0.0)
    assert all(type(v) is float for v in (c.x, c.y, c.z))
    assert repr(c) == "Coordinate(x=1, y=2.5, z=0)"
    assert repr(tervane.Coordinate(-0.0, 1e21, 1e-7)) == (
        "Coordinate(x=-0, y=1000000000000000000000, z=0.0000001)"
    )
    assert repr(tervane.Coordinate(math.nan, math.inf, -math.inf)) == "Coordinate(x=NaN, y=inf, z=-inf)"
    # The fewest digits that read back, written out in full: not the digits
    # of the binary value.
    assert repr(tervane.Coordinate(1e23, 1.5e300, -123456789012345680000.0)) == (
        "Coordinate(x=1" + "0" * 23 + ", y=15" + "0" * 299 + ", z=-12345678901234568" + "0" * 4 + ")"
    )
    assert tervane.Coordinate(x=1, y=2, z=3).as_tuple_xyz() == (1.0, 2.0, 3.0)
    assert tervane.Coordinate(1, 2, 3).as_tuple() == (1.0, 2.0)


@pytest.mark.parametrize(
    "args, kwargs",
    [(("a", 1), {}), ((1,), {}), ((1, 2, 3, 4), {}), ((1, 2), {"w": 1}), ((1,), {"x": 2})],
)
def test_coordinate_bad_arguments(args, kwargs):
    with pytest.raises(TypeError):
        tervane.Coordinate(*args, **kwargs)


def test_coordinate_assignment():
    c = tervane.Coordinate(1, 2)
    c.z = 7
    c.x = True
    assert c.as_tuple_xyz() == (1.0, 2.0, 7.0)
    with pytest.raises(TypeError, match="'x'"):
        c.x = "3"
    assert c.x == 1.0
    with pytest.raises(AttributeError):
        del c.y


def test_coordinate_equality_and_hashing():
    a, b = tervane.Coordinate(1, 2, 3), tervane.Coordinate(1.0, 2.0, 3.0)
    assert a == b and not (a != b)
    assert tervane.Coordinate(0.0, 0, 0) == tervane.Coordinate(-0.0, 0, 0)
    nan = tervane.Coordinate(math.nan, 0)
    assert nan != nan
    assert a != (1.0, 2.0, 3.0)
    assert not (a == (1.0, 2.0, 3.0))
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)


def test_classes_without_constructor():
    with pytest.raises(TypeError):
        tervane.AxisInfo()
    with pytest.raises(TypeError):
        tervane.Ellipsoid()


def test_uninitialised_objects_are_refused():
    c = tervane.Coordinate.__new__(tervane.Coordinate)
    with pytest.raises(TypeError):
        c.as_tuple()
    t = tervane.Transformer.__new__(tervane.Transformer)
    with pytest.raises(TypeError):
        t.transform_point(1, 2)
    crs = tervane.CRS.__new__(tervane.CRS)
    with pytest.raises(TypeError):
        crs.to_wkt()
    # The value classes have no constructor; one made anyway has no value.
    for cls, fields in [(tervane.AxisInfo, ["name", "abbrev", "direction", "unit_name", "unit_conversion_factor"]),
                        (tervane.Ellipsoid, ["name", "semi_major_metre", "semi_minor_metre", "inverse_flattening"])]:
        v = cls.__new__(cls)
        for use in [repr, str] + [lambda v, f=f: getattr(v, f) for f in fields]:
            with pytest.raises(TypeError, match="not initialized"):
                use(v)


def test_text_signatures():
    sig = lambda f: str(inspect.signature(f))
    assert sig(tervane.Coordinate) == "(x, y, z=0.0)"
    assert sig(tervane.Coordinate.as_tuple) == "(self, /)"
    assert sig(tervane.Transformer) == "(from_crs, to_crs, always_xy=False, area_of_interest=None)"
    T = tervane.Transformer
    assert sig(T.transform) == "(self, /, xx, yy, zz=None, *, direction=None, radians=False, errcheck=False)"
    assert sig(T.itransform) == "(self, /, points, direction=None, radians=False, errcheck=False)"
    assert sig(T.transform_many) == "(self, /, coords, direction=None, radians=False, errcheck=False)"
    assert sig(T.transform_point) == "(self, /, x, y, direction=None, radians=False, errcheck=False)"
    assert sig(T.transform_xyz) == "(self, /, x, y, z, direction=None, radians=False, errcheck=False)"
    assert sig(T.transform_coordinate) == "(self, /, coord, direction=None, radians=False, errcheck=False)"
    assert sig(T.from_pipeline) == "(pipeline)"
    assert sig(T.from_crs) == "(crs_from, crs_to, always_xy=False, area_of_interest=None)"
    assert sig(T.version) == "()"
