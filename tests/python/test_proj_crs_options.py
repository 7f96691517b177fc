"""A CRS made from a PROJ string means what its string says: a transformation
from it agrees with the pipeline its options mean (the step built from the
same string, its datum's grids written out), or both fail with the same named
cause; and CRS() refuses a string exactly when the step build refuses it.

The grids are made here, by hand from the NTv2 and GTX layouts, in a
temporary grid directory that PROJ_DATA names."""

import itertools
import random

import pytest

import tervane
from grid_files import search_only, write_gtx, write_ntv2

T = tervane.Transformer


@pytest.fixture(scope="module")
def grid_dir(tmp_path_factory):
    d = tmp_path_factory.mktemp("grids")
    # A shift of +7.2" in longitude and +3.6" in latitude over 5-15 E,
    # 45-55 N, a geoid 10 m above the ellipsoid over 0-20 E, 40-60 N, and a
    # gentle slope, so that a grid read at the wrong place shows.
    slope = {"dlat_per_row": 0.01, "dlon_per_col": 0.02}
    write_ntv2(d / "shift.gsb", 45.0, 55.0, 5.0, 15.0, 1.0, 3.6, 7.2, **slope)
    # The first grid of NAD27's list and potsdam's, present.
    write_ntv2(d / "conus", 45.0, 55.0, 5.0, 15.0, 1.0, -2.0, 4.0, **slope)
    write_ntv2(d / "BETA2007.gsb", 45.0, 55.0, 5.0, 15.0, 1.0, 1.5, -3.0, **slope)
    write_gtx(d / "ten.gtx", 40.0, 0.0, 1.0, 21, 21, 10.0, per_row=0.1, per_col=0.05)
    return d


@pytest.fixture(autouse=True)
def grids_in_proj_data(grid_dir, monkeypatch):
    search_only(monkeypatch, grid_dir)


def outcome(call):
    try:
        return call(), None
    except tervane.ProjError as e:
        return None, str(e)


# ---- the examples of the issue ---------------------------------------------------


def test_grid_options_reach_geographic_crss_as_projected_ones():
    by_step = T.from_pipeline("+proj=hgridshift +grids=shift.gsb").transform(10, 50)
    assert by_step == pytest.approx((10.002, 50.001), abs=1e-3)
    geographic = tervane.CRS("+proj=longlat +ellps=GRS80 +nadgrids=shift.gsb +type=crs")
    assert T.from_crs(geographic, "EPSG:4326", always_xy=True).transform(10, 50) == pytest.approx(by_step, abs=1e-12)
    tmerc = tervane.CRS("+proj=tmerc +ellps=GRS80 +nadgrids=shift.gsb +type=crs")
    x, y = T.from_pipeline("+proj=tmerc +ellps=GRS80").transform(10, 50)
    assert T.from_crs(tmerc, "EPSG:4326", always_xy=True).transform(x, y) == pytest.approx(by_step, abs=1e-11)
    # Heights above the geoid: a 3D CRS, the geographic one with a height.
    geoid = tervane.CRS("+proj=longlat +datum=WGS84 +geoidgrids=ten.gtx +type=crs")
    assert geoid.is_compound and "+geoidgrids=ten.gtx" in geoid.to_proj4()
    h = T.from_crs("EPSG:4979", geoid, always_xy=True).transform(10, 50, 100)[2]
    assert h == pytest.approx(100 - 10 - 0.1 * 10 - 0.05 * 10, abs=1e-6)


@pytest.mark.parametrize("datum, grid", [("NAD27", "conus"), ("potsdam", "BETA2007.gsb")])
@pytest.mark.parametrize("projection", ["+proj=longlat", "+proj=utm +zone=32"])
def test_a_datum_defined_by_grids_applies_them(datum, grid, projection):
    by_datum = tervane.CRS(f"{projection} +datum={datum} +type=crs")
    ellps = {"NAD27": "clrk66", "potsdam": "bessel"}[datum]
    written_out = tervane.CRS(f"{projection} +ellps={ellps} +nadgrids=@{grid} +type=crs")
    plain = tervane.CRS(f"{projection} +ellps={ellps} +type=crs")
    xy = T.from_crs("EPSG:4326", plain, always_xy=True).transform(10, 50)
    a = T.from_crs(by_datum, "EPSG:4326", always_xy=True).transform(*xy)
    b = T.from_crs(written_out, "EPSG:4326", always_xy=True).transform(*xy)
    assert a == pytest.approx(b, abs=1e-12)
    assert a != pytest.approx((10, 50), abs=1e-6)


def test_zeros_to_wgs84_on_another_ellipsoid_survive_wkt():
    # Zeros on the international ellipsoid take coordinates onto WGS 84's
    # (some 90 m here), as the step does; WKT that dropped them would read
    # back as a CRS that does not.
    crs = tervane.CRS("+proj=longlat +ellps=intl +towgs84=0,0,0 +type=crs")
    plain = tervane.CRS("+proj=longlat +ellps=intl +type=crs")
    assert crs != plain
    moved = T.from_crs(crs, "EPSG:4326", always_xy=True).transform(10, 50)
    assert moved[1] == pytest.approx(T.from_pipeline("+proj=pipeline +step +inv +proj=longlat +ellps=intl "
                                                     "+towgs84=0,0,0").transform(10, 50)[1], abs=1e-12)
    assert abs(moved[1] - 50) > 1e-4
    for form in ("WKT2_2019", "WKT2_2015", "WKT1_GDAL"):
        again = tervane.CRS(crs.to_wkt(form))
        assert again == crs, form
        assert T.from_crs(again, "EPSG:4326", always_xy=True).transform(10, 50) == moved, form


def test_kilometre_geocentric_crs():
    crs = tervane.CRS("+proj=geocent +datum=WGS84 +units=km +type=crs")
    assert "+units=km" in crs.to_proj4()
    assert T.from_crs("EPSG:4979", crs, always_xy=True).transform(0, 0, 0) == pytest.approx((6378.137, 0, 0))
    assert tervane.CRS(crs.to_wkt()) == crs


@pytest.mark.parametrize("projection", ["+proj=longlat", "+proj=tmerc"])
def test_missing_grids_are_named_and_optional_ones_skipped(projection):
    missing = tervane.CRS(f"{projection} +ellps=GRS80 +nadgrids=nonesuch.gsb +type=crs")
    with pytest.raises(tervane.ProjError, match="file not found or with invalid content: nonesuch.gsb"):
        T.from_crs(missing, "EPSG:4326", always_xy=True)
    optional = tervane.CRS(f"{projection} +ellps=GRS80 +nadgrids=@nonesuch.gsb +type=crs")
    plain = tervane.CRS(f"{projection} +ellps=GRS80 +type=crs")
    p = (10, 50) if projection == "+proj=longlat" else (500000, 5500000)
    assert T.from_crs(optional, "EPSG:4326", always_xy=True).transform(*p) == \
        T.from_crs(plain, "EPSG:4326", always_xy=True).transform(*p)


@pytest.mark.parametrize("text, name", [
    ("+proj=utn +zone=32", "utn"),
    ("+proj=nonesuch", "nonesuch"),
    ("+proj=pipeline +step +proj=merc", "pipeline"),
    ("+proj=helmert +x=1", "helmert"),
])
def test_an_operation_that_makes_no_crs_is_refused_by_name(text, name):
    with pytest.raises(tervane.CRSError, match=rf"\+proj={name}\b"):
        tervane.CRS(text + " +type=crs")


@pytest.mark.parametrize("text, height", [("+proj=utm +zone=32 +datum=WGS84 +z_0=5 +vunits=m", 105.0),
                                          ("+proj=utm +zone=32 +datum=NAD83 +z_0=5 +vunits=us-ft", 344.4875),
                                          ("+proj=utm +zone=32 +ellps=WGS84 +z_0=5 +vunits=m", 105.0)])
def test_a_false_height_is_added_whatever_the_datum(text, height):
    # Before, a registry datum's heights kept 100 (328.08 ft): its roads set
    # the heights aside and left the false height out.
    t = T.from_crs("EPSG:4979", tervane.CRS(text + " +type=crs"), always_xy=True)
    got = t.transform(9, 60, 100)
    assert got == pytest.approx(T.from_pipeline(text).transform(9, 60, 100), abs=1e-3)
    assert got[2] == pytest.approx(height, abs=1e-3)
    back = t.transform(*got, direction="INVERSE")
    # (The height goes through the datum's zeros to WGS 84, as the step's
    # does: rounding moves it by nanometres.)
    assert back[:2] == pytest.approx((9, 60), abs=1e-9) and back[2] == pytest.approx(100, abs=1e-6)


SCH = "+proj=sch +plat_0=30 +plon_0=10 +phdg_0=20"


@pytest.mark.parametrize("text", [
    SCH + " +ellps=WGS84 +towgs84=0,0,0 +vunits=m", SCH + " +datum=WGS84 +vunits=ft", SCH + " +datum=WGS84",
    SCH + " +h_0=500 +datum=WGS84 +vunits=m", SCH + " +ellps=WGS84 +towgs84=0.001,0,0 +vunits=m",
    SCH + " +ellps=intl +towgs84=-87,-98,-121 +vunits=m",
    # Its height passes an oblique frame's projection by, as through any
    # projection but sch (which runs at the height 0 above its sphere there,
    # and so does not come back to the point itself).
    "+proj=ob_tran +o_proj=sch +plat_0=30 +plon_0=10 +phdg_0=20 +o_lat_p=40 +o_lon_p=10 +datum=WGS84 +vunits=m",
    # The geocentric conversion's third coordinate is its Z.
    "+proj=cart +datum=WGS84 +units=km", "+proj=geocent +datum=WGS84",
])
def test_a_projection_with_a_height_of_its_own_keeps_it(text):
    """sch gives the height above its sphere: a CRS of it has that third
    coordinate on every road, as its step gives it (before, a registry
    datum's roads, zeros on WGS 84's ellipsoid among them, set the height
    aside and gave back the one given)."""
    crs = tervane.CRS(text + " +type=crs")
    t = T.from_crs("EPSG:4979", crs, always_xy=True)
    step = T.from_pipeline(text)
    for p in [(10.510389263485067, 30.35787551932601, 0.0), (9.7, 29.6, 850.0)]:
        got = t.transform(*p)
        assert got == pytest.approx(step.transform(*p), abs=1e-6)
        back = step.transform(*got, direction="INVERSE")
        assert t.transform(*got, direction="INVERSE") == pytest.approx(back, abs=1e-9)
    if "sch" in text and "towgs84=0,0,0" in text:
        assert t.transform(10.510389263485067, 30.35787551932601, 0)[2] == pytest.approx(0.7741212413, abs=1e-9)
    # From another registry datum, as through EPSG:4979, both ways.
    p = (10.2, 30.1, 100.0)
    from_ed50 = T.from_crs("EPSG:4230", crs, always_xy=True)
    via = T.from_crs("EPSG:4979", crs, always_xy=True).transform(
        *T.from_crs("EPSG:4230", "EPSG:4979", always_xy=True).transform(*p))
    assert from_ed50.transform(*p) == pytest.approx(via, abs=1e-3)
    if "ob_tran" not in text:
        assert from_ed50.transform(*via, direction="INVERSE") == pytest.approx(p, abs=1e-6)


# ---- the generated check ---------------------------------------------------------

# Each projection key, with what it needs, and a point (longitude, latitude)
# where it is defined.
PROJECTIONS = [
    "+proj=utm +zone=32", "+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000", "+proj=etmerc +lon_0=10",
    "+proj=merc +lat_ts=30", "+proj=lcc +lat_1=45 +lat_2=55 +lat_0=50 +lon_0=10",
    "+proj=aea +lat_1=45 +lat_2=55 +lon_0=10", "+proj=laea +lat_0=50 +lon_0=10", "+proj=stere +lat_0=50 +lon_0=10",
    "+proj=sterea +lat_0=50 +lon_0=10", "+proj=eqc +lat_ts=30", "+proj=cea +lat_ts=30", "+proj=cass +lon_0=10",
    "+proj=poly +lon_0=10", "+proj=aeqd +lat_0=50 +lon_0=10", "+proj=gnom +lat_0=50 +lon_0=10",
    "+proj=ortho +lat_0=50 +lon_0=10", "+proj=eqdc +lat_1=45 +lat_2=55", "+proj=sinu", "+proj=moll", "+proj=robin",
    "+proj=eck4", "+proj=omerc +lat_0=50 +lonc=10 +alpha=30", "+proj=somerc +lat_0=50 +lon_0=10",
    "+proj=krovak", "+proj=geos +h=35785831 +lon_0=10", "+proj=bonne +lat_1=45", "+proj=nsper +h=3000000 +lat_0=50",
]
# (The table's GGRS87, carthage, hermannskogel and nzgd49 shift by one of the
# registry's transformations of their datum: a string of one is the
# registry's CRS, on the registry's roads, not what its step does.)
DATUMS = ["+ellps=GRS80", "+ellps=intl +towgs84=-87,-98,-121", "+ellps=intl +towgs84=0,0,0",
          "+ellps=bessel +towgs84=577.326,90.129,463.919,5.137,1.474,5.297,2.4232",
          "+datum=WGS84", "+datum=NAD83", "+datum=NAD27", "+datum=potsdam", "+datum=ire65", "+datum=OSGB36",
          "+ellps=GRS80 +nadgrids=shift.gsb", "+ellps=GRS80 +nadgrids=missing.gsb",
          "+ellps=GRS80 +nadgrids=@missing.gsb,shift.gsb", "+ellps=GRS80 +nadgrids=@missing.gsb"]
EXTRAS = ["", "+geoidgrids=ten.gtx", "+geoidgrids=missing.gtx", "+geoidgrids=@missing.gtx", "+pm=paris",
          "+axis=neu", "+units=km", "+units=us-ft", "+geoidgrids=ten.gtx +vunits=ft", "+vunits=ft",
          "+z_0=5 +vunits=m", "+z_0=-3 +vunits=us-ft"]
DATUM_TABLE = {"WGS84": ("WGS84", "0,0,0"), "GGRS87": ("GRS80", "-199.87,74.79,246.62"),
               "NAD83": ("GRS80", "0,0,0"), "NAD27": ("clrk66", "grids=@conus,@alaska,@ntv2_0.gsb,@ntv1_can.dat"),
               "potsdam": ("bessel", "grids=@BETA2007.gsb"), "carthage": ("clrk80ign", "-263.0,6.0,431.0"),
               "hermannskogel": ("bessel", "577.326,90.129,463.919,5.137,1.474,5.297,2.4232"),
               "ire65": ("mod_airy", "482.530,-130.596,564.557,-1.042,-0.214,-0.631,8.15"),
               "nzgd49": ("intl", "59.47,-5.04,187.44,0.47,-0.1,1.024,-4.5993"),
               "OSGB36": ("airy", "446.448,-125.157,542.060,0.1502,0.2470,0.8421,-20.4894")}


def meaning(kind, datum, extra):
    """The steps from the CRS's coordinates to WGS 84 longitude, latitude and
    ellipsoidal height, as its options mean them: the step built from the
    same string, run backwards, with a datum's grids written out. (A
    geocentric step takes no datum options: there the conversion comes
    first and the datum's shift to WGS 84 after it, as a towgs84 list or
    grids mean it in a step.)"""
    tokens = []
    ellps, shift, grids = None, None, None
    for t in datum.split():
        key, _, value = t[1:].partition("=")
        if key == "datum":
            ellps, definition = DATUM_TABLE[value]
            if definition.startswith("grids="):
                grids = definition[6:]
                tokens += [f"+ellps={ellps}", f"+nadgrids={grids}"]
                continue
            shift = definition
        elif key == "ellps":
            ellps = value
        elif key == "towgs84":
            shift = value
        elif key == "nadgrids":
            grids = value
        tokens.append(t)
    if kind != "+proj=geocent":
        return f"+proj=pipeline +step +inv {kind} {' '.join(tokens)} {extra}"
    steps = [f"+inv {kind} +ellps={ellps} {extra}"]
    if grids:
        steps.append(f"+proj=hgridshift +grids={grids}")
    elif shift:
        steps += [f"+proj=cart +ellps={ellps}",
                  f"+proj=helmert +towgs84={shift} +convention=position_vector",
                  "+proj=cart +ellps=WGS84 +inv"]
    return "+proj=pipeline " + " ".join(f"+step {s}" for s in steps)


def cases():
    """Every CRS kind with every datum and every extra option once at least,
    the projection keys taken in turn (each at least once)."""
    kinds = ["+proj=longlat", "+proj=geocent"] + PROJECTIONS
    out = []
    pairs = list(itertools.product(DATUMS, EXTRAS))
    for i, (datum, extra) in enumerate(pairs):
        for kind in ("+proj=longlat", "+proj=geocent", PROJECTIONS[i % len(PROJECTIONS)]):
            out.append((kind, datum, extra))
    covered = {c[0] for c in out}
    for kind in kinds:
        if kind not in covered:
            out.append((kind, DATUMS[len(out) % len(DATUMS)], EXTRAS[len(out) % len(EXTRAS)]))
    return out


def applicable(kind, extra):
    # A geocentric CRS takes no height of another CRS, and a geographic
    # one no unit of length; both are refused by name, checked elsewhere.
    if kind == "+proj=geocent" and ("geoidgrids" in extra or "vunits" in extra):
        return False
    if kind == "+proj=longlat" and "+units=" in extra:
        return False
    # A false height is a projection's.
    if kind in ("+proj=longlat", "+proj=geocent") and "+z_0=" in extra:
        return False
    return True


POINT = (10.3, 50.2, 100.0)


def test_transformations_mean_what_the_options_say():
    wgs84 = tervane.CRS("EPSG:4979")
    disagree, checked = [], 0
    for kind, datum, extra in cases():
        if not applicable(kind, extra):
            continue
        text = f"{kind} {datum} {extra} +type=crs"
        crs = tervane.CRS(text)
        # The point in the CRS's coordinates, by the meant pipeline run forwards.
        expected = meaning(kind, datum, extra)
        start, err = outcome(lambda: T.from_pipeline(expected).transform(*POINT, direction="INVERSE"))
        got, got_err = outcome(lambda: T.from_crs(crs, wgs84, always_xy="axis=neu" not in extra).transform(
            *(start or (0.0, 0.0, 0.0))))
        if err is not None or got_err is not None:
            # Where two required grids are missing, either names the cause.
            missing = "file not found or with invalid content: missing."
            if err and got_err and err.startswith(missing) and got_err.startswith(missing):
                continue
            if err != got_err:
                disagree.append(f"{text}: the CRS {got_err or got}, the options {err}")
            continue
        want = POINT
        if "axis=neu" in extra:
            # EPSG:4979 takes latitude first when always_xy is not asked.
            got = (got[1], got[0], got[2])
        checked += 1
        # NAD83 is the registry's datum, which meets WGS 84 by EPSG's
        # operations: their zeros between the geocentric coordinates of GRS80
        # and of WGS 84 leave heights within a tenth of a millimetre of the
        # step's, which takes the two ellipsoids for one.
        height_tolerance = 1e-4 if datum == "+datum=NAD83" else 1e-6
        if max(abs(got[0] - want[0]), abs(got[1] - want[1])) > 1e-9 or abs(got[2] - want[2]) > height_tolerance:
            disagree.append(f"{text}: the CRS gives {got}, the options {want}")
        # Its PROJ string and WKT read back as a CRS that transforms the same.
        for form in ("PROJ", "WKT2_2019", "WKT2_2015", "WKT1_GDAL"):
            again = tervane.CRS(crs.to_proj4() if form == "PROJ" else crs.to_wkt(form))
            back = T.from_crs(again, wgs84, always_xy="axis=neu" not in extra).transform(*start)
            if "axis=neu" in extra:
                back = (back[1], back[0], back[2])
            if max(abs(back[0] - got[0]), abs(back[1] - got[1])) > 1e-9 or abs(back[2] - got[2]) > 1e-6:
                disagree.append(f"{text}: read back from {form}, it gives {back}, not {got}")
    assert disagree == [], "\n".join(disagree)
    assert checked > 250


# ---- refusal: CRS() refuses what the step build refuses ----------------------------

PIECES = ["+proj=longlat", "+proj=geocent", "+proj=cart", "+proj=utm", "+proj=tmerc", "+proj=merc", "+proj=lcc",
          "+proj=utn", "+proj=nonesuch", "+proj=", "+zone=32", "+zone=61", "+zone=3.5", "+south", "+ellps=GRS80",
          "+ellps=nosuch", "+datum=WGS84", "+datum=NAD27", "+datum=potsdam", "+datum=foo", "+towgs84=1,2,3",
          "+towgs84=1,2", "+towgs84=1,2,3,4,5,6,7", "+towgs84=1,x,3", "+towgs84=", "+nadgrids=shift.gsb",
          "+nadgrids=@shift.gsb", "+geoidgrids=ten.gtx", "+pm=paris", "+pm=nowhere", "+pm=2.5", "+R=6371000",
          "+R=-1", "+a=6378137", "+rf=298.3", "+b=6356000", "+lat_0=45", "+lat_0=95", "+lat_1=30", "+lat_2=60",
          "+lon_0=10", "+lon_0=abc", "+k=0.9996", "+k=0", "+k_0=nan", "+x_0=500000", "+x_0=1e999", "+y_0=x",
          "+units=km", "+units=feet", "+to_meter=0.3048", "+axis=neu", "+axis=enu", "+axis=xyz", "+lat_ts=30",
          "+lat_ts=90", "+over", "+no_defs"]

# What the step builds but a CRS has no place for, refused naming it.
UNKEPT = ["has no place in a", "not a CRS", "takes no vertical CRS"]


def random_strings(seed, count):
    """Strings of the pieces above, each key at most once (a step reads the
    first of a repeated key, a CRS holds each to its rules)."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        parts, keys = [], set()
        for p in rng.sample(PIECES, rng.randint(1, 6)):
            key = p[1:].split("=")[0]
            if key not in keys:
                keys.add(key)
                parts.append(p)
        out.append(" ".join(parts))
    return out


def geocentric_datum_option(text, error):
    """A geocentric step takes no datum options, which a geocentric CRS keeps
    as its datum's shift: one it cannot read is refused by name."""
    geocentric = "+proj=geocent" in text or "+proj=cart" in text
    return geocentric and error.endswith("illegal value: towgs84")


def test_crs_refuses_a_string_exactly_when_the_step_build_does():
    mismatches, refused, built = [], 0, 0
    for text in random_strings(97, 1500):
        if "+proj=" not in text:
            continue
        _, step_err = outcome(lambda: T.from_pipeline(text + " +type=crs"))
        try:
            crs = tervane.CRS(text + " +type=crs")
            crs_err = None
        except tervane.CRSError as e:
            crs_err = str(e)
        if step_err is not None:
            refused += 1
            if crs_err != step_err:
                mismatches.append(f"{text}: the step {step_err!r}, the CRS {crs_err!r}")
        elif crs_err is not None:
            if not any(u in crs_err for u in UNKEPT) and not geocentric_datum_option(text, crs_err):
                mismatches.append(f"{text}: the step builds, the CRS {crs_err!r}")
        else:
            built += 1
            # What builds, transforms: a transformer to WGS 84 builds too.
            _, transformer_err = outcome(lambda: T.from_crs(crs, "EPSG:4979"))
            if transformer_err is not None:
                mismatches.append(f"{text}: the CRS builds, its transformer {transformer_err!r}")
    assert mismatches == [], "\n".join(mismatches)
    assert refused > 300 and built > 100
