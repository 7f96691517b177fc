"""A PROJ CRS string describes the ellipsoid that a step compiled from the
same string uses: an axis or a shape next to a named ellipsoid or datum
changes it, a radius makes a sphere. Random strings are checked against the
rules worked out here, against the projection compiled from the string, and
for a round trip through the CRS's own PROJ string and WKT."""

import math
import random

import pytest

import tervane

# Identifier: (a, squared eccentricity) from the published definitions (an
# inverse flattening, or for clrk66 the semi-minor axis); the datums name
# their ellipsoid.
def from_rf(rf):
    return (2 - 1 / rf) / rf


ELLIPSOIDS = {"WGS84": (6378137.0, from_rf(298.257223563)), "GRS80": (6378137.0, from_rf(298.257222101)),
              "intl": (6378388.0, from_rf(297.0)), "airy": (6377563.396, from_rf(299.3249646)),
              "clrk66": (6378206.4, 1 - (6356583.8 / 6378206.4) ** 2)}
DATUMS = {"WGS84": "WGS84", "NAD83": "GRS80", "OSGB36": "airy", "NAD27": "clrk66"}


def expected(params):
    """(a, es) by the rules of the strings: R first; else a base from ellps or
    a datum (WGS 84 without either, or an axis), whose axis a may replace
    and whose shape rf, f or b (first given) may replace; a alone is a
    sphere."""
    if "R" in params:
        return params["R"], 0.0
    base = params.get("ellps") or DATUMS.get(params.get("datum"))
    if base is None and "a" not in params:
        base = "WGS84"
    a = params.get("a", ELLIPSOIDS[base][0] if base else None)
    for key in ("rf", "f", "b"):
        if key in params:
            f = {"rf": lambda v: 1 / v, "f": lambda v: v, "b": lambda v: (a - v) / a}[key](params[key])
            return a, 2 * f - f * f
    if base is None:
        return a, 0.0
    return a, ELLIPSOIDS[base][1]


def draw(rng):
    params = {}
    pick = rng.random()
    if pick < 0.4:
        params["ellps"] = rng.choice(list(ELLIPSOIDS))
    elif pick < 0.75:
        params["datum"] = rng.choice(list(DATUMS))
    if rng.random() < 0.5:
        params["a"] = round(rng.uniform(6.0e6, 6.5e6), rng.choice([0, 3]))
    shape = rng.random()
    if shape < 0.25:
        params["rf"] = round(rng.uniform(150, 400), 6)
    elif shape < 0.35:
        params["f"] = round(rng.uniform(0, 0.01), 9)
    elif shape < 0.45:
        params["b"] = round(params.get("a", 6378137.0) * rng.uniform(0.99, 1.0), 3)
    if rng.random() < 0.12:
        params["R"] = round(rng.uniform(6.0e6, 6.5e6))
    keys = list(params)
    rng.shuffle(keys)
    return params, " ".join(f"+{k}={params[k]}" for k in keys)


CASES = [draw(random.Random(f"ellipsoid-{i}")) for i in range(300)]


def test_random_strings_give_the_ellipsoid_the_step_uses():
    wrong = []
    for params, text in CASES:
        want_a, want_es = expected(params)
        # A step refuses b where neither a nor a base gives the axis, and so
        # does a CRS of the same string.
        b_alone = "b" in params and not {"R", "a", "ellps", "datum"} & set(params)
        if b_alone:
            with pytest.raises(tervane.CRSError, match=r"illegal value: b\b"):
                tervane.CRS(f"+proj=merc +lon_0=3 {text} +type=crs")
            continue
        crs = tervane.CRS(f"+proj=merc +lon_0=3 {text} +type=crs")
        e = crs.ellipsoid
        es = 1 - (e.semi_minor_metre / e.semi_major_metre) ** 2
        if not (math.isclose(e.semi_major_metre, want_a, rel_tol=1e-14) and abs(es - want_es) < 1e-14):
            wrong.append(f"{text}: a={e.semi_major_metre} es={es}, want a={want_a} es={want_es}")
            continue
        # The projection of the CRS is the one compiled from the string, from
        # the geographic CRS of the same datum and ellipsoid. (A string that
        # says nothing of the ellipsoid compiles on GRS 80.)
        if text:
            geog = tervane.CRS(f"+proj=longlat {text} +type=crs")
            got = tervane.Transformer.from_crs(geog, crs, always_xy=True).transform(10, 50)
            # A step with a datum also shifts to WGS 84: the projection alone
            # has the datum's ellipsoid.
            alone = text
            if "datum" in params:
                ellps = "" if "ellps" in params else f"+ellps={DATUMS[params['datum']]}"
                alone = text.replace(f"+datum={params['datum']}", ellps)
            step = tervane.Transformer.from_pipeline(f"+proj=merc +lon_0=3 {alone}").transform(10, 50)
            if max(abs(got[0] - step[0]), abs(got[1] - step[1])) > 1e-6:
                wrong.append(f"{text}: CRS gives {got}, the step {step}")
        for written in (crs.to_proj4(), crs.to_wkt()):
            if tervane.CRS(written) != crs:
                wrong.append(f"{text}: {written!r} reads back as another CRS")
    assert not wrong, f"{len(wrong)} of {len(CASES)}:\n" + "\n".join(wrong[:20])


def test_a_name_is_kept_only_for_its_own_ellipsoid():
    assert tervane.CRS("+proj=longlat +ellps=WGS84 +type=crs").ellipsoid.name == "WGS84"
    assert tervane.CRS("+proj=longlat +datum=OSGB36 +type=crs").ellipsoid.name == "airy"
    for text in ("+proj=longlat +ellps=WGS84 +a=6000000", "+proj=longlat +ellps=WGS84 +R=6000000",
                 "+proj=longlat +datum=OSGB36 +rf=300"):
        crs = tervane.CRS(text + " +type=crs")
        assert crs.ellipsoid.name != "WGS84" and crs.ellipsoid.name != "airy", text
        assert "+ellps=" not in crs.to_proj4(), text
    # Written back with its own numbers, the inverse flattening as given.
    assert tervane.CRS("+proj=longlat +ellps=WGS84 +a=6000000 +type=crs").to_proj4() == \
        "+proj=longlat +a=6000000 +rf=298.257223563 +no_defs +type=crs"
    assert tervane.CRS("+proj=longlat +datum=OSGB36 +a=6000000 +type=crs").to_proj4().startswith(
        "+proj=longlat +datum=OSGB36 +a=6000000 +rf=299.3249646")


@pytest.mark.parametrize("text", ["+proj=laea +lat_0=52 +lon_0=10 +ellps=GRS80 +R_A",
                                  "+proj=cea +ellps=clrk66 +R_A"])
def test_a_sphere_option_stays_the_projections(text):
    # The projection computes on the sphere from the latitudes of the
    # ellipsoid, which the CRS keeps.
    crs = tervane.CRS(text + " +type=crs")
    assert crs.ellipsoid.inverse_flattening != math.inf
    ellps = next(t for t in text.split() if t.startswith("+ellps="))
    geog = tervane.CRS(f"+proj=longlat {ellps} +type=crs")
    got = tervane.Transformer.from_crs(geog, crs, always_xy=True).transform(10, 50)
    step = tervane.Transformer.from_pipeline(text).transform(10, 50)
    assert got == pytest.approx(step, abs=1e-6)
