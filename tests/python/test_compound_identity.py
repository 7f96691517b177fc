"""A registry compound CRS's text without identifiers is found by to_epsg(),
as its horizontal and vertical CRSs are; a compound CRS that is no registry
compound CRS in full answers no code.

(Every compound CRS of the dataset is swept by the C++ oracle test
CompoundIdentity, against the dataset file itself.)"""

import re

import pytest

import tervane
from wkt_grammar import element_end

T = tervane.Transformer


def without_ids(text):
    return re.sub(r",\s*(ID|AUTHORITY)\[[^\[\]]*\]", "", text)


def without_own_id(text):
    """The text without the root's last identifier, its components keep theirs."""
    start = text.rindex("ID[")
    return text[:start].rstrip().rstrip(",") + text[element_end(text, start):]


def with_towgs84(wkt1, values):
    start = wkt1.index("SPHEROID[")
    end = element_end(wkt1, start)
    return wkt1[:end] + ",TOWGS84[" + ",".join(map(str, values)) + "]" + wkt1[end:]


# (code, a point of its area: longitude, latitude, height)
COMPOUNDS = [(7405, (-2.0, 53.0, 80.0)),  # OSGB36 / British National Grid + ODN height
             (5498, (-95.0, 40.0, 80.0)),  # NAD83 + NAVD88 height (geographic)
             (9518, (10.0, 50.0, 80.0)),  # WGS 84 + EGM2008 height
             (7415, (5.5, 52.0, 80.0)),  # RD + NAP height
             (6190, (4.5, 50.8, 80.0))]  # BD72 / Belgian Lambert 72 + Ostend height


@pytest.mark.parametrize("code, point", COMPOUNDS)
def test_a_registry_compound_crs_without_identifiers_is_its_code(code, point):
    """Before, every such text answered None, at any confidence."""
    registry = tervane.CRS(f"EPSG:{code}")
    texts = [without_own_id(registry.to_wkt()), without_ids(registry.to_wkt()),
             without_ids(registry.to_wkt("WKT2_2015")), without_ids(registry.to_wkt("WKT1_GDAL"))]
    assert "AUTHORITY" not in texts[-1] and "COMPD_CS" in texts[-1]
    want = T.from_crs("EPSG:4979", registry, always_xy=True).transform(*point)
    for text in texts:
        crs = tervane.CRS(text)
        assert crs.to_epsg() == code, text
        assert crs.to_epsg(min_confidence=0) == code
        assert crs.to_authority() == ("EPSG", str(code))
        assert crs == registry
        got = T.from_crs("EPSG:4979", crs, always_xy=True).transform(*point)
        assert got == pytest.approx(want, abs=1e-6), text


OSGB36_1314 = (446.448, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489)


@pytest.mark.parametrize("shift, code", [
    (OSGB36_1314, 7405),  # the registry's relation of OSGB 1936 to WGS 84: the registry CRS
    ((375, -111, 431, 0, 0, 0, 0), 7405),  # EPSG:1195, another of them
    ((446.449, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489), None),  # a shift of its own
])
def test_a_compound_crs_with_a_shift_is_its_code_only_by_the_registrys_relation(shift, code):
    text = with_towgs84(without_ids(tervane.CRS("EPSG:7405").to_wkt("WKT1_GDAL")), shift)
    crs = tervane.CRS(text)
    assert crs.to_epsg(min_confidence=0) == code
    assert (crs == tervane.CRS("EPSG:7405")) == (code is not None)
    # Its WKT2 (a BOUNDCRS around the COMPOUNDCRS) reads back as the same.
    again = tervane.CRS(crs.to_wkt())
    assert again.to_epsg(min_confidence=0) == code and again == crs


BNG = without_ids(tervane.CRS("EPSG:27700").to_wkt())
ODN = without_ids(tervane.CRS("EPSG:5701").to_wkt())


@pytest.mark.parametrize("horizontal, vertical, why", [
    (BNG, without_ids(tervane.CRS("EPSG:5703").to_wkt()), "NAVD88 heights: no registry compound CRS of the two"),
    (without_ids(tervane.CRS("EPSG:4277").to_wkt()), ODN, "OSGB36's latitude and longitude: none either"),
    (BNG, ODN.replace('LENGTHUNIT["metre",1]', 'LENGTHUNIT["foot",0.3048]'), "ODN heights in feet"),
    (BNG.replace('PARAMETER["False easting",400000', 'PARAMETER["False easting",400001'), ODN,
     "a false easting a metre off"),
    (BNG, ODN.replace('VDATUM["Ordnance Datum Newlyn"', 'VDATUM["Some other height"'), "a vertical datum of no name"),
])
def test_a_compound_crs_that_is_no_registry_compound_crs_has_no_code(horizontal, vertical, why):
    crs = tervane.CRS(f'COMPOUNDCRS["c",{horizontal},{vertical}]')
    assert crs.to_epsg(min_confidence=0) is None, why
    assert crs != tervane.CRS("EPSG:7405")


def test_the_components_alone_are_still_their_codes():
    # (The compound's parts above, named by the registry, are found alone.)
    assert tervane.CRS(BNG).to_epsg() == 27700
    assert tervane.CRS(ODN).to_epsg() == 5701
    assert tervane.CRS(f'COMPOUNDCRS["c",{BNG},{ODN}]').to_epsg() == 7405
