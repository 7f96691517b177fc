"""CRSs and transformers from EPSG codes of the bundled registry."""

import pytest

import tervane


@pytest.mark.parametrize(
    "code, name, kind_is_projected",
    [
        ("EPSG:4326", "WGS 84", False),
        ("EPSG:32631", "WGS 84 / UTM zone 31N", True),
        ("EPSG:27700", "OSGB36 / British National Grid", True),
        ("EPSG:2154", "ETRS89-FRA [RGF93 v1] / Lambert-93", True),
    ],
)
def test_crs_from_code(code, name, kind_is_projected):
    crs = tervane.CRS(code)
    assert crs.name == name
    assert crs.is_projected == kind_is_projected
    assert crs.to_epsg() == int(code.split(":")[1])
    west, south, east, north = crs.area_of_use[:4]
    assert west < east and south < north


def test_from_epsg_integer_matches_text():
    assert tervane.CRS.from_epsg(3857).name == tervane.CRS("EPSG:3857").name


def test_unknown_code_is_a_crs_error():
    with pytest.raises(tervane.CRSError):
        tervane.CRS("EPSG:999999")


@pytest.mark.parametrize(
    "target, lonlat, expected",
    [
        # Published grid coordinates of the points, to the millimetre.
        ("EPSG:32631", (3.0, 51.0), (500000.000, 5649824.888)),
        ("EPSG:3857", (10.0, 50.0), (1113194.908, 6446275.841)),
    ],
)
def test_transformer_between_codes(target, lonlat, expected):
    t = tervane.Transformer.from_crs("EPSG:4326", target, always_xy=True)
    x, y = t.transform(*lonlat)
    assert x == pytest.approx(expected[0], abs=1e-3)
    assert y == pytest.approx(expected[1], abs=1e-3)
    lon, lat = t.transform(x, y, direction="INVERSE")
    assert lon == pytest.approx(lonlat[0], abs=1e-9)
    assert lat == pytest.approx(lonlat[1], abs=1e-9)


@pytest.mark.parametrize("code", [2263, 3067, 3006, 2180, 5514, 31370, 3413, 4674, 2100, 5701, 7405, 4937, 4978])
def test_current_codes_build(code):
    crs = tervane.CRS(f"EPSG:{code}")
    assert crs.name
    assert crs.to_epsg() == code


@pytest.mark.parametrize(
    "text",
    [
        "EPSG:999999",  # no such code
        "EPSG:32767",  # reserved, never in the dataset
        "EPSG:43a6",
        "EPSG:",
        "EPSG:4326'--",
        "EPSG:-4326",
        "EPSG:99999999999999999999",
    ],
)
def test_bad_codes_are_crs_errors(text):
    with pytest.raises(tervane.CRSError):
        tervane.CRS(text)


def test_unmapped_projection_method_is_a_crs_error():
    # Lambert Conic Conformal (West Orientated): no projection mapping.
    with pytest.raises(tervane.CRSError):
        tervane.CRS("EPSG:2218")


def test_deprecated_codes_still_in_the_dataset_build():
    assert tervane.CRS("EPSG:4035").name
