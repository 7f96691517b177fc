"""Values that read well but mean nothing are refused by name.

A latitude beyond a pole, a scale factor of zero or below, a unit name the
unit table does not hold and, in a step, a datum name the datum table does
not hold used to build a step or a CRS that answered with numbers. Each is
now an error naming the parameter, through a pipeline, a CRS from a PROJ
string and a CRS from WKT (under the parameter's WKT name); the values at
the boundary keep building.
"""

import math
import re

import pytest

import tervane as tv

TM = "+proj=tmerc +lat_0=49 +lon_0=-2 +ellps=airy"

REFUSED = [
    (TM + " +units=feet", "units"),
    (TM + " +units=meters", "units"),
    (TM + " +units=FT", "units"),
    (TM + " +vunits=feet", "vunits"),
    (TM + " +k=0", "k"),
    (TM + " +k=-1", "k"),
    (TM + " +k=0x1", "k"),
    ("+proj=tmerc +lat_0=95 +ellps=airy", "lat_0"),
    ("+proj=tmerc +lat_0=90.0000001 +ellps=airy", "lat_0"),
    ("+proj=stere +lat_0=90 +lat_ts=120 +ellps=WGS84", "lat_ts"),
    ("+proj=topocentric +lat_0=100 +lon_0=0 +ellps=WGS84", "lat_0"),
    ("+proj=merc +datum=foo", "datum"),
    # A repeated key is read at its first occurrence, but a CRS writes every
    # occurrence into its WKT: a later one that means nothing is refused too.
    (TM + " +k=0.9996 +k=0", "k"),
    ("+proj=tmerc +lat_0=49 +lat_0=95 +ellps=airy", "lat_0"),
    (TM + " +units=m +units=feet", "units"),
    # A word, a flag or an empty value where a number is read: read as
    # absent, it was the parameter's default.
    (TM + " +x_0=abc", "x_0"),
    (TM + " +y_0", "y_0"),
    (TM + " +a=abc", "a"),
    (TM + " +to_meter", "to_meter"),
    ("+proj=urm5 +n=0.9 +alpha=2 +q=abc", "q"),
    ("+proj=merc +ellps=intl +towgs84", "towgs84"),
    ("+proj=merc +ellps=intl +towgs84=0,,0", "towgs84"),
]


def expect_refused_on_every_proj_string_road(text, key, use=lambda t: None):
    """`text` as a step, a pipeline's step and a CRS is refused naming `key`;
    `use` is given the transformer, for refusals due when it runs."""
    named = rf"\b{key}\b"
    for pipeline in (text, "+proj=pipeline +step " + text):
        with pytest.raises(tv.ProjError, match=named):
            use(tv.Transformer.from_pipeline(pipeline))
    with pytest.raises(tv.CRSError, match=named):
        tv.CRS(text + " +type=crs")


@pytest.mark.parametrize("text, key", REFUSED)
def test_refused_by_name_on_every_proj_string_road(text, key):
    expect_refused_on_every_proj_string_road(text, key, lambda t: t.transform(-1.0, 52.0))


def test_global_parameters_of_a_pipeline_are_refused_by_name():
    with pytest.raises(tv.ProjError, match=r"\blat_0\b"):
        tv.Transformer.from_pipeline("+proj=pipeline +lat_0=95 +step +proj=tmerc +lat_0=10")
    with pytest.raises(tv.ProjError, match=r"\bunits\b"):
        tv.Transformer.from_pipeline("+proj=pipeline +units=feet +step +proj=tmerc")


@pytest.mark.parametrize(
    "text",
    [
        "+proj=stere +lat_0=90 +lat_ts=90 +ellps=WGS84",
        "+proj=stere +lat_0=-1.5707963267948966r +ellps=WGS84",
        "+proj=tmerc +lat_0=49 +lon_0=358 +ellps=airy",
        TM + " +k=1e-9",
        TM + " +units=ft +vunits=us-ft",
        TM + " +to_meter=0.3",
        TM + " +x_0=10m +y_0=-5.5ft",
    ],
)
def test_boundary_values_build(text):
    x, y = tv.Transformer.from_pipeline(text).transform(-1.0, 52.0)
    assert abs(x) < 1e8 and abs(y) < 1e8
    tv.CRS(text + " +type=crs")


def replaced(wkt, name, value):
    """The WKT with the first number of the named parameter replaced."""
    out, n = re.subn(rf'("{re.escape(name)}",)[-+0-9.eE]+', rf"\g<1>{value}", wkt, count=1)
    assert n == 1, name
    return out


@pytest.mark.parametrize(
    "version, lat, scale",
    [
        ("WKT2_2019", "Latitude of natural origin", "Scale factor at natural origin"),
        ("WKT1_GDAL", "latitude_of_origin", "scale_factor"),
    ],
)
def test_wkt_of_epsg_27700_with_values_that_mean_nothing(version, lat, scale):
    wkt = tv.CRS.from_epsg(27700).to_wkt(version)
    # A text in a number's place used to stand as 0.
    refused = [(lat, "95"), (lat, "-90.0000001"), (scale, "0"), (scale, "-1"), (scale, '"x"'), (lat, '"49"')]
    for name, value in refused:
        with pytest.raises(tv.CRSError, match=re.escape(f'"{name}"')):
            tv.CRS(replaced(wkt, name, value))
    for name, value in [(lat, "90"), (lat, "-90"), (scale, "1e-9")]:
        crs = tv.CRS(replaced(wkt, name, value))
        tv.Transformer.from_crs("EPSG:4277", crs, always_xy=True).transform(-1.0, 52.0)


# Numbers that are no numbers, integers that are none, targets and factors
# that cannot exist and geometries that leave no map: each used to build and
# answer with finite numbers.
NO_MAP = [
    ("+proj=merc +lat_1=1e999", "lat_1"),
    ("+proj=merc +lat_2=nan", "lat_2"),
    ("+proj=merc +o_lat_p=1e999d", "o_lat_p"),
    ("+proj=merc +R_lat_a=nan", "R_lat_a"),
    ("+proj=merc +x_0=inf", "x_0"),
    ("+proj=rhealpix +north_square=2.5", "north_square"),
    ("+proj=rhealpix +south_square", "south_square"),
    ("+proj=utm +zone=32.5", "zone"),
    ("+proj=merc +ellps=intl +towgs84=12.5,-30,45,0.1,-0.2,0.3,-2000000", "towgs84"),
    ("+proj=cea +lat_ts=90", "lat_ts"),
    ("+proj=eqc +lat_ts=-90", "lat_ts"),
    ("+proj=wag3 +lat_ts=90", "lat_ts"),
    ("+proj=tpers +h=3000000 +lat_0=30 +tilt=90", "tilt"),
    ("+proj=tpeqd +lat_1=20 +lon_1=10 +lat_2=-20 +lon_2=-170", "lat_2"),
    ("+proj=ocea +lat_1=20 +lon_1=10 +lat_2=20 +lon_2=10", "lat_2"),
    ("+proj=sch +plat_0=30 +plon_0=10 +phdg_0=20 +h_0=-6378137 +R=6378137", "h_0"),
    ("+proj=ob_tran +o_proj=merc +o_lon_1=10 +o_lat_1=20 +o_lon_2=-170 +o_lat_2=-20", "o_lat_2"),
    ("+proj=col_urban +lat_0=4.68 +lon_0=-74.08 +h_0=-6400000", "h_0"),
    # Series in powers of tan(lat_0): some 1e24 m a metre from the origin.
    ("+proj=rouss +lat_0=90", "lat_0"),
    # The origin at the pole opposite the cone's apex, taken as the apex.
    ("+proj=lcc +lat_1=30 +lat_2=60 +lat_0=-90", "lat_0"),
]


@pytest.mark.parametrize("text, key", NO_MAP)
def test_no_map_refused_by_name_on_every_proj_string_road(text, key):
    expect_refused_on_every_proj_string_road(text, key)


# The same from WKT: a CRS whose values only its step refuses used to read,
# and failed only when it was first used, naming nothing. The base CRS as
# written, its parameter (by its WKT2 and WKT1 names) given the value, and
# the key the step names.
WKT_NO_MAP = [
    ("+proj=rhealpix +north_square=1", ("north_square", "north_square"), "2.5", "north_square"),
    ("+proj=rhealpix +north_square=1", ("north_square", "north_square"), "4", "north_square"),
    ("+proj=urm5 +n=0.9 +alpha=2 +q=4", ("q", "q"), '"1e999m"', "q"),
    ("+proj=tpers +h=3000000 +lat_0=30 +tilt=10", ("tilt", "tilt"), "90", "tilt"),
    ("+proj=tpeqd +lat_1=20 +lon_1=10 +lat_2=-20 +lon_2=10", ("lon_2", "lon_2"), "-170", "lat_2"),
    ("+proj=rouss +lat_0=45", ("Latitude of natural origin", "latitude_of_origin"), "90", "lat_0"),
    ("+proj=lcc +lat_1=30 +lat_2=60 +lat_0=45", ("Latitude of false origin", "latitude_of_origin"), "-90", "lat_0"),
    ("+proj=merc +lat_ts=30", ("Latitude of 1st standard parallel", "standard_parallel_1"), "90", "lat_ts"),
]


@pytest.mark.parametrize("base, names, value, key", WKT_NO_MAP)
@pytest.mark.parametrize("version", ["WKT2_2019", "WKT2_2015", "WKT1_GDAL"])
def test_no_map_refused_by_name_when_wkt_is_read(base, names, value, key, version):
    name = names[1] if version == "WKT1_GDAL" else names[0]
    wkt = tv.CRS(base + " +type=crs").to_wkt(version)
    with pytest.raises(tv.CRSError, match=rf'"{re.escape(name)}"|\b{key}\b'):
        tv.CRS(replaced(wkt, name, value))


def test_a_crs_is_refused_when_its_step_takes_its_ellipsoid_for_a_sphere():
    # A flattening of 1e-17 rounds to a sphere in the CRS's ellipsoid, which
    # its WKT and its compiled steps give: UTM, which takes no sphere, used
    # to read and fail when first used.
    with pytest.raises(tv.CRSError):
        tv.CRS("+proj=utm +zone=44 +a=6378137 +f=1e-17 +type=crs")
    crs = tv.CRS("+proj=tmerc +lon_0=81 +a=6378137 +f=1e-17 +type=crs")
    back = tv.CRS(crs.to_wkt())
    for c in (crs, back):
        x, y = tv.Transformer.from_crs("+proj=longlat +a=6378137 +f=1e-17 +type=crs", c, always_xy=True).transform(
            81, 10)
        assert abs(x) < 1e-6 and math.isfinite(y)


@pytest.mark.parametrize(
    "text, key",
    [
        ("+proj=pipeline +lat_1=nan +step +proj=merc", "lat_1"),
        ("+proj=pipeline +towgs84=1,2,3,0,0,0,-1000000 +step +proj=merc +ellps=intl", "towgs84"),
        ("+proj=molodensky +ellps=WGS84 +dx=0 +dy=0 +dz=0 +da=0 +df=1", "df"),
        ("+proj=molodensky +ellps=WGS84 +dx=0 +dy=0 +dz=0 +da=-6378137 +df=0", "da"),
        ("+proj=helmert +x=1 +s=-1000000", "s"),
        ("+proj=molobadekas +s=-2000000 +convention=coordinate_frame", "s"),
        ("+proj=horner +deg=1 +fwd_u=nan,1,0 +fwd_v=0,0,1", "fwd_u"),
    ],
)
def test_pipelines_and_transformations_refuse_by_name(text, key):
    with pytest.raises(tv.ProjError, match=rf"\b{key}\b"):
        tv.Transformer.from_pipeline(text)


@pytest.mark.parametrize(
    "text, lon, lat",
    [
        ("+proj=cea +lat_ts=89.9", 10, 30),
        ("+proj=tpers +h=3000000 +lat_0=30 +tilt=89.9", 2, 31),
        ("+proj=tpeqd +lat_1=20 +lon_1=10 +lat_2=-19.9 +lon_2=-170", 15, 20),
        ("+proj=sch +plat_0=30 +plon_0=10 +phdg_0=20 +h_0=-6000000 +R=6378137", 10.5, 30.2),
        ("+proj=col_urban +lat_0=4.68 +lon_0=-74.08 +h_0=2550", -74, 4.7),
        ("+proj=rhealpix +north_square=3 +south_square=0", 10, 60),
        ("+proj=somerc +lat_0=-90", 10, -50),
    ],
)
def test_geometries_next_to_those_refused_still_build(text, lon, lat):
    x, y = tv.Transformer.from_pipeline(text).transform(lon, lat)
    assert math.isfinite(x) and math.isfinite(y)
    tv.CRS(text + " +type=crs")
