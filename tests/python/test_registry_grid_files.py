"""Registry operations whose grid files are in the grid search directory, the
files written here from the formats' published layouts over fields linear
in latitude and longitude (bilinear interpolation gives them exactly): the
operation that names a file runs on it in both directions, whatever its name
holds, and a file that is there but does not read fails the transformer by
its name instead of leaving the answer to another operation."""

import math
import os
import subprocess
import sys

import pytest

import tervane
from grid_files import write_nadcon, write_ntv2

A66 = "A66 National (13.09.01).gsb"
NAT84 = "National 84 (02.07.01).gsb"


class NTv2Field:
    """The field write_ntv2 writes over a box: its shifts change by a fixed
    amount a row northwards and a record westwards (the records of an NTv2
    row run from east to west)."""

    def __init__(self, south, north, west, east, inc, dlat, dlon, per_row, per_col):
        self.args = (south, north, west, east, inc)
        self.kw = dict(dlat=dlat, dlon=dlon, dlat_per_row=per_row, dlon_per_col=per_col)

    def write(self, path):
        write_ntv2(path, *self.args, **self.kw)

    def __call__(self, lat, lon):
        south, _, _, east, inc = self.args
        return (self.kw["dlat"] + self.kw["dlat_per_row"] * (lat - south) / inc,
                self.kw["dlon"] + self.kw["dlon_per_col"] * (east - lon) / inc)


class NadconField:
    """(dlat north, dlon east) in arc-seconds over a NADCON pair's nodes."""

    def __init__(self, south, west, inc, rows, cols, dlat, dlon, dlat_lat, dlat_lon, dlon_lat, dlon_lon):
        self.lattice = (south, west, inc, rows, cols)
        self.c = (dlat, dlon, dlat_lat, dlat_lon, dlon_lat, dlon_lon)

    def write(self, las, los):
        write_nadcon(las, los, *self.lattice, self)

    def __call__(self, lat, lon):
        south, west = self.lattice[:2]
        dlat, dlon, dlat_lat, dlat_lon, dlon_lat, dlon_lon = self.c
        return (dlat + dlat_lat * (lat - south) + dlat_lon * (lon - west),
                dlon + dlon_lat * (lat - south) + dlon_lon * (lon - west))


# Values in steps of 1/64 arc-second at the nodes: exact in single precision.
A66_FIELD = NTv2Field(-28.0, -25.0, 132.0, 135.0, 0.25, 5.25, 4.0, 0.015625, -0.03125)
NAT84_FIELD = NTv2Field(-36.0, -33.0, 148.0, 151.0, 0.5, 0.75, -1.5, -0.0625, 0.125)
# Northern Alaska, shifts of the size NAD27 to NAD83 has there, and part of
# the conterminous states.
ALASKA = NadconField(70.0, -151.0, 0.125, 17, 25, -1.0, -11.25, 0.5, 0.25, 0.125, 0.75)
CONUS = NadconField(40.0, -101.0, 0.125, 9, 24, 0.25, -1.5, -0.5, 0.125, 0.25, 1.0)

# Source, target, a point and the field of the grid by which the registry
# operation named beside them shifts it.
CASES = [
    ("EPSG:4202", "EPSG:4283", (133.27, -26.78), A66_FIELD),  # AGD66 to GDA94 (11), EPSG:1803
    ("EPSG:4203", "EPSG:4283", (149.61, -34.27), NAT84_FIELD),  # AGD84 to GDA94 (5), EPSG:1804
    ("EPSG:4267", "EPSG:4269", (-149.5, 70.5), ALASKA),  # NAD27 to NAD83 (2), EPSG:1243
    ("EPSG:4267", "EPSG:4269", (-149.4036, 71.8574), ALASKA),
    ("EPSG:4267", "EPSG:4269", (-100.3, 40.2), CONUS),  # NAD27 to NAD83 (1), EPSG:1241
]


def search_env(grid_dir):
    env = dict(os.environ)
    for name in ("PROJ_LIB", "XDG_DATA_HOME", "HOME"):
        env.pop(name, None)
    env["PROJ_DATA"] = str(grid_dir)
    return env


@pytest.fixture(scope="module")
def grid_dir(tmp_path_factory):
    """One directory of every good grid, the only one searched while this
    module's tests run. (A process keeps the transformers it built while the
    files they looked for are still there: one set of files per name.)"""
    d = tmp_path_factory.mktemp("grids")
    A66_FIELD.write(d / A66)
    NAT84_FIELD.write(d / NAT84)
    ALASKA.write(d / "alaska.las", d / "alaska.los")
    CONUS.write(d / "conus.las", d / "conus.los")
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(search_env(d))
    yield d
    os.environ.clear()
    os.environ.update(saved)


@pytest.mark.parametrize("source, target, point, field", CASES)
def test_the_operation_naming_a_grid_runs_on_it_both_ways(grid_dir, source, target, point, field):
    t = tervane.Transformer.from_crs(source, target, always_xy=True)
    lon, lat = point
    dlat, dlon = field(lat, lon)
    shifted = t.transform(lon, lat, errcheck=True)
    assert shifted == pytest.approx((lon + dlon / 3600, lat + dlat / 3600), abs=1e-9)
    back = t.transform(*shifted, direction="INVERSE", errcheck=True)
    assert back == pytest.approx(point, abs=1e-9)
    # From the target, the search writes the operation reversed.
    reversed_op = tervane.Transformer.from_crs(target, source, always_xy=True)
    assert reversed_op.transform(*shifted, errcheck=True) == pytest.approx(point, abs=1e-9)


# Points on the edges of the conterminous states' pair that its shifts carry
# off it, west, east and north (the operation's area of use, all the
# conterminous states, holds them and the grid does not): the point off the
# grid comes back by the grid, where before the transformer answered it by
# another operation, 5 to 109 m from the point.
@pytest.mark.parametrize("point", [(-101.0, 40.5), (-98.125, 40.5), (-98.5, 41.0), (-98.125, 41.0)])
def test_a_landing_off_a_regional_grid_comes_back_by_the_grid(grid_dir, point):
    lon, lat = point
    dlat, dlon = CONUS(lat, lon)
    shifted = (lon + dlon / 3600, lat + dlat / 3600)
    assert not (-101.0 <= shifted[0] <= -98.125 and 40.0 <= shifted[1] <= 41.0)
    t = tervane.Transformer.from_crs("EPSG:4267", "EPSG:4269", always_xy=True)
    assert t.transform(lon, lat, errcheck=True) == pytest.approx(shifted, abs=1e-9)
    assert t.transform(*shifted, direction="INVERSE", errcheck=True) == pytest.approx(point, abs=1e-9)
    reversed_op = tervane.Transformer.from_crs("EPSG:4269", "EPSG:4267", always_xy=True)
    assert reversed_op.transform(*shifted, errcheck=True) == pytest.approx(point, abs=1e-9)


def test_a_crs_naming_a_grid_with_blanks_shifts_by_it(grid_dir):
    # The factory writes the grid of a CRS's nadgrids into the pipeline it
    # builds; the engine writes it into the step of a pipeline's projection.
    text = f'+proj=longlat +ellps=aust_SA +nadgrids="{A66}" +type=crs'
    crs = tervane.CRS(text)
    lon, lat = 133.27, -26.78
    dlat, dlon = A66_FIELD(lat, lon)
    to_wgs84 = tervane.Transformer.from_crs(crs, tervane.CRS("EPSG:4326"), always_xy=True)
    shifted = to_wgs84.transform(lon, lat, errcheck=True)
    assert shifted == pytest.approx((lon + dlon / 3600, lat + dlat / 3600), abs=1e-9)
    step = tervane.Transformer.from_pipeline(text.replace(" +type=crs", ""))
    # The step goes from the shifted coordinates back to the datum's.
    assert step.transform(*shifted, errcheck=True) == pytest.approx((lon, lat), abs=1e-9)


def _run(grid_dir, code):
    done = subprocess.run([sys.executable, "-c", "import tervane\n" + code], env=search_env(grid_dir),
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


FAILS = (
    "def fails(f):\n"
    "    try:\n"
    "        r = f()\n"
    "        print(r)\n"
    "        return r\n"
    "    except tervane.ProjError as e:\n"
    "        print(e)\n"
)


def _broken_nadcon(las, los):
    # Its header counts rows the file does not hold.
    ALASKA.write(las, los)
    las.write_bytes(las.read_bytes()[:-3])


@pytest.mark.parametrize("files, source, target, point, fails_at, message", [
    # NGA's ASCII geoid grid, a format the library does not read.
    ({"WW15MGH.GRD": "-90.000000   90.000000     .000000  360.000000     .250000     .250000\n"
                     + " -29.534 -29.712 -29.891 -30.069\n" * 50},
     "EPSG:4979", "EPSG:5773", (10.0, 50.0, 100.0), "build",
     "WW15MGH.GRD: the file is text, in none of the vertical grid formats read (GTX, GeoTIFF)"),
    ({"alaska.las": "broken nadcon"}, "EPSG:4267", "EPSG:4269", (-149.5, 70.5), "build",
     "alaska.las: the file holds fewer rows than the header counts"),
    # Not the transformer's first operation: the points it is chosen for fail.
    ({A66: b"NUM_OREC" + b"\0\0\0\x0c" * 100}, "EPSG:4202", "EPSG:4283", (133.27, -26.78), "point",
     A66 + ": GS_TYPE is not SECONDS"),
], ids=["ascii geoid", "nadcon", "ntv2 with blanks"])
def test_a_grid_found_that_does_not_read_fails_naming_it(tmp_path, files, source, target, point, fails_at,
                                                         message):
    # With the file the transformer is not built, or the point fails; it is
    # not answered by another operation, as it is without the file.
    for name, contents in files.items():
        path = tmp_path / name
        if contents == "broken nadcon":
            _broken_nadcon(path, path.with_suffix(".los"))
        elif isinstance(contents, str):
            path.write_text(contents)
        else:
            path.write_bytes(contents)
    code = FAILS + (
        f"t = fails(lambda: tervane.Transformer.from_crs({source!r}, {target!r}, always_xy=True))\n"
        f"if t: fails(lambda: t.transform(*{point!r}, errcheck=True))\n"
    )
    why = "file not found or with invalid content: " + message
    lines = _run(tmp_path, code).splitlines()
    if fails_at == "build":
        assert lines == [why]
    else:
        assert lines[0].startswith("Transformer(") and lines[1:] == ["projection error: " + why]
    for name in files:
        (tmp_path / name).unlink()
    built, answer = _run(tmp_path, code).splitlines()
    assert all(math.isfinite(float(v)) for v in answer.strip("()").split(",")) and answer.count(",") == len(point) - 1


def test_a_regional_grid_that_does_not_read_fails_the_points_it_holds(tmp_path):
    # The conterminous states' pair reads, Alaska's does not. Points in the
    # conterminous states are shifted by their grid; a point in Alaska,
    # where the choice by area of use takes Alaska's operation, fails naming
    # its file (an error with errcheck, infinities without), both ways.
    CONUS.write(tmp_path / "conus.las", tmp_path / "conus.los")
    _broken_nadcon(tmp_path / "alaska.las", tmp_path / "alaska.los")
    code = FAILS + (
        "t = tervane.Transformer.from_crs('EPSG:4267', 'EPSG:4269', always_xy=True)\n"
        "print(*t.transform(-100.3, 40.2, errcheck=True))\n"
        "print(*t.transform(-149.5, 70.5))\n"
        "fails(lambda: t.transform(-149.5, 70.5, errcheck=True))\n"
        "fails(lambda: t.transform(-149.5, 70.5, direction='INVERSE', errcheck=True))\n"
    )
    conus, unanswered, forward, inverse = _run(tmp_path, code).splitlines()
    dlat, dlon = CONUS(40.2, -100.3)
    assert [float(v) for v in conus.split()] == pytest.approx([-100.3 + dlon / 3600, 40.2 + dlat / 3600], abs=1e-9)
    assert [float(v) for v in unanswered.split()] == [math.inf, math.inf]
    why = "file not found or with invalid content: alaska.las: the file holds fewer rows than the header counts"
    assert forward == "projection error: " + why
    assert inverse == "projection error: " + why
