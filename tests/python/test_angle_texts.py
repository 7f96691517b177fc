"""Angle values of PROJ strings, read whole.

Random angle texts go into the angle parameters of several projections, with
further parameters behind them, and the result is compared with the same
string holding each angle in decimal degrees. Which texts are angles, and
their values, is decided by the small grammar below, written from the
description of the angle syntax and not from the library:

    angle   := sign? first hemi?
    first   := num "r"                                  radians
             | num '"'                                  seconds
             | num "'" [minutes-rest]                   minutes
             | num deg [degrees-rest]                   degrees
             | num                                      degrees
    degrees-rest := num "'" [minutes-rest] | num '"' | num     (a bare number: minutes)
    minutes-rest := num '"' | num                               (a bare number: seconds)
    deg     := "d" | "D" | "°"
    hemi    := one of N n E e (positive) or S s W w (negative)
    num     := digits ["." digits*] | "." digits, with an optional exponent

A rest follows a degree or minute mark only when a digit or "." comes next.
A text that is anything else (a stray character, no number, a mark out of
order, a value that is not finite) is not an angle and must be refused with
an error naming its parameter. So must a latitude beyond a pole, which the
engine may name first when a string holds both.
"""

import math
import random
import re

import pytest

import tervane

NUM = re.compile(r"(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
UNIT_DEGREES = (1.0, 1.0 / 60.0, 1.0 / 3600.0)
DEGREE_MARKS = ("d", "D", "\u00b0")


def angle_degrees(text):
    """The angle the text spells, in degrees; None when it is no angle."""
    pos, negative = 0, False
    if text[:1] in ("+", "-"):
        negative, pos = text[0] == "-", 1
    total, last = 0.0, -1
    while True:
        m = NUM.match(text, pos)
        if m is None:
            return None
        value, pos = float(m.group()), m.end()
        mark = text[pos : pos + 1]
        bare = False
        if mark in ("r", "R"):
            if last >= 0:
                return None
            total, pos = math.degrees(value), pos + 1
            break
        if mark in DEGREE_MARKS:
            unit, pos = 0, pos + 1
        elif mark == "'":
            unit, pos = 1, pos + 1
        elif mark == '"':
            unit, pos = 2, pos + 1
        else:
            unit, bare = last + 1, True
        if unit <= last or unit > 2:
            return None
        total += value * UNIT_DEGREES[unit]
        last = unit
        if bare or unit == 2 or pos == len(text) or text[pos] not in "0123456789.":
            break
    hemi = text[pos:]
    if hemi in ("N", "n", "E", "e"):
        negative = False
    elif hemi in ("S", "s", "W", "w"):
        negative = True
    elif hemi:
        return None
    if not math.isfinite(total):
        return None
    return -total if negative else total


def test_the_grammar_itself():
    cases = [
        ("10", 10), ("10d", 10), ("+10D", 10), ("10\u00b0", 10), ("10d30", 10.5), ("10d30'36", 10.51),
        ("30'", 0.5), ('36"', 0.01), ("-10N", 10), ("10S", -10), ("1.5rW", -math.degrees(1.5)), ("5.", 5),
        ("1e1d", 10), ("1e", 1), ("-5e", 5), ("10d30\"", 10 + 30 / 3600), ("10dN", 10),
    ]
    for text, want in cases:
        assert angle_degrees(text) == pytest.approx(want, abs=1e-12), text
    for text in ["4O", "12.5.3", "10dxyz", "x10", "nan", "inf", "d", "5'10d", "10d5d", "10'5'", "", "-", ".",
                 "1r5", '5"3\'', "10NN", "1e+", "1,5", "1e999"]:
        assert angle_degrees(text) is None, text


def random_valid_text(rng, lo, hi):
    """An angle text in one of the grammar's forms, of a value in [lo, hi] degrees."""
    value = rng.uniform(lo, hi)
    magnitude = abs(value)
    d = int(magnitude)
    minutes = (magnitude - d) * 60
    m = int(minutes)
    s = round((minutes - m) * 60, rng.choice((0, 2, 5)))
    dm = rng.choice(DEGREE_MARKS)
    forms = [
        repr(magnitude),
        f"{magnitude!r}{dm}",
        f"{d}{dm}{minutes!r}",
        f"{d}{dm}{minutes!r}'",
        f"{d}{dm}{m}'{s}",
        f"{d}{dm}{m}'{s}\"",
        f"{d}{dm}{(magnitude - d) * 3600!r}\"",
        f"{magnitude * 60!r}'",
        f"{int(magnitude * 60)}'{(magnitude * 60 - int(magnitude * 60)) * 60!r}",
        f"{magnitude * 3600!r}\"",
        f"{math.radians(magnitude)!r}{rng.choice('rR')}",
        f"{d}{dm}",
    ]
    body = rng.choice(forms)
    if value < 0:
        return rng.choice(["-" + body, body + rng.choice("SsWw")])
    return rng.choice(["", "+"]) + body + rng.choice(["", "", "N", "n", "E", "e"])


ATOMS = ["1", "2", "5", "0", "4", ".", "d", "D", "\u00b0", "'", '"', "r", "N", "S", "e", "W", "-", "+", "x", "O"]


def random_text(rng, lo, hi):
    """A valid form, one with something stray added, or a string of atoms."""
    kind = rng.random()
    if kind < 0.5:
        return random_valid_text(rng, lo, hi)
    if kind < 0.8:
        text = random_valid_text(rng, lo, hi)
        at = rng.randrange(len(text) + 1)
        text = text[:at] + rng.choice(ATOMS + ["xyz", ".3", "d", "'", "NN"]) + text[at:]
    else:
        text = "".join(rng.choice(ATOMS) for _ in range(rng.randint(1, 7)))
    # A double quote that starts a value opens a quoted value: that is
    # string syntax, not an angle.
    return text.lstrip('"') or "x"


# Each projection with its angle parameters (a fixed decimal value and the
# range random values are drawn from), and further parameters behind them.
PROJECTIONS = [
    ("+proj=lcc +lat_1={lat_1} +lat_2={lat_2} +lat_0={lat_0} +lon_0={lon_0} +x_0=1000 +y_0=2000 +ellps=GRS80",
     {"lat_1": (33, 20, 40), "lat_2": (45, 41, 60), "lat_0": (40, -10, 60), "lon_0": (-96, -110, -90)},
     (-100, 45)),
    ("+proj=tmerc +lat_0={lat_0} +lon_0={lon_0} +k=0.9996 +x_0=500000 +ellps=WGS84",
     {"lat_0": (0, -80, 80), "lon_0": (9, 0, 20)}, (10, 50)),
    ("+proj=omerc +lat_0={lat_0} +lonc={lonc} +alpha={alpha} +gamma={gamma} +k=0.99 +x_0=10 +ellps=WGS84",
     {"lat_0": (4, -30, 30), "lonc": (115, 100, 130), "alpha": (53, 10, 80), "gamma": (53, 10, 80)}, (116, 5)),
    ("+proj=stere +lat_0={lat_0} +lat_ts={lat_ts} +lon_0={lon_0} +y_0=7 +ellps=WGS84",
     {"lat_0": (90, 60, 90), "lat_ts": (70, 50, 89), "lon_0": (-45, -90, 90)}, (-40, 75)),
    ("+proj=aea +lat_1={lat_1} +lat_2={lat_2} +lon_0={lon_0} +x_0=3 +ellps=GRS80",
     {"lat_1": (29.5, 10, 35), "lat_2": (45.5, 40, 70), "lon_0": (-96, -100, -90)}, (-90, 40)),
    ("+proj=merc +lat_ts={lat_ts} +lon_0={lon_0} +x_0=5 +ellps=WGS84",
     {"lat_ts": (30, -60, 60), "lon_0": (10, -20, 20)}, (12, 40)),
    ("+proj=ob_tran +o_proj=eqc +o_lat_p={o_lat_p} +o_lon_p={o_lon_p} +lon_0={lon_0} +R=6371000",
     {"o_lat_p": (40, 10, 80), "o_lon_p": (20, -90, 90), "lon_0": (5, -20, 20)}, (10, 30)),
    ("+proj=eqc +lat_ts={lat_ts} +lat_0={lat_0} +lon_0={lon_0} +x_0=1000 +y_0=7 +R=6371000",
     {"lat_ts": (10, -60, 60), "lat_0": (36, -60, 60), "lon_0": (1.5, -20, 20)}, (3, 20)),
]


def outcome(text, point):
    """The projected point, or the error's message."""
    try:
        return tervane.Transformer.from_pipeline(text).transform(*point, errcheck=True)
    except tervane.ProjError as e:
        return str(e)


def test_random_angle_texts_against_decimal_degrees():
    rng = random.Random(20240611)
    counts = {"valid": 0, "malformed": 0}
    for _ in range(1500):
        template, keys, point = rng.choice(PROJECTIONS)
        chosen = rng.sample(sorted(keys), rng.randint(1, len(keys)))
        texts = {k: repr(float(v[0])) for k, v in keys.items()}
        decimal = dict(texts)
        bad, beyond, wide = [], [], False
        for k in chosen:
            texts[k] = random_text(rng, keys[k][1], keys[k][2])
            degrees = angle_degrees(texts[k])
            if degrees is None:
                bad.append(k)
            else:
                decimal[k] = repr(degrees)
                wide = wide or abs(degrees) > 360
                if k.startswith(("lat_", "o_lat_")) and abs(degrees) > 90:
                    beyond.append(k)
        text = template.format(**texts)
        got = outcome(text, point)
        crs_text = text + " +type=crs"
        if bad:
            counts["malformed"] += 1
            assert isinstance(got, str), text
            assert any(re.search(rf"\b{k}\b", got) for k in bad + beyond), (text, got)
            with pytest.raises(tervane.CRSError):
                tervane.CRS(crs_text)
            continue
        counts["valid"] += 1
        want = outcome(template.format(**decimal), point)
        if isinstance(want, str):
            assert got == want, text
            continue
        assert not isinstance(got, str), (text, got)
        # An angle of many turns loses digits in its reduction, differently
        # for the two ways of writing it.
        assert got == pytest.approx(want, abs=1e-6, rel=1e-7 if wide else 0), text
        crs = tervane.CRS(crs_text)
        assert tervane.CRS(crs.to_proj4()) == crs, text
        assert wide or crs == tervane.CRS(template.format(**decimal) + " +type=crs"), text
    assert min(counts.values()) > 300, counts


@pytest.mark.parametrize(
    "dms, decimal",
    [
        ("+proj=lcc +lat_1=33d20'10\" +lat_2=45d30'20\" +lat_0=40 +lon_0=-96 +ellps=GRS80",
         "+proj=lcc +lat_1=33.33611111111111 +lat_2=45.50555555555556 +lat_0=40 +lon_0=-96 +ellps=GRS80"),
        ("+proj=eqc +R=1 +lat_0=10d20'30\" +lon_0=5d10'20\"",
         "+proj=eqc +R=1 +lat_0=10.341666666666667 +lon_0=5.172222222222222"),
        ("+proj=eqc +R=1 +lat_0=36\" +x_0=1000 +lon_0=1'30\"W +y_0=7",
         "+proj=eqc +R=1 +lat_0=0.01 +x_0=1000 +lon_0=-0.025 +y_0=7"),
    ],
)
def test_seconds_marks_keep_the_parameters_behind_them(dms, decimal):
    assert outcome(dms, (-100, 45)) == pytest.approx(outcome(decimal, (-100, 45)), abs=1e-6)
    crs = tervane.CRS(dms + " +type=crs")
    assert tervane.CRS(crs.to_proj4()) == crs == tervane.CRS(decimal + " +type=crs")


@pytest.mark.parametrize("value", ["4O", "12.5.3", "10dxyz", "x10", "nan", "d", "5'10d", ""])
def test_a_value_that_is_no_angle_is_refused(value):
    text = f"+proj=tmerc +lat_0={value} +lon_0=9 +ellps=WGS84"
    with pytest.raises(tervane.ProjError, match=r"\blat_0\b"):
        tervane.Transformer.from_pipeline(text)
    with pytest.raises(tervane.CRSError, match=r"\blat_0\b"):
        tervane.CRS(text + " +type=crs")


def test_a_sphere_option_is_not_computed_from_an_illegal_axis():
    for text in ["+proj=cart +R_g +a=-5 +datum=hermannskogel", "+proj=cart +R_A +a=-5 +ellps=GRS80",
                 "+proj=merc +R_lat_a=10 +a=0 +ellps=WGS84"]:
        with pytest.raises(tervane.ProjError):
            tervane.Transformer.from_pipeline(text)
