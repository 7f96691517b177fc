"""An inverted horizontal grid shift answers with a point whose forward shift
gives back the input, or fails naming why: on the hand-made grid whose child
folds the map near its edges and disagrees with its parent at its border,
and on the one whose shifts carry its northern edge off it."""

import pathlib
import shutil

import pytest

import tervane
from grid_files import search_only

T = tervane.Transformer
DATA = pathlib.Path(__file__).parents[2] / "libs/tervane-transformations/tests/data"
FOLDS = DATA / "child_edge_folds.tif"
STEPS = ["+proj=hgridshift +grids=child_edge_folds.tif", "+proj=gridshift +grids=child_edge_folds.tif"]
# 3 x 3 nodes over 0..2 degrees, every node moving points 36" (0.01
# degrees) north.
EDGE = DATA / "edge_north_shift.gsb"
EDGE_STEPS = ["+proj=hgridshift +grids=edge_north_shift.gsb", "+proj=gridshift +grids=edge_north_shift.gsb"]
EDGE_CRS = "+proj=longlat +ellps=clrk66 +nadgrids=edge_north_shift.gsb +type=crs"
OUTSIDE = "point to transform falls outside grid or subgrid"


@pytest.fixture(autouse=True)
def grids_in_proj_data(tmp_path, monkeypatch):
    for grid in (FOLDS, EDGE):
        shutil.copy(grid, tmp_path / grid.name)
    search_only(monkeypatch, tmp_path)


@pytest.mark.parametrize("text", STEPS)
def test_a_preimage_where_the_child_folds(text):
    # Answered before by a point whose forward shift landed 8 km off.
    t = T.from_pipeline(text)
    target = (-78.41660916092985, -5.0750039697265805)
    back = t.transform(*target, direction="INVERSE", errcheck=True)
    assert t.transform(*back, errcheck=True) == pytest.approx(target, abs=5e-10)


@pytest.mark.parametrize("text", STEPS)
def test_nothing_lands_in_the_gap_south_of_the_child(text):
    t = T.from_pipeline(text)
    with pytest.raises(tervane.ProjError, match=OUTSIDE):
        t.transform(-84.563962015335704, -5.1412048062694788, direction="INVERSE", errcheck=True)
    lon, lat = t.transform(-84.563962015335704, -5.1412048062694788, direction="INVERSE")
    assert lon == float("inf") and lat == float("inf")


@pytest.mark.parametrize("text", EDGE_STEPS)
def test_an_input_north_of_the_grid_comes_back_onto_its_edge(text):
    # Every input from 2.0 to 2.01 degrees north lies off the grid and is the
    # landing of a point of it; they were refused before.
    t = T.from_pipeline(text)
    assert t.transform(1.0, 1.995, errcheck=True) == pytest.approx((1.0, 2.005), abs=1e-12)
    for lat in (2.005, 2.0, 2.0099999):
        back = t.transform(1.0, lat, direction="INVERSE", errcheck=True)
        assert back == pytest.approx((1.0, lat - 0.01), abs=1e-12)
    # Beyond the reach of the shifts, and in the band along the southern
    # edge that nothing lands in.
    for lat in (2.0100001, -0.001, 0.005):
        with pytest.raises(tervane.ProjError, match=OUTSIDE):
            t.transform(1.0, lat, direction="INVERSE", errcheck=True)


def test_a_crs_whose_nadgrids_carry_its_edge_off_the_grid():
    # From WGS 84 the CRS runs the grid backwards.
    to_crs = T.from_crs("EPSG:4326", EDGE_CRS, always_xy=True)
    assert to_crs.transform(1.0, 2.005, errcheck=True) == pytest.approx((1.0, 1.995), abs=1e-12)
    with pytest.raises(tervane.ProjError, match=OUTSIDE):
        to_crs.transform(1.0, 2.0100001, errcheck=True)
    from_crs = T.from_crs(EDGE_CRS, "EPSG:4326", always_xy=True)
    assert from_crs.transform(1.0, 1.995, errcheck=True) == pytest.approx((1.0, 2.005), abs=1e-12)
    back = from_crs.transform(1.0, 2.005, direction="INVERSE", errcheck=True)
    assert back == pytest.approx((1.0, 1.995), abs=1e-12)
