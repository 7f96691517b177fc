"""A datum's grids named in WKT are the datum's grids, as `nadgrids` names
them in a PROJ string: a WKT1 DATUM's EXTENSION["PROJ4_GRIDS", ...], and a
BOUNDCRS to WGS 84 whose transformation is NTv2's file or NADCON's pair.
Each transforms as the PROJ string of the same grids does, is written back
by every writer and reads back as the same CRS; grids that cannot be
applied as stated are refused, naming the cause.

The NTv2 grid is a hand-made file (one sub-grid over 0..2 degrees of
latitude and longitude, every node 0.01 degree north); the NADCON pair is
written here from the published layout."""

import pathlib
import shutil

import pytest

import tervane
from grid_files import search_only, write_nadcon

T = tervane.Transformer
EDGE = pathlib.Path(__file__).parents[2] / "libs/tervane-transformations/tests/data/edge_north_shift.gsb"

CLARKE = 'SPHEROID["Clarke 1866",6378206.4,294.9786982138982]'


def nadcon_shift(lat, lon):
    """Arc-seconds north and east at a node of the hand-made pair."""
    return 20.0 + 3.0 * lat, -10.0 + 2.0 * lon


@pytest.fixture(autouse=True)
def grid_directory(tmp_path, monkeypatch):
    shutil.copy(EDGE, tmp_path / EDGE.name)
    write_nadcon(tmp_path / "pair.las", tmp_path / "pair.los", -1.0, -1.0, 0.25, 17, 25, nadcon_shift)
    search_only(monkeypatch, tmp_path)


def geogcs(extension, datum="x"):
    return (f'GEOGCS["x",DATUM["{datum}",{CLARKE}{extension}],PRIMEM["Greenwich",0],'
            'UNIT["degree",0.0174532925199433]]')


def grids_ext(name):
    return f',EXTENSION["PROJ4_GRIDS","{name}"]'


UTM31 = ('PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",3],'
         'PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],'
         'UNIT["metre",1]')

# (WKT1 text, the PROJ string of the same CRS, points in its coordinates)
WKT1_GRIDS = [
    (geogcs(grids_ext("edge_north_shift.gsb")), "+proj=longlat +ellps=clrk66 +nadgrids=edge_north_shift.gsb",
     [(1.0, 1.0), (0.3, 1.7), (1.9, 0.1)]),
    # Beside a TOWGS84 the grids take its place, as nadgrids does.
    (geogcs(",TOWGS84[100,200,300]" + grids_ext("edge_north_shift.gsb")),
     "+proj=longlat +ellps=clrk66 +nadgrids=edge_north_shift.gsb", [(1.0, 1.0)]),
    (f'PROJCS["u",{geogcs(grids_ext("edge_north_shift.gsb"))},{UTM31}]',
     "+proj=tmerc +lat_0=0 +lon_0=3 +k=0.9996 +x_0=500000 +y_0=0 +ellps=clrk66 +nadgrids=edge_north_shift.gsb",
     [(277438.0, 110597.0)]),
    (f'GEOCCS["c",DATUM["x",{CLARKE}{grids_ext("edge_north_shift.gsb")}],PRIMEM["Greenwich",0],UNIT["metre",1]]',
     "+proj=geocent +ellps=clrk66 +nadgrids=edge_north_shift.gsb", [(6377142.0, 111300.0, 110568.0)]),
    # A NADCON pair named by its latitude file, and an optional grid.
    (geogcs(grids_ext("pair.las")), "+proj=longlat +ellps=clrk66 +nadgrids=pair.las", [(1.0, 1.0), (4.2, -0.6)]),
    (geogcs(grids_ext("@edge_north_shift.gsb,@pair.las")),
     "+proj=longlat +ellps=clrk66 +nadgrids=@edge_north_shift.gsb,@pair.las", [(1.0, 1.0), (4.2, -0.6)]),
]

WGS84_GEOGCRS = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],'
                 'CS[ellipsoidal,2],AXIS["latitude",north,ANGLEUNIT["degree",0.0174532925199433]],'
                 'AXIS["longitude",east,ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4326]]')
NAD27_GEOGCRS = ('GEOGCRS["NAD27",DATUM["North American Datum 1927",ELLIPSOID["Clarke 1866",6378206.4,'
                 '294.978698213898]],CS[ellipsoidal,2],AXIS["latitude",north,ANGLEUNIT["degree",0.0174532925199433]],'
                 'AXIS["longitude",east,ANGLEUNIT["degree",0.0174532925199433]]]')


def bound(method, *files):
    parts = [f'METHOD[{method}]'] if method else []
    parts += [f'PARAMETERFILE["{name}","{file}"]' for name, file in files]
    return (f'BOUNDCRS[SOURCECRS[{NAD27_GEOGCRS}],TARGETCRS[{WGS84_GEOGCRS}],'
            f'ABRIDGEDTRANSFORMATION["NAD27 to WGS 84",{",".join(parts)}]]')


LAT, LON, BOTH = "Latitude difference file", "Longitude difference file", "Latitude and longitude difference file"
NADCON = '"NADCON",ID["EPSG",9613]'


def same_roads(crs, proj, points, target="EPSG:4326"):
    """Where crs and the CRS of the PROJ string take the points, both ways."""
    a, b = T.from_crs(crs, target, always_xy=True), T.from_crs(tervane.CRS(proj + " +type=crs"), target,
                                                                  always_xy=True)
    for p in points:
        got, want = a.transform(*p, errcheck=True), b.transform(*p, errcheck=True)
        assert got == pytest.approx(want, abs=1e-9), p
        assert a.transform(*got, direction="INVERSE", errcheck=True) == pytest.approx(
            b.transform(*want, direction="INVERSE", errcheck=True), abs=1e-9), p


def test_the_grids_of_a_wkt1_datum_move_the_point_as_nadgrids_does():
    # Dropped before: (1.0, 1.0) stayed (1.0, 1.0).
    crs = tervane.CRS(WKT1_GRIDS[0][0])
    assert T.from_crs(crs, "EPSG:4326", always_xy=True).transform(1.0, 1.0) == pytest.approx((1.0, 1.01), abs=1e-9)
    assert "+nadgrids=edge_north_shift.gsb" in crs.to_proj4()
    for text, proj, points in WKT1_GRIDS:
        same_roads(tervane.CRS(text), proj, points)
        assert tervane.CRS(text) == tervane.CRS(proj + " +type=crs"), text


@pytest.mark.parametrize("text", [t for t, _, _ in WKT1_GRIDS] + [
    bound(NADCON, (LAT, "pair.las"), (LON, "pair.los")),
    bound('"NTv2",ID["EPSG",9615]', (BOTH, "edge_north_shift.gsb")),
])
def test_every_writer_writes_the_grids_back(text):
    crs = tervane.CRS(text)
    for form in ("WKT1_GDAL", "WKT2_2015", "WKT2_2019"):
        written = crs.to_wkt(form)
        back = tervane.CRS(written)
        assert back == crs, f"{form}: {written}"
        assert back.to_proj4() == crs.to_proj4(), form
        if crs.is_geographic:
            same_roads(back, crs.to_proj4(), [(1.0, 1.0)])
        assert tervane.CRS(back.to_wkt(form)).to_wkt(form) == back.to_wkt(form), form
    assert tervane.CRS(crs.to_proj4()) == crs
    grids = crs.to_proj4().split("+nadgrids=")[1].split()[0]
    wkt1 = crs.to_wkt("WKT1_GDAL")
    # WKT1 names them in the datum, as it was read, and in the PROJ string.
    assert f'EXTENSION["PROJ4_GRIDS","{grids}"]' in wkt1 and f"+nadgrids={grids}" in wkt1
    # WKT2 names a NADCON pair as the pair, any other list as one file.
    wkt2 = crs.to_wkt("WKT2_2019")
    if "," not in grids and grids.endswith(".las"):
        assert 'METHOD["NADCON",' in wkt2 and f'"{LON}","{grids[:-4]}.los"' in wkt2
    else:
        assert 'METHOD["NTv2"]' in wkt2 and f'"{BOTH}","{grids}"' in wkt2


@pytest.mark.parametrize("grids", ["nonesuch.gsb", "@nonesuch.gsb", "edge_north_shift.gsb,nonesuch.gsb",
                                   "@nonesuch.gsb,edge_north_shift.gsb"])
def test_grids_not_there_do_what_they_do_in_a_proj_string(grids):
    # A required grid fails the transformer naming it; an optional one is
    # skipped.
    def outcome(crs):
        try:
            return T.from_crs(crs, "EPSG:4326", always_xy=True).transform(1.0, 1.0)
        except tervane.ProjError as e:
            return str(e)

    got = outcome(tervane.CRS(geogcs(grids_ext(grids))))
    assert got == outcome(tervane.CRS(f"+proj=longlat +ellps=clrk66 +nadgrids={grids} +type=crs"))
    assert isinstance(got, tuple) == grids.startswith("@"), got
    if not grids.startswith("@"):
        assert "file not found or with invalid content: nonesuch.gsb" in got


@pytest.mark.parametrize("text, why", [
    (geogcs(',EXTENSION["PROJ4_GRIDS",""]'), r'EXTENSION\["PROJ4_GRIDS"\] of the DATUM "x" names no grid'),
    (geogcs(',EXTENSION["PROJ4_GRIDS"," "]'), "names no grid"),
    (geogcs(grids_ext("a.gsb") + grids_ext("b.gsb")), "two EXTENSION.*naming different grids"),
    # The PROJ string of the GEOGCS must apply the grids its DATUM names.
    (geogcs(grids_ext("a.gsb"))[:-1] + ',EXTENSION["PROJ4","+proj=longlat +ellps=clrk66 +nadgrids=b.gsb"]]',
     r'names the grids "a.gsb" in EXTENSION\["PROJ4_GRIDS"\], which its EXTENSION\["PROJ4"\] does not apply'),
    (geogcs(grids_ext("a.gsb"))[:-1] + ',EXTENSION["PROJ4","+proj=longlat +ellps=clrk66 +towgs84=1,2,3"]]',
     "which its EXTENSION"),
    # WKT2 states a datum's grids in a bound CRS.
    (NAD27_GEOGCRS.replace("294.978698213898]", '294.978698213898],EXTENSION["PROJ4_GRIDS","a.gsb"]'),
     "which WKT2 states as the PARAMETERFILE of a BOUNDCRS"),
])
def test_datum_grids_that_cannot_be_read_whole_are_refused(text, why):
    with pytest.raises(tervane.CRSError, match=why):
        tervane.CRS(text)


def test_a_nadcon_bound_crs_is_its_datum_with_the_pair_as_grids():
    # Refused before: "uses a grid file: only translations, ...".
    crs = tervane.CRS(bound(NADCON, (LAT, "pair.las"), (LON, "pair.los")))
    assert "+nadgrids=pair.las" in crs.to_proj4()
    assert crs == tervane.CRS("+proj=longlat +ellps=clrk66 +nadgrids=pair.las +type=crs")
    # Latitude first, as its source CRS takes it; the pair's shift at a node
    # and between nodes (bilinear in the pair's lattice).
    t = T.from_crs(crs, "EPSG:4326")
    for lat, lon in [(1.0, 1.0), (0.5, 3.25), (-0.6, 4.2)]:
        dlat, dlon = nadcon_shift(lat, lon)
        assert t.transform(lat, lon) == pytest.approx((lat + dlat / 3600, lon + dlon / 3600), abs=1e-9)
    same_roads(crs, "+proj=longlat +ellps=clrk66 +nadgrids=pair.las", [(1.0, 1.0), (4.2, -0.6)])
    # The files in either order, without a method, or by the method's name.
    for text in [bound(NADCON, (LON, "pair.los"), (LAT, "pair.las")),
                 bound(None, (LAT, "pair.las"), (LON, "pair.los")),
                 bound('"NADCON"', (LAT, "pair.las"), (LON, "pair.los"))]:
        assert tervane.CRS(text) == crs, text
    # The library's own form of NTv2 with its one file still reads.
    assert tervane.CRS(bound('"NTv2"', (BOTH, "edge_north_shift.gsb"))) == tervane.CRS(
        "+proj=longlat +ellps=clrk66 +nadgrids=edge_north_shift.gsb +type=crs")


@pytest.mark.parametrize("method, files, why", [
    ('"NTv1",ID["EPSG",9614]', [(BOTH, "ntv1_can.dat")], r'uses the method "NTv1" \(EPSG:9614\)'),
    ('"NADCON5 (2D)",ID["EPSG",1074]', [(LAT, "a.b"), (LON, "c.d")], r'uses the method "NADCON5 \(2D\)"'),
    ('"NADCON5 (3D)",ID["EPSG",1075]', [(LAT, "a.b"), (LON, "c.d"), ("Ellipsoidal height difference file", "e.f")],
     r'the grid file "Ellipsoidal height difference file" of the method "NADCON5 \(3D\)" \(EPSG:1075\)'),
    ('"Grid interpolation"', [(BOTH, "a.gsb")], 'uses the method "Grid interpolation"'),
    ('"NADCON",ID["EPSG",9615]', [(BOTH, "a.gsb")], r'uses the method "NADCON" \(EPSG:9615\)'),
    (NADCON, [(LAT, "pair.las")], "has a latitude difference file for the method NADCON"),
    (NADCON, [(BOTH, "a.gsb")], "for the method NADCON, which takes a latitude difference file and a longitude"),
    ('"NTv2"', [(LAT, "pair.las"), (LON, "pair.los")], "for the method NTv2, which takes one"),
    (NADCON, [(LAT, "pair.las"), (LON, "other.los")], r'NADCON files "pair.las" and "other.los", which are no pair'),
    (NADCON, [(LAT, "pair.los"), (LON, "pair.las")], "which are no pair"),
])
def test_grids_a_bound_crs_cannot_apply_are_refused_naming_the_cause(method, files, why):
    with pytest.raises(tervane.CRSError, match="the transformation of a bound CRS " + ".*" + why):
        tervane.CRS(bound(method, *files))
