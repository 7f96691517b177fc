"""Every public callable and argument: values that mean nothing or do not fit.

The table is generated: each parameter has a kind, each kind a list of bad
values with the error they must give, and every callable is tried with one
bad value at a time, its other arguments good. An error names its argument
(or, for a CRS argument, says what a CRS argument may be, in the module's
fixed texts). Hostile objects (hostile_roads.py) run in a subprocess so that
a crash fails the test instead of ending the run.
"""

import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import tervane as tv

T = tv.Transformer.from_crs(4326, 3857, always_xy=True)
WGS84 = tv.CRS(4326)
NAN, INF = math.nan, math.inf
HUGE = 10**400
EXPECTED_CRS = "expected a CRS, an EPSG integer code, or a CRS string (EPSG:NNNN / PROJ / WKT)"


def named(arg):
    return f"'{arg}'"


def TABLES(axis):
    """Arrays of other than one dimension where a sequence of numbers is
    read: 2-D and 3-D, contiguous or not, NumPy arrays or memoryviews, and
    a list of arrays, are refused with the module's message, not the error
    of converting a row to a float."""
    text = [f"{axis} must be"]
    return [(np.zeros((2, 1)), tv.ProjError, text), (np.zeros((1, 1, 1)), tv.ProjError, text),
            (np.zeros((3, 4))[:, ::2], tv.ProjError, text), (memoryview(np.zeros((2, 2))), tv.ProjError, text),
            (np.zeros((2, 2), dtype=np.int32), tv.ProjError, text), ([np.zeros(2)], tv.ProjError, text),
            ([np.zeros(1)], tv.ProjError, text)]


# kind: [(bad value, error class, texts its message holds; None = the
# argument's name in quotes)]
BAD = {
    "float": [("1", TypeError, None), (None, TypeError, None), (b"1", TypeError, None), ([1.0], TypeError, None),
              (HUGE, OverflowError, None), (-HUGE, OverflowError, None)],
    "bool": [(1, TypeError, None), (None, TypeError, None), ("True", TypeError, None), (1.0, TypeError, None),
             (np.bool_(True), TypeError, None)],
    "direction": [(1, TypeError, None), (b"FORWARD", TypeError, None), ("\ud800", tv.ProjError, None),
                  ("FORWARD\udfff", tv.ProjError, None), ("sideways", tv.ProjError, ["invalid direction"])],
    "wkt version": [(1, TypeError, None), ("\ud800", ValueError, None), ("WKT3", ValueError, ["WKT version"])],
    "authority": [(1, TypeError, None), ("EPSG\ud800", ValueError, None)],
    "pipeline": [(1, TypeError, None), (None, TypeError, None), (b"+proj=merc", TypeError, None),
                 ("+proj=merc \ud800", tv.ProjError, None)],
    "crs text": [(1, TypeError, None), (None, TypeError, None), (b"EPSG:4326", TypeError, None),
                 ("+proj=longlat \ud800", tv.CRSError, None), ("EPSG:4326\udc80", tv.CRSError, None)],
    "crs": [("EPSG:4326\ud800", tv.CRSError, None), ("\ud800", tv.CRSError, None),
            (4326.0, tv.CRSError, [EXPECTED_CRS]), (-1, tv.CRSError, ["EPSG code -1 is out of range"]),
            (2**32, tv.CRSError, ["EPSG code 4294967296 is out of range"]),
            (HUGE, tv.CRSError, ["EPSG code of more than 20 digits is out of range"]),
            (np.float64(4326), tv.CRSError, [EXPECTED_CRS]), ([4326], tv.CRSError, [EXPECTED_CRS]),
            ("", tv.CRSError, ["empty CRS string"]), ("EPSG:x", tv.CRSError, ["invalid EPSG code"])],
    "epsg code": [(-1, OverflowError, None), (2**32, OverflowError, None), (HUGE, OverflowError, None),
                  (np.int64(-1), OverflowError, None), (4326.0, TypeError, None), ("4326", TypeError, None),
                  (None, TypeError, None)],
    "int32": [(2**31, OverflowError, None), (-(2**31) - 1, OverflowError, None), (np.int64(2**40), OverflowError, None),
              (70.0, TypeError, None), ("70", TypeError, None), (None, TypeError, None)],
    "area": [([0.0, 0.0, 1.0, 1.0], TypeError, None), ((0.0, 0.0, 1.0), TypeError, None),
             (("a", 0.0, 1.0, 1.0), TypeError, ["'area_of_interest' west"]),
             ((0.0, HUGE, 1.0, 1.0), OverflowError, ["'area_of_interest' south"]),
             ((NAN, 0.0, 1.0, 1.0), tv.ProjError, ["area_of_interest west", "NaN"]),
             ((0.0, 0.0, INF, 1.0), tv.ProjError, ["area_of_interest east", "inf"]),
             ((0.0, 0.0, 1.0, -INF), tv.ProjError, ["area_of_interest north", "-inf"]),
             ((0.0, -91.0, 1.0, 1.0), tv.ProjError, ["area_of_interest south", "-91"]),
             ((0.0, 0.0, 1.0, 90.5), tv.ProjError, ["area_of_interest north", "90.5"]),
             ((-181.0, 0.0, 1.0, 1.0), tv.ProjError, ["area_of_interest west", "-181"]),
             ((0.0, 0.0, 180.25, 1.0), tv.ProjError, ["area_of_interest east", "180.25"]),
             ((0.0, 50.0, 1.0, 40.0), tv.ProjError, ["area_of_interest south", "north", "50 > 40"])],
    "points": [("12", TypeError, None), (5, TypeError, None), ([(1.0, "a")], TypeError, None),
               ([(1.0, HUGE)], OverflowError, None), (iter([(1.0, 2.0)]), TypeError, None),
               ([1.0, 2.0], TypeError, None)],
    "coords": [("12", TypeError, None), (5, TypeError, None), ([[1.0, 2.0]], TypeError, None),
               ([(1.0,)], TypeError, None), ([(1.0, "a")], TypeError, None), ([(1.0, HUGE)], OverflowError, None),
               (iter([(1.0, 2.0)]), TypeError, None)],
    "coordinate": [((1.0, 2.0, 0.0), TypeError, None), (None, TypeError, None),
                   (tv.Coordinate.__new__(tv.Coordinate), TypeError, ["'coord'", "not initialized"])],
    "x array": [("12", tv.ProjError, ["x must be"]), (["a"], tv.ProjError, ["x must be"]),
                (object(), tv.ProjError, ["x must be"]), ([HUGE], OverflowError, None)] + TABLES("x"),
    "y array": [("12", tv.ProjError, ["y must be"]), (["a"], tv.ProjError, ["y must be"]),
                (1.0, tv.ProjError, ["y must be"]), ([0.0, HUGE], OverflowError, ["'yy' item 1"]),
                (np.array(1.0), tv.ProjError, ["y must be"])] + TABLES("y"),
    "z array": [("z", tv.ProjError, ["z must be"]), (1.0, tv.ProjError, ["z must be"]),
                ([HUGE], OverflowError, None)] + TABLES("z"),
    "x scalar": [(HUGE, OverflowError, None)],
    "z scalar": [("z", TypeError, None), (HUGE, OverflowError, None)],
}

# A public callable: its parameters (name, kind, a good value) and how it is
# called with them as keywords.
OPTIONS = [("direction", "direction", None), ("radians", "bool", False), ("errcheck", "bool", False)]
CALLABLES = {
    "Transformer": (tv.Transformer, [("from_crs", "crs", 4326), ("to_crs", "crs", 3857),
                                     ("always_xy", "bool", False), ("area_of_interest", "area", None)]),
    "Transformer.from_crs": (tv.Transformer.from_crs, [("crs_from", "crs", 4326), ("crs_to", "crs", 3857),
                                                       ("always_xy", "bool", False), ("area_of_interest", "area", None)]),
    "Transformer.from_pipeline": (tv.Transformer.from_pipeline, [("pipeline", "pipeline", "+proj=merc")]),
    "transform, scalar road": (T.transform, [("xx", "x scalar", 1.0), ("yy", "x scalar", 1.0), ("zz", "z scalar", 0.0)]
                               + OPTIONS),
    "transform, array road": (T.transform, [("xx", "x array", [1.0]), ("yy", "y array", [1.0]),
                                            ("zz", "z array", [0.0])] + OPTIONS),
    "itransform": (T.itransform, [("points", "points", [(1.0, 2.0)])] + OPTIONS),
    "transform_many": (T.transform_many, [("coords", "coords", [(1.0, 2.0)])] + OPTIONS),
    "transform_point": (T.transform_point, [("x", "float", 1.0), ("y", "float", 1.0)] + OPTIONS),
    "transform_xyz": (T.transform_xyz, [("x", "float", 1.0), ("y", "float", 1.0), ("z", "float", 1.0)] + OPTIONS),
    "transform_coordinate": (T.transform_coordinate, [("coord", "coordinate", tv.Coordinate(1, 2))] + OPTIONS),
    "Coordinate": (tv.Coordinate, [("x", "float", 1.0), ("y", "float", 1.0), ("z", "float", 0.0)]),
    "CRS": (tv.CRS, [("definition", "crs", 4326)]),
    "CRS.from_epsg": (tv.CRS.from_epsg, [("code", "epsg code", 4326)]),
    "CRS.from_proj4": (tv.CRS.from_proj4, [("proj_string", "crs text", "+proj=longlat +type=crs")]),
    "CRS.from_wkt": (tv.CRS.from_wkt, [("wkt", "crs text", WGS84.to_wkt())]),
    "CRS.from_string": (tv.CRS.from_string, [("value", "crs text", "EPSG:4326")]),
    "CRS.from_user_input": (tv.CRS.from_user_input, [("value", "crs", 4326)]),
    "CRS.to_epsg": (WGS84.to_epsg, [("min_confidence", "int32", 70)]),
    "CRS.to_authority": (WGS84.to_authority, [("auth_name", "authority", None), ("min_confidence", "int32", 70)]),
    "CRS.to_wkt": (WGS84.to_wkt, [("version", "wkt version", None), ("pretty", "bool", False)]),
    "CRS.to_proj4": (WGS84.to_proj4, []),
    "Transformer.version": (tv.Transformer.version, []),
    "Coordinate.as_tuple": (tv.Coordinate(1, 2).as_tuple, []),
}


def _label(value):
    try:
        return repr(value)[:40]
    except TypeError:
        return type(value).__name__


def _cases():
    for name, (call, params) in CALLABLES.items():
        good = {p: v for p, _, v in params}
        for param, kind, _ in params:
            for bad, error, texts in BAD[kind]:
                yield pytest.param(call, {**good, param: bad}, error, texts or [named(param)],
                                   id=f"{name}-{param}-{_label(bad)}")


@pytest.mark.parametrize("call, kwargs, error, texts", list(_cases()))
def test_a_value_that_does_not_fit_is_refused_by_name(call, kwargs, error, texts):
    with pytest.raises(error) as info:
        call(**kwargs)
    message = str(info.value)
    for text in texts:
        assert text in message, message


@pytest.mark.parametrize("name", list(CALLABLES))
def test_an_unknown_keyword_is_named(name):
    call, params = CALLABLES[name]
    good = {p: v for p, _, v in params}
    for bogus in ("bogus", "\ud800"):
        with pytest.raises(TypeError, match=re.escape(repr(bogus))):
            call(**good, **{bogus: 1})
    # Also with every positional slot filled.
    if params and name not in ("transform, scalar road", "transform, array road"):
        with pytest.raises(TypeError, match="'bogus'"):
            call(*good.values(), bogus=1)


@pytest.mark.parametrize("attr", ["x", "y", "z"])
def test_coordinate_assignment_names_the_attribute(attr):
    c = tv.Coordinate(1, 2, 3)
    for bad, error in [("1", TypeError), (None, TypeError), (HUGE, OverflowError), (-HUGE, OverflowError)]:
        with pytest.raises(error, match=f"'{attr}'"):
            setattr(c, attr, bad)
    assert c.as_tuple_xyz() == (1.0, 2.0, 3.0)


def test_the_report_examples_name_what_is_wrong():
    with pytest.raises(TypeError, match="'bogus'"):
        tv.CRS(4326, bogus=1)
    with pytest.raises(TypeError, match="'bogus'"):
        tv.Coordinate(1, 2, 3, bogus=1)
    with pytest.raises(TypeError, match="'bogus'"):
        tv.Transformer(4326, 3857, True, None, bogus=1)
    with pytest.raises(OverflowError, match=r"^transform_point\(\) argument 'x': int too large to convert to float$"):
        T.transform_point(10**400, 50.0)
    with pytest.raises(tv.CRSError, match=r"^from_wkt\(\) argument 'wkt' cannot be encoded as UTF-8: "
                                          r"it holds a lone surrogate \(U\+D800\) at position 14$"):
        tv.CRS.from_wkt("+proj=longlat \ud800")
    with pytest.raises(tv.CRSError, match=r"^CRS\(\) argument 'definition' cannot be encoded as UTF-8"):
        tv.CRS("EPSG:4326\ud800")
    with pytest.raises(TypeError, match="not initialized"):
        T.transform_coordinate(tv.Coordinate.__new__(tv.Coordinate))
    # Too many positional arguments are still counted as such.
    with pytest.raises(TypeError, match="at most 1 positional"):
        tv.CRS(4326, 3857)


def test_the_callers_exceptions_pass_through_every_road():
    class Boom(Exception):
        pass

    for exc in (Boom("mine"), KeyboardInterrupt("mine"), MemoryError("mine"), TypeError("mine")):
        class Raises:
            def __float__(self):
                raise exc

        roads = [
            lambda v: T.transform(v, 1.0),
            lambda v: T.transform(1.0, 1.0, v),
            lambda v: T.transform([v], [1.0]),
            lambda v: T.transform([1.0], [v]),
            lambda v: T.transform([1.0], [1.0], [v]),
            lambda v: T.itransform([(v, 1.0)]),
            lambda v: T.itransform([[1.0, 1.0, v]]),
            lambda v: T.transform_many([(1.0, v)]),
            lambda v: T.transform_point(v, 1.0),
            lambda v: T.transform_xyz(1.0, 1.0, v),
            lambda v: tv.Coordinate(v, 1.0),
            lambda v: setattr(tv.Coordinate(1.0, 1.0), "z", v),
            lambda v: tv.Transformer(4326, 3857, False, (v, 0.0, 1.0, 1.0)),
        ]
        for road in roads:
            with pytest.raises(type(exc)) as info:
                road(Raises())
            assert info.value is exc


def test_numpy_integers_are_integers():
    for code in (np.int64(4326), np.int32(4326), np.uint32(4326), np.uint16(4326), np.array(4326)):
        assert tv.CRS(code) == tv.CRS(4326)
        assert str(tv.CRS.from_epsg(code)) == "EPSG:4326"
        assert str(tv.CRS.from_user_input(code)) == "EPSG:4326"
    t = tv.Transformer.from_crs(np.int64(4326), np.int64(3857), always_xy=True)
    assert t.transform(10.0, 50.0) == T.transform(10.0, 50.0)
    assert repr(tv.Transformer(np.int16(4326), np.int64(3857))) == repr(tv.Transformer(4326, 3857))
    geo = tv.CRS("+proj=longlat +datum=WGS84 +type=crs")
    assert geo.to_epsg(min_confidence=np.int64(70)) == geo.to_epsg(min_confidence=70)
    assert geo.to_authority(min_confidence=np.int8(70)) == geo.to_authority(min_confidence=70)
    # bool and float stay as they were: True is the integer 1, a float is no code.
    with pytest.raises(tv.CRSError, match=re.escape(EXPECTED_CRS)):
        tv.CRS(np.float64(4326.0))
    assert _same_failure(lambda: tv.CRS(True), lambda: tv.CRS(1))
    with pytest.raises(TypeError):
        geo.to_epsg(min_confidence=70.0)


def _same_failure(a, b):
    outcomes = []
    for call in (a, b):
        try:
            outcomes.append(("ok", str(call())))
        except Exception as e:  # noqa: BLE001
            outcomes.append((type(e), str(e)))
    return outcomes[0] == outcomes[1]


def test_hostile_objects_never_crash_the_interpreter():
    script = os.path.join(os.path.dirname(__file__), "hostile_roads.py")
    # The debug allocator overwrites freed memory, so that a read of a freed
    # item fails at once instead of finding its old value.
    env = {**os.environ, "PYTHONMALLOC": "debug"}
    run = subprocess.run([sys.executable, script], capture_output=True, text=True, timeout=600, env=env)
    lines = run.stdout.splitlines()
    last_case = next((line for line in reversed(lines) if line.startswith("CASE")), "before the first case")
    assert run.returncode >= 0, f"crashed (signal {-run.returncode}) in {last_case}\n{run.stderr[-2000:]}"
    failures = [line for line in lines if line.startswith("FAIL")]
    assert not failures, "\n".join(failures)
    assert lines and lines[-1].startswith("DONE"), f"{run.returncode}: {run.stderr[-2000:]}"
    assert run.returncode == 0
