"""A height takes the registry's operations between its vertical datums on
every road: between two vertical CRSs, between compound CRSs, and between a
compound CRS and a vertical CRS; and a geoid model is reached from every
geographic CRS the registry relates to the model's own, with a grid written
here under the name the registry gives it. The answer of the two vertical
CRSs alone is the oracle of the compound roads; the registry's published
offsets are the oracle of that."""

import pytest

import tervane
from grid_files import search_only, write_gtx


def wkt(code):
    return tervane.CRS(f"EPSG:{code}").to_wkt()


def compound(horizontal, vertical):
    return f'COMPOUNDCRS["c",{wkt(horizontal)},{wkt(vertical)}]'


def run(source, target, point, direction="FORWARD"):
    t = tervane.Transformer.from_crs(source, target, always_xy=True)
    return t.transform(*point, direction=direction, errcheck=True)


# Vertical CRSs, a place inside the registry's operation between them, a
# height of the first and the registry's answer in the second.
VERTICAL_PAIRS = [
    # Caspian height to Baltic 1977 height: EPSG:5438's 28 m.
    pytest.param(5611, 5705, (50.0, 42.0), 84.6, 56.6, id="caspian-baltic"),
    # Baltic 1977 depth to Caspian depth.
    pytest.param(5612, 5706, (50.0, 42.0), 60.0, 32.0, id="baltic-caspian-depth"),
]


@pytest.mark.parametrize("source, target, place, height, expected", VERTICAL_PAIRS)
def test_vertical_offset_on_every_road(source, target, place, height, expected):
    point = (*place, height)
    alone = run(f"EPSG:{source}", f"EPSG:{target}", point)
    assert alone[2] == pytest.approx(expected, abs=1e-9)
    roads = [
        (compound(4326, source), compound(4326, target)),
        (compound(4326, source), f"EPSG:{target}"),
        (f"EPSG:{source}", compound(4326, target)),
    ]
    for s, t in roads:
        got = run(s, t, point)
        assert got == pytest.approx((*place, expected), abs=1e-9), (s, t)
        back = run(s, t, got, direction="INVERSE")
        assert back == pytest.approx(point, abs=1e-9), (s, t)


CASPIAN_FEET = ('VERTCRS["Caspian height (ft)",VDATUM["Caspian Sea",ID["EPSG",5106]],CS[vertical,1],'
                'AXIS["gravity-related height (H)",up,LENGTHUNIT["foot",0.3048]]]')


def test_heights_in_feet_take_the_offset_in_metres():
    # 84.6 m in feet on the Caspian datum; Baltic 1977 heights and depths in
    # metres: EPSG:5438's 28 m.
    feet = 84.6 / 0.3048
    horizontal = wkt(4326)
    inside = f'COMPOUNDCRS["c",{horizontal},{CASPIAN_FEET}]'
    for s, t, expected in [
        (CASPIAN_FEET, "EPSG:5705", 56.6),
        (inside, compound(4326, 5705), 56.6),
        (inside, "EPSG:5705", 56.6),
        (inside, compound(4326, 5612), -56.6),
    ]:
        got = run(s, t, (50.0, 42.0, feet))
        assert got == pytest.approx((50.0, 42.0, expected), abs=1e-9), (s, t)
        assert run(s, t, got, direction="INVERSE")[2] == pytest.approx(feet, abs=1e-9)


def test_vienna_height_to_gha_height_inside_compound_crss():
    # MGI horizontal positions, heights above the Vienna and GHA datums.
    place = (16.37, 48.21)
    alone = run("EPSG:8881", "EPSG:5778", (*place, 10.0))
    assert alone[2] == pytest.approx(166.68, abs=1e-9)
    for s, t in [(compound(4312, 8881), compound(4312, 5778)), (compound(4312, 8881), "EPSG:5778"),
                 ("EPSG:8881", compound(4312, 5778))]:
        assert run(s, t, (*place, 10.0)) == pytest.approx((*place, 166.68), abs=1e-9), (s, t)


def test_registry_compound_crss_take_the_vertical_offset():
    # Amersfoort / RD New + NAP height to ETRS89 + EVRF2000 height: the
    # horizontal road of the two horizontal CRSs, NAP to EVRF2000's offset.
    rd = (155000.0, 463000.0, 10.0)
    got = run("EPSG:7415", "EPSG:7409", rd)
    horizontal = run("EPSG:28992", "EPSG:4258", rd[:2])
    assert got[:2] == pytest.approx(horizontal, abs=1e-8)
    assert got[2] == pytest.approx(9.995, abs=1e-9)
    # There and back: the datum shift comes back to a millimetre, the height exactly.
    back = run("EPSG:7415", "EPSG:7409", got, direction="INVERSE")
    assert back == pytest.approx(rd, abs=1e-3)
    assert back[2] == pytest.approx(10.0, abs=1e-9)


@pytest.fixture
def nlgeo(tmp_path, monkeypatch):
    """A constant 40 m geoid under the registry's name of NLGEO2018."""
    write_gtx(tmp_path / "nlgeo2018.gtx", 50.0, 2.0, 0.5, 9, 9, 40.0)
    search_only(monkeypatch, tmp_path)
    return tmp_path


@pytest.mark.parametrize("source", ["EPSG:11036", "EPSG:4979", "EPSG:4937", "EPSG:4326"])
@pytest.mark.parametrize("target", ["EPSG:5709", "EPSG:9286"])
def test_geoid_from_every_related_geographic_crs(nlgeo, source, target):
    point = (5.0, 52.0, 100.0)
    got = run(source, target, point)
    # The shift to the model's geographic CRS moves the height by less
    # than a millimetre.
    assert got[2] == pytest.approx(60.0, abs=1e-3)
    if target == "EPSG:5709":
        # A vertical CRS keeps the position it is given.
        assert got[:2] == pytest.approx(point[:2], abs=1e-12)
    else:
        assert got[:2] == pytest.approx(run(source, "EPSG:4258", point[:2]), abs=1e-7)
    back = run(source, target, got, direction="INVERSE")
    assert back == pytest.approx(point, abs=1e-6)
    # The reverse transformer gives the same.
    assert run(target, source, got) == pytest.approx(point, abs=1e-6)


def test_geoid_missing_leaves_the_height(tmp_path, monkeypatch):
    search_only(monkeypatch, tmp_path)
    for source in ["EPSG:4979", "EPSG:11036"]:
        got = run(source, "EPSG:5709", (5.0, 52.0, 100.0))
        assert got[2] == pytest.approx(100.0, abs=1e-9)


@pytest.fixture
def constant_geoids(tmp_path, monkeypatch):
    """Constant 40 m geoids under the registry's names: NLLAT2018 and
    NLGEO2018 over the Netherlands and its sea, the Slovak model onto
    EVRF2007 and INAGeoid2020 v2 over Indonesia."""
    write_gtx(tmp_path / "nllat2018.gtx", 50.0, 2.0, 0.5, 14, 14, 40.0)
    write_gtx(tmp_path / "nlgeo2018.gtx", 50.0, 2.0, 0.5, 14, 14, 40.0)
    write_gtx(tmp_path / "Slovakia_ETRS89h_to_EVRF2007.gtx", 47.0, 16.0, 0.5, 8, 12, 40.0)
    write_gtx(tmp_path / "INAGEOID2020v2.gtx", -12.0, 94.0, 0.5, 41, 97, 40.0)
    search_only(monkeypatch, tmp_path)
    return tmp_path


# Ellipsoidal height 100 over a 40 m geoid: a height is h - N = 60, a
# depth N - h = -60, whatever the operation's method calls its result.
GEOID_ROADS = [
    # The registry's models onto depths (Geographic3D to Depth), from the
    # model's CRS, from WGS 84, onto a vertical and a compound CRS.
    pytest.param("EPSG:11036", "EPSG:9287", (3.0, 53.5), -60.0, id="lat-nld-depth"),
    pytest.param("EPSG:4979", "EPSG:9288", (3.0, 53.5), -60.0, id="msl-nld-depth-from-wgs84"),
    pytest.param("EPSG:11036", "EPSG:9289", (3.0, 53.5), -60.0, id="lat-nld-depth-compound"),
    # The model's own CRS onto a compound CRS of another horizontal CRS.
    pytest.param("EPSG:11036", compound(4326, 5709), (5.0, 52.0), 60.0, id="nap-in-wgs84-compound"),
    # A model onto a compound CRS only (ETRS89-SVK to its EVRF2007 compound
    # CRS) reaches the vertical CRS too.
    pytest.param("EPSG:11075", "EPSG:5621", (19.0, 48.7), 60.0, id="evrf2007-from-svk"),
    # A model whose CRS the registry relates to WGS 84 by no operation: the
    # model read where the ballpark puts the point, not h handed over.
    pytest.param("EPSG:4979", "EPSG:20036", (120.0, -5.0), 60.0, id="inageoid-from-wgs84"),
    pytest.param("EPSG:4326", compound(4326, 20036), (120.0, -5.0), 60.0, id="inageoid-compound"),
]


@pytest.mark.parametrize("source, target, place, expected", GEOID_ROADS)
def test_geoid_roads_apply_the_model(constant_geoids, source, target, place, expected):
    point = (*place, 100.0)
    got = run(source, target, point)
    assert got[2] == pytest.approx(expected, abs=1e-3)
    assert run(source, target, got, direction="INVERSE")[2] == pytest.approx(100.0, abs=1e-6)
    assert run(target, source, got)[2] == pytest.approx(100.0, abs=1e-6)


def test_geoid_through_a_ballpark_is_the_two_steps_in_turn(constant_geoids):
    # WGS 84 to SRGI2013 is a ballpark; it then meets INAGeoid2020 v2: the
    # direct road gives what the two steps give.
    point = (120.0, -5.0, 100.0)
    on_model = run("EPSG:4979", "EPSG:9469", point)
    assert run("EPSG:4979", "EPSG:20036", point)[2] == pytest.approx(run("EPSG:9469", "EPSG:20036", on_model)[2],
                                                                      abs=1e-9)


def test_compound_crs_identified_as_a_registry_one_takes_its_roads():
    text = tervane.CRS("EPSG:7414").to_wkt()
    stripped = "".join(part for part in _without_ids(text))
    crs = tervane.CRS(stripped)
    assert crs.to_epsg() == 7414
    point = (139.7, 35.7, 10.0)
    expected = run("EPSG:7414", "EPSG:4979", point)
    assert expected == pytest.approx((139.6967972, 35.7032361, 48.5), abs=1e-7)
    assert run(stripped, "EPSG:4979", point) == pytest.approx(expected, abs=1e-9)


def _without_ids(text):
    """The text without its ID[...] nodes."""
    i = 0
    while True:
        at = text.find(",ID[", i)
        if at < 0:
            yield text[i:]
            return
        yield text[i:at]
        depth, j = 0, at + 1
        while True:
            if text[j] == "[":
                depth += 1
            elif text[j] == "]":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        i = j + 1
