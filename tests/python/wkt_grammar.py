"""A validator of WKT texts: the CRS grammars of ISO 19162:2015 (WKT2_2015) and
ISO 19162:2019 (WKT2_2019), and of the OGC 01-009 grammar (WKT1), written from
their published BNF and not from the library's writer.

`validate(text, version)` returns the list of faults it finds (empty for a
valid text); version is "WKT2_2015", "WKT2_2019" or "WKT1". Each fault is a
short text: where (a path of keywords) and what.

What the grammars leave to the text of the standards and is checked here too:
the number of AXIS elements a CS announces, the kinds of CRS a compound CRS
joins (a horizontal CRS, geographic 2D or projected, then a vertical one), a
BBOX within the globe, and numbers that a reader can take (no "inf", no
"nan": the lexical grammar has no such number).

Two extensions are accepted and counted rather than refused, because the
library documents them for projections that have no EPSG method: a
PARAMETER of a conversion without a value (a PROJ flag) or with a quoted
text as its value (a PROJ text option), in the three versions. WKT1 is the
grammar of OGC 01-009 with the AXIS elements of a geographic 3D CRS (three
AXIS in a GEOGCS), which that grammar cannot say otherwise.
"""

import re

__all__ = ["validate", "parse", "element_end", "Element", "EXTENSIONS"]

# Faults and extensions met by the last calls, for the counts of a report.
EXTENSIONS = {"flag parameter": 0, "text parameter": 0}

NUMBER = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


class Element:
    __slots__ = ("keyword", "args")

    def __init__(self, keyword, args):
        self.keyword = keyword
        self.args = args

    @property
    def key(self):
        return self.keyword.upper()

    def __repr__(self):
        return f"{self.keyword}[{len(self.args)}]"


class Quoted(str):
    pass


class Number(float):
    def __new__(cls, text):
        obj = float.__new__(cls, text)
        obj.text = text
        return obj


class Word(str):
    pass


class WktSyntaxError(Exception):
    pass


def element_end(text, start):
    """The index just after the element whose keyword starts at `start` (its
    closing bracket matched, brackets in quoted texts aside)."""
    depth, quoted = 0, False
    for i in range(text.index("[", start), len(text)):
        c = text[i]
        if c == '"':
            quoted = not quoted
        elif not quoted and c == "[":
            depth += 1
        elif not quoted and c == "]":
            depth -= 1
            if depth == 0:
                return i + 1
    raise WktSyntaxError("unbalanced brackets")


def parse(text):
    """The text's one root element; WktSyntaxError when it is no WKT."""
    pos = 0
    n = len(text)

    def skip():
        nonlocal pos
        while pos < n and text[pos] in " \t\r\n":
            pos += 1

    def value():
        nonlocal pos
        skip()
        if pos >= n:
            raise WktSyntaxError("text ends inside an element")
        c = text[pos]
        if c == '"':
            out = []
            pos += 1
            while True:
                end = text.find('"', pos)
                if end < 0:
                    raise WktSyntaxError("unterminated quoted text")
                out.append(text[pos:end])
                if end + 1 < n and text[end + 1] == '"':
                    out.append('"')
                    pos = end + 2
                    continue
                pos = end + 1
                return Quoted("".join(out))
        m = NUMBER.match(text, pos)
        if m and (m.end() >= n or not (text[m.end()].isalnum() or text[m.end()] in "_.")):
            pos = m.end()
            return Number(m.group())
        m = WORD.match(text, pos)
        if not m:
            raise WktSyntaxError(f"unexpected {text[pos:pos + 12]!r}")
        pos = m.end()
        skip()
        if pos < n and text[pos] in "[(":
            return element(m.group())
        return Word(m.group())

    def element(keyword):
        nonlocal pos
        close = "]" if text[pos] == "[" else ")"
        pos += 1
        args = []
        while True:
            args.append(value())
            skip()
            if pos < n and text[pos] == ",":
                pos += 1
                continue
            if pos < n and text[pos] == close:
                pos += 1
                return Element(keyword, args)
            raise WktSyntaxError(f"expected ',' or '{close}' in {keyword} at {text[pos:pos + 12]!r}")

    skip()
    m = WORD.match(text, pos)
    if not m:
        raise WktSyntaxError("no keyword at the start")
    pos = m.end()
    skip()
    if pos >= n or text[pos] not in "[(":
        raise WktSyntaxError("no element at the start")
    root = element(m.group())
    skip()
    if pos != n:
        raise WktSyntaxError("text after the root element")
    return root


# --- The checker -----------------------------------------------------------------


class Checker:
    def __init__(self, version):
        self.version = version
        self.v2015 = version == "WKT2_2015"
        self.v2019 = version == "WKT2_2019"
        self.faults = []

    def fault(self, path, what):
        self.faults.append(f"{'/'.join(path)}: {what}")

    # An element's arguments read one after the other.
    class Args:
        def __init__(self, checker, element, path):
            self.c = checker
            self.e = element
            self.path = path + [element.keyword]
            self.i = 0

        def peek(self):
            return self.e.args[self.i] if self.i < len(self.e.args) else None

        def take(self):
            v = self.peek()
            self.i += 1
            return v

        def quoted(self, what):
            v = self.take()
            if not isinstance(v, Quoted):
                self.c.fault(self.path, f"{what} is not a quoted text: {v!r}")
            return v

        def number(self, what, positive=False, non_negative=False):
            v = self.take()
            if not isinstance(v, Number):
                self.c.fault(self.path, f"{what} is not a number: {v!r}")
                return None
            if positive and not v > 0:
                self.c.fault(self.path, f"{what} is not positive: {v.text}")
            if non_negative and not v >= 0:
                self.c.fault(self.path, f"{what} is negative: {v.text}")
            return v

        def word(self, what, allowed):
            v = self.take()
            if not isinstance(v, Word) or v.lower() not in {a.lower() for a in allowed}:
                self.c.fault(self.path, f"{what} is not one of the allowed words: {v!r}")
            return v

        def element(self, keywords):
            """The next argument when it is an element with one of the keywords."""
            v = self.peek()
            if isinstance(v, Element) and v.key in keywords:
                self.i += 1
                return v
            return None

        def elements(self, keywords):
            out = []
            while (e := self.element(keywords)) is not None:
                out.append(e)
            return out

        def end(self):
            if self.i < len(self.e.args):
                rest = ", ".join(repr(a) for a in self.e.args[self.i:])
                self.c.fault(self.path, f"not allowed here: {rest}")

    def args(self, element, path):
        return Checker.Args(self, element, path)

    # --- Shared pieces ---

    def identifier(self, e, path):
        a = self.args(e, path)
        a.quoted("authority")
        code = a.take()
        if not isinstance(code, (Number, Quoted)):
            self.fault(a.path, f"code is neither a number nor a quoted text: {code!r}")
        version = a.peek()
        if isinstance(version, (Number, Quoted)):
            a.take()
        a.element({"CITATION"})
        a.element({"URI"})
        a.end()

    def ids(self, a):
        for e in a.elements({"ID"}):
            self.identifier(e, a.path)

    def unit(self, e, path, kind):
        a = self.args(e, path)
        a.quoted("unit name")
        if kind == "time" and not isinstance(a.peek(), Number):
            pass  # a calendar unit has no factor
        else:
            a.number("conversion factor", positive=True)
        self.ids(a)
        a.end()

    UNIT_KEYWORDS = {
        "length": {"LENGTHUNIT", "UNIT"},
        "angle": {"ANGLEUNIT", "UNIT"},
        "scale": {"SCALEUNIT", "UNIT"},
        "time": {"TIMEUNIT", "TEMPORALQUANTITY", "UNIT"},
        "parametric": {"PARAMETRICUNIT", "UNIT"},
    }

    def optional_unit(self, a, kinds):
        keywords = set().union(*(self.UNIT_KEYWORDS[k] for k in kinds))
        e = a.element(keywords)
        if e is not None:
            kind = next((k for k in kinds if e.key in self.UNIT_KEYWORDS[k] and e.key != "UNIT"), kinds[0])
            self.unit(e, a.path, kind)
        return e

    def ellipsoid(self, e, path):
        a = self.args(e, path)
        a.quoted("ellipsoid name")
        a.number("semi-major axis", positive=True)
        a.number("inverse flattening", non_negative=True)
        self.optional_unit(a, ["length"])
        self.ids(a)
        a.end()

    def prime_meridian(self, e, path):
        a = self.args(e, path)
        a.quoted("prime meridian name")
        a.number("longitude")
        self.optional_unit(a, ["angle"])
        self.ids(a)
        a.end()

    def geodetic_datum(self, e, path):
        a = self.args(e, path)
        a.quoted("datum name")
        ell = a.element({"ELLIPSOID", "SPHEROID"})
        if ell is None:
            self.fault(a.path, "no ELLIPSOID")
        else:
            self.ellipsoid(ell, a.path)
        anchor = a.element({"ANCHOR"})
        if anchor is not None:
            self.text_element(anchor, a.path)
        if self.v2019 and (epoch := a.element({"ANCHOREPOCH"})) is not None:
            self.number_element(epoch, a.path)
        self.ids(a)
        a.end()

    def ensemble(self, e, path, geodetic):
        if not self.v2019:
            self.fault(path, "ENSEMBLE is not in this grammar")
            return
        a = self.args(e, path)
        a.quoted("ensemble name")
        members = a.elements({"MEMBER"})
        if not members:
            self.fault(a.path, "no MEMBER")
        for m in members:
            ma = self.args(m, a.path)
            ma.quoted("member name")
            self.ids(ma)
            ma.end()
        ell = a.element({"ELLIPSOID", "SPHEROID"})
        if geodetic and ell is None:
            self.fault(a.path, "a geodetic ensemble without ELLIPSOID")
        if not geodetic and ell is not None:
            self.fault(a.path, "a vertical ensemble with an ELLIPSOID")
        if ell is not None:
            self.ellipsoid(ell, a.path)
        acc = a.element({"ENSEMBLEACCURACY"})
        if acc is None:
            self.fault(a.path, "no ENSEMBLEACCURACY")
        else:
            self.number_element(acc, a.path, non_negative=True)
        self.ids(a)
        a.end()

    def text_element(self, e, path):
        a = self.args(e, path)
        a.quoted(e.keyword.lower())
        a.end()

    def number_element(self, e, path, non_negative=False):
        a = self.args(e, path)
        a.number(e.keyword.lower(), non_negative=non_negative)
        a.end()

    CS_TYPES_2015 = {"affine", "cartesian", "cylindrical", "ellipsoidal", "linear", "parametric", "polar",
                     "spherical", "vertical", "temporal"}
    CS_TYPES_2019 = {"affine", "cartesian", "cylindrical", "ellipsoidal", "linear", "parametric", "polar",
                     "spherical", "vertical", "temporalcount", "temporalmeasure", "ordinal", "temporaldatetime"}
    DIRECTIONS = {
        "north", "northnortheast", "northeast", "eastnortheast", "east", "eastsoutheast", "southeast",
        "southsoutheast", "south", "southsouthwest", "southwest", "westsouthwest", "west", "westnorthwest",
        "northwest", "northnorthwest", "geocentricx", "geocentricy", "geocentricz", "up", "down", "forward",
        "aft", "port", "starboard", "clockwise", "counterclockwise", "columnpositive", "columnnegative",
        "rowpositive", "rownegative", "displayright", "displayleft", "displayup", "displaydown", "future",
        "past", "towards", "awayfrom", "unspecified",
    }

    def coordinate_system(self, a, unit_kinds):
        """CS, its AXIS elements and its unit; the CS type and dimension."""
        cs = a.element({"CS"})
        if cs is None:
            self.fault(a.path, "no CS")
            return None, 0
        ca = self.args(cs, a.path)
        types = self.CS_TYPES_2019 if self.v2019 else self.CS_TYPES_2015
        cs_type = ca.take()
        if not isinstance(cs_type, Word) or cs_type.lower() not in types:
            self.fault(ca.path, f"CS type {cs_type!r} is not in this grammar")
        dim = ca.number("dimension")
        self.ids(ca)
        ca.end()
        axes = a.elements({"AXIS"})
        if dim is not None and len(axes) != int(dim):
            self.fault(a.path, f"CS of dimension {dim.text} with {len(axes)} AXIS")
        for i, ax in enumerate(axes):
            xa = self.args(ax, a.path)
            xa.quoted("axis name")
            d = xa.take()
            if not isinstance(d, Word) or d.lower() not in self.DIRECTIONS:
                self.fault(xa.path, f"axis direction {d!r}")
            if (m := xa.element({"MERIDIAN"})) is not None:
                ma = self.args(m, xa.path)
                ma.number("meridian")
                self.optional_unit(ma, ["angle"])
                ma.end()
            if (b := xa.element({"BEARING"})) is not None:
                self.number_element(b, xa.path)
            order = xa.element({"ORDER"})
            if order is not None:
                oa = self.args(order, xa.path)
                o = oa.number("order")
                if o is not None and (o.text != str(i + 1)):
                    self.fault(oa.path, f"ORDER {o.text} for axis {i + 1}")
                oa.end()
            self.optional_unit(xa, unit_kinds)
            if self.v2019:
                for kw in ("AXISMINVALUE", "AXISMAXVALUE"):
                    if (v := xa.element({kw})) is not None:
                        self.number_element(v, xa.path)
                if (r := xa.element({"RANGEMEANING"})) is not None:
                    ra = self.args(r, xa.path)
                    ra.word("range meaning", ["exact", "wraparound"])
                    ra.end()
            self.ids(xa)
            xa.end()
        self.optional_unit(a, unit_kinds)
        return (cs_type.lower() if isinstance(cs_type, Word) else None), (int(dim) if dim is not None else 0)

    def bbox(self, e, path):
        a = self.args(e, path)
        s = a.number("south")
        w = a.number("west")
        nth = a.number("north")
        east = a.number("east")
        a.end()
        for v, lim, what in ((s, 90, "latitude"), (nth, 90, "latitude"), (w, 180, "longitude"),
                             (east, 180, "longitude")):
            if v is not None and not -lim <= v <= lim:
                self.fault(a.path, f"{what} {v.text} outside the globe")
        if s is not None and nth is not None and s > nth:
            self.fault(a.path, "south of the box north of its north")

    def extents(self, a):
        found = False
        if (e := a.element({"AREA"})) is not None:
            self.text_element(e, a.path)
            found = True
        if (e := a.element({"BBOX"})) is not None:
            self.bbox(e, a.path)
            found = True
        if (e := a.element({"VERTICALEXTENT"})) is not None:
            found = True
        if (e := a.element({"TIMEEXTENT"})) is not None:
            found = True
        return found

    def scope_extent_identifier_remark(self, a):
        if self.v2019:
            for u in a.elements({"USAGE"}):
                ua = self.args(u, a.path)
                scope = ua.element({"SCOPE"})
                if scope is None:
                    self.fault(ua.path, "no SCOPE")
                else:
                    self.text_element(scope, ua.path)
                if not self.extents(ua):
                    self.fault(ua.path, "no extent")
                ua.end()
        else:
            if (e := a.element({"SCOPE"})) is not None:
                self.text_element(e, a.path)
            self.extents(a)
        self.ids(a)
        if (r := a.element({"REMARK"})) is not None:
            self.text_element(r, a.path)
        a.end()

    # --- CRSs ---

    GEODETIC_2015 = {"GEODCRS", "GEODETICCRS"}
    GEODETIC_2019 = {"GEODCRS", "GEODETICCRS", "GEOGCRS", "GEOGRAPHICCRS"}

    def crs(self, e, path):
        """The kind of a CRS element ("geographic2D", "projected", ...)."""
        k = e.key
        if k in (self.GEODETIC_2019 if self.v2019 else self.GEODETIC_2015):
            return self.geodetic_crs(e, path)
        if k in ("PROJCRS", "PROJECTEDCRS"):
            return self.projected_crs(e, path)
        if k in ("VERTCRS", "VERTICALCRS"):
            return self.vertical_crs(e, path)
        if k == "COMPOUNDCRS":
            return self.compound_crs(e, path)
        if k == "BOUNDCRS":
            return self.bound_crs(e, path)
        self.fault(path, f"{e.keyword} is no CRS of this grammar")
        return None

    def datum_and_meridian(self, a, geodetic=True):
        d = a.element({"DATUM", "GEODETICDATUM", "TRF"})
        ens = None if d is not None else a.element({"ENSEMBLE"})
        if d is not None:
            self.geodetic_datum(d, a.path)
        elif ens is not None:
            self.ensemble(ens, a.path, geodetic)
        else:
            self.fault(a.path, "no DATUM" + (" or ENSEMBLE" if self.v2019 else ""))
        if (pm := a.element({"PRIMEM", "PRIMEMERIDIAN"})) is not None:
            self.prime_meridian(pm, a.path)

    def geodetic_crs(self, e, path):
        a = self.args(e, path)
        a.quoted("CRS name")
        if self.v2019:
            a.element({"DYNAMIC"})
        self.datum_and_meridian(a)
        cs_type, dim = self.coordinate_system(a, ["angle", "length"])
        if e.key in ("GEOGCRS", "GEOGRAPHICCRS") and cs_type != "ellipsoidal":
            self.fault(a.path, "a geographic CRS with a CS that is not ellipsoidal")
        self.scope_extent_identifier_remark(a)
        if cs_type == "ellipsoidal":
            return "geographic2D" if dim == 2 else "geographic3D"
        return "geocentric" if cs_type == "cartesian" else "geodetic"

    def projected_crs(self, e, path):
        a = self.args(e, path)
        a.quoted("CRS name")
        base_keywords = {"BASEGEODCRS", "BASEGEOGCRS"} if self.v2019 else {"BASEGEODCRS"}
        base = a.element(base_keywords)
        if base is None:
            self.fault(a.path, "no " + " or ".join(sorted(base_keywords)))
        else:
            ba = self.args(base, a.path)
            ba.quoted("base CRS name")
            self.datum_and_meridian(ba)
            self.optional_unit(ba, ["angle"])
            if self.v2019:
                self.ids(ba)
            ba.end()
        conv = a.element({"CONVERSION"})
        if conv is None:
            self.fault(a.path, "no CONVERSION")
        else:
            self.conversion(conv, a.path)
        cs_type, dim = self.coordinate_system(a, ["length"])
        if cs_type != "cartesian" or dim != 2:
            self.fault(a.path, "a projected CRS without a 2D Cartesian CS")
        self.scope_extent_identifier_remark(a)
        return "projected"

    def method(self, a):
        m = a.element({"METHOD", "PROJECTION"})
        if m is None:
            self.fault(a.path, "no METHOD")
            return
        ma = self.args(m, a.path)
        ma.quoted("method name")
        self.ids(ma)
        ma.end()

    def projection_parameter_value(self, pa, unit_kinds):
        """A number with its unit, or one of the two documented extensions."""
        v = pa.peek()
        if v is None:
            EXTENSIONS["flag parameter"] += 1
        elif isinstance(v, Quoted):
            pa.take()
            EXTENSIONS["text parameter"] += 1
        else:
            pa.number("parameter value")
            if unit_kinds:
                self.optional_unit(pa, unit_kinds)

    def conversion(self, e, path):
        a = self.args(e, path)
        a.quoted("conversion name")
        self.method(a)
        for p in a.elements({"PARAMETER", "PARAMETERFILE"}):
            pa = self.args(p, a.path)
            pa.quoted("parameter name")
            if p.key == "PARAMETERFILE":
                pa.quoted("file name")
                pa.end()
                continue
            self.projection_parameter_value(pa, ["length", "angle", "scale"])
            self.ids(pa)
            pa.end()
        self.ids(a)
        a.end()

    def vertical_crs(self, e, path):
        a = self.args(e, path)
        a.quoted("CRS name")
        if self.v2019:
            a.element({"DYNAMIC"})
        d = a.element({"VDATUM", "VERTICALDATUM", "VRF"})
        ens = None if d is not None else a.element({"ENSEMBLE"})
        if d is not None:
            da = self.args(d, a.path)
            da.quoted("datum name")
            if (anchor := da.element({"ANCHOR"})) is not None:
                self.text_element(anchor, da.path)
            self.ids(da)
            da.end()
        elif ens is not None:
            self.ensemble(ens, a.path, geodetic=False)
        else:
            self.fault(a.path, "no VDATUM")
        cs_type, dim = self.coordinate_system(a, ["length"])
        if cs_type != "vertical" or dim != 1:
            self.fault(a.path, "a vertical CRS without a 1D vertical CS")
        if self.v2019:
            a.elements({"GEOIDMODEL"})
        self.scope_extent_identifier_remark(a)
        return "vertical"

    def compound_crs(self, e, path):
        a = self.args(e, path)
        a.quoted("CRS name")
        kinds = []
        while isinstance(a.peek(), Element) and a.peek().key not in ("SCOPE", "AREA", "BBOX", "USAGE", "ID",
                                                                     "REMARK", "VERTICALEXTENT", "TIMEEXTENT"):
            c = a.take()
            if c.key in ("COMPOUNDCRS", "BOUNDCRS"):
                self.fault(a.path, f"{c.keyword} as a component")
                continue
            kinds.append(self.crs(c, a.path))
        if kinds[:2] != ["geographic2D", "vertical"] and kinds[:2] != ["projected", "vertical"]:
            self.fault(a.path, f"components {kinds}: a horizontal CRS (geographic 2D or projected) and a "
                               "vertical CRS")
        self.scope_extent_identifier_remark(a)
        return "compound"

    def bound_crs(self, e, path):
        a = self.args(e, path)
        for kw in ("SOURCECRS", "TARGETCRS"):
            s = a.element({kw})
            if s is None:
                self.fault(a.path, f"no {kw}")
                continue
            sa = self.args(s, a.path)
            inner = sa.take()
            if not isinstance(inner, Element) or inner.key == "BOUNDCRS":
                self.fault(sa.path, f"{inner!r} is no CRS of a bound CRS")
            else:
                self.crs(inner, sa.path)
            sa.end()
        t = a.element({"ABRIDGEDTRANSFORMATION"})
        if t is None:
            self.fault(a.path, "no ABRIDGEDTRANSFORMATION")
        else:
            ta = self.args(t, a.path)
            ta.quoted("transformation name")
            if (v := ta.element({"VERSION"})) is not None:
                self.text_element(v, ta.path)
            self.method(ta)
            for p in ta.elements({"PARAMETER", "PARAMETERFILE"}):
                pa = self.args(p, ta.path)
                pa.quoted("parameter name")
                if p.key == "PARAMETERFILE":
                    pa.quoted("file name")
                else:
                    pa.number("parameter value")
                    self.optional_unit(pa, ["length", "angle", "scale"])
                self.ids(pa)
                pa.end()
            self.scope_extent_identifier_remark(ta)
        self.ids(a)
        if (r := a.element({"REMARK"})) is not None:
            self.text_element(r, a.path)
        a.end()
        return "bound"

    # --- WKT1 ---

    WKT1_DIRECTIONS = {"NORTH", "SOUTH", "EAST", "WEST", "UP", "DOWN", "OTHER"}

    def authority(self, a):
        if (e := a.element({"AUTHORITY"})) is not None:
            aa = self.args(e, a.path)
            aa.quoted("authority name")
            aa.quoted("code")
            aa.end()

    def wkt1_unit(self, a, what):
        u = a.element({"UNIT"})
        if u is None:
            self.fault(a.path, f"no {what} UNIT")
            return
        ua = self.args(u, a.path)
        ua.quoted("unit name")
        ua.number("conversion factor", positive=True)
        self.authority(ua)
        ua.end()

    def wkt1_axes(self, a, counts):
        axes = a.elements({"AXIS"})
        if len(axes) not in counts:
            self.fault(a.path, f"{len(axes)} AXIS")
        for ax in axes:
            xa = self.args(ax, a.path)
            xa.quoted("axis name")
            d = xa.take()
            if not isinstance(d, Word) or d.upper() not in self.WKT1_DIRECTIONS:
                self.fault(xa.path, f"axis direction {d!r}")
            xa.end()
        return len(axes)

    def wkt1_datum_and_meridian(self, a):
        d = a.element({"DATUM"})
        if d is None:
            self.fault(a.path, "no DATUM")
        else:
            da = self.args(d, a.path)
            da.quoted("datum name")
            s = da.element({"SPHEROID"})
            if s is None:
                self.fault(da.path, "no SPHEROID")
            else:
                sa = self.args(s, da.path)
                sa.quoted("spheroid name")
                sa.number("semi-major axis", positive=True)
                sa.number("inverse flattening", non_negative=True)
                self.authority(sa)
                sa.end()
            if (t := da.element({"TOWGS84"})) is not None:
                ta = self.args(t, da.path)
                for i in range(7):
                    ta.number(f"shift value {i + 1}")
                ta.end()
            self.gdal_extension(da, "PROJ4_GRIDS")
            self.authority(da)
            da.end()
        self.wkt1_named_number(a, "PRIMEM", "longitude")

    def wkt1_named_number(self, a, keyword, what):
        """KEYWORD["name", number {, AUTHORITY}], which must come next."""
        e = a.element({keyword})
        if e is None:
            self.fault(a.path, f"no {keyword}")
            return
        ea = self.args(e, a.path)
        ea.quoted(f"{keyword} name")
        ea.number(what)
        self.authority(ea)
        ea.end()

    def gdal_extension(self, a, name):
        """The GDAL dialect's EXTENSION["name", "text"], where it may stand:
        PROJ4 (a PROJ string) in a GEOGCS, GEOCCS or PROJCS, PROJ4_GRIDS (the
        datum's grids) in a DATUM and (geoid grids) in a VERT_DATUM."""
        if (x := a.element({"EXTENSION"})) is not None:
            xa = self.args(x, a.path)
            if xa.quoted("extension name") != name:
                self.fault(xa.path, f"an EXTENSION other than {name}")
            xa.quoted("extension text")
            xa.end()

    def wkt1(self, e, path):
        a = self.args(e, path)
        k = e.key
        if k in ("GEOGCS", "GEOCCS"):
            geographic = k == "GEOGCS"
            a.quoted("name")
            self.wkt1_datum_and_meridian(a)
            self.wkt1_unit(a, "angular" if geographic else "linear")
            n = self.wkt1_axes(a, (0, 2, 3) if geographic else (0, 3))
            self.gdal_extension(a, "PROJ4")
            self.authority(a)
            a.end()
            if not geographic:
                return "geocentric"
            return "geographic3D" if n == 3 else "geographic2D"
        if k == "PROJCS":
            a.quoted("name")
            g = a.element({"GEOGCS"})
            if g is None:
                self.fault(a.path, "no GEOGCS")
            elif self.wkt1(g, a.path) != "geographic2D":
                self.fault(a.path, "a PROJCS on a GEOGCS that is not 2D")
            p = a.element({"PROJECTION"})
            if p is None:
                self.fault(a.path, "no PROJECTION")
            else:
                pa = self.args(p, a.path)
                pa.quoted("projection name")
                self.authority(pa)
                pa.end()
            for par in a.elements({"PARAMETER"}):
                pa = self.args(par, a.path)
                pa.quoted("parameter name")
                self.projection_parameter_value(pa, [])
                pa.end()
            self.wkt1_unit(a, "linear")
            self.wkt1_axes(a, (0, 2))
            self.gdal_extension(a, "PROJ4")
            self.authority(a)
            a.end()
            return "projected"
        if k == "VERT_CS":
            a.quoted("name")
            d = a.element({"VERT_DATUM"})
            if d is None:
                self.fault(a.path, "no VERT_DATUM")
            else:
                da = self.args(d, a.path)
                da.quoted("VERT_DATUM name")
                da.number("datum type")
                self.gdal_extension(da, "PROJ4_GRIDS")
                self.authority(da)
                da.end()
            self.wkt1_unit(a, "linear")
            self.wkt1_axes(a, (0, 1))
            self.authority(a)
            a.end()
            return "vertical"
        if k == "COMPD_CS":
            a.quoted("name")
            kinds = []
            while isinstance(a.peek(), Element) and a.peek().key != "AUTHORITY":
                kinds.append(self.wkt1(a.take(), a.path))
            if kinds not in (["geographic2D", "vertical"], ["projected", "vertical"]):
                self.fault(a.path, f"components {kinds}: a horizontal CS (2D GEOGCS or PROJCS) and a VERT_CS")
            self.authority(a)
            a.end()
            return "compound"
        self.fault(path, f"{e.keyword} is no coordinate system of WKT1")
        return None


def validate(text, version):
    """The faults of a WKT text against the grammar of `version`."""
    try:
        root = parse(text)
    except WktSyntaxError as e:
        return [f"syntax: {e}"]
    c = Checker(version)
    if version == "WKT1":
        c.wkt1(root, [])
    else:
        c.crs(root, [])
    return c.faults
