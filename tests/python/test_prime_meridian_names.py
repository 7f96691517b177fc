"""A prime meridian whose name identifies one (EPSG's meridians by their
names and aliases) is that meridian in every reader: a text that states
another longitude for it ("Greenwich" at 1 degree) contradicts itself and
is refused by the WKT1 and WKT2 readers alike, naming the PRIMEM. A
meridian of another name is taken at the longitude stated. So every text
the writers write reads back as the same CRS, whatever the unit of its
angles."""

import itertools
import pathlib

import pytest

import tervane

T = tervane.Transformer
FUZZ_INPUT = pathlib.Path(__file__).parents[2] / \
    "libs/tervane-crs/fuzz/wkt_corpus/greenwich_at_one_degree"

DATUM1 = 'DATUM["d",SPHEROID["GRS 1980",6378137,298.257222101]]'
DATUM2 = 'DATUM["d",ELLIPSOID["GRS 1980",6378137,298.257222101]]'
DEGREE = 0.0174532925199433
GRAD = 0.015707963267948967


def geogcs(primem, unit=f'UNIT["degree",{DEGREE}]'):
    return f'GEOGCS["g",{DATUM1},{primem},{unit}]'


def geogcrs(primem, unit=f'ANGLEUNIT["degree",{DEGREE}]'):
    return (f'GEOGCRS["g",{DATUM2},{primem},CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon",east],{unit}]')


@pytest.mark.parametrize("text, why", [
    # What the WKT1 writer wrote of the fuzz input's meridian, which its
    # WKT2 reader took: it and its WKT1 are now refused alike.
    (FUZZ_INPUT.read_text(), r'PRIMEM "Greenwich" states 1 in the unit "degree", which is not the longitude of '
                             r"Greenwich \(0 degrees\)"),
    (geogcs('PRIMEM["Greenwich",1.0030627885024883]', 'UNIT["degree",0.0174]'),
     r'PRIMEM "Greenwich" states 1.0030627885024883, which is the longitude of Greenwich \(0 degrees\) neither'),
    (geogcrs('PRIMEM["Greenwich",1]'), 'PRIMEM "Greenwich" states 1 in degrees'),
    (geogcrs('PRIMEM["Paris",2.33722917,ANGLEUNIT["grad",0.015707963267949]]'),
     r'PRIMEM "Paris" states 2.33722917 in the unit "grad", which is not the longitude of Paris \(2.33722917'),
    (geogcrs('PRIMEM["Paris",2.33722917]', f'ANGLEUNIT["grad",{GRAD}]'), "in its CRS's unit of"),
    (geogcs('PRIMEM["Greenwich",1]'), 'PRIMEM "Greenwich" states 1 in the unit "degree"'),
    (geogcs('PRIMEM["Paris",2.5969213]'), 'PRIMEM "Paris" states 2.5969213 in the unit "degree"'),
    (f'GEOGCS["g",{DATUM1},PRIMEM["Ferro",17.6666666666667]]', 'PRIMEM "Ferro" states 17.6666666666667 in the unit "degree"'),
    (f'GEOCCS["c",{DATUM1},PRIMEM["Paris",3],UNIT["metre",1]]', 'PRIMEM "Paris" states 3 in degrees'),
    ('PROJCS["p",' + geogcs('PRIMEM["madrid",-3]') + ',PROJECTION["Mercator_1SP"],UNIT["metre",1]]',
     'PRIMEM "madrid" states -3'),
])
def test_a_meridian_stated_elsewhere_than_its_name_says_is_refused_by_both_readers(text, why):
    with pytest.raises(tervane.CRSError, match=why):
        tervane.CRS(text)


@pytest.mark.parametrize("text, degrees", [
    (geogcrs('PRIMEM["Paris",2.5969213,ANGLEUNIT["grad",0.015707963267949]]'), 2.33722917),
    (geogcrs('PRIMEM["paris_rgs",2.33720833]'), 2.33720833),
    (geogcrs('PRIMEM["Local",1]'), 1.0),
    (geogcrs('PRIMEM["Local",1,ANGLEUNIT["grad",0.015707963267949]]'), 0.9),
    (geogcs('PRIMEM["Paris",2.33722917]'), 2.33722917),
    (geogcs('PRIMEM["Paris",2.5969213]', f'UNIT["grad",{GRAD}]'), 2.33722917),
    (geogcs('PRIMEM["Local",3]'), 3.0),
    # Madrid by EPSG's longitude, and by the PROJ table's (2" west of it).
    (geogcs('PRIMEM["Madrid",-3.68737500]'), -3.687375),
    (geogcs('PRIMEM["madrid",-3.68793889]'), -3.68793889),
])
def test_a_meridian_as_its_name_says_or_of_another_name_reads_as_stated(text, degrees):
    crs = tervane.CRS(text)
    # A point on the meridian is at longitude 0 of the CRS.
    lon0 = T.from_crs(crs, "EPSG:4326", always_xy=True).transform(0.0, 10.0)[0]
    assert lon0 == pytest.approx(degrees, abs=1e-8)


MERIDIANS = ["greenwich", "lisbon", "paris", "bogota", "madrid", "rome", "bern", "jakarta", "ferro", "brussels",
             "stockholm", "athens", "oslo", "copenhagen", "2.5", "-100", "179.9"]


@pytest.mark.parametrize("pm", MERIDIANS)
def test_every_meridian_reads_back_from_every_writer(pm):
    # Under a geographic CRS in degrees and in grads, and a projected one:
    # the WKT1 writer writes the meridian in the GEOGCS unit, the WKT2
    # writer in degrees, the PROJ string by its name or value.
    base = tervane.CRS(f"+proj=longlat +ellps=GRS80 +pm={pm} +type=crs")
    degrees = T.from_crs(base, "EPSG:4326", always_xy=True).transform(0.0, 10.0)[0]
    grads = tervane.CRS(geogcrs(f'PRIMEM["{pm}",{degrees!r},ANGLEUNIT["degree",{DEGREE}]]',
                                f'ANGLEUNIT["grad",{GRAD}]'))
    projected = tervane.CRS(f"+proj=merc +ellps=GRS80 +pm={pm} +type=crs")
    for crs, form in itertools.product([base, grads, projected], ["WKT1_GDAL", "WKT2_2015", "WKT2_2019", "PROJ"]):
        if crs is grads and form == "PROJ":
            continue  # (a PROJ string takes latitude and longitude in degrees)
        written = crs.to_proj4() if form == "PROJ" else crs.to_wkt(form)
        back = tervane.CRS(written)
        assert back == crs, written
        p = (1.0, 2.0) if crs.is_geographic else (100000.0, 200000.0)
        assert T.from_crs(back, "EPSG:4326", always_xy=True).transform(*p) == pytest.approx(
            T.from_crs(crs, "EPSG:4326", always_xy=True).transform(*p), abs=1e-9), written


def test_wkt1_refuses_a_meridian_its_reader_would_take_as_another():
    # 200 degrees in radians is 3.49, which the WKT1 reader takes as degrees
    # (only degrees make it a longitude): it read back 163 degrees off.
    crs = tervane.CRS(geogcrs(f'PRIMEM["Local",200,ANGLEUNIT["degree",{DEGREE}]]', 'ANGLEUNIT["radian",1]'))
    with pytest.raises(tervane.CRSError, match='WKT1 cannot state the prime meridian "Local" of "g" at 200 degrees '
                                               'in the unit "radian"'):
        crs.to_wkt("WKT1_GDAL")
    for form in ("WKT2_2015", "WKT2_2019"):
        assert tervane.CRS(crs.to_wkt(form)) == crs
    # In grads 200 degrees is no longitude either way: written and read back.
    grads = tervane.CRS(geogcrs(f'PRIMEM["Local",200,ANGLEUNIT["degree",{DEGREE}]]', f'ANGLEUNIT["grad",{GRAD}]'))
    assert tervane.CRS(grads.to_wkt("WKT1_GDAL")) == grads


MANY_TURNS = pathlib.Path(__file__).parents[2] / "libs/tervane-crs/fuzz/wkt_corpus/meridian_many_turns_out"


@pytest.mark.parametrize("text, why", [
    # 200 units of 6378137 radians: its WKT2 stated the meridian at 7.3e10
    # degrees, which read back 1.5 mm off at the equator.
    (MANY_TURNS.read_bytes().decode("utf-8", "replace"), r'PRIMEM "Local" states 200 in the unit "degree980", '
                                                         r"more than a turn from Greenwich"),
    (geogcrs('PRIMEM["Local",360.5]'), r'PRIMEM "Local" states 360.5 in degrees, more than a turn'),
    (geogcrs('PRIMEM["Local",-7]', 'ANGLEUNIT["radian",1]'), r"PRIMEM \"Local\" states -7 in its CRS's unit"),
    (geogcs('PRIMEM["Local",500]', f'UNIT["grad",{GRAD}]'), r'PRIMEM "Local" states 500 in the unit "grad", more'),
    (f'GEOCCS["c",{DATUM1},PRIMEM["Local",1000],UNIT["metre",1]]', r'PRIMEM "Local" states 1000 in degrees, more'),
])
def test_a_meridian_beyond_a_turn_is_refused_by_every_reader(text, why):
    with pytest.raises(tervane.CRSError, match=why):
        tervane.CRS(text)


def test_a_meridian_a_whole_turn_out_reads_and_reads_back():
    crs = tervane.CRS(geogcrs('PRIMEM["Local",-360]'))
    for form in ("WKT1_GDAL", "WKT2_2015", "WKT2_2019"):
        assert tervane.CRS(crs.to_wkt(form)) == crs
