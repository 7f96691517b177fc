"""Values that read well but mean nothing are refused by name.

A latitude beyond a pole, a scale factor of zero or below, a unit name the
unit table does not hold and, in a step, a datum name the datum table does
not hold used to build a step or a CRS that answered with numbers. Each is
now an error naming the parameter, through a pipeline, a CRS from a PROJ
string and a CRS from WKT (under the parameter's WKT name); the values at
the boundary keep building.
"""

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
]


@pytest.mark.parametrize("text, key", REFUSED)
def test_refused_by_name_on_every_proj_string_road(text, key):
    named = rf"\b{key}\b"
    for pipeline in (text, "+proj=pipeline +step " + text):
        with pytest.raises(tv.ProjError, match=named):
            tv.Transformer.from_pipeline(pipeline).transform(-1.0, 52.0)
    with pytest.raises(tv.CRSError, match=named):
        tv.CRS(text + " +type=crs")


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
