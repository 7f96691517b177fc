"""Hostile objects through every road of the module that reads a Python object.

Run as a script (test_argument_checks.py does, in a subprocess, so that a
crash fails that test and not the whole run). Each case prints its name
before it runs, so output that stops short names the case that crashed; a
case whose outcome is not allowed prints a line starting with FAIL. The last
line is "DONE" and the number of cases.

The hostile values sit where a number is read: items that empty, grow or
replace the sequence holding them while they are converted, conversions that
raise the caller's own exceptions (KeyboardInterrupt and MemoryError among
them), a __float__ or __index__ that returns no number, and an integer too
large for a float. The hostile containers raise from __getitem__, __len__ or
__iter__, or lie about their length.
"""

import sys

import tervane as tv


class Boom(Exception):
    pass


class Ctx:
    target = []  # the list that a hostile item changes
    filler = 0.5  # what it puts there


def _empty():
    Ctx.target.clear()


def _grow():
    Ctx.target.extend([Ctx.filler] * 1000)


def _replace():
    # The old items, the one converting included, lose their last holder.
    Ctx.target[:] = [Ctx.filler] * len(Ctx.target)


class Acts:
    """A number whose first conversion runs `act`; 1.0, or 4326 as an index."""

    def __init__(self, act):
        self.act = act

    def _run(self):
        act, self.act = self.act, None
        if act:
            act()

    def __float__(self):
        self._run()
        return 1.0

    def __index__(self):
        self._run()
        return 4326


class Raises:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc

    def __index__(self):
        raise self.exc


class IndexOnly:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


class NoNumber:
    def __float__(self):
        return "1.0"

    def __index__(self):
        return "4326"


BOOM = Boom("the caller's own")
INTERRUPT = KeyboardInterrupt("the caller's own")
NO_MEMORY = MemoryError("the caller's own")

# name, maker, expectation: "any" (a result or an ordinary exception),
# "same" (exactly the exception given), "type" (TypeError), "overflow" (the
# road's own error for an integer too large).
VALUES = [
    ("empties its sequence", lambda: Acts(_empty), "any"),
    ("grows its sequence", lambda: Acts(_grow), "any"),
    ("replaces its sequence's items", lambda: Acts(_replace), "any"),
    ("raises its own exception", lambda: Raises(BOOM), ("same", BOOM)),
    ("raises KeyboardInterrupt", lambda: Raises(INTERRUPT), ("same", INTERRUPT)),
    ("raises MemoryError", lambda: Raises(NO_MEMORY), ("same", NO_MEMORY)),
    ("has __index__ alone, which raises", lambda: IndexOnly(BOOM), ("same", BOOM)),
    ("converts to no number", NoNumber, "type"),
    ("is an int too large for a float", lambda: 10**400, "overflow"),
]


class GetitemRaises:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        raise BOOM


class LenRaises:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        raise BOOM

    def __getitem__(self, i):
        return self.items[i]


class IterRaises(LenRaises):
    def __len__(self):
        return len(self.items)

    def __iter__(self):
        raise BOOM


class LenLies(LenRaises):
    def __len__(self):
        return 1000


class ListIterRaises(list):
    def __iter__(self):
        raise BOOM


CONTAINERS = [
    ("__getitem__ raises", GetitemRaises, ("same", BOOM)),
    ("__len__ raises", LenRaises, ("same", BOOM)),
    ("__iter__ raises", IterRaises, ("same", BOOM)),
    ("__len__ lies", LenLies, "any"),
    ("a list whose __iter__ raises", ListIterRaises, ("same", BOOM)),
]

T = tv.Transformer.from_crs(4326, 3857, always_xy=True)
WGS84 = tv.CRS(4326)


def _in(target, filler):
    Ctx.target, Ctx.filler = target, filler
    return target


# Roads that read a sequence: (name, argument, call(value, wrap)); `wrap`
# turns the list the road builds into the container under test.
SEQUENCE_ROADS = [
    ("transform xx", "xx", lambda v, wrap: T.transform(wrap(_in([v, 0.0], 0.5)), [0.0, 0.0])),
    ("transform yy", "yy", lambda v, wrap: T.transform([0.0, 0.0], wrap(_in([v, 0.0], 0.5)))),
    ("transform zz", "zz", lambda v, wrap: T.transform([0.0, 0.0], [0.0, 0.0], wrap(_in([v, 0.0], 0.5)))),
    ("itransform points", "points", lambda v, wrap: T.itransform(wrap(_in([(v, 0.0), (0.0, 0.0)], (0.5, 0.5))))),
    ("itransform a point", "points", lambda v, wrap: T.itransform([wrap(_in([v, 0.0], 0.5)), (0.0, 0.0)])),
    ("itransform a 3D point", "points", lambda v, wrap: T.itransform([wrap(_in([0.0, 0.0, v], 0.5))])),
    ("transform_many coords", "coords", lambda v, wrap: T.transform_many(wrap(_in([(v, 0.0), (0.0, 0.0)], (0.5, 0.5))))),
    ("transform_many a tuple's second item", "coords",
     lambda v, wrap: T.transform_many(wrap(_in([(0.0, v), (0.0, 0.0)], (0.5, 0.5))))),
]


def _dummy():
    return _in([0.0], 0.5)


def _set_y(v):
    c = tv.Coordinate(0.0, 0.0)
    c.y = v
    return c


# Roads that read one number: (name, argument, call(value), what an int too
# large gives: the error class and a text that its message holds).
VALUE_ROADS = [
    ("transform scalar xx", "xx", lambda v: T.transform(v, 0.0)),
    ("transform scalar zz", "zz", lambda v: T.transform(0.0, 0.0, v)),
    ("transform_point x", "x", lambda v: T.transform_point(v, 0.0)),
    ("transform_xyz z", "z", lambda v: T.transform_xyz(0.0, 0.0, v)),
    ("Coordinate x", "x", lambda v: tv.Coordinate(v, 0.0)),
    ("Coordinate.y assigned", "y", _set_y),
    ("Transformer area_of_interest", "area_of_interest",
     lambda v: tv.Transformer(4326, 3857, False, (v, -10.0, 10.0, 10.0))),
    ("from_crs area_of_interest", "area_of_interest",
     lambda v: tv.Transformer.from_crs(4326, 3857, area_of_interest=(0.0, -10.0, 10.0, v))),
    ("CRS definition", None, lambda v: tv.CRS(v)),
    ("from_user_input value", None, lambda v: tv.CRS.from_user_input(v)),
    ("from_crs crs_to", None, lambda v: tv.Transformer.from_crs(4326, v)),
    ("from_epsg code", "code", lambda v: tv.CRS.from_epsg(v)),
    ("to_epsg min_confidence", "min_confidence", lambda v: WGS84.to_epsg(v)),
]


def check(name, expect, arg, call):
    print("CASE", name, flush=True)
    try:
        result = call()
    except BaseException as e:  # noqa: B036 -- the caller's KeyboardInterrupt is the point
        outcome = e
    else:
        outcome = None
    problem = None
    if isinstance(outcome, (SystemError, RuntimeError)):
        problem = f"internal fault {outcome!r}"
    elif isinstance(expect, tuple):
        if outcome is not expect[1]:
            problem = f"{outcome!r} in place of the caller's {expect[1]!r}"
    elif expect == "type":
        if not isinstance(outcome, TypeError):
            problem = f"{outcome!r} in place of a TypeError"
    elif expect == "overflow":
        if arg is None:
            # A CRS argument: an integer beyond the codes is no CRS.
            if not isinstance(outcome, tv.CRSError) or "is out of range" not in str(outcome):
                problem = f"{outcome!r} in place of the out-of-range code's text"
        elif not isinstance(outcome, OverflowError) or f"'{arg}'" not in str(outcome):
            problem = f"{outcome!r} does not name {arg!r}"
    elif outcome is not None and not isinstance(outcome, Exception):
        problem = f"{outcome!r} escaped"
    if outcome is None and expect != "any":
        problem = f"gave {result!r}"
    if problem:
        print("FAIL", name, "--", problem, flush=True)
        return False
    return True


def cases():
    """Every case: (name, expectation, argument, call)."""
    out = []
    for road, arg, call in SEQUENCE_ROADS:
        for what, make, expect in VALUES:
            out.append((f"{road} / an item that {what}", expect, arg,
                        lambda call=call, make=make: call(make(), lambda seq: seq)))
        for what, wrap, expect in CONTAINERS:
            out.append((f"{road} / a sequence whose {what}", expect, arg,
                        lambda call=call, wrap=wrap: call(0.25, wrap)))
    for road, arg, call in VALUE_ROADS:
        for what, make, expect in VALUES:
            out.append((f"{road} / a value that {what}", expect, arg,
                        lambda call=call, make=make: (_dummy(), call(make()))[1]))
    # The examples of the report that crashed the interpreter.
    seq = []

    class E:
        def __float__(self):
            seq.clear()
            return 1.0

    def many():
        seq[:] = [(E(), 2), (0, 0)]
        return T.transform_many(seq)

    def points():
        seq[:] = [(E(), 0.0), (0.0, 0.0)]
        return T.itransform(seq)

    out.append(("transform_many, the report's example", "any", "coords", many))
    out.append(("itransform, the report's example", "any", "points", points))
    return out


def main(which=None):
    all_cases = cases()
    chosen = [all_cases[int(i)] for i in which] if which else all_cases
    failures = sum(not check(*case) for case in chosen)
    print("DONE", len(chosen), "cases", failures, "failures", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
