"""An inverted horizontal grid shift answers with a point whose forward shift
gives back the input, or fails naming why: on the hand-made grid whose child
folds the map near its edges and disagrees with its parent at its border."""

import pathlib
import shutil

import pytest

import tervane
from grid_files import search_only

T = tervane.Transformer
FOLDS = pathlib.Path(__file__).parents[2] / "libs/tervane-transformations/tests/data/child_edge_folds.tif"
STEPS = ["+proj=hgridshift +grids=child_edge_folds.tif", "+proj=gridshift +grids=child_edge_folds.tif"]


@pytest.fixture(autouse=True)
def folds_in_proj_data(tmp_path, monkeypatch):
    shutil.copy(FOLDS, tmp_path / FOLDS.name)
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
    with pytest.raises(tervane.ProjError, match="point to transform falls outside grid or subgrid"):
        t.transform(-84.563962015335704, -5.1412048062694788, direction="INVERSE", errcheck=True)
    lon, lat = t.transform(-84.563962015335704, -5.1412048062694788, direction="INVERSE")
    assert lon == float("inf") and lat == float("inf")
